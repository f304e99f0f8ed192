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

QImage grabRect(const QWidget& window, const QRect& g) {
    return window.screen()
        ->grabWindow(0, g.x(), g.y(), g.width(), g.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QImage grab(const QWidget& window) {
    return grabRect(window, window.frameGeometry());
}

// What xprop says of a property of a window ("-root" for the root window), one line.
QString xprop(const QStringList& window, const char* property) {
    QProcess p;
    p.start(QStringLiteral("xprop"), window + QStringList{QString::fromLatin1(property)});
    if (!p.waitForFinished(5000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString xprop(const QWidget& window, const char* property) {
    return xprop({QStringLiteral("-id"), QString::number(window.winId())}, property);
}

// The numbers of a property line "NAME(TYPE) = 0x2, 0x1, 0x0"; none when the property is not set.
QList<qulonglong> numbersOf(const QString& line) {
    QList<qulonglong> numbers;
    const qsizetype eq = line.indexOf(" = ");
    if (eq < 0) return numbers;
    for (const QString& part : line.mid(eq + 3).split(',')) {
        bool ok = false;
        const qulonglong n = part.trimmed().toULongLong(&ok, 0);
        if (!ok) return {};
        numbers << n;
    }
    return numbers;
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

bool windowManagerRuns() {
    return xprop({QStringLiteral("-root")}, "_NET_SUPPORTING_WM_CHECK").contains(QLatin1String("window id"));
}

QString desktopName() {
    return windowManagerRuns() ? QStringLiteral("under a window manager")
                               : QStringLiteral("without a window manager");
}

void checkOnlyFrame(QWidget& window, const TcmForm* skin, const QString& name) {
    const QString where = name + " " + desktopName();
    // Motif hints: flags, functions, decorations, ...; decorations count when flag 2 is set.
    const QList<qulonglong> motif = numbersOf(xprop(window, "_MOTIF_WM_HINTS"));
    check(motif.size() >= 3 && (motif[0] & 2) && motif[2] == 0,
          where + ": no decoration asked for (" + xprop(window, "_MOTIF_WM_HINTS") + ")");
    if (windowManagerRuns()) {
        const bool managed = QTest::qWaitFor(
            [&] { return xprop(window, "WM_STATE").contains(QLatin1String("Normal")); }, 5000);
        check(managed, where + ": the window manager manages the window");
        const QString extents = xprop(window, "_NET_FRAME_EXTENTS");
        const QList<qulonglong> e = numbersOf(extents);
        check(e.isEmpty() || e == QList<qulonglong>{0, 0, 0, 0},
              where + ": no frame around it (" + extents + ")");
    }
    check(window.frameGeometry() == window.geometry(), where + ": its frame is its client area");
    // The window's own top rows on screen: the skin's title band, nothing above it.
    QImage top;
    const bool shown = QTest::qWaitFor(
        [&] {
            top = grabRect(window, QRect(window.geometry().topLeft(), QSize(window.width(), 30)));
            return showsSkin(top, skin);
        },
        5000);
    check(shown, where + ": its top row is the skin's title band");
}

void checkTitleBandMoves(QWidget& window, const QString& name) {
    const QPoint before = window.geometry().topLeft();
    const QPoint grip = before + QPoint(60, 12);  // in the title band, left of the caption
    const QPoint by(40, 24);
    // Pressed, moved in steps and let go at a hand's pace; this program's loop runs meanwhile, so
    // that it can hand the move to the window manager while the button is down.
    QStringList steps{
        "mousemove", QString::number(grip.x()), QString::number(grip.y()), "mousedown", "1", "sleep", "0.2"};
    for (int i = 1; i <= 4; ++i)
        steps << "mousemove" << QString::number(grip.x() + by.x() * i / 4)
              << QString::number(grip.y() + by.y() * i / 4) << "sleep"
              << "0.05";
    steps << "mouseup"
          << "1";
    QProcess drag;
    drag.start(QStringLiteral("xdotool"), steps);
    const bool dragged = QTest::qWaitFor([&] { return drag.state() == QProcess::NotRunning; }, 10000);
    const bool moved = QTest::qWaitFor([&] { return window.geometry().topLeft() == before + by; }, 5000);
    check(dragged && moved, QString("%1 %2: the title band moves it by (40, 24) (from %3,%4 to %5,%6)")
                                .arg(name, desktopName())
                                .arg(before.x())
                                .arg(before.y())
                                .arg(window.geometry().x())
                                .arg(window.geometry().y()));
}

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

// The repaint may take a moment to arrive, and the window may learn of its activation a moment
// after the application did: the screenshot is taken once the screen shows the window as it draws
// itself now, in the state expected (or after 10 s, and the checks below say what is wrong).
void shoot(QWidget& window, const TcmForm* skin, bool grey, const QString& folder, const QString& name) {
    QImage shot;
    bool current = false;
    const bool expected = QTest::qWaitFor(
        [&] {
            shot = grab(window);
            current = shot == window.grab().toImage().convertToFormat(QImage::Format_RGB32);
            return current && isGrey(shot, skin) == grey;
        },
        10000);
    check(shot.save(folder + "/" + name), "saved " + name);
    check(current, name + ": the screen shows the window as drawn now");
    check(showsSkin(shot, skin), name + ": the screen shows the skin's picture");
    check(expected, name + (grey ? ": grey" : ": in colour"));
}

void shootActiveAndInactive(QWidget& window, const TcmForm* skin, const QString& folder, const QString& name,
                            const QString& screenFile) {
    shoot(window, skin, false, folder, name + "_active.png");
    Decoy decoy;
    decoy.start();
    check(waitForState(Qt::ApplicationInactive), "application inactive with " + name);
    shoot(window, skin, true, folder, name + "_inactive.png");
    if (!screenFile.isEmpty()) {
        check(window.screen()->grabWindow(0).save(folder + "/" + screenFile), "saved " + screenFile);
    }
    decoy.stop();
}

void checkGlyphs(const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    bool all = true;
    for (QChar c : text) all = all && (c.isSpace() || metrics.inFont(c));
    check(all, "every character of \"" + text + "\" has a glyph in " + font.family());
}

}  // namespace screens
