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

// The path the user picked in the save-file dialog, starting at suggested, with the name filters
// given ("RTF (*.rtf);;Text (*.txt)"); empty when the user cancelled. A file that exists is only
// taken when the user says so ("文件已存在" asks, through messageBox), so a save never overwrites
// unasked. selectedFilter, when given, receives the filter chosen.
QString saveFileName(QWidget* parent, const QString& suggested, const QString& filters,
                     QString* selectedFilter = nullptr);

using SaveChooser = std::function<QString(QWidget* parent, const QString& suggested, const QString& filters,
                                          QString* selectedFilter)>;
// Replaces the save dialog (not the question about an existing file); empty restores it.
SaveChooser setSaveChooser(SaveChooser chooser);

}  // namespace platform
