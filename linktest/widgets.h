#pragma once
// Small controls of the window: the links, the state lamp, the status bar panes and the side
// panels with their sizing bars.
#include <QColor>
#include <QLabel>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTimer>
#include <QWidget>

// A label drawn blue and underlined that reacts to clicks; red while the mouse is over it.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setColor(const QColor& color);
};

// A filled circle showing whether a side is open (red) or not (silver).
class StateLamp : public QWidget {
    Q_OBJECT
public:
    static inline const QColor kSilver{0xC0, 0xC0, 0xC0};
    static inline const QColor kRed{0xFF, 0x00, 0x00};

    explicit StateLamp(QWidget* parent = nullptr);
    void setBrushColor(const QColor& color);
    QColor brushColor() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_ = kSilver;
};

// A pane of the status bar: a framed text of fixed width. A rate, when set, is shown small at its
// right end and the text moves to the left (where both do not fit, only the text is shown).
class StatusPane : public QLabel {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 30;
    StatusPane(const QString& text, int width, Qt::Alignment alignment, QWidget* parent = nullptr);
    // Shows text within kRefreshMs: a counter that changes with every arrival is repainted at
    // most that often, not once per arrival.
    void setTextSoon(const QString& text);
    // Shows text at once; a text still waiting to be shown is dropped.
    void setTextNow(const QString& text);
    // Shows note (its whole wording as the tool tip) for ms instead of the pane's text; texts set
    // meanwhile are shown when it ends.
    void showNote(const QString& note, const QString& wording, int ms);
    // The rate beside the text; empty shows none.
    void setRate(const QString& rate);
    const QString& rate() const { return rate_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void show(const QString& text);
    QFont rateFont() const;

    QString rate_;

    QString pending_;
    QString current_;  // the pane's own text, also while a note covers it
    QTimer refresh_;
    QTimer noteEnd_;
};

// Three columns whose outer ones are side panels: each sizing bar can be dragged, and its
// button collapses the side panel next to it or brings it back.
class SidePanelSplitter : public QSplitter {
    Q_OBJECT
public:
    static constexpr int kBarWidth = 7;
    explicit SidePanelSplitter(QWidget* parent = nullptr);
    // Collapses the side panel at index (0 or 2), or restores its last width.
    void toggleSidePanel(int index);

protected:
    QSplitterHandle* createHandle() override;

private:
    int restoreWidth_[3] = {0, 0, 0};
};

class SizingBar : public QSplitterHandle {
    Q_OBJECT
public:
    SizingBar(Qt::Orientation orientation, SidePanelSplitter* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRect buttonRect() const;
    int sidePanelIndex() const;
    bool onButton_ = false;
};
