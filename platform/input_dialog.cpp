#include "input_dialog.h"

#include <QInputDialog>

namespace platform {

namespace {
TextAsker& asker() {
    static TextAsker current;
    return current;
}
}  // namespace

std::optional<QString> askText(QWidget* parent, const QString& caption, const QString& label,
                               const QString& text) {
    if (const TextAsker& a = asker()) return a(parent, caption, label, text);
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, caption, label, QLineEdit::Normal, text, &ok);
    return ok ? std::optional<QString>(answer) : std::nullopt;
}

TextAsker setTextAsker(TextAsker next) {
    TextAsker previous = std::move(asker());
    asker() = std::move(next);
    return previous;
}

}  // namespace platform
