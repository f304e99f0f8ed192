#pragma once
// Every message the desktop programs show goes through messageBox(). By default it is a modal
// QMessageBox; a program may route it to its own dialog, and tests install a presenter that
// records the message and answers at once, so nothing blocks.
#include <QString>
#include <functional>

class QWidget;

namespace platform {

// The flag word of the message: button set, icon and default button, with the values the
// programs were designed with.
namespace mb {
inline constexpr unsigned Ok = 0x0;
inline constexpr unsigned OkCancel = 0x1;
inline constexpr unsigned AbortRetryIgnore = 0x2;
inline constexpr unsigned YesNoCancel = 0x3;
inline constexpr unsigned YesNo = 0x4;
inline constexpr unsigned RetryCancel = 0x5;
inline constexpr unsigned ButtonMask = 0xF;
inline constexpr unsigned IconError = 0x10;
inline constexpr unsigned IconQuestion = 0x20;
inline constexpr unsigned IconWarning = 0x30;
inline constexpr unsigned IconInformation = 0x40;
inline constexpr unsigned IconMask = 0xF0;
inline constexpr unsigned DefButton2 = 0x100;
inline constexpr unsigned DefButton3 = 0x200;
inline constexpr unsigned DefButtonMask = 0xF00;
}  // namespace mb

// The answer: which button closed the message.
namespace id {
inline constexpr int Ok = 1;
inline constexpr int Cancel = 2;
inline constexpr int Abort = 3;
inline constexpr int Retry = 4;
inline constexpr int Ignore = 5;
inline constexpr int Yes = 6;
inline constexpr int No = 7;
}  // namespace id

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

// Shows the error text of a failed handler the way the application's standard error box does
// (the application's title as caption, the error icon, OK).
void showErrorBox(const QString& text);

// Runs an event handler; an exception that escapes it is shown by showErrorBox and the program goes on.
void runGuarded(const std::function<void()>& handler);

}  // namespace platform
