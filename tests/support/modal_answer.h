#pragma once
// Answering a modal dialog from a test: the dialog runs its own event loop, so the answer comes
// from a timer of that loop. A dialog that never shows or never closes ends the wait with a
// reason instead of hanging the test.
#include <QString>
#include <chrono>
#include <functional>

class QWidget;

namespace kittest {

// Calls show(), which opens a modal dialog and returns once it has closed. Once a modal widget
// that match() accepts is on screen, answer() runs on it, once. When no such dialog shows within
// limit, or the answered dialog is still open limit later, every modal widget is closed (so that
// show() returns) and the reason is returned. An empty text: answered, and closed by the answer.
QString answerModal(const std::function<void()>& show, const std::function<bool(QWidget*)>& match,
                    const std::function<void(QWidget*)>& answer,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace kittest
