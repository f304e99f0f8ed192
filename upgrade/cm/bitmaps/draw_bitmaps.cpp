// Draws the control library's bitmap resources into the folder given as the only argument, one PNG
// per resource. Run at build time; the PNGs are compiled into the library as Qt resources.
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

QImage transparentImage(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

const QColor glyphColour(24, 32, 64);

// The window background: a metallic grey title band (rows 0 to 29) with a rounded blue tab at its
// centre, a light grey body (DF DF DF, the dialog colour) and a dark blue outer border. The tab covers
// the columns 60 to 190 so its flat middle includes the columns 125 to 149 that the skin repeats
// across a wide window.
QImage backgroundPicture() {
    QImage image(250, 100, QImage::Format_RGB32);
    image.fill(QColor(0xDF, 0xDF, 0xDF));
    QPainter p(&image);

    QLinearGradient band(0, 0, 0, 29);
    band.setColorAt(0.0, QColor(246, 247, 249));
    band.setColorAt(0.45, QColor(214, 218, 224));
    band.setColorAt(1.0, QColor(168, 174, 184));
    p.fillRect(0, 0, 250, 29, band);
    p.fillRect(0, 29, 250, 1, QColor(112, 120, 134));
    p.fillRect(0, 30, 250, 1, QColor(250, 250, 250));

    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient tab(0, 3, 0, 27);
    tab.setColorAt(0.0, QColor(118, 164, 232));
    tab.setColorAt(0.5, QColor(58, 108, 196));
    tab.setColorAt(1.0, QColor(28, 70, 150));
    p.setPen(QPen(QColor(18, 44, 108), 1));
    p.setBrush(tab);
    p.drawRoundedRect(QRectF(60.5, 2.5, 130, 25), 12, 12);
    p.setRenderHint(QPainter::Antialiasing, false);

    p.setPen(QColor(16, 36, 92));
    p.setBrush(Qt::NoBrush);
    p.drawRect(0, 0, 249, 99);
    p.setPen(QColor(96, 118, 160));
    p.drawLine(1, 31, 1, 98);
    p.drawLine(248, 31, 248, 98);
    p.drawLine(1, 98, 248, 98);
    return image;
}

// Caption button glyphs: dark strokes on a transparent ground.
QImage closeGlyph() {
    QImage image = transparentImage(10, 9);
    for (int y = 0; y < 9; ++y) {
        for (int x : {y, y + 1, 8 - y, 9 - y}) image.setPixelColor(x, y, glyphColour);
    }
    return image;
}

QImage maximiseGlyph() {
    QImage image = transparentImage(11, 11);
    QPainter p(&image);
    p.setPen(glyphColour);
    p.drawRect(0, 0, 10, 10);
    p.drawLine(1, 1, 9, 1);
    return image;
}

QImage restoreGlyph() {
    QImage image = transparentImage(10, 11);
    QPainter p(&image);
    p.setPen(glyphColour);
    p.drawRect(3, 0, 6, 6);  // the window behind
    p.drawLine(4, 1, 8, 1);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(1, 5, 5, 5, Qt::transparent);
    p.drawRect(0, 4, 6, 6);  // the window in front
    p.drawLine(1, 5, 5, 5);
    return image;
}

QImage minimiseGlyph() {
    QImage image = transparentImage(9, 9);
    QPainter p(&image);
    p.fillRect(0, 6, 9, 3, glyphColour);
    return image;
}

// Size grip: six raised dots in a triangle towards the bottom-right corner.
QImage sizeGrip() {
    QImage image = transparentImage(13, 12);
    QPainter p(&image);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col <= row; ++col) {
            const int x = 10 - 4 * col, y = 1 + 4 * row;
            p.fillRect(x, y, 2, 2, QColor(255, 255, 255));
            p.fillRect(x - 1, y - 1, 2, 2, QColor(104, 112, 128));
        }
    }
    return image;
}

// Message icons, 32 × 32: 1 error, 2 question, 3 warning, 4 information.
QImage roundIcon(QColor light, QColor dark, const std::function<void(QPainter&)>& mark) {
    QImage image = transparentImage(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient fill(QPointF(12, 10), 20);
    fill.setColorAt(0.0, light);
    fill.setColorAt(1.0, dark);
    p.setPen(QPen(dark.darker(140), 1));
    p.setBrush(fill);
    p.drawEllipse(QRectF(1.5, 1.5, 29, 29));
    mark(p);
    return image;
}

QImage errorIcon() {
    return roundIcon(QColor(255, 120, 110), QColor(196, 24, 20), [](QPainter& p) {
        p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10.5, 10.5), QPointF(21.5, 21.5));
        p.drawLine(QPointF(21.5, 10.5), QPointF(10.5, 21.5));
    });
}

QImage questionIcon() {
    return roundIcon(QColor(120, 170, 250), QColor(24, 76, 176), [](QPainter& p) {
        QPainterPath hook;
        hook.moveTo(11.0, 12.0);
        hook.arcTo(QRectF(11.0, 6.5, 10.0, 10.0), 180.0, -270.0);
        hook.lineTo(16.0, 19.0);
        p.setPen(QPen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(hook);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(16.0, 24.0), 2.0, 2.0);
    });
}

QImage warningIcon() {
    QImage image = transparentImage(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(16.0, 2.0);
    triangle.lineTo(30.5, 29.0);
    triangle.lineTo(1.5, 29.0);
    triangle.closeSubpath();
    QLinearGradient fill(0, 2, 0, 29);
    fill.setColorAt(0.0, QColor(255, 236, 120));
    fill.setColorAt(1.0, QColor(236, 176, 0));
    p.setPen(QPen(QColor(120, 84, 0), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(fill);
    p.drawPath(triangle);
    p.setPen(QPen(Qt::black, 3.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(16.0, 11.0), QPointF(16.0, 19.5));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(16.0, 24.5), 2.0, 2.0);
    return image;
}

QImage informationIcon() {
    return roundIcon(QColor(120, 170, 250), QColor(24, 76, 176), [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(16.0, 9.0), 2.2, 2.2);
        p.drawRoundedRect(QRectF(14.2, 13.0, 3.6, 12.0), 1.0, 1.0);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const std::vector<std::pair<const char*, QImage>> pictures = {
        {"BKMESSAGEBOX", backgroundPicture()}, {"dlgClose", closeGlyph()},
        {"dlgMax", maximiseGlyph()},           {"dlgRestore", restoreGlyph()},
        {"dlgMin", minimiseGlyph()},           {"dlgDragHnd", sizeGrip()},
        {"cmInfoDlgIcon1", errorIcon()},       {"cmInfoDlgIcon2", questionIcon()},
        {"cmInfoDlgIcon3", warningIcon()},     {"cmInfoDlgIcon4", informationIcon()},
    };
    for (const auto& [name, image] : pictures) {
        const QString path = folder + '/' + QString::fromLatin1(name) + ".png";
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
