// Draws the programs' icons into a folder in the given sizes of the hicolor icon theme, laid out as a
// desktop installs them:
//   draw_icons FOLDER SIZE...   writes FOLDER/hicolor/<N>x<N>/apps/{duoport,modkeeper}.png
// Run at build time (desktop/CMakeLists.txt holds the sizes); the programs compile their own icon
// in, and a package installs the folder as it is.
//
// Each icon is drawn on a 64-unit grid scaled to its size. Below 32 pixels the small details (pins,
// contacts, lamps) are left out and strokes are heavier, so that the shape still reads at 16 pixels.
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <array>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

struct Canvas {
    QImage image;
    bool detailed;  // 32 pixels and more
};

// A transparent square of size pixels whose painter works in 64 units.
Canvas blank(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return {image, size >= 32};
}

void prepare(QPainter& p, int size) {
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
}

// The rounded tile both icons stand on, in the program's colour.
void tile(QPainter& p, QColor top, QColor bottom) {
    QLinearGradient fill(0, 4, 0, 60);
    fill.setColorAt(0.0, top);
    fill.setColorAt(1.0, bottom);
    p.setPen(QPen(bottom.darker(150), 1.5));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(3, 3, 58, 58), 11, 11);
}

// duoport: a serial connector and a network jack side by side, joined by a two-way arrow.
QImage duoport(int size) {
    Canvas c = blank(size);
    QPainter p(&c.image);
    prepare(p, size);
    tile(p, QColor(58, 170, 176), QColor(18, 92, 112));

    const QColor metal(236, 240, 242), dark(20, 44, 56);
    // Serial connector (D-sub): a trapezoid shell, pins in two rows.
    const QPolygonF shell({{7, 16}, {29, 16}, {26, 32}, {10, 32}});
    p.setPen(QPen(dark, c.detailed ? 1.6 : 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(metal);
    p.drawPolygon(shell);
    if (c.detailed) {
        p.setPen(Qt::NoPen);
        p.setBrush(dark);
        for (int i = 0; i < 5; ++i) p.drawEllipse(QPointF(11.0 + 3.5 * i, 21.0), 1.2, 1.2);
        for (int i = 0; i < 4; ++i) p.drawEllipse(QPointF(12.75 + 3.5 * i, 27.0), 1.2, 1.2);
    }

    // Network jack (8P8C): a square opening with the latch notch below and gold contacts above.
    p.setPen(QPen(dark, c.detailed ? 1.6 : 2.4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(metal);
    p.drawRect(QRectF(36, 14, 21, 20));
    p.setBrush(dark);
    p.setPen(Qt::NoPen);
    QPainterPath opening;
    opening.addRect(QRectF(39.5, 17.5, 14, 10));
    opening.addRect(QRectF(43.5, 27, 6, 4));
    p.drawPath(opening.simplified());
    if (c.detailed) {
        p.setBrush(QColor(232, 190, 60));
        for (int i = 0; i < 8; ++i) p.fillRect(QRectF(40.3 + 1.6 * i, 17.5, 0.9, 3.5), QColor(232, 190, 60));
    }

    // The two-way arrow below: what arrives on one side leaves on the other.
    const QColor arrow(255, 214, 90);
    p.setPen(QPen(arrow, c.detailed ? 3.6 : 5.0, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(17, 47), QPointF(47, 47));
    p.setPen(Qt::NoPen);
    p.setBrush(arrow);
    p.drawPolygon(QPolygonF({QPointF(8, 47), QPointF(19, 39), QPointF(19, 55)}));
    p.drawPolygon(QPolygonF({QPointF(56, 47), QPointF(45, 39), QPointF(45, 55)}));
    return c.image;
}

// modkeeper: a module with its network jack and lamps, and a broad arrow up out of it (upgrade).
QImage modkeeper(int size) {
    Canvas c = blank(size);
    QPainter p(&c.image);
    prepare(p, size);
    tile(p, QColor(84, 128, 214), QColor(28, 52, 122));

    const QColor dark(16, 28, 56);
    // The module: a box in the lower half.
    QLinearGradient body(0, 34, 0, 56);
    body.setColorAt(0.0, QColor(244, 246, 250));
    body.setColorAt(1.0, QColor(192, 200, 214));
    p.setPen(QPen(dark, c.detailed ? 1.6 : 2.4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(8, 35, 48, 20), 3, 3);
    if (c.detailed) {
        // Its jack and two lamps.
        p.setPen(Qt::NoPen);
        p.setBrush(dark);
        p.drawRect(QRectF(38, 39, 13, 11));
        p.setBrush(QColor(80, 220, 90));
        p.drawEllipse(QPointF(15, 45), 2.4, 2.4);
        p.setBrush(QColor(255, 176, 40));
        p.drawEllipse(QPointF(23, 45), 2.4, 2.4);
    }

    // The arrow up, from inside the box.
    const QPolygonF arrow({{32, 5}, {49, 23}, {39, 23}, {39, 41}, {25, 41}, {25, 23}, {15, 23}});
    QLinearGradient orange(0, 5, 0, 41);
    orange.setColorAt(0.0, QColor(255, 200, 80));
    orange.setColorAt(1.0, QColor(236, 112, 20));
    p.setPen(QPen(QColor(120, 52, 0), c.detailed ? 1.6 : 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(orange);
    p.drawPolygon(arrow);
    return c.image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER SIZE...\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLatin1(argv[i]).toInt(&ok);
        if (!ok || size < 8 || size > 1024) {
            std::fprintf(stderr, "not an icon size: %s\n", argv[i]);
            return 2;
        }
        sizes.push_back(size);
    }
    const std::array<std::pair<const char*, std::function<QImage(int)>>, 2> programs = {{
        {"duoport", duoport},
        {"modkeeper", modkeeper},
    }};
    for (int size : sizes) {
        const QString apps = QStringLiteral("%1/hicolor/%2x%2/apps").arg(folder).arg(size);
        if (!QDir().mkpath(apps)) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(apps));
            return 1;
        }
        for (const auto& [name, draw] : programs) {
            const QString path = apps + '/' + QString::fromLatin1(name) + ".png";
            if (!draw(size).save(path, "PNG")) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
    }
    return 0;
}
