#pragma once
// TComPort: the serial port of the link test assistant, a thin layer over Qt SerialPort with the
// operations the serial pane relies on: settings, Open (exclusive) and Close, Connected, Write,
// ReadStr, OutputCount, output flow control by CTS, the RTS line, and the received-data event on
// the window's thread. A port that goes away while open (a USB adapter pulled, the other end of a
// pty closed) is closed and reported once through OnLost.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

class QSerialPort;

namespace platform {

// The settings' value sets, in the order the parameter selectors list them.
enum TBaudRate {
    brCustom,
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000,
    br230400,
    br460800,
    br921600
};
enum TDataBits { dbFive, dbSix, dbSeven, dbEight };
enum TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum TParityBits { prNone, prOdd, prEven, prMark, prSpace };

// What Open, Write and ReadStr throw.
class EComPort : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TComPort : public QObject {
    Q_OBJECT
public:
    explicit TComPort(QObject* parent = nullptr);
    ~TComPort() override;

    // Settings, used by the next Open. Port is a name the system lists ("ttyUSB0") or a device path
    // ("/tmp/ttyV0"); empty means none chosen.
    QString Port;
    TBaudRate BaudRate = br9600;
    int CustomBaudRate = 9600;
    TDataBits DataBits = dbEight;
    TStopBits StopBits = sbOneStopBit;
    TParityBits Parity = prNone;

    // The ports present: serial ports and USB adapters, by the names the system gives them.
    static QStringList EnumComPorts();
    // The baud rate a setting stands for.
    int baudRateValue() const;

    void Open();   // throws EComPort when the port is missing, held elsewhere or refuses the settings
    void Close();  // never throws
    bool Connected() const;
    // Hands count bytes to the port (sent as the line takes them); throws EComPort on failure.
    void Write(const void* buffer, int count);
    // Reads up to count waiting bytes into text; returns how many.
    int ReadStr(std::string& text, int count);
    // Bytes handed to the port and not yet sent.
    int OutputCount() const;

    // Output flow control by CTS; applies at once while open.
    bool OutCTSFlow() const { return outCtsFlow_; }
    void SetOutCTSFlow(bool on);
    // The RTS line (true: on); applies at once while open. A port without modem lines (a pty)
    // keeps the setting without a line to show it.
    bool ControlRTS() const { return rts_; }
    void SetControlRTS(bool on);
    // The RTS line as the port reports it, or nothing when the port has no modem lines.
    std::optional<bool> rtsLine() const;

    // Raised on the window's thread when bytes have arrived; count is the number waiting.
    std::function<void(int count)> OnRxChar;
    // Raised once when the open port is lost; the port is closed by then.
    std::function<void(const QString& reason)> OnLost;

private:
    void applyModemLines();
    void portFailed(int error);

    std::unique_ptr<QSerialPort> port_;
    bool outCtsFlow_ = false;
    bool rts_ = false;
    bool losing_ = false;
};

// The device path of a port setting: a name the system lists, or the path itself.
QString comPortLocation(const QString& port);

}  // namespace platform
