// "另存为…": where the user chooses, as RTF or as plain text in the pane's encoding (an undecoded
// byte as itself), never over an existing file unless the user agrees.
#include "save_as_test.h"

#include <QRegularExpression>
#include <QTest>

#include "peers.h"
#include "window_fixture.h"

void SaveAsTest::cleanup() {
    platform::setSaveChooser({});
    f.stop();
}

void SaveAsTest::savedWhereChosenInTheChosenForm() {
    kittest::TempDir dir;
    struct Row {
        const char* what;
        bool network;  // else the serial pane
        TextEncoding encoding;
        QString filter;  // the filter the user picks; empty: cancelled
        const char* name;
        const char* before;    // an existing file's content, or nullptr
        int answer;            // to "replace it?"
        std::string expected;  // the file afterwards; "{\rtf1" stands for an RTF document
    };
    const std::vector<Row> rows = {
        {"RTF", false, TextEncoding::Gbk, "RTF (*.rtf)", "a.rtf", nullptr, 0, "{\\rtf1"},
        {"GBK text", false, TextEncoding::Gbk, "文本 (*.txt)", "b.txt", nullptr, 0,
         "\xD6\xD0"
         "A\xFF"},
        {"UTF-8 text", true, TextEncoding::Utf8, "文本 (*.txt)", "c.txt", nullptr, 0,
         "\xE4\xB8\xAD"
         "A\xFF"},
        {"kept when not to be replaced", false, TextEncoding::Gbk, "文本 (*.txt)", "d.txt", "old",
         platform::id::No, "old"},
        {"replaced when agreed", false, TextEncoding::Gbk, "文本 (*.txt)", "e.txt", "old", platform::id::Yes,
         "\xD6\xD0"
         "A\xFF"},
        {"cancelled", false, TextEncoding::Gbk, "", "f.txt", nullptr, 0, ""},
    };
    for (const Row& row : rows) {
        f.start();
        const std::string path = dir.file(row.name);
        if (row.before) kittest::writeFile(path, row.before);
        platform::setMessagePresenter([&](const platform::Message& m) {
            f.shown.push_back({m.text, m.caption, m.flags});
            return row.answer;
        });
        platform::setSaveChooser([&](QWidget*, const QString&, const QString&, QString* filter) {
            *filter = row.filter;
            return row.filter.isEmpty() ? QString() : QString::fromStdString(path);
        });
        DataPane& pane = row.network ? static_cast<DataPane&>(f.w->netPane()) : f.w->portPane();
        pane.setEncoding(row.encoding);
        ReceiveDisplay* display = row.network ? f.w->MemoTCPRec : f.w->MemoPortRec;
        display->append("中A" + textcodec::marker(0xFF));
        emit display->saveAsAsked();
        const std::string saved = row.filter.isEmpty() ? std::string() : kittest::readFile(path);
        QVERIFY2(saved.starts_with(row.expected) && (row.expected == "{\\rtf1" || saved == row.expected),
                 row.what);
        if (row.answer == platform::id::No || row.filter.isEmpty()) {
            QVERIFY2(f.shown.size() <= 1, row.what);  // at most the question, no "saved"
        } else {
            QCOMPARE(f.shown.back().text,
                     QStringLiteral("数据保存成功！\n文件：") + QString::fromStdString(path));
        }
        f.stop();
    }
}

// Stamps go into the display's text, so a saved display has them too.
void SaveAsTest::lineStampsInTheDisplayAndTheFile() {
    kittest::TempDir dir;
    kittest::PtyPair pty(dir.path(), "stamps");
    f.start();
    f.w->portPane().timeStamps().setMode(StampMode::Line);
    f.choosePort(pty.programEnd());
    f.w->But_PortCtl->click();
    QVERIFY(pty.line().send("one\ntwo\n"));
    QTRY_VERIFY_WITH_TIMEOUT(f.portShown().endsWith(QStringLiteral("two\n")), duoporttest::kWaitMs);
    const QRegularExpression stampedLines(
        QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] one\n"
                       "\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] two\n$"));
    QVERIFY2(stampedLines.match(f.portShown()).hasMatch(), qPrintable(f.portShown()));
    const std::string path = dir.file("stamped.txt");
    platform::setSaveChooser(
        [&](QWidget*, const QString&, const QString&, QString*) { return QString::fromStdString(path); });
    emit f.w->MemoPortRec->saveAsAsked();
    QVERIFY(stampedLines.match(QString::fromStdString(kittest::readFile(path))).hasMatch());
}

QTEST_MAIN(SaveAsTest)
