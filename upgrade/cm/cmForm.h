#pragma once
// TcmForm: the window skin. It turns the window's system frame off and paints the whole window from
// one background picture: a title band with the caption in outlined bold white text, a border, up to
// three caption buttons at the top right and, when the window is sizeable, a size grip. The user moves
// the window by its title band and resizes it by its edges and corners. The picture turns grey while
// the application is not the active one.
//
// The skin is a child widget that covers the window's whole client area behind every other control.
// The picture is rendered once per change (size, caption, picture, activation) into an off-screen
// TCMBitmap; painting only copies that bitmap.
#include <QFont>
#include <QImage>
#include <QRect>
#include <QWidget>
#include <array>
#include <functional>

#include "CMBitmap.h"

class QAbstractButton;
class QToolButton;

// Where the pointer is on the skin, and what a left-button press there starts.
enum class TcmHitZone { None, TopLeft, TopRight, BottomLeft, BottomRight, Left, Right, Top, Bottom, Title };

// The zone of point (x, y) on a skin of width w and height h. Corners and edges count only for a
// sizeable window, nothing counts for a maximised one.
TcmHitZone cmHitZone(int x, int y, int w, int h, bool sizeable, bool maximized);
Qt::CursorShape cmZoneCursor(TcmHitZone zone);
// The window edges a press in the zone resizes; none for the title band (it moves the window) and
// for no zone.
Qt::Edges cmZoneEdges(TcmHitZone zone);

class TcmForm : public QWidget {
    Q_OBJECT
public:
    // Tags of the caption buttons.
    enum { TagClose = 0, TagMaximize = 1, TagMinimize = 2 };

    // Skins form: the skin becomes a child of form covering it, and form loses its system frame. The
    // caption buttons shown follow form's window flags: close for the system menu hint, maximise and
    // minimise for their button hints. Afterwards form's flags are its window type, frameless (and
    // staying on top when it was).
    explicit TcmForm(QWidget* form);

    // Takes the standard background picture when none was given, then lays out and renders.
    void Loaded();

    QString Caption() const { return FCaption; }
    void SetCaption(const QString& caption);
    const QImage& Picture() const { return FPicture; }
    void SetPicture(const QImage& picture);
    bool Sizeable() const { return FSizeable; }
    void setSizeable(bool value);
    // 1 when the system's locale is Chinese as written in China (Chinese hints), otherwise 0.
    int Language() const { return FLanguage; }

    QAbstractButton* SysButton(int tag) const;
    const TCMBitmap& RenderedPicture() const { return FRendered; }

    // When set, a click on a shown caption button calls this instead of the button's own action.
    std::function<void(QAbstractButton*)> OnClickSysBtn;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* Form() const { return parentWidget(); }
    void OnClickSystemButton(QAbstractButton* button);
    void OnApplicationStateChanged(Qt::ApplicationState state);
    void SetMaximizeLook(bool maximized);
    void Resized();
    void PlaceButtons();
    void PictureChanged();
    void ApplyHeightLimit();
    void Render();
    void DragTo(const QPoint& global);

    int FLanguage;
    QFont FCaptionFont;
    QString FCaption;
    QImage FPicture;  // as given
    QImage FSource;   // the picture as an opaque bitmap, what the render copies from
    TCMBitmap FRendered;
    QImage FGrip;
    std::array<QToolButton*, 3> FButtons{};
    bool FSizeable = false;
    bool FActive = true;

    // A move or resize the skin runs itself, where the window system offers none.
    struct Drag {
        TcmHitZone zone = TcmHitZone::None;
        QPoint startGlobal;
        QPoint startPos;      // of the window's frame, for a move
        QRect startGeometry;  // of its client area, for sizing
    } FDrag;
};

// Puts a skin on form: sizeable or not, loaded, behind every other control, showing caption. The
// form owns the skin.
TcmForm* cmSkinForm(QWidget* form, const QString& caption, bool sizeable);
