#pragma once
// What a real X server (under xvfb-run) shows of a skinned window, for the screenshot programs:
// screenshots that wait until the screen shows the skin's picture, the grey look of an inactive
// application (another process of the program takes the input focus), glyph checks of texts, and
// the window's frame as the X server and a window manager (tests/support/with_wm) see it.
#include <QImage>
#include <QProcess>
#include <QString>
#include <Qt>

class QFont;
class QWidget;
class TcmForm;

namespace screens {

// Prints "ok: what" or "FAILED: what" and counts the failures.
void check(bool ok, const QString& what);
int failures();

// The program runs as the decoy when started with this argument: main returns runDecoy() then.
inline constexpr const char* kDecoyArgument = "--decoy";
int runDecoy();

// Another process of this program whose window takes the input focus, so that this application
// is inactive.
class Decoy {
public:
    void start();
    void stop();
    ~Decoy() { stop(); }

private:
    QProcess FProcess;
};

// Gives the input focus back to window, at the X server's current time.
void takeFocusBack(QWidget& window);
bool waitForState(Qt::ApplicationState state);

// Saves what the X server shows of window as folder/name once it shows the window as drawn now,
// and checks that the skin's picture is there, grey or in colour.
void shoot(QWidget& window, const TcmForm* skin, bool grey, const QString& folder, const QString& name);
// Shoots window active as folder/<name>_active.png, then, while a decoy holds the input focus, grey
// as <name>_inactive.png and, when screenFile is given, the whole screen as folder/screenFile.
void shootActiveAndInactive(QWidget& window, const TcmForm* skin, const QString& folder, const QString& name,
                            const QString& screenFile = {});

// Whether a window manager runs on the display (it announces itself on the root window).
bool windowManagerRuns();
// "under a window manager" or "without a window manager", for the names of checks.
QString desktopName();

// The skin is the window's only frame: the window asks for no decoration (Motif hints), a window
// manager, where one runs, manages the window and gives it no frame (_NET_FRAME_EXTENTS 0 0 0 0 or
// none), and the window's top rows on screen are the skin's title band.
void checkOnlyFrame(QWidget& window, const TcmForm* skin, const QString& name);

// Dragging the title band with the pointer (the X server's own, through xdotool) moves the window
// by as much, whether the window manager or the skin runs the move.
void checkTitleBandMoves(QWidget& window, const QString& name);

// Every character of text has a glyph in font.
void checkGlyphs(const QFont& font, const QString& text);

}  // namespace screens
