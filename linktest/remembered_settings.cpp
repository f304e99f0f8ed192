#include "remembered_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "Umain.h"
#include "com_combo_box.h"
#include "settings.h"

namespace {

const QString kGroup = QStringLiteral("duoport");

QString key(const char* name) {
    return kGroup + '/' + QLatin1String(name);
}

// The remembered value of a field, or its text as it is.
void restoreText(QLineEdit* field, const char* name) {
    field->setText(platform::choice(key(name), field->text()));
}

void restoreCheck(QCheckBox* box, const char* name) {
    box->setChecked(platform::choice(key(name), box->isChecked() ? "1" : "0") == "1");
}

// A serial setting by the text its selector shows; an unknown text leaves the setting as it is.
template <typename Setting>
void restoreSelector(TComComboBox* box, Setting& setting, const char* name) {
    const int index = box->findText(platform::choice(key(name), {}));
    if (index >= 0) setting = static_cast<Setting>(index);
}

}  // namespace

void RememberedSettings::forgetAll() {
    platform::forgetChoices(kGroup);
}

RememberedSettings::RememberedSettings(TFrmMain& w) : w_(w) {
    platform::TComPort& port = w.ComPort;
    const QString device = platform::choice(key("serialPort"), {});
    if (device.contains('/')) w.Cmb_PortNo->addPath(device);
    if (!device.isEmpty()) port.Port = device;
    restoreSelector(w.Cmb_BaudRate, port.BaudRate, "baudRate");
    restoreSelector(w.Cmb_DataBits, port.DataBits, "dataBits");
    restoreSelector(w.Cmb_StopBits, port.StopBits, "stopBits");
    restoreSelector(w.Cmb_Parity, port.Parity, "parity");
    for (TComComboBox* box : {w.Cmb_PortNo, w.Cmb_BaudRate, w.Cmb_DataBits, w.Cmb_StopBits, w.Cmb_Parity})
        box->SetComPort(&port);
    restoreCheck(w.CB_PortHexDis, "serialHexDisplay");
    restoreCheck(w.CB_PortHexSend, "serialHexSend");
    restoreText(w.Edt_PortTime, "serialInterval");

    // The designed start is mode 0 with its own captions: only another mode is applied as chosen.
    const int mode = platform::choice(key("networkMode"), "0").toInt();
    if (mode > 0 && mode < w.Cmb_TCPMode->count()) {
        w.Cmb_TCPMode->setCurrentIndex(mode);
        w.netPane().Cmb_TCPModeChange();
    }
    ownAddress_ = w.Edt_LocalIP->text();
    restoreText(w.Edt_LocalIP, "localIP");
    restoreText(w.Edt_LocalPort, "localPort");
    restoreText(w.Edt_RemoteIP, "remoteIP");
    restoreText(w.Edt_RemotePort, "remotePort");
    restoreCheck(w.CB_TCPHexDis, "networkHexDisplay");
    restoreCheck(w.CB_TCPHexSend, "networkHexSend");
    restoreText(w.Edt_TCPTime, "networkInterval");
}

void RememberedSettings::save() const {
    auto text = [](const char* name, const QString& value) { platform::rememberChoice(key(name), value); };
    auto check = [](const char* name, const QCheckBox* box) {
        platform::rememberChoice(key(name), box->isChecked() ? "1" : "0");
    };
    text("serialPort", w_.ComPort.Port);
    text("baudRate", w_.Cmb_BaudRate->currentText());
    text("dataBits", w_.Cmb_DataBits->currentText());
    text("stopBits", w_.Cmb_StopBits->currentText());
    text("parity", w_.Cmb_Parity->currentText());
    check("serialHexDisplay", w_.CB_PortHexDis);
    check("serialHexSend", w_.CB_PortHexSend);
    text("serialInterval", w_.Edt_PortTime->text());
    text("networkMode", QString::number(w_.Cmb_TCPMode->currentIndex()));
    if (w_.Edt_LocalIP->text() == ownAddress_) {
        platform::forgetChoices(key("localIP"));
    } else {
        text("localIP", w_.Edt_LocalIP->text());
    }
    text("localPort", w_.Edt_LocalPort->text());
    text("remoteIP", w_.Edt_RemoteIP->text());
    text("remotePort", w_.Edt_RemotePort->text());
    check("networkHexDisplay", w_.CB_TCPHexDis);
    check("networkHexSend", w_.CB_TCPHexSend);
    text("networkInterval", w_.Edt_TCPTime->text());
}
