// "保存数据", "装载文件" and the two clear links of both panes.
#include "data_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "fields.h"
#include "peers.h"
#include "window_tests.h"

using namespace duoporttest;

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
    QVERIFY(peer.sendTo(port, "模块数据 {braces} \\path 한\r\nsecond line"));
    QTRY_VERIFY_WITH_TIMEOUT(f.shownText().endsWith(QStringLiteral("second line")), kWaitMs);

    w.Label4Click();
    QVERIFY(f.lastShownIs(QStringLiteral("数据保存成功！"), QStringLiteral("提示")));
    QCOMPARE(f.shown.back().flags, platform::mb::Ok);
    const QString path = savedPath("TCP_IP接收数据.txt");
    QVERIFY(QFile::exists(path));
    const QString expected =
        QStringLiteral("【Receive from 127.0.0.1 : %1】\n模块数据 {braces} \\path 한\nsecond line")
            .arg(peer.port());
    QCOMPARE(readBack(path), expected);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray rtf = file.readAll();
    QVERIFY(rtf.startsWith("{\\rtf1"));
    QVERIFY(rtf.contains("\\fcharset134"));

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

void DataFilesTest::loadingPutsTheFileIntoTheSendBox_data() {
    QTest::addColumn<QByteArray>("content");  // empty name: the dialog is cancelled
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("sendBytes");
    QTest::addColumn<QString>("error");
    const QByteArray unchanged("Duoport V1.00   Talvo-Team");
    QTest::newRow("LF lines") << QByteArray("a\nb\n") << true << QByteArray("a\r\nb\r\n") << QString();
    QTest::newRow("CR and CR LF lines")
        << QByteArray("a\rb\r\nc") << true << QByteArray("a\r\nb\r\nc") << QString();
    QTest::newRow("up to the first zero") << QByteArray("ab\0cd", 5) << true << QByteArray("ab") << QString();
    QTest::newRow("Chinese") << QByteArray("发送数据") << true << QByteArray("发送数据") << QString();
    QTest::newRow("largest") << QByteArray(PaneDataFiles::kMaxLoadBytes, 'x') << true
                             << QByteArray(PaneDataFiles::kMaxLoadBytes, 'x') << QString();
    QTest::newRow("too large") << QByteArray(PaneDataFiles::kMaxLoadBytes + 1, 'x') << true << QByteArray()
                               << QStringLiteral("文件太大，发送框最多装载 262144 字节！");
    QTest::newRow("cannot be read") << QByteArray() << false << QByteArray()
                                    << QStringLiteral("Cannot open file");
    QTest::newRow("cancelled") << QByteArray() << true << unchanged << QString();
}

void DataFilesTest::loadingPutsTheFileIntoTheSendBox() {
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    QFETCH(QByteArray, sendBytes);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input.txt"));
    const bool cancelled = exists && content.isEmpty();
    if (exists && !cancelled) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    platform::setFileChooser([&](QWidget*) { return cancelled ? QString() : path; });
    emit f.w->Label12->clicked();
    QCOMPARE(QByteArray::fromStdString(sendBoxBytes(*f.w->MemoTCPSend)), sendBytes);
    if (error.isEmpty()) {
        QVERIFY(f.shown.empty());
    } else {
        QCOMPARE(f.shown.size(), size_t(1));
        QVERIFY2(f.shown[0].text.startsWith(error), qPrintable(f.shown[0].text));
        QCOMPARE(f.shown[0].flags, platform::mb::IconError);
    }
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
