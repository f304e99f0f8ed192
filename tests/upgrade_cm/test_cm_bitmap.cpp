// TCMBitmap (layout of the buffer, drawing, grey tables) and the drawn bitmap resources.
#include <QPainter>
#include <QTest>

#include "CMBitmap.h"
#include "cmBitmaps.h"

class TestCmBitmap : public QObject {
    Q_OBJECT
private slots:
    void rowsArePaddedTopDownBgr_data();
    void rowsArePaddedTopDownBgr();
    void zeroSizeLeavesItEmpty();
    void backgroundColourFillsNewPicture();
    void drawCopiesPixelsAtItsSizeAndStretchesOtherwise();
    void grayscaleTablesAreTheExtendedPrecisionProducts();
    void grayscaleTurnsEveryPixelIntoItsLuminance();
    void resourcesHaveTheirDesignedSizes_data();
    void resourcesHaveTheirDesignedSizes();
};

void TestCmBitmap::rowsArePaddedTopDownBgr_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("bytesPerRow");
    QTest::newRow("1 pixel: 3 bytes padded to 4") << 1 << 4;
    QTest::newRow("2 pixels: 6 -> 8") << 2 << 8;
    QTest::newRow("4 pixels: 12, no padding") << 4 << 12;
    QTest::newRow("5 pixels: 15 -> 16") << 5 << 16;
    QTest::newRow("624 pixels: 1872") << 624 << 1872;
}

void TestCmBitmap::rowsArePaddedTopDownBgr() {
    QFETCH(int, width);
    QFETCH(int, bytesPerRow);
    TCMBitmap bitmap;
    bitmap.LoadBlank(width, 3);
    QCOMPARE(bitmap.BytesPerRow(), bytesPerRow);
    QCOMPARE(bitmap.ScanLine(1) - bitmap.ScanLine(0), bytesPerRow);
    QCOMPARE(bitmap.ScanLine(2) - bitmap.ScanLine(1), bytesPerRow);
    QCOMPARE(bitmap.ScanLine(0)[0], uint8_t(0));  // a new picture is black

    // Painting on the canvas writes blue, green, red into the row of that line, top row first.
    {
        QPainter p(&bitmap.Canvas());
        p.fillRect(width - 1, 2, 1, 1, QColor(200, 100, 50));
    }
    const uint8_t* pixel = bitmap.ScanLine(2) + 3 * (width - 1);
    QCOMPARE(pixel[0], uint8_t(50));
    QCOMPARE(pixel[1], uint8_t(100));
    QCOMPARE(pixel[2], uint8_t(200));
    QCOMPARE(bitmap.ScanLine(0)[3 * (width - 1)], uint8_t(0));
}

void TestCmBitmap::zeroSizeLeavesItEmpty() {
    TCMBitmap bitmap;
    bitmap.LoadBlank(10, 10);
    bitmap.LoadBlank(0, 10);
    QVERIFY(bitmap.Empty());
    QVERIFY(bitmap.Canvas().isNull());
    bitmap.LoadBlank(10, 0);
    QVERIFY(bitmap.Empty());
}

void TestCmBitmap::backgroundColourFillsNewPicture() {
    TCMBitmap bitmap;
    bitmap.SetBackgroundColor(QColor(1, 2, 3));
    bitmap.LoadBlank(3, 2);
    const uint8_t* last = bitmap.ScanLine(1) + 6;
    QCOMPARE(last[0], uint8_t(3));
    QCOMPARE(last[1], uint8_t(2));
    QCOMPARE(last[2], uint8_t(1));
}

void TestCmBitmap::drawCopiesPixelsAtItsSizeAndStretchesOtherwise() {
    TCMBitmap bitmap;
    bitmap.LoadBlank(2, 1);
    bitmap.Canvas().setPixelColor(0, 0, QColor(255, 0, 0));
    bitmap.Canvas().setPixelColor(1, 0, QColor(0, 0, 255));

    QImage target(6, 2, QImage::Format_RGB32);
    target.fill(Qt::white);
    {
        QPainter p(&target);
        bitmap.Draw(p, QRect(1, 1, 2, 1));  // copy
        bitmap.Draw(p, QRect(0, 0, 4, 1));  // stretched to twice the width
    }
    QCOMPARE(target.pixelColor(1, 1), QColor(255, 0, 0));
    QCOMPARE(target.pixelColor(2, 1), QColor(0, 0, 255));
    QCOMPARE(target.pixelColor(3, 1), QColor(Qt::white));
    QCOMPARE(target.pixelColor(1, 0), QColor(255, 0, 0));
    QCOMPARE(target.pixelColor(2, 0), QColor(0, 0, 255));
    QCOMPARE(target.pixelColor(3, 0), QColor(0, 0, 255));
    QCOMPARE(target.pixelColor(4, 0), QColor(Qt::white));
}

// The tables hold trunc(0.3 v), trunc(0.59 v) and trunc(0.11 v) formed in extended precision: equal
// to the exact integer products except 58 at 100 and 117 at 200 in the green table.
void TestCmBitmap::grayscaleTablesAreTheExtendedPrecisionProducts() {
    const auto& t = TCMBitmap::GrayscaleTables();
    QCOMPARE(int(t.green[100]), 58);
    QCOMPARE(int(t.green[200]), 117);
    for (int v = 0; v < 256; ++v) {
        QCOMPARE(int(t.red[v]), 30 * v / 100);
        QCOMPARE(int(t.blue[v]), 11 * v / 100);
        if (v != 100 && v != 200) QCOMPARE(int(t.green[v]), 59 * v / 100);
    }
}

void TestCmBitmap::grayscaleTurnsEveryPixelIntoItsLuminance() {
    TCMBitmap bitmap;
    bitmap.LoadBlank(3, 2);
    bitmap.Canvas().setPixelColor(0, 0, QColor(200, 100, 50));  // 60 + 58 + 5
    bitmap.Canvas().setPixelColor(2, 1, QColor(255, 255, 255));
    bitmap.Canvas().setPixelColor(1, 1, QColor(0, 0, 255));
    bitmap.Grayscale();
    const auto bytes = [&](int x, int y) {
        const uint8_t* p = bitmap.ScanLine(y) + 3 * x;
        return QList<int>{p[0], p[1], p[2]};
    };
    QCOMPARE(bytes(0, 0), (QList<int>{123, 123, 123}));
    QCOMPARE(bytes(2, 1), (QList<int>{254, 254, 254}));  // 76 + 150 + 28
    QCOMPARE(bytes(1, 1), (QList<int>{28, 28, 28}));
    QCOMPARE(bytes(1, 0), (QList<int>{0, 0, 0}));
    // The padding bytes after each row are left alone.
    QCOMPARE(int(bitmap.ScanLine(0)[9]), 0);
}

void TestCmBitmap::resourcesHaveTheirDesignedSizes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::newRow("background") << "BKMESSAGEBOX" << QSize(250, 100);
    QTest::newRow("close") << "dlgClose" << QSize(10, 9);
    QTest::newRow("maximise") << "dlgMax" << QSize(11, 11);
    QTest::newRow("restore") << "dlgRestore" << QSize(10, 11);
    QTest::newRow("minimise") << "dlgMin" << QSize(9, 9);
    QTest::newRow("grip") << "dlgDragHnd" << QSize(13, 12);
    for (int n = 1; n <= 4; ++n)
        QTest::addRow("icon %d", n) << QString("cmInfoDlgIcon%1").arg(n) << QSize(32, 32);
}

void TestCmBitmap::resourcesHaveTheirDesignedSizes() {
    QFETCH(QString, name);
    QFETCH(QSize, size);
    const QImage image = cmLoadBitmap(name);
    QCOMPARE(image.size(), size);
    // Something is drawn: not one flat colour.
    const QRgb first = image.pixel(0, 0);
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; ++y)
        for (int x = 0; x < image.width() && !varied; ++x) varied = image.pixel(x, y) != first;
    QVERIFY(varied);
    QVERIFY(cmLoadBitmap("noSuchBitmap").isNull());
}

QTEST_MAIN(TestCmBitmap)
#include "test_cm_bitmap.moc"
