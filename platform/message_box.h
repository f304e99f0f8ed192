#pragma once
// Every message the desktop programs show goes through messageBox(). By default it is a modal
// QMessageBox; a program may route it to its own dialog, and tests install a presenter that
// records the message and answers at once, so nothing blocks.
#include <QString>
#include <functional>

#include "message_flags.h"

class QWidget;

namespace platform {

struct Message {
    QWidget* parent = nullptr;
    QString text;
    QString caption;
    unsigned flags = mb::Ok;
};

using MessagePresenter = std::function<int(const Message&)>;

// Shows the message and returns the answer.
int messageBox(QWidget* parent, const QString& text, const QString& caption, unsigned flags = mb::Ok);

// Replaces the presenter; an empty one restores the QMessageBox. Returns the previous one.
MessagePresenter setMessagePresenter(MessagePresenter presenter);

// The application's title: the caption of the standard error box. Kept apart from Qt's
// application display name, which the platform would append to every window's title (message
// boxes included).
void setApplicationTitle(const QString& title);
QString applicationTitle();

// Shows the error text of a failed handler the way the application's standard error box does
// (the application's title as caption, the error icon, OK).
void showErrorBox(const QString& text);

// Runs an event handler; an exception that escapes it is shown by showErrorBox and the program goes on.
void runGuarded(const std::function<void()>& handler);

}  // namespace platform
