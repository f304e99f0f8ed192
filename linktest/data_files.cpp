#include "data_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <stdexcept>

#include "fields.h"
#include "file_dialog.h"
#include "message_box.h"
#include "receive_display.h"
#include "rtf_writer.h"

PaneDataFiles::PaneDataFiles(QWidget* window, ReceiveDisplay& display, QPlainTextEdit& sendBox,
                             QString fileName)
    : window_(window), display_(display), sendBox_(sendBox), fileName_(std::move(fileName)) {}

QString PaneDataFiles::savePath() const {
    return QDir(QCoreApplication::applicationDirPath()).filePath(fileName_);
}

void PaneDataFiles::save() {
    QSaveFile file(savePath());
    const QByteArray document =
        rtfDocument(display_.text(), display_.font().family(), display_.font().pointSize());
    const bool saved =
        file.open(QIODevice::WriteOnly) && file.write(document) == document.size() && file.commit();
    if (saved) {
        platform::messageBox(window_, QStringLiteral("数据保存成功！"), QStringLiteral("提示"));
    } else {
        platform::messageBox(window_, QStringLiteral("数据保存失败！"), QStringLiteral("提示"),
                             platform::mb::IconError);
    }
}

void PaneDataFiles::clearDisplay() {
    display_.clear();
}

void PaneDataFiles::load() {
    const QString path = platform::openFileName(window_);
    if (path.isEmpty()) return;
    sendBox_.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(QStringLiteral("Cannot open file \"%1\". %2")
                                     .arg(QDir::toNativeSeparators(path), file.errorString())
                                     .toStdString());
    }
    QByteArray bytes = file.read(kMaxLoadBytes + 1);
    if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0) bytes.truncate(zero);
    if (bytes.size() > kMaxLoadBytes) {
        throw std::runtime_error(
            QStringLiteral("文件太大，发送框最多装载 %1 字节！").arg(kMaxLoadBytes).toStdString());
    }
    setSendBoxBytes(sendBox_, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

void PaneDataFiles::clearInput() {
    sendBox_.clear();
}
