// Runs every window test class in one offscreen application.
#include <QApplication>

#include "net_pane_test.h"
#include "net_send_test.h"
#include "port_pane_test.h"
#include "window_tests.h"

// Runs nine test classes one after another under a single QApplication, each with the same command
// line, and adds up what QTest::qExec returns, so a failing class does not keep the later ones
// from running. Any sum but 0 becomes exit status 1.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    int failed = 0;
    ReceiveDisplayTest display;
    failed += QTest::qExec(&display, argc, argv);
    StartTest start;
    failed += QTest::qExec(&start, argc, argv);
    NetPaneTest net;
    failed += QTest::qExec(&net, argc, argv);
    NetSendTest send;
    failed += QTest::qExec(&send, argc, argv);
    PortPaneTest serial;
    failed += QTest::qExec(&serial, argc, argv);
    DataFilesTest files;
    failed += QTest::qExec(&files, argc, argv);
    RememberedSettingsTest remembered;
    failed += QTest::qExec(&remembered, argc, argv);
    SaveAsTest saveAs;
    failed += QTest::qExec(&saveAs, argc, argv);
    PauseDisplayTest pause;
    failed += QTest::qExec(&pause, argc, argv);
    return failed == 0 ? 0 : 1;
}
