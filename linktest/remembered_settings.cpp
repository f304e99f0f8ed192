#include "remembered_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "Umain.h"
#include "com_combo_box.h"
#include "settings.h"

namespace {

const QString kGroup = QStringLiteral("duoport");

QString key(const QString& name) {
    return kGroup + '/' + name;
}

QString checked(const QCheckBox* box) {
    return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
}

// A serial setting by the text its selector shows; an unknown text leaves the setting as it is.
template <typename Setting>
void select(TComComboBox* box, Setting& setting, const QString& text) {
    const int index = box->findText(text);
    if (index >= 0) setting = static_cast<Setting>(index);
}

}  // namespace

void RememberedSettings::forgetAll() {
    platform::forgetChoices(kGroup);
}

RememberedSettings::RememberedSettings(TFrmMain& w) : w_(w), designed_(values()) {
    apply([](const QString& name, const QString& shown) { return platform::choice(key(name), shown); });
}

// The settings as the controls show them, by the names they are remembered by.
RememberedSettings::Values RememberedSettings::values() const {
    return {{"serialPort", w_.ComPort.Port},
            {"baudRate", w_.Cmb_BaudRate->currentText()},
            {"dataBits", w_.Cmb_DataBits->currentText()},
            {"stopBits", w_.Cmb_StopBits->currentText()},
            {"parity", w_.Cmb_Parity->currentText()},
            {"serialHexDisplay", checked(w_.CB_PortHexDis)},
            {"serialHexSend", checked(w_.CB_PortHexSend)},
            {"serialInterval", w_.Edt_PortTime->text()},
            {"networkMode", QString::number(w_.Cmb_TCPMode->currentIndex())},
            {"localIP", w_.Edt_LocalIP->text()},
            {"localPort", w_.Edt_LocalPort->text()},
            {"remoteIP", w_.Edt_RemoteIP->text()},
            {"remotePort", w_.Edt_RemotePort->text()},
            {"networkHexDisplay", checked(w_.CB_TCPHexDis)},
            {"networkHexSend", checked(w_.CB_TCPHexSend)},
            {"networkInterval", w_.Edt_TCPTime->text()}};
}

void RememberedSettings::apply(const std::function<QString(const QString&, const QString&)>& value) {
    auto text = [&](QLineEdit* field, const char* name) { field->setText(value(name, field->text())); };
    auto check = [&](QCheckBox* box, const char* name) {
        box->setChecked(value(name, checked(box)) == QStringLiteral("1"));
    };
    platform::TComPort& port = w_.ComPort;
    const QString device = value("serialPort", port.Port);
    if (device.contains('/')) w_.Cmb_PortNo->addPath(device);
    port.Port = device;
    select(w_.Cmb_BaudRate, port.BaudRate, value("baudRate", w_.Cmb_BaudRate->currentText()));
    select(w_.Cmb_DataBits, port.DataBits, value("dataBits", w_.Cmb_DataBits->currentText()));
    select(w_.Cmb_StopBits, port.StopBits, value("stopBits", w_.Cmb_StopBits->currentText()));
    select(w_.Cmb_Parity, port.Parity, value("parity", w_.Cmb_Parity->currentText()));
    for (TComComboBox* box :
         {w_.Cmb_PortNo, w_.Cmb_BaudRate, w_.Cmb_DataBits, w_.Cmb_StopBits, w_.Cmb_Parity})
        box->SetComPort(&port);
    check(w_.CB_PortHexDis, "serialHexDisplay");
    check(w_.CB_PortHexSend, "serialHexSend");
    text(w_.Edt_PortTime, "serialInterval");

    // The designed start is mode 0 with its own captions: only a change of mode is applied as the
    // user's choice of a mode would be.
    const int mode = value("networkMode", QString::number(w_.Cmb_TCPMode->currentIndex())).toInt();
    if (mode >= 0 && mode < w_.Cmb_TCPMode->count() && mode != w_.Cmb_TCPMode->currentIndex()) {
        w_.Cmb_TCPMode->setCurrentIndex(mode);
        w_.netPane().Cmb_TCPModeChange();
    }
    ownAddress_ = w_.Edt_LocalIP->text();
    text(w_.Edt_LocalIP, "localIP");
    text(w_.Edt_LocalPort, "localPort");
    text(w_.Edt_RemoteIP, "remoteIP");
    text(w_.Edt_RemotePort, "remotePort");
    check(w_.CB_TCPHexDis, "networkHexDisplay");
    check(w_.CB_TCPHexSend, "networkHexSend");
    text(w_.Edt_TCPTime, "networkInterval");
}

void RememberedSettings::save() const {
    for (const auto& [name, value] : values()) {
        if (name == QStringLiteral("localIP") && value == ownAddress_) {
            platform::forgetChoices(key(name));
        } else {
            platform::rememberChoice(key(name), value);
        }
    }
}

void RememberedSettings::restoreDefaults() {
    apply([this](const QString& name, const QString&) { return designed_.at(name); });
    ownAddress_ = designed_.at(QStringLiteral("localIP"));
    w_.netPane().forgetOtherLocalAddress();
    w_.portPane().restoreDefaults();
    w_.netPane().restoreDefaults();
    forgetAll();
}
