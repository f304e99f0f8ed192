#pragma once
// TcmButton: a push button that draws itself: a flat face in its own colour inside the classic raised
// frame, a dark outline while it is the default button or has the focus, and a focus rectangle while
// it is both. With AutoSize on it takes the size of its caption plus 15 pixels each way, within its
// own size constraints.
#include <QColor>
#include <QPoint>
#include <QPushButton>

// Size limits of a TcmButton's auto-size; 0 means no limit.
struct TcmSizeConstraints {
    int minWidth = 0;
    int maxWidth = 0;
    int minHeight = 0;
    int maxHeight = 0;
};

class TcmButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr QRgb kDefaultColor = 0xDFDFDF;

    explicit TcmButton(QWidget* parent);

    // Sets the caption, then sizes the button again.
    void SetCaption(const QString& caption);
    bool AutoSize() const { return FAutoSize; }
    void EnableAutoSize(bool value);
    QColor Color() const { return FColor; }
    void SetColor(const QColor& colour);
    const TcmSizeConstraints& Constraints() const { return FConstraints; }
    void SetConstraints(const TcmSizeConstraints& constraints);
    // Where the caption's top-left corner sits inside the button.
    QPoint TextPos() const { return FTextPos; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void AdjustSize();

    QColor FColor{kDefaultColor};
    TcmSizeConstraints FConstraints;
    bool FAutoSize = false;
    bool FAdjusting = false;
    QPoint FTextPos;
};
