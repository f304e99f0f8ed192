#pragma once
// The serial parameter selectors: pick-only lists bound to the serial port, each showing the
// port's current value of its parameter and applying a pick to the port at once (it takes
// effect at the next open). The port list holds the ports the system has (read again whenever
// the list opens, so an adapter plugged in later shows up), the device paths the user added, and
// a last entry to add one (a pty link such as /tmp/ttyV0).
#include <QComboBox>

#include "com_port.h"

class TComComboBox : public QComboBox {
    Q_OBJECT
public:
    enum TComProperty { cpPort, cpBaudRate, cpDataBits, cpStopBits, cpParity };
    // The entry that asks for a device path.
    static inline const QString kOtherPort = QStringLiteral("其他设备…");

    // For a parameter, names lists its values in the port's order; the port list is the system's.
    TComComboBox(TComProperty property, const QStringList& names, QWidget* parent = nullptr);

    // Binds the selector to port and shows the port's setting.
    void SetComPort(platform::TComPort* port);
    // Adds a device path the system does not list (a pty link) to the list.
    void addPath(const QString& device);
    // Reads the system's port list again (port selector).
    void refreshPorts();

signals:
    // A device path was added to the port list.
    void portAdded();

protected:
    void showPopup() override;

private:
    void picked(int index);
    void showSetting();
    bool askForPath();

    TComProperty property_;
    platform::TComPort* port_ = nullptr;
    QStringList addedPaths_;
};
