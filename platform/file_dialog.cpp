#include "file_dialog.h"

#include <QFileDialog>

namespace platform {

namespace {
FileChooser& chooser() {
    static FileChooser current;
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

}  // namespace platform
