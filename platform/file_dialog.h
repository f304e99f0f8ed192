#pragma once
// The standard open-file dialog. Tests install a chooser that answers at once, so nothing blocks.
#include <QString>
#include <functional>

class QWidget;

namespace platform {

using FileChooser = std::function<QString(QWidget* parent)>;

// The path the user picked in the open-file dialog (no filter, no title, no start folder of its
// own), or an empty text when the user cancelled.
QString openFileName(QWidget* parent);

// Replaces the dialog; an empty chooser restores it. Returns the previous one.
FileChooser setFileChooser(FileChooser chooser);

}  // namespace platform
