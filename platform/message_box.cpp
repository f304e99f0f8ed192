#include "message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

namespace platform {

namespace {

QMessageBox::Icon iconOf(unsigned flags) {
    switch (flags & mb::IconMask) {
        case mb::IconError:
            return QMessageBox::Critical;
        case mb::IconQuestion:
            return QMessageBox::Question;
        case mb::IconWarning:
            return QMessageBox::Warning;
        case mb::IconInformation:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

struct ButtonChoice {
    QMessageBox::StandardButton button;
    int answer;
};

std::vector<ButtonChoice> buttonsOf(unsigned flags) {
    using B = QMessageBox;
    switch (flags & mb::ButtonMask) {
        case mb::OkCancel:
            return {{B::Ok, id::Ok}, {B::Cancel, id::Cancel}};
        case mb::AbortRetryIgnore:
            return {{B::Abort, id::Abort}, {B::Retry, id::Retry}, {B::Ignore, id::Ignore}};
        case mb::YesNoCancel:
            return {{B::Yes, id::Yes}, {B::No, id::No}, {B::Cancel, id::Cancel}};
        case mb::YesNo:
            return {{B::Yes, id::Yes}, {B::No, id::No}};
        case mb::RetryCancel:
            return {{B::Retry, id::Retry}, {B::Cancel, id::Cancel}};
        default:
            return {{B::Ok, id::Ok}};
    }
}

int showWithQMessageBox(const Message& m) {
    QMessageBox box(iconOf(m.flags), m.caption, m.text, QMessageBox::NoButton, m.parent);
    const auto choices = buttonsOf(m.flags);
    for (const auto& c : choices) box.addButton(c.button);
    const size_t defaultIndex = (m.flags & mb::DefButtonMask) >> 8;
    box.setDefaultButton(choices[defaultIndex < choices.size() ? defaultIndex : 0].button);
    const int pressed = box.exec();
    for (const auto& c : choices) {
        if (c.button == pressed) return c.answer;
    }
    // Closed by the window manager: the answer of Cancel where there is one, else of the single button.
    return choices.size() == 1 ? choices.front().answer : id::Cancel;
}

MessagePresenter& presenter() {
    static MessagePresenter current;
    return current;
}

QString& title() {
    static QString current;
    return current;
}

}  // namespace

int messageBox(QWidget* parent, const QString& text, const QString& caption, unsigned flags) {
    Message m{parent, text, caption, flags};
    const MessagePresenter& p = presenter();
    return p ? p(m) : showWithQMessageBox(m);
}

MessagePresenter setMessagePresenter(MessagePresenter next) {
    MessagePresenter previous = std::move(presenter());
    presenter() = std::move(next);
    return previous;
}

void setApplicationTitle(const QString& text) {
    title() = text;
}

QString applicationTitle() {
    return title();
}

void showErrorBox(const QString& text) {
    messageBox(QApplication::activeWindow(), text, applicationTitle(), mb::IconError);
}

void runGuarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        showErrorBox(QString::fromUtf8(e.what()));
    }
}

}  // namespace platform
