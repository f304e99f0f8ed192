// "保存数据", "装载文件" and the two clear links of both panes.
#include "data_files.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <optional>

#include "data_files_test.h"
#include "fields.h"
#include "peers.h"
#include "settings_folders.h"

using namespace duoporttest;
using kittest::Peer;

namespace {

QString savedPath(const char* name) {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromUtf8(name));
}

// The text of a Rich Text Format file as unrtf reads it: its HTML body without the markup.
QString readBack(const QString& path) {
    QProcess unrtf;
    unrtf.start(QStringLiteral("unrtf"), {QStringLiteral("--html"), path});
    if (!unrtf.waitForFinished(kWaitMs) || unrtf.exitCode() != 0) return QStringLiteral("<unrtf failed>");
    QString html = QString::fromUtf8(unrtf.readAllStandardOutput());
    html = html.mid(html.indexOf(QStringLiteral("<body>")));
    html.replace(QRegularExpression(QStringLiteral("<br>\\n?")), QStringLiteral("\n"));
    html.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    QString text;
    const QRegularExpression entity(QStringLiteral("&#(\\d+);|&(amp|lt|gt|quot|nbsp);"));
    qsizetype at = 0;
    for (auto m = entity.globalMatch(html); m.hasNext();) {
        const auto e = m.next();
        text += html.mid(at, e.capturedStart() - at);
        if (!e.captured(1).isEmpty()) {
            const char32_t code = e.captured(1).toUInt();
            text += QString::fromUcs4(&code, 1);
        } else {
            static const QHash<QString, QString> named{
                {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"nbsp", " "}};
            text += named.value(e.captured(2));
        }
        at = e.capturedEnd();
    }
    return (text + html.mid(at)).trimmed();
}

// Turns root's right to write where file modes forbid it on or off in the effective set (the
// permitted set keeps it, so it can come back); returns whether it was on. No-op for a user.
bool overrideFileModes(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, caps) != 0) return false;
    __user_cap_data_struct& word = caps[CAP_TO_INDEX(CAP_DAC_OVERRIDE)];
    const __u32 bit = CAP_TO_MASK(CAP_DAC_OVERRIDE);
    const bool was = (word.effective & bit) != 0;
    word.effective = on ? (word.effective | (word.permitted & bit)) : (word.effective & ~bit);
    syscall(SYS_capset, &header, caps);
    return was;
}

// While it lives, this process is held to file modes as a user is, also when it runs as root.
class HeldToFileModes {
public:
    HeldToFileModes() : hadOverride_(overrideFileModes(false)) {}
    ~HeldToFileModes() { overrideFileModes(hadOverride_); }
    HeldToFileModes(const HeldToFileModes&) = delete;
    HeldToFileModes& operator=(const HeldToFileModes&) = delete;

private:
    bool hadOverride_;
};

}  // namespace

void DataFilesTest::init() {
    f.start();
}
void DataFilesTest::cleanup() {
    f.stop();
    QFile::remove(savedPath("TCP_IP接收数据.txt"));
    QFile::remove(savedPath("串口接收数据.txt"));
}

void DataFilesTest::savedDataIsARichTextDocument() {
    TFrmMain& w = *f.w;
    f.selectMode(2);
    const int port = f.openNetwork();
    Peer peer = Peer::udp();
    // GBK, the pane's encoding, with a byte that is no GBK text.
    QVERIFY(peer.sendTo(port, "\xC4\xA3\xBF\xE9\xCA\xFD\xBE\xDD {braces} \\path \xFF\r\nsecond line"));
    QTRY_VERIFY_WITH_TIMEOUT(f.shownText().endsWith(QStringLiteral("second line")), kWaitMs);

    w.Label4Click();
    QVERIFY(f.lastShownIs(QStringLiteral("数据保存成功！"), QStringLiteral("提示")));
    QCOMPARE(f.shown.back().flags, platform::mb::Ok);
    const QString path = savedPath("TCP_IP接收数据.txt");
    QVERIFY(QFile::exists(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray rtf = file.readAll();
    QVERIFY(rtf.startsWith("{\\rtf1"));
    QVERIFY(rtf.contains("\\fcharset134"));
    // The code page's bytes, also the one that is no text: the document keeps what arrived.
    QVERIFY(rtf.contains("\\'c4\\'a3\\'bf\\'e9\\'ca\\'fd\\'be\\'dd \\{braces\\} \\\\path \\'ff\\par"));
    const QString expected =
        QStringLiteral("【Receive from 127.0.0.1 : %1】\n模块数据 {braces} \\path ").arg(peer.port());
    QVERIFY2(readBack(path).startsWith(expected), qPrintable(readBack(path)));
    QVERIFY(readBack(path).endsWith(QStringLiteral("\nsecond line")));

    // A UTF-8 pane: what code page 936 lacks is saved as Unicode.
    w.Label5Click();
    f.pick(w.Cmb_TCPEncoding, 1);
    QVERIFY(peer.sendTo(port, "한국 中文"));
    QTRY_VERIFY_WITH_TIMEOUT(f.shownText().endsWith(QStringLiteral("中文")), kWaitMs);
    w.Label4Click();
    QCOMPARE(readBack(path), QStringLiteral("한국 中文"));

    // A second save replaces the first; an empty display gives an empty document.
    w.Label5Click();
    w.Label4Click();
    QCOMPARE(readBack(path), QString());
    QVERIFY(f.lastShownIs(QStringLiteral("数据保存成功！"), QStringLiteral("提示")));

    // The serial pane saves its own display to its own file.
    w.MemoPortRec->append("serial side 串口");
    w.Label2Click();
    QCOMPARE(readBack(savedPath("串口接收数据.txt")), QStringLiteral("serial side 串口"));
}

void DataFilesTest::aFailedSaveSaysSo() {
    const QString path = savedPath("TCP_IP接收数据.txt");
    QFile::remove(path);
    QVERIFY(QDir().mkdir(path));  // a folder in the way of the file
    f.w->Label4Click();
    QDir().rmdir(path);
    QVERIFY(f.lastShownIs(QStringLiteral("数据保存失败！"), QStringLiteral("提示")));
    QCOMPARE(f.shown.back().flags, platform::mb::IconError);
}

void DataFilesTest::saveGoesWhereTheUserMayWrite_data() {
    QTest::addColumn<QString>("programFolder");  // "read-only": a folder of the test's, mode 0555
    QTest::addColumn<bool>("documentsExist");
    QTest::addColumn<bool>("documentsVariable");  // XDG_DOCUMENTS_DIR names a folder of the test's
    QTest::addColumn<QString>("savedIn");         // "program", "documents" or "data"
    QTest::newRow("writable") << QString() << true << false << "program";
    QTest::newRow("read-only") << "read-only" << true << false << "documents";
    QTest::newRow("read-only, no documents folder") << "read-only" << false << false << "data";
    QTest::newRow("installed") << "/usr/bin" << true << false << "documents";
    QTest::newRow("installed, XDG_DOCUMENTS_DIR") << "/usr/bin" << true << true << "documents";
    QTest::newRow("installed, XDG_DOCUMENTS_DIR missing") << "/usr/bin" << false << true << "data";
}

void DataFilesTest::saveGoesWhereTheUserMayWrite() {
    QFETCH(QString, programFolder);
    QFETCH(bool, documentsExist);
    QFETCH(bool, documentsVariable);
    QFETCH(QString, savedIn);
    QTemporaryDir program;
    const bool readOnly = programFolder == QStringLiteral("read-only");
    if (programFolder.isEmpty() || readOnly) programFolder = program.path();
    QTemporaryDir named;
    const QString documents = documentsVariable
                                  ? named.filePath(QStringLiteral("文档"))
                                  : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documentsVariable) qputenv("XDG_DOCUMENTS_DIR", QFile::encodeName(documents));
    const auto unset = qScopeGuard([] { qunsetenv("XDG_DOCUMENTS_DIR"); });
    const QString data = QString::fromStdString(platform::dataFolder());
    QVERIFY(!QFileInfo::exists(documents) && !QFileInfo::exists(data));
    if (documentsExist) QVERIFY(QDir().mkpath(documents));
    const QString name = QStringLiteral("TCP_IP接收数据.txt");
    const QHash<QString, QString> folders{
        {"program", programFolder}, {"documents", documents}, {"data", data}};
    const QString expected = QDir(folders.value(savedIn)).filePath(name);

    f.w->MemoTCPRec->append("saved text");
    PaneDataFiles files(f.w.get(), *f.w->MemoTCPRec, *f.w->MemoTCPSend, name, programFolder);
    {
        std::optional<HeldToFileModes> held;
        if (readOnly) {
            QVERIFY(QFile::setPermissions(program.path(), QFile::ReadOwner | QFile::ExeOwner |
                                                              QFile::ReadGroup | QFile::ExeGroup |
                                                              QFile::ReadOther | QFile::ExeOther));
            held.emplace();
            QFile probe(program.filePath(QStringLiteral("probe")));
            QVERIFY2(!probe.open(QIODevice::WriteOnly), "the program folder can still be written");
        }
        files.save();
    }
    const QString readBackText = readBack(expected);
    QDir(documents).removeRecursively();
    QDir(data).removeRecursively();
    QCOMPARE(readBackText, QStringLiteral("saved text"));
    const QString message = savedIn == QStringLiteral("program")
                                ? QStringLiteral("数据保存成功！")
                                : QStringLiteral("数据保存成功！\n文件：") + expected;
    QVERIFY2(f.lastShownIs(message, QStringLiteral("提示")), qPrintable(f.shown.back().text));
    QCOMPARE(f.shown.back().flags, platform::mb::Ok);
}

void DataFilesTest::loadingPutsTheFileIntoTheSendBox_data() {
    QTest::addColumn<QString>("kind");  // what the chosen path is: file, missing, fifo, or cancel
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("sendBytes");
    QTest::addColumn<QString>("error");
    const QByteArray unchanged("Duoport V1.00   Talvo-Team");
    QTest::newRow("LF lines") << "file" << QByteArray("a\nb\n") << QByteArray("a\r\nb\r\n") << QString();
    QTest::newRow("CR and CR LF lines")
        << "file" << QByteArray("a\rb\r\nc") << QByteArray("a\r\nb\r\nc") << QString();
    QTest::newRow("up to the first zero")
        << "file" << QByteArray("ab\0cd", 5) << QByteArray("ab") << QString();
    QTest::newRow("largest") << "file" << QByteArray(PaneDataFiles::kMaxLoadBytes, 'x')
                             << QByteArray(PaneDataFiles::kMaxLoadBytes, 'x') << QString();
    QTest::newRow("too large") << "file" << QByteArray(PaneDataFiles::kMaxLoadBytes + 1, 'x') << QByteArray()
                               << QStringLiteral("文件太大，发送框最多装载 262144 字节！");
    QTest::newRow("cannot be read") << "missing" << QByteArray() << QByteArray()
                                    << QStringLiteral("Cannot open file");
    QTest::newRow("a FIFO") << "fifo" << QByteArray() << QByteArray() << QStringLiteral("Cannot open file");
    QTest::newRow("cancelled") << "cancel" << QByteArray() << unchanged << QString();
}

void DataFilesTest::loadingPutsTheFileIntoTheSendBox() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, sendBytes);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input.txt"));
    if (kind == QStringLiteral("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    } else if (kind == QStringLiteral("fifo")) {
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);  // nobody ever writes to it
    }
    platform::setFileChooser([&](QWidget*) { return kind == QStringLiteral("cancel") ? QString() : path; });
    emit f.w->Label12->clicked();
    QCOMPARE(QByteArray::fromStdString(f.w->MemoTCPSend->bytes()), sendBytes);
    if (error.isEmpty()) {
        QVERIFY(f.shown.empty());
    } else {
        QCOMPARE(f.shown.size(), size_t(1));
        QVERIFY2(f.shown[0].text.startsWith(error), qPrintable(f.shown[0].text));
        QCOMPARE(f.shown[0].flags, platform::mb::IconError);
    }
}

// A loaded file goes on the wire as its bytes (line breaks as CR LF, up to the first zero byte),
// whatever the pane's encoding, and its hexadecimal view shows those bytes.
void DataFilesTest::loadedFilesAreSentAsTheirBytes_data() {
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("sent");
    QByteArray allBytes, allSent;  // 01..FF, then a zero and more
    for (int b = 1; b < 256; ++b) {
        allBytes += char(b);
        allSent += b == '\r' || b == '\n' ? QByteArray("\r\n") : QByteArray(1, char(b));
    }
    allBytes += QByteArray("\0after", 6);
    const QByteArray gbk("\xC4\xE3\xBA\xC3\r\n\xCA\xFD\xBE\xDD\n\x80\rend");
    const QByteArray gbkSent("\xC4\xE3\xBA\xC3\r\n\xCA\xFD\xBE\xDD\r\n\x80\r\nend");
    for (const int encoding : {0, 1}) {
        const char* name = encoding == 0 ? "GBK pane" : "UTF-8 pane";
        QTest::addRow("GBK file, %s", name) << encoding << gbk << gbkSent;
        QTest::addRow("bytes 01-FF, %s", name) << encoding << allBytes << allSent;
        QTest::addRow("CR, LF and CR LF, %s", name)
            << encoding << QByteArray("\r\r\n\n\n\rx\r") << QByteArray("\r\n\r\n\r\n\r\n\r\nx\r\n");
        QTest::addRow("UTF-8 file, %s", name) << encoding << QByteArray("发送\n") << QByteArray("发送\r\n");
    }
}

void DataFilesTest::loadedFilesAreSentAsTheirBytes() {
    QFETCH(int, encoding);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, sent);
    TFrmMain& w = *f.w;
    f.pick(w.Cmb_TCPEncoding, encoding);
    Peer peer = Peer::udp();
    f.openUdpTo(peer.port());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    platform::setFileChooser([&](QWidget*) { return path; });
    emit w.Label12->clicked();
    QVERIFY(f.shown.empty());

    w.But_TCPSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(QByteArray::fromStdString(peer.received()), sent, kWaitMs);
    QCOMPARE(MyLib.TcpSendCount, sent.size());
    // The hexadecimal view shows the same bytes, and unticking brings them back unchanged.
    w.CB_TCPHexSend->click();
    QCOMPARE(w.MemoTCPSend->toPlainText().toLatin1(), sent.toHex(' ').toUpper() + ' ');
    w.CB_TCPHexSend->click();
    w.But_TCPSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(QByteArray::fromStdString(peer.received()), sent + sent, kWaitMs);
    // Switching the encoding changes what the box shows, not what it sends.
    f.pick(w.Cmb_TCPEncoding, 1 - encoding);
    w.But_TCPSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(QByteArray::fromStdString(peer.received()), sent + sent + sent, kWaitMs);
    // Edited, the box still sends every byte of the file: typed text goes in as text, also right
    // after a byte shown as \xHH, and typed text that reads \xHH stays those four characters.
    w.MemoTCPSend->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.MemoTCPSend, QStringLiteral("!\\x41"));
    w.But_TCPSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(QByteArray::fromStdString(peer.received()),
                              sent + sent + sent + sent + "!\\x41", kWaitMs);
}

void DataFilesTest::clearLinksEmptyTheirBoxes() {
    TFrmMain& w = *f.w;
    w.MemoPortRec->append("shown");
    w.MemoTCPRec->append("shown");
    emit w.Label3->clicked();
    QVERIFY(w.MemoPortRec->text().empty());
    QCOMPARE(w.MemoTCPRec->text(), std::string_view("shown"));
    emit w.Label5->clicked();
    QVERIFY(w.MemoTCPRec->text().empty());
    emit w.Label7->clicked();
    QVERIFY(w.MemoPortSend->toPlainText().isEmpty());
    QCOMPARE(w.MemoTCPSend->toPlainText(), QStringLiteral("Duoport V1.00   Talvo-Team"));
    emit w.Label13->clicked();
    QVERIFY(w.MemoTCPSend->toPlainText().isEmpty());
}

QTEST_MAIN(DataFilesTest)
