#include "file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

#include "message_box.h"

namespace platform {

namespace {
FileChooser& chooser() {
    static FileChooser current;
    return current;
}
SaveChooser& saveChooser() {
    static SaveChooser current;
    return current;
}
}  // namespace

QString openFileName(QWidget* parent) {
    const FileChooser& c = chooser();
    return c ? c(parent) : QFileDialog::getOpenFileName(parent);
}

FileChooser setFileChooser(FileChooser next) {
    FileChooser previous = std::move(chooser());
    chooser() = std::move(next);
    return previous;
}

QString saveFileName(QWidget* parent, const QString& suggested, const QString& filters,
                     QString* selectedFilter) {
    const SaveChooser& c = saveChooser();
    const QString path = c ? c(parent, suggested, filters, selectedFilter)
                           : QFileDialog::getSaveFileName(parent, {}, suggested, filters, selectedFilter,
                                                          QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty() || !QFileInfo::exists(path)) return path;
    const int answer =
        messageBox(parent, QStringLiteral("文件“%1”已存在，要替换它吗？").arg(QFileInfo(path).fileName()),
                   QStringLiteral("Confirm"), mb::YesNo | mb::IconQuestion | mb::DefButton2);
    return answer == id::Yes ? path : QString();
}

SaveChooser setSaveChooser(SaveChooser next) {
    SaveChooser previous = std::move(saveChooser());
    saveChooser() = std::move(next);
    return previous;
}

}  // namespace platform
