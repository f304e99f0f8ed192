#pragma once
// What a real X server (under xvfb-run) shows of a skinned window, for the screenshot programs:
// screenshots that wait until the screen shows the skin's picture, the grey look of an inactive
// application (another process of the program takes the input focus), glyph checks of texts.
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

// Every character of text has a glyph in font.
void checkGlyphs(const QFont& font, const QString& text);

}  // namespace screens
