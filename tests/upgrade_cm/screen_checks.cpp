#include "screen_checks.h"

#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <cstdio>

#include "cmForm.h"

namespace screens {

namespace {

int gFailures = 0;

QImage grab(const QWidget& window) {
    const QRect g = window.frameGeometry();
    return window.screen()
        ->grabWindow(0, g.x(), g.y(), g.width(), g.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Whether the skin's title band (left of the caption buttons) is on screen as the skin rendered it.
bool showsSkin(const QImage& shot, const TcmForm* skin) {
    const QImage& rendered = skin->RenderedPicture().Canvas();
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < skin->width() - 60; ++x)
            if (shot.pixelColor(x, y) != rendered.pixelColor(x, y)) return false;
    return true;
}

bool isGrey(const QImage& shot, const TcmForm* skin) {
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < skin->width() - 60; ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() != c.green() || c.green() != c.blue()) return false;
        }
    return true;
}

}  // namespace

void check(bool ok, const QString& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", qPrintable(what));
    if (!ok) ++gFailures;
}

int failures() {
    return gFailures;
}

int runDecoy() {
    QWidget decoy;
    decoy.setWindowTitle("decoy");
    decoy.setGeometry(1150, 720, 100, 50);
    decoy.show();
    if (!QTest::qWaitForWindowExposed(&decoy)) return 1;
    decoy.activateWindow();
    return QApplication::exec();
}

void Decoy::start() {
    FProcess.start(QCoreApplication::applicationFilePath(), {kDecoyArgument});
    FProcess.waitForStarted();
}

void Decoy::stop() {
    FProcess.terminate();
    FProcess.waitForFinished();
}

// The X server ignores a focus request stamped earlier than the last focus change, which the
// other process made, so this asks at the server's current time.
void takeFocusBack(QWidget& window) {
    QProcess::execute("xdotool", {"windowfocus", QString::number(window.winId())});
}

bool waitForState(Qt::ApplicationState state) {
    return QTest::qWaitFor([state] { return QGuiApplication::applicationState() == state; }, 10000);
}

// The repaint may take a moment to arrive: the screenshot is taken once the screen shows the window
// as it draws itself now.
void shoot(QWidget& window, const TcmForm* skin, bool grey, const QString& folder, const QString& name) {
    QImage shot;
    const bool current = QTest::qWaitFor(
        [&] {
            shot = grab(window);
            return shot == window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        },
        10000);
    check(shot.save(folder + "/" + name), "saved " + name);
    check(current, name + ": the screen shows the window as drawn now");
    check(showsSkin(shot, skin), name + ": the screen shows the skin's picture");
    check(isGrey(shot, skin) == grey, name + (grey ? ": grey" : ": in colour"));
}

void checkGlyphs(const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    bool all = true;
    for (QChar c : text) all = all && (c.isSpace() || metrics.inFont(c));
    check(all, "every character of \"" + text + "\" has a glyph in " + font.family());
}

}  // namespace screens
