#include "data_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "file_dialog.h"
#include "message_box.h"
#include "receive_display.h"
#include "rtf_writer.h"
#include "send_box.h"
#include "settings_folders.h"

namespace {

[[noreturn]] void cannotOpen(const QString& path, const QString& reason) {
    throw std::runtime_error(QStringLiteral("Cannot open file \"%1\". %2")
                                 .arg(QDir::toNativeSeparators(path), reason)
                                 .toStdString());
}

// Opens a regular file for reading. Anything else (a FIFO, a device) could keep the window waiting
// for ever, and is refused.
void openRegularFile(const QString& path, QFile& file) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) cannotOpen(path, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        cannotOpen(path, QStringLiteral("不是普通文件，无法装载。"));
    }
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
}

// A folder this process may make files in, judged with the rights the write will have (the
// effective ones, as root without the right to override file modes is judged too).
bool canWriteFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    return QFileInfo(path).isDir() && faccessat(AT_FDCWD, native.constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool underUsr(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical == QLatin1String("/usr") || canonical.startsWith(QLatin1String("/usr/"));
}

// The user's documents folder: XDG_DOCUMENTS_DIR when the environment holds an absolute path
// there, else as the user's folder settings say (~/Documents by default).
QString documentsFolder() {
    if (const QString named = qEnvironmentVariable("XDG_DOCUMENTS_DIR"); named.startsWith(QLatin1Char('/')))
        return named;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

}  // namespace

SaveFolder receiveDataFolder(const QString& programFolder) {
    if (canWriteFolder(programFolder) && !underUsr(programFolder)) return {programFolder, true};
    const QString documents = documentsFolder();
    if (!documents.isEmpty() && canWriteFolder(documents)) return {documents, false};
    const std::string data = platform::dataFolder();
    platform::makeFolders(data);
    return {QString::fromStdString(data), false};
}

PaneDataFiles::PaneDataFiles(QWidget* window, ReceiveDisplay& display, SendBox& sendBox, QString fileName,
                             QString programFolder)
    : window_(window),
      display_(display),
      sendBox_(sendBox),
      fileName_(std::move(fileName)),
      programFolder_(std::move(programFolder)) {}

void PaneDataFiles::save() {
    const SaveFolder folder = receiveDataFolder(programFolder_);
    const QString path = QDir(folder.path).filePath(fileName_);
    QSaveFile file(path);
    const QByteArray document =
        rtfDocument(display_.text(), display_.font().family(), display_.font().pointSize());
    const bool saved =
        file.open(QIODevice::WriteOnly) && file.write(document) == document.size() && file.commit();
    // Beside the program the designed messages; elsewhere they name the file, which the user
    // would not otherwise find.
    QString text = saved ? QStringLiteral("数据保存成功！") : QStringLiteral("数据保存失败！");
    if (!folder.besideProgram) text += QStringLiteral("\n文件：") + QDir::toNativeSeparators(path);
    platform::messageBox(window_, text, QStringLiteral("提示"),
                         saved ? platform::mb::Ok : platform::mb::IconError);
}

void PaneDataFiles::saveAs(TextEncoding encoding) {
    static const QString kRtf = QStringLiteral("RTF (*.rtf)");
    static const QString kText = QStringLiteral("文本 (*.txt)");
    const QString suggested = QDir(receiveDataFolder(programFolder_).path)
                                  .filePath(QFileInfo(fileName_).completeBaseName() + ".rtf");
    QString filter = kRtf;
    const QString path = platform::saveFileName(window_, suggested, kRtf + ";;" + kText, &filter);
    if (path.isEmpty()) return;
    const bool plain = filter == kText || path.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive);
    QByteArray document;
    if (plain) {
        const std::string bytes = textcodec::encode(display_.text(), encoding);
        document = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    } else {
        document = rtfDocument(display_.text(), display_.font().family(), display_.font().pointSize());
    }
    QSaveFile file(path);
    const bool saved =
        file.open(QIODevice::WriteOnly) && file.write(document) == document.size() && file.commit();
    platform::messageBox(window_,
                         (saved ? QStringLiteral("数据保存成功！") : QStringLiteral("数据保存失败！")) +
                             QStringLiteral("\n文件：") + QDir::toNativeSeparators(path),
                         QStringLiteral("提示"), saved ? platform::mb::Ok : platform::mb::IconError);
}

void PaneDataFiles::clearDisplay() {
    display_.clear();
}

// The file's bytes go into the send box unchanged (up to the first zero byte, every line break
// as CR LF); the box shows them in the pane's encoding.
void PaneDataFiles::load() {
    const QString path = platform::openFileName(window_);
    if (path.isEmpty()) return;
    sendBox_.clear();
    QFile file;
    openRegularFile(path, file);
    QByteArray bytes = file.read(kMaxLoadBytes + 1);
    if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0) bytes.truncate(zero);
    if (bytes.size() > kMaxLoadBytes) {
        throw std::runtime_error(
            QStringLiteral("文件太大，发送框最多装载 %1 字节！").arg(kMaxLoadBytes).toStdString());
    }
    sendBox_.loadFile(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

void PaneDataFiles::clearInput() {
    sendBox_.clear();
}
