#include "cmTrayIcon.h"

#include <QApplication>
#include <QEvent>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace {

constexpr int kHintLimit = 64;

}  // namespace

TcmTrayIcon::TcmTrayIcon(QWidget* owner)
    : QObject(owner), FWindow(owner->window()), FIcon(new QSystemTrayIcon(this)) {
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) icon = FWindow->style()->standardIcon(QStyle::SP_ComputerIcon);
    FIcon->setIcon(icon);
    connect(FIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { DoMessage(reason); });
}

TcmTrayIcon::~TcmTrayIcon() {
    if (FMinimized) QApplication::setQuitOnLastWindowClosed(FQuitOnLastWindowClosed);
}

QIcon TcmTrayIcon::Icon() const {
    return FIcon->icon();
}

bool TcmTrayIcon::Shown() const {
    return FIcon->isVisible();
}

void TcmTrayIcon::SetVisible(bool value) {
    if (value == FVisible) return;
    FVisible = value;
    if (value && QSystemTrayIcon::isSystemTrayAvailable()) {
        FIcon->show();
        FWindow->installEventFilter(this);
    } else {
        Restore();  // a window hidden in the notification area must not be left without a way back
        FIcon->hide();
        FWindow->removeEventFilter(this);
    }
}

void TcmTrayIcon::SetHint(const QString& hint) {
    if (hint == FHint || hint.size() >= kHintLimit) return;
    FHint = hint;
    FIcon->setToolTip(hint);
}

void TcmTrayIcon::Minimize() {
    if (FMinimized) return;
    FMinimized = true;
    // While the window is hidden, closing a message dialog must not end the program as the last
    // window closed.
    FQuitOnLastWindowClosed = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    FWindow->hide();
}

void TcmTrayIcon::Restore() {
    if (!FMinimized) return;
    FMinimized = false;
    FWindow->showNormal();
    FWindow->raise();
    FWindow->activateWindow();
    QApplication::setQuitOnLastWindowClosed(FQuitOnLastWindowClosed);
}

bool TcmTrayIcon::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FWindow && event->type() == QEvent::WindowStateChange && FWindow->isMinimized() &&
        !FMinimized) {
        // Hide once the window system has finished minimising.
        QTimer::singleShot(0, this, [this] {
            if (FWindow->isMinimized()) Minimize();
        });
    }
    return QObject::eventFilter(watched, event);
}

void TcmTrayIcon::DoMessage(int reason) {
    if (reason != QSystemTrayIcon::DoubleClick || !RestoreOnDBCLick) return;
    if (FMinimized) {
        Restore();
    } else {
        if (FWindow->isMinimized()) FWindow->showNormal();
        FWindow->raise();
        FWindow->activateWindow();
    }
}
