/*
 * Fills a drop-down with either the system's ports or a fixed list of names, and keeps it in step
 * with one setting of the bound port object. The port object holds the value: a user's pick is
 * written there first, and the row shown is then read back from it. Until a port is bound, no row
 * is selected and picks are ignored.
 */
#include "com_combo_box.h"

#include <QAbstractItemView>
#include <QFileInfo>

#include "input_dialog.h"
#include "message_box.h"

TComComboBox::TComComboBox(TComProperty property, const QStringList& names, QWidget* parent)
    : QComboBox(parent), property_(property) {
    if (property_ == cpPort) {
        view()->setMinimumWidth(240);  // room for device paths in the open list
        refreshPorts();
    } else {
        addItems(names);
    }
    // Qt emits activated for a user's choice only, so the setCurrentIndex calls in showSetting
    // never come back here as picks.
    connect(this, &QComboBox::activated, this, &TComComboBox::picked);
}

void TComComboBox::SetComPort(platform::TComPort* port) {
    port_ = port;
    showSetting();
}

void TComComboBox::refreshPorts() {
    QStringList entries = platform::TComPort::EnumComPorts();
    // The list is rebuilt from scratch each time, so paths the user added are merged in again,
    // without duplicates.
    for (const QString& path : addedPaths_) {
        if (!entries.contains(path)) entries << path;
    }
    const QSignalBlocker quiet(this);
    clear();
    addItems(entries);
    addItem(kOtherPort);
    showSetting();
}

void TComComboBox::showPopup() {
    if (property_ == cpPort) refreshPorts();
    QComboBox::showPopup();
}

void TComComboBox::showSetting() {
    if (!port_) {
        setCurrentIndex(-1);
        return;
    }
    switch (property_) {
        case cpPort: {
            const int at = port_->Port.isEmpty() ? -1 : findText(port_->Port);
            // The last row is the entry that asks for a path, never a port: with two ports and
            // count() 3, rows 0 and 1 pass and 2 becomes -1. An unlisted port also leaves the box
            // blank.
            setCurrentIndex(at < count() - 1 ? at : -1);
            setToolTip(port_->Port);  // a long device path does not fit the box
            break;
        }
        case cpBaudRate:
            setCurrentIndex(port_->BaudRate);
            break;
        case cpDataBits:
            setCurrentIndex(port_->DataBits);
            break;
        case cpStopBits:
            setCurrentIndex(port_->StopBits);
            break;
        case cpParity:
            setCurrentIndex(port_->Parity);
            break;
    }
}

void TComComboBox::picked(int index) {
    if (!port_ || index < 0) return;
    switch (property_) {
        case cpPort:
            if (itemText(index) == kOtherPort) {
                askForPath();
            } else {
                port_->Port = itemText(index);
            }
            break;
        case cpBaudRate:
            // The row number is the enumerator's value, so the names must stay in the enum's
            // order.
            port_->BaudRate = static_cast<platform::TBaudRate>(index);
            break;
        case cpDataBits:
            port_->DataBits = static_cast<platform::TDataBits>(index);
            break;
        case cpStopBits:
            port_->StopBits = static_cast<platform::TStopBits>(index);
            break;
        case cpParity:
            port_->Parity = static_cast<platform::TParityBits>(index);
            break;
    }
    // After a cancelled or refused path this moves the box off the asking entry, back to the
    // unchanged port.
    showSetting();
}

// Asks for the path of a serial device that the system does not list; it is added and chosen.
bool TComComboBox::askForPath() {
    const auto path = platform::askText(
        window(), QStringLiteral("串口设备"), QStringLiteral("串口设备路径（例如 /tmp/ttyV0）："),
        port_->Port.contains(QLatin1Char('/')) ? port_->Port : QStringLiteral("/dev/"));
    if (!path || path->trimmed().isEmpty()) return false;
    const QString device = path->trimmed();
    if (!QFileInfo(device).exists()) {
        platform::messageBox(window(), QStringLiteral("不存在此串口：%1").arg(device),
                             QStringLiteral("提示"));
        return false;
    }
    // Set before addPath, whose refresh selects the row matching port_->Port before portAdded goes
    // out.
    port_->Port = device;
    addPath(device);
    return true;
}

void TComComboBox::addPath(const QString& device) {
    if (!addedPaths_.contains(device)) addedPaths_ << device;
    refreshPorts();
    emit portAdded();
}
