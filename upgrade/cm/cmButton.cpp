#include "cmButton.h"

#include <qdrawutil.h>

#include <QEvent>
#include <QPainter>

namespace {

int applyLimits(int extent, int minimum, int maximum) {
    if (extent < minimum) extent = minimum;
    if (maximum > 0 && extent > maximum) extent = maximum;
    return extent;
}

}  // namespace

TcmButton::TcmButton(QWidget* parent) : QPushButton(parent) {}

void TcmButton::SetCaption(const QString& caption) {
    setText(caption);
    AdjustSize();
}

void TcmButton::EnableAutoSize(bool value) {
    FAutoSize = value;
    if (value) AdjustSize();
}

void TcmButton::SetColor(const QColor& colour) {
    FColor = colour;
    update();
}

void TcmButton::SetConstraints(const TcmSizeConstraints& constraints) {
    FConstraints = constraints;
    AdjustSize();
}

void TcmButton::AdjustSize() {
    if (text().isEmpty() || FAdjusting) return;
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    const int textHeight = metrics.height();
    if (textWidth == 0 || textHeight == 0) return;
    if (FAutoSize) {
        FAdjusting = true;
        resize(applyLimits(textWidth + 15, FConstraints.minWidth, FConstraints.maxWidth),
               applyLimits(textHeight + 15, FConstraints.minHeight, FConstraints.maxHeight));
        FAdjusting = false;
    }
    FTextPos = QPoint((width() - textWidth) / 2, (height() - textHeight) / 2);
    update();
}

void TcmButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    AdjustSize();
}

void TcmButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::FontChange) AdjustSize();
}

void TcmButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    QRect area = rect();

    // The default or focused button gets a dark outline around everything.
    if (isDefault() || hasFocus()) {
        p.setPen(pal.color(QPalette::Shadow));
        p.setBrush(Qt::NoBrush);
        p.drawRect(area.adjusted(0, 0, -1, -1));
        area.adjust(1, 1, -1, -1);
    }
    p.setPen(pal.color(QPalette::Dark));
    p.setBrush(FColor);
    if (isDown()) {
        p.drawRect(area.adjusted(0, 0, -1, -1));
        area.adjust(1, 1, -1, -1);
    } else {
        qDrawWinButton(&p, area, pal, false, nullptr);
        area.adjust(2, 2, -2, -2);
    }
    p.fillRect(area, FColor);

    const int baseline = FTextPos.y() + QFontMetrics(font()).ascent();
    if (!isEnabled()) {
        p.setPen(pal.color(QPalette::Light));
        p.drawText(FTextPos.x() + 1, baseline + 1, text());
        p.setPen(pal.color(QPalette::Dark));
    } else {
        p.setPen(pal.color(QPalette::ButtonText));
    }
    p.drawText(FTextPos.x(), baseline, text());

    // The focus rectangle: a dotted line 4 pixels inside the button.
    if (isDefault() && hasFocus()) {
        QPen dotted(pal.color(QPalette::ButtonText), 0, Qt::CustomDashLine);
        dotted.setDashPattern({1, 1});
        p.setPen(dotted);
        p.setBrush(Qt::NoBrush);
        p.drawRect(rect().adjusted(4, 4, -5, -5));
    }
}
