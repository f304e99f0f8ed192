#pragma once
// TcmTrayIcon: the program's icon in the notification area. While it shows, minimising the owner's
// window hides the window too, so that its taskbar button disappears and only the icon remains; a
// double-click on the icon brings the window back (or to the front when it was not minimised). Where
// the desktop has no notification area there is no icon and minimising stays an ordinary minimise.
#include <QIcon>
#include <QObject>
#include <QString>

class QSystemTrayIcon;
class QWidget;

class TcmTrayIcon : public QObject {
    Q_OBJECT
public:
    // owner: the program's main window; the icon is a copy of the application's icon.
    explicit TcmTrayIcon(QWidget* owner);
    ~TcmTrayIcon() override;

    bool Visible() const { return FVisible; }
    void SetVisible(bool value);
    QString Hint() const { return FHint; }
    // The icon's tip; a hint of 64 characters or more is ignored and the previous one stays.
    void SetHint(const QString& hint);
    // Whether a double-click on the icon restores the window.
    bool RestoreOnDBCLick = false;

    // The picture shown: the application's icon when the tray icon was made.
    QIcon Icon() const;
    // Whether the icon is really in the notification area (visible, and the desktop has one).
    bool Shown() const;
    // Whether the window is minimised to the notification area (hidden, off the taskbar).
    bool Minimized() const { return FMinimized; }

    void Minimize();
    void Restore();

protected:
    // Watches the owner's window: minimising it minimises to the notification area.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void DoMessage(int reason);

    QWidget* FWindow;
    QSystemTrayIcon* FIcon;
    QString FHint;
    bool FVisible = false;
    bool FMinimized = false;
    bool FQuitOnLastWindowClosed = true;
};
