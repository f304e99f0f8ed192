#pragma once
// The receive display of both panes: a view of its own over a bounded text store.
//
// Arrivals are appended to the store and laid out in rows at once (only the new bytes), but
// painted on a short timer, so any arrival rate costs one paint per tick. The store keeps the
// most recent text: above kTrimAt bytes it drops its oldest rows down to kKeepBytes. Rows wrap
// to the width of the view without changing the text, which is what "保存数据" saves. While the
// view shows the end it follows new text; scrolled up, it stays on what it shows.
#include <QAbstractScrollArea>
#include <QTimer>
#include <functional>
#include <string>
#include <string_view>

#include "text_rows.h"

class QMenu;

class ReceiveDisplay : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr size_t kKeepBytes = 4u << 20;
    static constexpr size_t kTrimAt = 6u << 20;
    static constexpr int kRepaintMs = 30;

    explicit ReceiveDisplay(QWidget* parent = nullptr);

    // Appends UTF-8 text (a sequence split between two calls is joined); a byte that did not
    // decode (a marker, see text_codec.h) is shown as its hexadecimal code.
    void append(std::string_view text);
    // Appends the text that write(text) appends to the display's text, in place: arrivals are
    // converted straight into the display without a copy on the way.
    template <class Write>
    void appendWith(Write&& write) {
        const size_t before = store_.size();
        write(store_);
        if (store_.size() != before) appended();
    }
    // Empties the display.
    void clear();
    // Adds entries of the display's owner to its context menu.
    std::function<void(QMenu&)> extendMenu;
    // What the display holds.
    std::string_view text() const { return store_; }
    // Lays out the view for what has arrived and repaints it; the repaint timer does this.
    void flush();

    // The rows of the layout and the first row shown (for tests and the screen).
    const TextRows& rows() const { return rows_; }
    size_t firstVisibleRow() const;
    int visibleRows() const;
    // Selected text (a byte that did not decode as \xHH), and selecting everything (also Ctrl+A /
    // the context menu).
    QString selectedText() const;
    void selectAll();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

signals:
    // "另存为…" in the context menu: the user wants the display saved where they choose.
    void saveAsAsked();

protected:
    void changeEvent(QEvent* event) override;

signals:
    // The display was emptied ("清除显示"): what a pane holds of the stream is forgotten.
    void cleared();

private:
    // Lays out what was appended and bounds the store.
    void appended();
    void trimFront();
    void relayout();
    void updateMetrics();
    int columnsForWidth() const;
    // Byte offset of the character under a point of the viewport.
    size_t offsetAt(const QPoint& pos) const;
    void copySelection() const;
    void paintRow(class QPainter& p, size_t row, int y) const;
    void drawMarker(class QPainter& p, unsigned char byte, int cell, int y, bool selected) const;

    std::string store_;
    TextRows rows_;
    QTimer repaint_;
    size_t droppedRows_ = 0;     // rows dropped from the front since the last flush
    std::uint64_t dropped_ = 0;  // bytes dropped from the front since the display was made
    std::uint64_t selAnchor_ = 0,
                  selEnd_ = 0;  // selection, as positions counted from the first byte ever held
    int cellWidth_ = 7;
    int lineHeight_ = 14;
    int ascent_ = 11;
    static constexpr int kMargin = 3;
};
