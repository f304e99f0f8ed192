#pragma once
// A one-line text asked of the user in a small modal dialog. Tests install an asker that
// answers at once, so nothing blocks.
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace platform {

using TextAsker = std::function<std::optional<QString>(QWidget* parent, const QString& caption,
                                                       const QString& label, const QString& text)>;

// The text the user entered (starting from text), or nothing when the user cancelled.
std::optional<QString> askText(QWidget* parent, const QString& caption, const QString& label,
                               const QString& text = {});

// Replaces the dialog; an empty asker restores it. Returns the previous one.
TextAsker setTextAsker(TextAsker asker);

}  // namespace platform
