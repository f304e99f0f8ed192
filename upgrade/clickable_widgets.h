#pragma once
// Two small controls of the upgrade assistant's window that raise a click the way its handlers
// expect it.
#include <QLabel>
#include <QListWidget>

// A list box whose click event comes after every click of the left button, on a line or on an
// empty part of the list (which leaves no line selected, as a single-selection list does), and
// after every keyboard move of the selection. The selected row is read in the handler.
class TClickListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TClickListBox(QWidget* parent);
    // The selected line, -1 when none is selected.
    int ItemIndex() const;

signals:
    void Click();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// A web link label: underlined text in the highlight colour, a hand cursor, a click event.
class TURLLabel : public QLabel {
    Q_OBJECT
public:
    explicit TURLLabel(QWidget* parent);

signals:
    void Click();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
