/*
 * Drives a modal dialog from a 10 ms timer that keeps firing inside the event loop show() is
 * blocked in. The timer either answers the matching dialog or, past the limit, records a reason
 * and closes what is open, so that control comes back from show().
 */
#include "modal_answer.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace kittest {

namespace {

// Ends every modal loop: dialogs are rejected, other modal windows closed.
void closeModals() {
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
        // A window may refuse to close; hiding it takes it out of the modal stack, without which
        // this loop would not end.
        if (QApplication::activeModalWidget() == modal) modal->hide();
    }
}

}  // namespace

QString answerModal(const std::function<void()>& show, const std::function<bool(QWidget*)>& match,
                    const std::function<void(QWidget*)>& answer, std::chrono::milliseconds limit) {
    QString failure;
    QWidget* answered = nullptr;
    QElapsedTimer since;
    since.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!answered && modal && modal->isVisible() && match(modal)) {
            answered = modal;
            // The closing gets a full limit of its own: with 10 s, a dialog answered after 3 s may
            // stay open until 13 s.
            since.restart();
            answer(modal);
            return;
        }
        if (since.elapsed() < limit.count() || !failure.isEmpty()) return;
        if (!modal) return;  // nothing holds show() up
        const QString title = '"' + modal->windowTitle() + '"';
        if (!answered) {
            failure = "the expected dialog did not show (the modal window is " + title + ")";
        } else if (modal == answered) {
            failure = "the dialog " + title + " was answered but is still open";
        } else {
            failure = "the dialog was answered, then " + title + " showed";
        }
        closeModals();
    });
    poll.start(10);
    show();
    poll.stop();
    if (failure.isEmpty() && !answered) failure = QStringLiteral("no dialog showed");
    return failure;
}

}  // namespace kittest
