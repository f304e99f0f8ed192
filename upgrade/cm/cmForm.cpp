#include "cmForm.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QWindow>
#include <algorithm>

#include "cmBitmaps.h"
#include "cmLocale.h"

namespace {

constexpr int kButtonSize = 15;
constexpr int kButtonTop = 7;
constexpr int kFirstButtonFromRight = 22;  // left of the rightmost button = width - 22
constexpr int kButtonStep = 17;
constexpr int kCaptionTop = 7;
constexpr int kStrip = 25;  // edge strips are copied 25 pixels at a time
constexpr int kBand = 24;   // the title band and the corners reach to this coordinate
constexpr int kEdge = 3;    // the resize edges reach this far in

struct ButtonInfo {
    const char* glyph;
    const char* hint[2];  // by language
    Qt::WindowType shownBy;
};

const std::array<ButtonInfo, 3> kButtonInfo = {{
    {"dlgClose", {"Close", "关闭"}, Qt::WindowSystemMenuHint},
    {"dlgMax", {"Maximize", "最大化"}, Qt::WindowMaximizeButtonHint},
    {"dlgMin", {"Minimize", "最小化"}, Qt::WindowMinimizeButtonHint},
}};
const char* const kRestoreHint[2] = {"Restore", "恢复"};

struct ZoneInfo {
    Qt::CursorShape cursor;
    Qt::Edges edges;
};

ZoneInfo zoneInfo(TcmHitZone zone) {
    switch (zone) {
        case TcmHitZone::TopLeft:
            return {Qt::SizeFDiagCursor, Qt::TopEdge | Qt::LeftEdge};
        case TcmHitZone::TopRight:
            return {Qt::SizeBDiagCursor, Qt::TopEdge | Qt::RightEdge};
        case TcmHitZone::BottomLeft:
            return {Qt::SizeBDiagCursor, Qt::BottomEdge | Qt::LeftEdge};
        case TcmHitZone::BottomRight:
            return {Qt::SizeFDiagCursor, Qt::BottomEdge | Qt::RightEdge};
        case TcmHitZone::Left:
            return {Qt::SizeHorCursor, Qt::LeftEdge};
        case TcmHitZone::Right:
            return {Qt::SizeHorCursor, Qt::RightEdge};
        case TcmHitZone::Top:
            return {Qt::SizeVerCursor, Qt::TopEdge};
        case TcmHitZone::Bottom:
            return {Qt::SizeVerCursor, Qt::BottomEdge};
        case TcmHitZone::Title:
            return {Qt::PointingHandCursor, {}};
        case TcmHitZone::None:
            break;
    }
    return {Qt::ArrowCursor, {}};
}

QIcon glyphIcon(const char* name) {
    return QIcon(QPixmap::fromImage(cmLoadBitmap(QString::fromLatin1(name))));
}

// One side of a window being resized: the new extent within the window's limits.
int clampExtent(int extent, int minimum, int maximum) {
    return std::clamp(extent, minimum, std::max(minimum, maximum));
}

}  // namespace

TcmHitZone cmHitZone(int x, int y, int w, int h, bool sizeable, bool maximized) {
    if (maximized) return TcmHitZone::None;
    if (sizeable) {
        const bool left = x <= kBand, right = x >= w - kBand, top = y <= kBand, bottom = y >= h - kBand;
        if (left && top) return TcmHitZone::TopLeft;
        if (right && top) return TcmHitZone::TopRight;
        if (left && bottom) return TcmHitZone::BottomLeft;
        if (right && bottom) return TcmHitZone::BottomRight;
        if (x <= kEdge) return TcmHitZone::Left;
        if (x >= w - kEdge) return TcmHitZone::Right;
        if (y <= kEdge) return TcmHitZone::Top;
        if (y >= h - kEdge) return TcmHitZone::Bottom;
    }
    return y <= kBand ? TcmHitZone::Title : TcmHitZone::None;
}

Qt::CursorShape cmZoneCursor(TcmHitZone zone) {
    return zoneInfo(zone).cursor;
}
Qt::Edges cmZoneEdges(TcmHitZone zone) {
    return zoneInfo(zone).edges;
}

TcmForm::TcmForm(QWidget* form)
    : QWidget(form), FLanguage(cmSystemLanguage()), FCaptionFont(cmSongFont(15, true)) {
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    FGrip = cmLoadBitmap(QStringLiteral("dlgDragHnd"));

    const Qt::WindowFlags borderIcons = form->windowFlags();
    for (int tag = 0; tag < 3; ++tag) {
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setIconSize(QSize(11, 11));
        button->setGeometry(form->width() - 20 * tag - kFirstButtonFromRight, kButtonTop, kButtonSize,
                            kButtonSize);
        button->setProperty("tag", tag);
        button->setToolTip(QString::fromUtf8(kButtonInfo[tag].hint[FLanguage]));
        if (borderIcons.testFlag(kButtonInfo[tag].shownBy)) {
            button->setIcon(glyphIcon(kButtonInfo[tag].glyph));
        } else {
            button->hide();
        }
        connect(button, &QToolButton::clicked, this, [this, button] { OnClickSystemButton(button); });
        FButtons[tag] = button;
    }
    if (form->isMaximized()) SetMaximizeLook(true);

    FCaption = form->windowTitle();
    // The skin is the window's only frame, under any window manager. Qt drops the frameless hint
    // while title or caption button hints are set beside it, so the form keeps only its kind
    // (window or dialog) and whether it stays on top; the buttons were chosen above.
    form->setWindowFlags((borderIcons & (Qt::WindowType_Mask | Qt::WindowStaysOnTopHint)) |
                         Qt::FramelessWindowHint);
    setGeometry(form->rect());
    form->installEventFilter(this);
    ApplyHeightLimit();
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &TcmForm::OnApplicationStateChanged);
}

QAbstractButton* TcmForm::SysButton(int tag) const {
    return FButtons.at(tag);
}

void TcmForm::Loaded() {
    if (FPicture.isNull()) SetPicture(cmLoadBitmap(QStringLiteral("BKMESSAGEBOX")));
    Resized();
}

void TcmForm::SetCaption(const QString& caption) {
    FCaption = caption;
    Render();
    update();
}

void TcmForm::SetPicture(const QImage& picture) {
    FPicture = picture;
    FSource = picture.convertToFormat(QImage::Format_RGB32);
    PictureChanged();
}

void TcmForm::setSizeable(bool value) {
    if (value == FSizeable) return;
    FSizeable = value;
    Render();
    update();
}

void TcmForm::PictureChanged() {
    if (Form()->minimumHeight() < FPicture.height()) Form()->setMinimumHeight(FPicture.height());
    Render();
    update();
}

// A window is never taller than the screen less a title bar, so that maximising keeps it on screen.
void TcmForm::ApplyHeightLimit() {
    const QScreen* screen = Form()->screen();
    if (!screen) return;
    const int limit = screen->geometry().height() - Form()->style()->pixelMetric(QStyle::PM_TitleBarHeight);
    if (Form()->maximumHeight() > limit) Form()->setMaximumHeight(limit);
}

void TcmForm::PlaceButtons() {
    int x = width() - kFirstButtonFromRight;
    for (QToolButton* button : FButtons) {
        if (button->isHidden()) continue;
        button->move(x, kButtonTop);
        x -= kButtonStep;
    }
}

void TcmForm::Render() {
    if (FSource.width() <= 0) return;
    const int pw = FSource.width(), ph = FSource.height();
    const int hw = (pw + 1) / 2, hh = (ph + 1) / 2;
    const int W = width(), H = height();

    FRendered.LoadBlank(W, H);
    if (FRendered.Empty()) return;
    QPainter p(&FRendered.Canvas());
    p.setCompositionMode(QPainter::CompositionMode_Source);

    // Centre: the middle third of the picture stretched over everything the corners leave.
    if (W > pw && H > ph)
        p.drawImage(QRect(hw, hh, W - pw, H - ph), FSource, QRect(pw / 3, ph / 3, pw / 3, ph / 3));
    // Corners: the four quarters of the picture.
    p.drawImage(QPoint(0, 0), FSource, QRect(0, 0, hw, hh));
    p.drawImage(QPoint(0, H - hh), FSource, QRect(0, hh, hw, hh));
    p.drawImage(QPoint(W - hw, 0), FSource, QRect(hw, 0, hw, hh));
    p.drawImage(QPoint(W - hw, H - hh), FSource, QRect(hw, hh, hw, hh));
    // Edges: strips of 25 taken at the picture's centre lines.
    for (int y = hh; y < H - hh; y += kStrip) {
        p.drawImage(QPoint(0, y), FSource, QRect(0, hh, hw, kStrip));
        p.drawImage(QPoint(W - hw, y), FSource, QRect(hw, hh, hw, kStrip));
    }
    for (int x = hw; x < W - hw; x += kStrip) {
        p.drawImage(QPoint(x, 0), FSource, QRect(hw, 0, kStrip, hh));
        p.drawImage(QPoint(x, H - hh), FSource, QRect(hw, hh, kStrip, hh));
    }

    // Caption: white with a one-pixel black outline, centred, its top at y = 7.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setFont(FCaptionFont);
    const QFontMetrics metrics(FCaptionFont);
    const int x = (W - metrics.horizontalAdvance(FCaption)) / 2;
    const int baseline = kCaptionTop + metrics.ascent();
    p.setPen(Qt::black);
    for (const QPoint& offset : {QPoint(0, -1), QPoint(0, 1), QPoint(-1, 0), QPoint(1, 0)}) {
        p.drawText(QPoint(x, baseline) + offset, FCaption);
    }
    p.setPen(Qt::white);
    p.drawText(QPoint(x, baseline), FCaption);

    if (FSizeable && !FGrip.isNull()) p.drawImage(QPoint(W - 20, H - 18), FGrip);
    p.end();

    // Re-rendering while the application is inactive keeps the picture grey.
    if (!FActive) FRendered.Grayscale();
}

void TcmForm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    FRendered.Draw(p, QRect(0, 0, FRendered.Width(), FRendered.Height()));
}

// The skin's size changed: caption buttons, the window's minimum width, and the picture.
void TcmForm::Resized() {
    PlaceButtons();
    if (FPicture.height() > 0) {
        const int minWidth = FPicture.width() + QFontMetrics(FCaptionFont).horizontalAdvance(FCaption) - 25;
        if (Form()->minimumWidth() < minWidth) Form()->setMinimumWidth(minWidth);
        Render();
    }
    update();
}

void TcmForm::resizeEvent(QResizeEvent* event) {
    // A hidden window's resize reaches the skin only when it shows; by then the skin may have been
    // laid out for that size already.
    if (size() != QSize(FRendered.Width(), FRendered.Height()) || FRendered.Empty()) Resized();
    QWidget::resizeEvent(event);
}

bool TcmForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Form() && event->type() == QEvent::Resize) {
        setGeometry(Form()->rect());
        if (!isVisible()) Resized();
    }
    return QWidget::eventFilter(watched, event);
}

void TcmForm::mouseMoveEvent(QMouseEvent* event) {
    if (FDrag.zone != TcmHitZone::None && (event->buttons() & Qt::LeftButton)) {
        DragTo(event->globalPosition().toPoint());
        return;
    }
    const QPoint pos = event->position().toPoint();
    setCursor(cmZoneCursor(cmHitZone(pos.x(), pos.y(), width(), height(), FSizeable, Form()->isMaximized())));
    QWidget::mouseMoveEvent(event);
}

void TcmForm::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const TcmHitZone zone = cmHitZone(pos.x(), pos.y(), width(), height(), FSizeable, Form()->isMaximized());
    if (event->button() == Qt::LeftButton && zone != TcmHitZone::None) {
        // The window system runs the move or size loop where it offers one; otherwise the skin
        // follows the pointer itself until the button goes up.
        QWindow* window = Form()->windowHandle();
        const Qt::Edges edges = cmZoneEdges(zone);
        const bool bySystem =
            window && (edges ? window->startSystemResize(edges) : window->startSystemMove());
        if (!bySystem)
            FDrag = {zone, event->globalPosition().toPoint(), Form()->frameGeometry().topLeft(),
                     Form()->geometry()};
    }
    QWidget::mousePressEvent(event);
}

void TcmForm::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) FDrag = {};
    QWidget::mouseReleaseEvent(event);
}

void TcmForm::DragTo(const QPoint& global) {
    const QPoint delta = global - FDrag.startGlobal;
    const Qt::Edges edges = cmZoneEdges(FDrag.zone);
    if (!edges) {
        Form()->move(FDrag.startPos + delta);
        return;
    }
    QRect g = FDrag.startGeometry;
    const QSize minimum = Form()->minimumSize(), maximum = Form()->maximumSize();
    if (edges & Qt::LeftEdge)
        g.setLeft(g.right() + 1 - clampExtent(g.width() - delta.x(), minimum.width(), maximum.width()));
    if (edges & Qt::RightEdge)
        g.setWidth(clampExtent(g.width() + delta.x(), minimum.width(), maximum.width()));
    if (edges & Qt::TopEdge)
        g.setTop(g.bottom() + 1 - clampExtent(g.height() - delta.y(), minimum.height(), maximum.height()));
    if (edges & Qt::BottomEdge)
        g.setHeight(clampExtent(g.height() + delta.y(), minimum.height(), maximum.height()));
    Form()->setGeometry(g);
}

void TcmForm::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && FSizeable && event->position().y() <= kBand) {
        OnClickSystemButton(FButtons[TagMaximize]);
    }
    QWidget::mouseDoubleClickEvent(event);
}

void TcmForm::SetMaximizeLook(bool maximized) {
    QToolButton* button = FButtons[TagMaximize];
    button->setIcon(glyphIcon(maximized ? "dlgRestore" : "dlgMax"));
    button->setToolTip(
        QString::fromUtf8(maximized ? kRestoreHint[FLanguage] : kButtonInfo[TagMaximize].hint[FLanguage]));
}

void TcmForm::OnClickSystemButton(QAbstractButton* button) {
    if (button->isHidden()) return;
    if (OnClickSysBtn) {
        OnClickSysBtn(button);
        return;
    }
    QWidget* form = Form();
    // Every action is posted, so that it runs after the click has been handled.
    switch (button->property("tag").toInt()) {
        case TagClose:
            QMetaObject::invokeMethod(form, &QWidget::close, Qt::QueuedConnection);
            break;
        case TagMaximize:
            if (form->isMaximized()) {
                SetMaximizeLook(false);
                QMetaObject::invokeMethod(form, &QWidget::showNormal, Qt::QueuedConnection);
            } else {
                ApplyHeightLimit();
                SetMaximizeLook(true);
                QMetaObject::invokeMethod(form, &QWidget::showMaximized, Qt::QueuedConnection);
            }
            break;
        case TagMinimize:
            QMetaObject::invokeMethod(form, &QWidget::showMinimized, Qt::QueuedConnection);
            break;
    }
}

void TcmForm::OnApplicationStateChanged(Qt::ApplicationState state) {
    const bool active = state == Qt::ApplicationActive;
    if (active == FActive) return;
    FActive = active;
    Render();  // in colour when active; Render turns it grey when not
    update();
}

TcmForm* cmSkinForm(QWidget* form, const QString& caption, bool sizeable) {
    auto* skin = new TcmForm(form);
    skin->setSizeable(sizeable);
    skin->Loaded();
    skin->lower();
    skin->SetCaption(caption);
    return skin;
}
