#include "receive_display.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "text_codec.h"

namespace {

// The display's font: fixed pitch, with East Asian characters two cells wide.
QFont displayFont() {
    QFont f(QStringLiteral("Noto Sans Mono CJK SC"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPointSize(9);
    return f;
}

}  // namespace

ReceiveDisplay::ReceiveDisplay(QWidget* parent) : QAbstractScrollArea(parent) {
    setFont(displayFont());
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::ClickFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(1);
    repaint_.setSingleShot(true);
    repaint_.setInterval(kRepaintMs);
    connect(&repaint_, &QTimer::timeout, this, &ReceiveDisplay::flush);
    updateMetrics();
    rows_.reset(columnsForWidth());
}

void ReceiveDisplay::append(std::string_view text) {
    appendWith([text](std::string& store) { store.append(text); });
}

void ReceiveDisplay::appended() {
    rows_.extend(store_);
    if (store_.size() > kTrimAt) trimFront();
    if (!repaint_.isActive()) repaint_.start();
}

void ReceiveDisplay::clear() {
    dropped_ += store_.size();
    store_.clear();
    rows_.reset(rows_.columns());
    droppedRows_ = 0;
    selAnchor_ = selEnd_ = dropped_;
    verticalScrollBar()->setRange(0, 0);
    viewport()->update();
    emit cleared();
}

// Drops the oldest rows so that about kKeepBytes remain; cuts only where a row starts, so the
// rows that stay keep their layout.
void ReceiveDisplay::trimFront() {
    size_t cut = 0;
    if (!rows_.rowStartFrom(store_.size() - kKeepBytes, cut)) cut = rows_.rowStart(rows_.rowCount() - 1);
    if (cut == 0) return;
    const size_t before = rows_.rowCount();
    rows_.dropFront(cut);
    droppedRows_ += before - rows_.rowCount();
    store_.erase(0, cut);
    dropped_ += cut;
}

size_t ReceiveDisplay::firstVisibleRow() const {
    return static_cast<size_t>(verticalScrollBar()->value());
}

int ReceiveDisplay::visibleRows() const {
    return std::max(1, (viewport()->height() - 2 * kMargin) / lineHeight_);
}

void ReceiveDisplay::flush() {
    QScrollBar* bar = verticalScrollBar();
    const bool following = bar->value() >= bar->maximum();
    const int kept = std::max(0, bar->value() - static_cast<int>(droppedRows_));
    droppedRows_ = 0;
    const int last = std::max(0, static_cast<int>(rows_.rowCount()) - visibleRows());
    bar->setPageStep(visibleRows());
    bar->setRange(0, last);
    bar->setValue(following ? last : std::min(kept, last));
    viewport()->update();
}

void ReceiveDisplay::relayout() {
    QScrollBar* bar = verticalScrollBar();
    const bool following = bar->value() >= bar->maximum();
    const size_t top = static_cast<size_t>(std::max(0, bar->value() - static_cast<int>(droppedRows_)));
    const size_t anchor = rows_.rowStart(std::min(top, rows_.rowCount() - 1));
    droppedRows_ = 0;
    rows_.reset(columnsForWidth());
    rows_.extend(store_);
    const int last = std::max(0, static_cast<int>(rows_.rowCount()) - visibleRows());
    bar->setPageStep(visibleRows());
    bar->setRange(0, last);
    bar->setValue(following ? last : std::min(static_cast<int>(rows_.rowAt(anchor)), last));
    viewport()->update();
}

void ReceiveDisplay::updateMetrics() {
    const QFontMetrics fm(font());
    cellWidth_ = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
    lineHeight_ = std::max(1, fm.lineSpacing());
    ascent_ = fm.ascent();
}

int ReceiveDisplay::columnsForWidth() const {
    return std::max(1, (viewport()->width() - 2 * kMargin) / cellWidth_);
}

void ReceiveDisplay::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (columnsForWidth() != rows_.columns()) {
        relayout();
    } else {
        flush();
    }
}

void ReceiveDisplay::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateMetrics();
        relayout();
    }
}

void ReceiveDisplay::scrollContentsBy(int, int) {
    viewport()->update();
}

void ReceiveDisplay::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const size_t count = rows_.rowCount();
    const int bottom = viewport()->height();
    int y = kMargin;
    for (size_t row = firstVisibleRow(); row < count && y < bottom; ++row, y += lineHeight_)
        paintRow(p, row, y);
}

// Paints one row cell by cell: runs of ASCII as one text, every other character in its own
// cells, tabs and control bytes as blanks, line breaks not at all.
void ReceiveDisplay::paintRow(QPainter& p, size_t row, int y) const {
    const std::string_view text(store_);
    const size_t end = std::min(rows_.rowEnd(row), store_.size());
    const auto [selFrom, selTo] = std::minmax(selAnchor_, selEnd_);
    const QPalette& pal = palette();
    QString run;
    int runCell = 0;
    bool runSelected = false;
    auto draw = [&](const QString& s, int cell, int cells, bool selected) {
        const int x = kMargin + cell * cellWidth_;
        if (selected) p.fillRect(x, y, cells * cellWidth_, lineHeight_, pal.highlight());
        p.setPen(selected ? pal.highlightedText().color() : pal.text().color());
        p.drawText(x, y + ascent_, s);
    };
    auto drawRun = [&] {
        if (!run.isEmpty()) draw(run, runCell, static_cast<int>(run.size()), runSelected);
        run.clear();
    };
    int cell = 0;
    for (size_t pos = rows_.rowStart(row); pos < end;) {
        const auto c = static_cast<unsigned char>(text[pos]);
        const std::uint64_t at = dropped_ + pos;
        const bool selected = at >= selFrom && at < selTo;
        if (textrows::isLineBreak(c)) {
            ++pos;
            continue;
        }
        textrows::Glyph g = textrows::glyphAt(text, pos);
        if (g.length == 0) g = {0xFFFD, static_cast<int>(end - pos), 1};  // a character still incomplete
        if (c < 0x80) {
            const int cells = c == '\t' ? std::min(textrows::tabCells(cell), rows_.columns() - cell) : 1;
            if (run.isEmpty() || selected != runSelected) {
                drawRun();
                runCell = cell;
                runSelected = selected;
            }
            const bool printable = c >= 0x20 && c < 0x7F;
            run.append(QString(std::max(cells, 1), printable ? QChar(c) : QChar(' ')));
            cell += std::max(cells, 1);
        } else if (textcodec::isMarker(g.code)) {
            drawRun();
            drawMarker(p, textcodec::markedByte(g.code), cell, y, selected);
            cell += g.cells;
        } else {
            drawRun();
            const char32_t code = g.code;
            draw(QString::fromUcs4(&code, 1), cell, g.cells, selected);
            cell += g.cells;
        }
        pos += static_cast<size_t>(g.length);
    }
    drawRun();
}

// A byte that did not decode: its two hexadecimal digits on a tinted ground, so that it is
// never taken for text.
void ReceiveDisplay::drawMarker(QPainter& p, unsigned char byte, int cell, int y, bool selected) const {
    const QRect box(kMargin + cell * cellWidth_, y, 2 * cellWidth_, lineHeight_);
    const QPalette& pal = palette();
    p.fillRect(box, selected ? pal.highlight().color() : QColor(0xFF, 0xE4, 0xC4));
    p.setPen(selected ? pal.highlightedText().color() : QColor(0x99, 0x33, 0x00));
    p.drawText(box.x(), y + ascent_, QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper());
}

size_t ReceiveDisplay::offsetAt(const QPoint& pos) const {
    if (rows_.rowCount() == 0) return 0;
    const int line = std::max(0, (pos.y() - kMargin) / lineHeight_);
    const size_t row = std::min(firstVisibleRow() + static_cast<size_t>(line), rows_.rowCount() - 1);
    const int target = (pos.x() - kMargin + cellWidth_ / 2) / cellWidth_;
    const std::string_view text(store_);
    const size_t end = std::min(rows_.rowEnd(row), store_.size());
    int cell = 0;
    size_t at = rows_.rowStart(row);
    while (at < end && !textrows::isLineBreak(static_cast<unsigned char>(text[at])) && cell < target) {
        const textrows::Glyph g = textrows::glyphAt(text, at);
        if (g.length == 0) return end;
        cell += text[at] == '\t' ? textrows::tabCells(cell) : g.cells;
        at += static_cast<size_t>(g.length);
    }
    return at;
}

void ReceiveDisplay::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    selAnchor_ = selEnd_ = dropped_ + offsetAt(event->position().toPoint());
    viewport()->update();
}

void ReceiveDisplay::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return QAbstractScrollArea::mouseMoveEvent(event);
    selEnd_ = dropped_ + offsetAt(event->position().toPoint());
    viewport()->update();
}

QString ReceiveDisplay::selectedText() const {
    const auto [from, to] = std::minmax(selAnchor_, selEnd_);
    const std::uint64_t first = std::max(from, dropped_);
    if (to <= first) return {};
    const std::string text = textcodec::withVisibleMarkers(std::string_view(store_).substr(
        static_cast<size_t>(first - dropped_), static_cast<size_t>(to - first)));
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void ReceiveDisplay::selectAll() {
    selAnchor_ = dropped_;
    selEnd_ = dropped_ + store_.size();
    viewport()->update();
}

void ReceiveDisplay::copySelection() const {
    const QString s = selectedText();
    if (!s.isEmpty()) QApplication::clipboard()->setText(s);
}

void ReceiveDisplay::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) return copySelection();
    if (event->matches(QKeySequence::SelectAll)) return selectAll();
    QAbstractScrollArea::keyPressEvent(event);
}

void ReceiveDisplay::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("复制"), this, &ReceiveDisplay::copySelection);
    copy->setEnabled(selAnchor_ != selEnd_);
    menu.addAction(QStringLiteral("全选"), this, &ReceiveDisplay::selectAll);
    menu.addSeparator();
    menu.addAction(QStringLiteral("另存为…"), this, &ReceiveDisplay::saveAsAsked);
    if (extendMenu) extendMenu(menu);
    menu.exec(event->globalPos());
}
