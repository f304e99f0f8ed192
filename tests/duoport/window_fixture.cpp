// The window fixture's steps, compiled once for every window test.
#include "window_fixture.h"

namespace duoporttest {

void WindowFixture::start(bool fresh) {
    if (fresh) QSettings(QSettings::IniFormat, QSettings::UserScope, "Talvo", "kit").remove("duoport");
    shown.clear();
    platform::setMessagePresenter([this](const platform::Message& m) {
        shown.push_back({m.text, m.caption, m.flags});
        return platform::id::Ok;
    });
    MyLib.PortRecCount = MyLib.PortSendCount = MyLib.TcpRecCount = MyLib.TcpSendCount = 0;
    MyLib.PortSendText.clear();
    MyLib.TcpSendText.clear();
    w = std::make_unique<TFrmMain>();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    startLocalIP = w->Edt_LocalIP->text();
    startLocalPort = w->Edt_LocalPort->text();
    // Never listen on the machine's own address in tests, and take any free port.
    w->Edt_LocalIP->setText(QStringLiteral("127.0.0.1"));
    w->Edt_LocalPort->setText(QStringLiteral("0"));
    shown.clear();
}

void WindowFixture::stop() {
    w.reset();
    platform::setMessagePresenter({});
    platform::setFileChooser({});
    platform::setTextAsker({});
}

void WindowFixture::choosePort(const QString& path) {
    platform::setTextAsker([path](QWidget*, const QString&, const QString&, const QString&) {
        return std::optional<QString>(path);
    });
    w->Cmb_PortNo->refreshPorts();
    const int other = w->Cmb_PortNo->count() - 1;
    w->Cmb_PortNo->setCurrentIndex(other);
    emit w->Cmb_PortNo->activated(other);
    platform::setTextAsker({});
}

}  // namespace duoporttest
