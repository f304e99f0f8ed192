// The window skin: its render of the standard picture, caption buttons, hit zones, moving and sizing,
// caption buttons' actions, and the grey picture of an inactive application.
#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include "cmBitmaps.h"
#include "cmForm.h"
#include "cmLocale.h"
#include "stand_in_window.h"

namespace {

QColor renderedAt(const TcmForm* skin, int x, int y) {
    return skin->RenderedPicture().Canvas().pixelColor(x, y);
}

bool isGrey(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() != c.green() || c.green() != c.blue()) return false;
        }
    return true;
}

void sendMouse(QWidget* widget, QEvent::Type type, QPoint global, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(widget->mapFromGlobal(global)), QPointF(global), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Presses the left button at pos on the skin, drags by delta and lets go.
void drag(TcmForm* skin, QPoint pos, QPoint delta) {
    const QPoint start = skin->mapToGlobal(pos);
    sendMouse(skin, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    sendMouse(skin, QEvent::MouseMove, start + delta / 2, Qt::NoButton, Qt::LeftButton);
    sendMouse(skin, QEvent::MouseMove, start + delta, Qt::NoButton, Qt::LeftButton);
    sendMouse(skin, QEvent::MouseButtonRelease, start + delta, Qt::LeftButton, Qt::NoButton);
}

void setApplicationActive(bool active) {
    emit qGuiApp->applicationStateChanged(active ? Qt::ApplicationActive : Qt::ApplicationInactive);
}

// A window with all three caption buttons.
struct FullFrameWindow : QWidget {
    explicit FullFrameWindow(bool sizeable) {
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowSystemMenuHint |
                       Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
        setGeometry(100, 100, 400, 200);
        skin = cmSkinForm(this, "Window", sizeable);
    }
    TcmForm* skin;
};

}  // namespace

class TestCmSkin : public QObject {
    Q_OBJECT
private slots:
    void rendersStandardPictureAt624();
    void skinIsTheOnlyFrame_data();
    void skinIsTheOnlyFrame();
    void captionIsCentredOutlinedAndComplete();
    void sizeLimitsFollowPictureAndCaption();
    void hitZones_data();
    void hitZones();
    void titleBandMovesAndCornerResizes();
    void unsizeableWindowOnlyMoves();
    void doubleClickOnTitleMaximisesOnlyWithMaximiseButton();
    void captionButtonsCloseAndMinimise();
    void clickHandlerReplacesButtonActions();
    void inactiveApplicationTurnsSkinGrey();
    void languageFollowsLocale_data();
    void languageFollowsLocale();
};

void TestCmSkin::rendersStandardPictureAt624() {
    StandInMainWindow window;
    TcmForm* skin = window.Skin();
    const QImage source = cmLoadBitmap("BKMESSAGEBOX").convertToFormat(QImage::Format_RGB32);
    QCOMPARE(skin->Picture().size(), QSize(250, 100));  // never given one: the standard picture
    QCOMPARE(skin->geometry(), QRect(0, 0, 624, 273));
    QCOMPARE(skin->RenderedPicture().Width(), 624);
    QCOMPARE(skin->RenderedPicture().Height(), 273);

    // Caption buttons from the right: close at 624 - 22, minimise 17 further left, maximise hidden.
    QCOMPARE(skin->SysButton(TcmForm::TagClose)->geometry(), QRect(602, 7, 15, 15));
    QVERIFY(skin->SysButton(TcmForm::TagMaximize)->isHidden());
    QCOMPARE(skin->SysButton(TcmForm::TagMinimize)->geometry(), QRect(585, 7, 15, 15));
    QVERIFY(!skin->SysButton(TcmForm::TagClose)->isHidden());

    // Corners are the picture's quarters, the title band repeats the tab's middle columns, the body
    // is the stretched centre, and the bottom right carries the size grip.
    QCOMPARE(renderedAt(skin, 0, 0), source.pixelColor(0, 0));
    QCOMPARE(renderedAt(skin, 5, 40), source.pixelColor(5, 40));
    QCOMPARE(renderedAt(skin, 623, 272), source.pixelColor(249, 99));
    QCOMPARE(renderedAt(skin, 620, 3), source.pixelColor(246, 3));
    QCOMPARE(renderedAt(skin, 0, 200), source.pixelColor(0, 75));
    QCOMPARE(renderedAt(skin, 300, 272), source.pixelColor(137, 99));
    QCOMPARE(renderedAt(skin, 200, 26), source.pixelColor(137, 26));  // the blue tab, below the caption
    QCOMPARE(renderedAt(skin, 400, 150), source.pixelColor(125, 50));
    const QImage grip = cmLoadBitmap("dlgDragHnd");
    QCOMPARE(renderedAt(skin, 624 - 20 + 10, 273 - 18 + 1).rgb(), grip.pixel(10, 1));

    // Painting copies the rendered picture.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage painted = skin->grab().toImage();
    for (QPoint p : {QPoint(0, 0), QPoint(300, 12), QPoint(400, 150), QPoint(614, 263)})
        QCOMPARE(painted.pixelColor(p), renderedAt(skin, p.x(), p.y()));
}

// The window system is asked for no frame at all, whatever title and button hints the window had
// (Qt drops the frameless hint while they are set beside it); the skin keeps the buttons they chose.
void TestCmSkin::skinIsTheOnlyFrame_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("kept");
    QTest::addColumn<QList<bool>>("shown");  // close, maximise, minimise
    const Qt::WindowFlags titled = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    QTest::newRow("main window") << int(Qt::Window | titled | Qt::WindowMinimizeButtonHint |
                                        Qt::WindowCloseButtonHint)
                                 << int(Qt::Window) << QList<bool>{true, false, true};
    QTest::newRow("dialog on top") << int(Qt::Dialog | titled | Qt::WindowCloseButtonHint |
                                          Qt::WindowStaysOnTopHint)
                                   << int(Qt::Dialog | Qt::WindowStaysOnTopHint)
                                   << QList<bool>{true, false, false};
    QTest::newRow("all buttons") << int(Qt::Window | titled | Qt::WindowMinMaxButtonsHint) << int(Qt::Window)
                                 << QList<bool>{true, true, true};
}

void TestCmSkin::skinIsTheOnlyFrame() {
    QFETCH(int, flags);
    QFETCH(int, kept);
    QFETCH(QList<bool>, shown);
    QWidget window;
    window.setWindowFlags(Qt::WindowFlags(flags));
    window.resize(400, 200);
    TcmForm* skin = cmSkinForm(&window, "Window", true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(int(window.windowHandle()->flags()), kept | int(Qt::FramelessWindowHint));
    for (int tag = 0; tag < 3; ++tag) QCOMPARE(!skin->SysButton(tag)->isHidden(), shown[tag]);
}

void TestCmSkin::captionIsCentredOutlinedAndComplete() {
    StandInMainWindow window;
    const TcmForm* skin = window.Skin();
    const QString caption = QString::fromUtf8(StandInMainWindow::kCaption);
    QCOMPARE(skin->Caption(), caption);

    // The caption font has a glyph for every character: nothing falls back or goes missing.
    const QFont font = cmSongFont(15, true);
    const QFontMetrics metrics(font);
    for (QChar c : caption) QVERIFY2(metrics.inFont(c), qPrintable(QString("no glyph for ") + c));

    const int textWidth = metrics.horizontalAdvance(caption);
    const int x = (624 - textWidth) / 2;
    QRect white;
    int whiteCount = 0;
    for (int yy = 0; yy < 40; ++yy)
        for (int xx = 0; xx < 624; ++xx) {
            const QColor c = renderedAt(skin, xx, yy);
            if (c.red() > 250 && c.green() > 250 && c.blue() > 250) {
                white |= QRect(xx, yy, 1, 1);
                ++whiteCount;
            }
        }
    QVERIFY(!white.isNull());
    // The outline: near-black pixels around the white ones (the background has none at all).
    int blackCount = 0;
    for (int yy = white.top() - 1; yy <= white.bottom() + 1; ++yy)
        for (int xx = white.left() - 1; xx <= white.right() + 1; ++xx)
            blackCount += renderedAt(skin, xx, yy).value() < 40;
    QVERIFY2(blackCount > whiteCount / 10,
             qPrintable(QString("%1 black, %2 white").arg(blackCount).arg(whiteCount)));
    // The white text lies within its box at (x, 7), spans nearly all of it (no character missing at
    // either end) and is centred.
    QVERIFY2(white.top() >= 7 && white.bottom() <= 7 + metrics.height(),
             qPrintable(QString::number(white.top())));
    QVERIFY(white.left() >= x && white.left() <= x + 4);
    QVERIFY(white.right() <= x + textWidth && white.right() >= x + textWidth - 5);
    QVERIFY(qAbs((white.left() + white.right()) / 2 - 312) <= 2);
}

void TestCmSkin::sizeLimitsFollowPictureAndCaption() {
    StandInMainWindow window;
    const int textWidth = QFontMetrics(cmSongFont(15, true)).horizontalAdvance(window.Skin()->Caption());
    QCOMPARE(window.minimumWidth(), 250 + textWidth - 25);
    QCOMPARE(window.minimumHeight(), 100);
    const int screenHeight = window.screen()->geometry().height();
    QCOMPARE(window.maximumHeight(), screenHeight - window.style()->pixelMetric(QStyle::PM_TitleBarHeight));
}

void TestCmSkin::hitZones_data() {
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<bool>("sizeable");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<TcmHitZone>("zone");
    QTest::addColumn<Qt::CursorShape>("cursor");
    QTest::addColumn<Qt::Edges>("edges");
    using Z = TcmHitZone;
    const Qt::Edges none;
    // Skin 624 x 273.
    QTest::newRow("top-left corner") << QPoint(24, 24) << true << false << Z::TopLeft << Qt::SizeFDiagCursor
                                     << (Qt::TopEdge | Qt::LeftEdge);
    QTest::newRow("top-right corner") << QPoint(600, 0) << true << false << Z::TopRight << Qt::SizeBDiagCursor
                                      << (Qt::TopEdge | Qt::RightEdge);
    QTest::newRow("bottom-left corner") << QPoint(0, 249) << true << false << Z::BottomLeft
                                        << Qt::SizeBDiagCursor << (Qt::BottomEdge | Qt::LeftEdge);
    QTest::newRow("bottom-right corner") << QPoint(623, 272) << true << false << Z::BottomRight
                                         << Qt::SizeFDiagCursor << (Qt::BottomEdge | Qt::RightEdge);
    QTest::newRow("just outside bottom-right")
        << QPoint(599, 248) << true << false << Z::None << Qt::ArrowCursor << none;
    QTest::newRow("left edge") << QPoint(3, 100) << true << false << Z::Left << Qt::SizeHorCursor
                               << Qt::Edges(Qt::LeftEdge);
    QTest::newRow("inside left edge")
        << QPoint(4, 100) << true << false << Z::None << Qt::ArrowCursor << none;
    QTest::newRow("right edge") << QPoint(621, 100) << true << false << Z::Right << Qt::SizeHorCursor
                                << Qt::Edges(Qt::RightEdge);
    QTest::newRow("top edge") << QPoint(300, 3) << true << false << Z::Top << Qt::SizeVerCursor
                              << Qt::Edges(Qt::TopEdge);
    QTest::newRow("bottom edge") << QPoint(300, 270) << true << false << Z::Bottom << Qt::SizeVerCursor
                                 << Qt::Edges(Qt::BottomEdge);
    QTest::newRow("title band") << QPoint(300, 24) << true << false << Z::Title << Qt::PointingHandCursor
                                << none;
    QTest::newRow("below the band") << QPoint(300, 25) << true << false << Z::None << Qt::ArrowCursor << none;
    QTest::newRow("not sizeable: corner is title")
        << QPoint(0, 0) << false << false << Z::Title << Qt::PointingHandCursor << none;
    QTest::newRow("not sizeable: bottom edge nothing")
        << QPoint(300, 272) << false << false << Z::None << Qt::ArrowCursor << none;
    QTest::newRow("maximised: nothing")
        << QPoint(300, 10) << true << true << Z::None << Qt::ArrowCursor << none;
}

void TestCmSkin::hitZones() {
    QFETCH(QPoint, pos);
    QFETCH(bool, sizeable);
    QFETCH(bool, maximized);
    QFETCH(TcmHitZone, zone);
    QFETCH(Qt::CursorShape, cursor);
    QFETCH(Qt::Edges, edges);
    const TcmHitZone got = cmHitZone(pos.x(), pos.y(), 624, 273, sizeable, maximized);
    QCOMPARE(got, zone);
    QCOMPARE(cmZoneCursor(got), cursor);
    QCOMPARE(cmZoneEdges(got), edges);
}

void TestCmSkin::titleBandMovesAndCornerResizes() {
    StandInMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TcmForm* skin = window.Skin();
    const QPoint before = window.pos();

    drag(skin, QPoint(100, 12), QPoint(30, 20));
    QCOMPARE(window.pos(), before + QPoint(30, 20));
    QCOMPARE(window.size(), QSize(624, 273));

    // The cursor tells what a press would do.
    sendMouse(skin, QEvent::MouseMove, skin->mapToGlobal(QPoint(610, 260)), Qt::NoButton, Qt::NoButton);
    QCOMPARE(skin->cursor().shape(), Qt::SizeFDiagCursor);

    drag(skin, QPoint(610, 260), QPoint(40, 30));
    QCOMPARE(window.size(), QSize(664, 303));
    QCOMPARE(window.pos(), before + QPoint(30, 20));
    QCOMPARE(skin->RenderedPicture().Width(), 664);
    QCOMPARE(skin->SysButton(TcmForm::TagClose)->x(), 664 - 22);

    // Sizing from the left stops at the minimum width, keeping the right edge where it was.
    const int right = window.geometry().right();
    drag(skin, QPoint(2, 100), QPoint(600, 0));
    QCOMPARE(window.width(), window.minimumWidth());
    QCOMPARE(window.geometry().right(), right);
}

void TestCmSkin::unsizeableWindowOnlyMoves() {
    FullFrameWindow window(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect before = window.geometry();
    drag(window.skin, QPoint(395, 195), QPoint(40, 30));
    QCOMPARE(window.geometry(), before);
    drag(window.skin, QPoint(2, 2), QPoint(-10, 5));  // a corner is title band here: a move
    QCOMPARE(window.geometry(), before.translated(-10, 5));
}

void TestCmSkin::doubleClickOnTitleMaximisesOnlyWithMaximiseButton() {
    StandInMainWindow main;  // no maximise button
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QTest::mouseDClick(main.Skin(), Qt::LeftButton, {}, QPoint(300, 12));
    QCoreApplication::processEvents();
    QVERIFY(!main.isMaximized());

    FullFrameWindow window(true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QAbstractButton* maximize = window.skin->SysButton(TcmForm::TagMaximize);
    QCOMPARE(window.skin->SysButton(TcmForm::TagMinimize)->x(), 400 - 22 - 2 * 17);
    const QString maximizeHint = maximize->toolTip();
    QTest::mouseDClick(window.skin, Qt::LeftButton, {}, QPoint(200, 30));  // below the band: nothing
    QCoreApplication::processEvents();
    QVERIFY(!window.isMaximized());
    QTest::mouseDClick(window.skin, Qt::LeftButton, {}, QPoint(200, 12));
    QTRY_VERIFY(window.isMaximized());
    QVERIFY(maximize->toolTip() != maximizeHint);
    maximize->click();
    QTRY_VERIFY(!window.isMaximized());
    QCOMPARE(maximize->toolTip(), maximizeHint);
}

void TestCmSkin::captionButtonsCloseAndMinimise() {
    FullFrameWindow window(true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.skin->SysButton(TcmForm::TagMinimize)->click();
    QTRY_VERIFY(window.isMinimized());
    window.showNormal();
    window.skin->SysButton(TcmForm::TagClose)->click();
    QVERIFY(window.isVisible());  // posted: the window closes after the click has been handled
    QTRY_VERIFY(!window.isVisible());
}

void TestCmSkin::clickHandlerReplacesButtonActions() {
    FullFrameWindow window(true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QList<int> clicked;
    window.skin->OnClickSysBtn = [&](QAbstractButton* b) { clicked << b->property("tag").toInt(); };
    window.skin->SysButton(TcmForm::TagClose)->click();
    window.skin->SysButton(TcmForm::TagMinimize)->click();
    QCoreApplication::processEvents();  // a posted close or minimise would have run
    QCOMPARE(clicked, (QList<int>{TcmForm::TagClose, TcmForm::TagMinimize}));
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());
}

void TestCmSkin::inactiveApplicationTurnsSkinGrey() {
    StandInMainWindow window;
    TcmForm* skin = window.Skin();
    const QImage colour = skin->RenderedPicture().Canvas().copy();
    QVERIFY(!isGrey(colour));

    setApplicationActive(false);
    QVERIFY(isGrey(skin->RenderedPicture().Canvas()));
    const QColor tab = colour.pixelColor(312, 26);
    const int luminance = 30 * tab.red() / 100 + 59 * tab.green() / 100 + 11 * tab.blue() / 100;
    QVERIFY(qAbs(renderedAt(skin, 312, 26).red() - luminance) <= 1);

    window.resize(700, 300);  // rendered again while inactive: still grey
    QVERIFY(isGrey(skin->RenderedPicture().Canvas()));

    window.resize(624, 273);
    setApplicationActive(true);
    QCOMPARE(skin->RenderedPicture().Canvas(), colour);
}

void TestCmSkin::languageFollowsLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("language");
    QTest::newRow("Chinese, China") << "zh_CN" << 1;
    QTest::newRow("Chinese, Taiwan") << "zh_TW" << 0;
    QTest::newRow("English") << "en_US" << 0;
    QTest::newRow("C") << "C" << 0;
}

void TestCmSkin::languageFollowsLocale() {
    QFETCH(QString, locale);
    QFETCH(int, language);
    QCOMPARE(cmLanguageOf(QLocale(locale)), language);

    // The caption buttons' hints are in the skin's language.
    StandInMainWindow window;
    const bool chinese = window.Skin()->Language() == 1;
    QCOMPARE(window.Skin()->SysButton(TcmForm::TagClose)->toolTip(),
             chinese ? QString::fromUtf8("关闭") : "Close");
    QCOMPARE(window.Skin()->SysButton(TcmForm::TagMinimize)->toolTip(),
             chinese ? QString::fromUtf8("最小化") : "Minimize");
}

QTEST_MAIN(TestCmSkin)
#include "test_cm_skin.moc"
