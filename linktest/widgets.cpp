/*
 * Paints small controls and turns mouse events into signals or layout changes. StatusPane keeps
 * its own text in current_ and displays it through show(), with two single-shot timers in control:
 * refresh_ gathers frequent updates into one, and noteEnd_ holds the text back while a note covers
 * it. SidePanelSplitter creates its handles as SizingBar objects, and a click on a bar's button
 * calls back into toggleSidePanel(), which moves width between an outer column and the middle one.
 */
#include "widgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    setColor(Qt::blue);
}

void LinkLabel::setColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
}

void LinkLabel::enterEvent(QEnterEvent* event) {
    setColor(Qt::red);
    QLabel::enterEvent(event);
}

void LinkLabel::leaveEvent(QEvent* event) {
    setColor(Qt::blue);
    QLabel::leaveEvent(event);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // The release also arrives here when the pointer was dragged off the label with the button
    // down; that cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    QLabel::mouseReleaseEvent(event);
}

StateLamp::StateLamp(QWidget* parent) : QWidget(parent) {
    setFixedSize(25, 25);
}

void StateLamp::setBrushColor(const QColor& color) {
    color_ = color;
    update();
}

void StateLamp::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(color_);
    // The pen is centred on the outline, so half a pixel of inset keeps its full width inside the
    // widget.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

StatusPane::StatusPane(const QString& text, int width, Qt::Alignment alignment, QWidget* parent)
    : QLabel(text, parent) {
    setFixedWidth(width);
    setAlignment(alignment | Qt::AlignVCenter);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    refresh_.setSingleShot(true);
    refresh_.setInterval(kRefreshMs);
    // pending_ is read when the timer fires, so of several texts set within one interval only the
    // last appears.
    connect(&refresh_, &QTimer::timeout, this, [this] { show(pending_); });
    noteEnd_.setSingleShot(true);
    connect(&noteEnd_, &QTimer::timeout, this, [this] {
        setToolTip(QString());
        setText(current_);
    });
    current_ = text;
}

void StatusPane::setTextSoon(const QString& text) {
    pending_ = text;
    // A running timer is not restarted: with arrivals every 10 ms, restarting the 30 ms wait would
    // put the display off for as long as they came.
    if (!refresh_.isActive()) refresh_.start();
}

void StatusPane::setTextNow(const QString& text) {
    // Otherwise the timer would fire later and put the older pending_ text over this one.
    refresh_.stop();
    show(text);
}

void StatusPane::showNote(const QString& note, const QString& wording, int ms) {
    setText(note);
    setToolTip(wording);
    // A note shown over another restarts the timer and so gets its full time.
    noteEnd_.start(ms);
}

void StatusPane::setRate(const QString& rate) {
    if (rate == rate_) return;
    rate_ = rate;
    update();
}

QFont StatusPane::rateFont() const {
    QFont f = font();
    // A 12 pixel font gives a rate of 10 pixels; a 9 pixel font gives 8, not 7.
    f.setPixelSize(std::max(8, QFontInfo(font()).pixelSize() - 2));
    return f;
}

void StatusPane::paintEvent(QPaintEvent* event) {
    const QRect area = contentsRect().adjusted(3, 0, -3, 0);
    const int needed =
        fontMetrics().horizontalAdvance(text()) + 6 + QFontMetrics(rateFont()).horizontalAdvance(rate_);
    // This has to come before the painter is created, because QLabel opens its own painter on the
    // same widget.
    if (rate_.isEmpty() || needed > area.width()) return QLabel::paintEvent(event);
    QPainter p(this);
    drawFrame(&p);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, text());
    p.setFont(rateFont());
    p.setPen(QColor(0x55, 0x55, 0x55));
    p.drawText(area, Qt::AlignRight | Qt::AlignVCenter, rate_);
}

void StatusPane::show(const QString& text) {
    current_ = text;
    // While a note is up only current_ changes; the noteEnd_ handler then displays it.
    if (!noteEnd_.isActive()) setText(text);
}

SidePanelSplitter::SidePanelSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setHandleWidth(kBarWidth);
    setChildrenCollapsible(true);
}

QSplitterHandle* SidePanelSplitter::createHandle() {
    return new SizingBar(orientation(), this);
}

void SidePanelSplitter::toggleSidePanel(int index) {
    QList<int> widths = sizes();
    // Index 1 is the middle column, which gives and takes the width and is never toggled itself.
    if (widths.size() != 3 || (index != 0 && index != 2)) return;
    if (widths[index] > 0) {
        // The total stays the same: 200, 500, 100 toggled at 0 becomes 0, 700, 100, and the next
        // toggle restores the 200.
        restoreWidth_[index] = widths[index];
        widths[1] += widths[index];
        widths[index] = 0;
    } else {
        // A panel with no remembered width opens at its size hint. The middle column's width is
        // the limit, so it can shrink to 0 but not below.
        const int w = std::min(
            restoreWidth_[index] > 0 ? restoreWidth_[index] : widget(index)->sizeHint().width(), widths[1]);
        widths[1] -= w;
        widths[index] = w;
    }
    setSizes(widths);
}

SizingBar::SizingBar(Qt::Orientation orientation, SidePanelSplitter* parent)
    : QSplitterHandle(orientation, parent) {}

// The first bar belongs to the left panel, the second to the right one.
int SizingBar::sidePanelIndex() const {
    // QSplitter numbers a handle by the widget that follows it and keeps handle 0 hidden, so the
    // visible bars are 1 and 2.
    return splitter()->indexOf(const_cast<SizingBar*>(this)) == 1 ? 0 : 2;
}

QRect SizingBar::buttonRect() const {
    return QRect(0, height() / 2 - 20, width(), 40);
}

void SizingBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.setPen(palette().mid().color());
    p.drawLine(0, 0, 0, height());
    p.drawLine(width() - 1, 0, width() - 1, height());
    const QRect b = buttonRect();
    p.fillRect(b.adjusted(1, 0, -1, 0), palette().button());
    // An arrow pointing the way the click moves the bar.
    const bool collapsed = splitter()->sizes().value(sidePanelIndex()) == 0;
    // An open left panel gives true and points left, and collapsed it points right; the right
    // panel is the mirror image.
    const bool pointLeft = (sidePanelIndex() == 0) != collapsed;
    const int cx = b.center().x(), cy = b.center().y();
    const QPoint tip = pointLeft ? QPoint(cx - 2, cy) : QPoint(cx + 2, cy);
    const QPoint back1 = pointLeft ? QPoint(cx + 1, cy - 3) : QPoint(cx - 1, cy - 3);
    const QPoint back2 = pointLeft ? QPoint(cx + 1, cy + 3) : QPoint(cx - 1, cy + 3);
    p.setBrush(palette().text());
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygon{tip, back1, back2});
}

void SizingBar::mousePressEvent(QMouseEvent* event) {
    onButton_ = buttonRect().contains(event->position().toPoint());
    // A press on the button is kept from the base class, so it does not start a drag.
    if (!onButton_) QSplitterHandle::mousePressEvent(event);
}

void SizingBar::mouseReleaseEvent(QMouseEvent* event) {
    if (onButton_ && buttonRect().contains(event->position().toPoint())) {
        static_cast<SidePanelSplitter*>(splitter())->toggleSidePanel(sidePanelIndex());
        update();
    }
    // The base class gets the release only if it got the press. A press on the button released
    // elsewhere does nothing.
    if (!onButton_) QSplitterHandle::mouseReleaseEvent(event);
    onButton_ = false;
}
