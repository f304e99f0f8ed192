// The receive display on its own: bounded store, following the end, keeping the user's place.
#include "receive_display.h"

#include <QClipboard>
#include <QScrollBar>
#include <QTest>

#include "Umylib.h"
#include "receive_display_test.h"

namespace {

std::string rowText(const ReceiveDisplay& d, size_t row) {
    const std::string_view t = d.text();
    return std::string(t.substr(d.rows().rowStart(row), d.rows().rowEnd(row) - d.rows().rowStart(row)));
}

std::string lineOf(int n) {
    char line[32];
    std::snprintf(line, sizeof line, "line %08d\r\n", n);
    return line;
}

struct ShownDisplay {
    ReceiveDisplay d;
    ShownDisplay() {
        d.resize(400, 300);
        d.show();
    }
};

}  // namespace

void ReceiveDisplayTest::keepsTheMostRecentTextWithinItsBound() {
    ShownDisplay s;
    std::string whole;
    std::uint8_t block[21846];
    for (int piece = 0; piece < 330; ++piece) {  // about 21 MB of hex text in one paragraph
        for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<std::uint8_t>(i * 7 + piece);
        const std::string hex = TMYCLASS::BytesToHexStr(block, sizeof block);
        whole += hex;
        s.d.append(hex);
        QVERIFY(s.d.text().size() <= ReceiveDisplay::kTrimAt);
    }
    QVERIFY(s.d.text().size() >= ReceiveDisplay::kKeepBytes);
    QVERIFY(std::string_view(whole).ends_with(s.d.text()));
    // What was dropped ended where a row ended: the rows are those of the kept text alone.
    TextRows fresh(s.d.rows().columns());
    fresh.extend(s.d.text());
    QCOMPARE(fresh.rowCount(), s.d.rows().rowCount());
    QCOMPARE(fresh.rowStart(fresh.rowCount() - 1), s.d.rows().rowStart(s.d.rows().rowCount() - 1));
}

void ReceiveDisplayTest::followsTheEndUnlessScrolledUp() {
    ShownDisplay s;
    auto appendLines = [&](int from, int to) {
        std::string text;
        for (int n = from; n < to; ++n) text += lineOf(n);
        s.d.append(text);
        s.d.flush();
    };
    appendLines(0, 1000);
    const size_t lastTop = s.d.rows().rowCount() - size_t(s.d.visibleRows());
    QCOMPARE(s.d.firstVisibleRow(), lastTop);
    appendLines(1000, 1010);
    QCOMPARE(s.d.firstVisibleRow(), lastTop + 10);

    // Scrolled up, the view stays on its line, also while old rows are dropped at the front.
    appendLines(1010, 400000);
    s.d.verticalScrollBar()->setValue(int(s.d.rows().rowAt(s.d.text().find(lineOf(390000)))));
    QCOMPARE(rowText(s.d, s.d.firstVisibleRow()), lineOf(390000));
    appendLines(400000, 600000);
    QVERIFY(s.d.text().substr(0, 13) != lineOf(0).substr(0, 13));  // the front was dropped
    QCOMPARE(rowText(s.d, s.d.firstVisibleRow()), lineOf(390000));

    // Back at the end, it follows again.
    s.d.verticalScrollBar()->setValue(s.d.verticalScrollBar()->maximum());
    appendLines(600000, 600005);
    QCOMPARE(rowText(s.d, s.d.rows().rowCount() - 2), lineOf(600004));
    QCOMPARE(s.d.firstVisibleRow(), s.d.rows().rowCount() - size_t(s.d.visibleRows()));
}

void ReceiveDisplayTest::resizingKeepsTheTopRow() {
    ShownDisplay s;
    std::string paragraph;
    for (int i = 0; i < 200000; ++i) paragraph += char('a' + i % 26);
    s.d.append(paragraph);
    s.d.flush();
    const int columns = s.d.rows().columns();
    s.d.verticalScrollBar()->setValue(int(s.d.rows().rowCount() / 2));
    const size_t topOffset = s.d.rows().rowStart(s.d.firstVisibleRow());
    s.d.resize(250, 300);
    QTRY_VERIFY(s.d.rows().columns() < columns);
    const size_t top = s.d.firstVisibleRow();
    QVERIFY(s.d.rows().rowStart(top) <= topOffset && topOffset < s.d.rows().rowEnd(top));
    QCOMPARE(s.d.text(), std::string_view(paragraph));  // wrapping never changes the text
}

void ReceiveDisplayTest::selectionCopiesTheText() {
    ShownDisplay s;
    s.d.append("first row\r\n中文 second\r\n");
    s.d.flush();
    s.d.selectAll();
    QCOMPARE(s.d.selectedText(), QStringLiteral("first row\r\n中文 second\r\n"));
    QTest::keyClick(&s.d, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("first row\r\n中文 second\r\n"));
    // Dragging over the start of the first row selects those characters.
    const QFontMetrics fm(s.d.font());
    const int y = 3 + fm.lineSpacing() / 2;
    QTest::mousePress(s.d.viewport(), Qt::LeftButton, {}, QPoint(1, y));
    QMouseEvent move(QEvent::MouseMove, QPointF(3 + 5 * fm.horizontalAdvance(QLatin1Char('0')), y),
                     s.d.viewport()->mapToGlobal(QPointF(0, 0)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(s.d.viewport(), &move);
    QCOMPARE(s.d.selectedText(), QStringLiteral("first"));
}

QTEST_MAIN(ReceiveDisplayTest)
