#include "com_port.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTimer>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

constexpr int kBaudRates[] = {0,     110,   300,   600,    1200,   2400,   4800,   9600,   14400, 19200,
                              38400, 56000, 57600, 115200, 128000, 256000, 230400, 460800, 921600};

QSerialPort::DataBits dataBitsOf(TDataBits d) {
    static constexpr QSerialPort::DataBits kBits[] = {QSerialPort::Data5, QSerialPort::Data6,
                                                      QSerialPort::Data7, QSerialPort::Data8};
    return kBits[d];
}

// A UART sends 1.5 stop bits only after 5-bit characters, where the two-stop-bit setting gives
// them; any other 1.5 the port refuses.
QSerialPort::StopBits stopBitsOf(TStopBits s) {
    static constexpr QSerialPort::StopBits kBits[] = {QSerialPort::OneStop, QSerialPort::TwoStop,
                                                      QSerialPort::TwoStop};
    return kBits[s];
}

QSerialPort::Parity parityOf(TParityBits p) {
    static constexpr QSerialPort::Parity kParity[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                                      QSerialPort::EvenParity, QSerialPort::MarkParity,
                                                      QSerialPort::SpaceParity};
    return kParity[p];
}

// Why an open port failed, in the system's words: a read of it now says it (the error text Qt
// SerialPort keeps can be one left over from an earlier call, such as a modem line query on a
// pty), and a device whose path has gone says that too.
QString lossReason(QSerialPort& port, const QString& location) {
    char byte;
    QString reason;
    if (::read(static_cast<int>(port.handle()), &byte, 1) < 0 && errno != EAGAIN)
        reason = QString::fromLocal8Bit(std::strerror(errno));
    if (!QFileInfo::exists(location))
        reason += (reason.isEmpty() ? QString() : QStringLiteral("；")) +
                  QStringLiteral("%1 已不存在").arg(location);
    return reason.isEmpty() ? QStringLiteral("设备已挂断") : reason;
}

}  // namespace

QString comPortLocation(const QString& port) {
    if (port.contains(QLatin1Char('/'))) return port;
    return QSerialPortInfo(port).systemLocation();
}

TComPort::TComPort(QObject* parent) : QObject(parent) {}

TComPort::~TComPort() {
    Close();
}

QStringList TComPort::EnumComPorts() {
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) names << info.portName();
    names.sort();
    return names;
}

int TComPort::baudRateValue() const {
    return BaudRate == brCustom ? CustomBaudRate : kBaudRates[BaudRate];
}

void TComPort::Open() {
    if (Connected()) return;
    const QString location = comPortLocation(Port);
    if (Port.isEmpty() || !QFileInfo::exists(location)) throw EComPort("no such port: " + Port.toStdString());
    if (StopBits == sbOne5StopBits && DataBits != dbFive) throw EComPort("1.5 stop bits need 5 data bits");
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(location);
    // Qt SerialPort takes a lock file for the device and opens it with TIOCEXCL: a port another
    // program holds cannot be opened, and no other program opens it while it is open here.
    if (!port->open(QIODevice::ReadWrite)) throw EComPort(port->errorString().toStdString());
    const bool set = port->setBaudRate(baudRateValue()) && port->setDataBits(dataBitsOf(DataBits)) &&
                     port->setStopBits(stopBitsOf(StopBits)) && port->setParity(parityOf(Parity)) &&
                     port->setFlowControl(QSerialPort::NoFlowControl);
    if (!set) {
        const std::string why = port->errorString().toStdString();
        port->close();
        throw EComPort(why);
    }
    losing_ = false;
    connect(port.get(), &QSerialPort::readyRead, this, [this] {
        if (OnRxChar && port_) OnRxChar(static_cast<int>(port_->bytesAvailable()));
    });
    connect(port.get(), &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError e) { portFailed(e); });
    port_ = std::move(port);
    applyModemLines();
}

// Read and resource errors of an open port mean the device is gone (on a pty whose other end
// closed, Qt SerialPort reports read errors without end): the port is closed, once.
void TComPort::portFailed(int error) {
    if (!port_ || losing_) return;
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError) return;
    losing_ = true;
    const QString reason = lossReason(*port_, comPortLocation(Port));
    // Closed from the event loop, not from inside the port's own signal.
    QTimer::singleShot(0, this, [this, reason] {
        if (!losing_) return;
        Close();
        if (OnLost) OnLost(reason);
    });
}

void TComPort::Close() {
    losing_ = false;
    if (!port_) return;
    port_->disconnect(this);
    port_->close();
    port_.reset();
}

bool TComPort::Connected() const {
    return port_ && port_->isOpen();
}

void TComPort::Write(const void* buffer, int count) {
    if (!Connected()) throw EComPort("the port is not open");
    if (count <= 0) return;
    if (port_->write(static_cast<const char*>(buffer), count) != count)
        throw EComPort(port_->errorString().toStdString());
}

int TComPort::ReadStr(std::string& text, int count) {
    text.clear();
    if (!Connected() || count <= 0) return 0;
    text.resize(static_cast<size_t>(count));
    const qint64 n = port_->read(text.data(), count);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return static_cast<int>(text.size());
}

int TComPort::OutputCount() const {
    if (!Connected()) return 0;
    int queued = 0;
    // The driver's output queue (0 where the device does not tell, as a pty), behind Qt's own buffer.
    if (ioctl(static_cast<int>(port_->handle()), TIOCOUTQ, &queued) != 0) queued = 0;
    return static_cast<int>(port_->bytesToWrite()) + queued;
}

void TComPort::SetOutCTSFlow(bool on) {
    outCtsFlow_ = on;
    if (Connected()) applyModemLines();
}

void TComPort::SetControlRTS(bool on) {
    rts_ = on;
    if (Connected()) applyModemLines();
}

// CTS flow control and the RTS line through termios and the modem ioctls directly: Qt SerialPort
// would refuse to set RTS while hardware flow control is on. A port without modem lines (a pty)
// refuses the ioctl; that is no failure of the port.
void TComPort::applyModemLines() {
    const int fd = static_cast<int>(port_->handle());
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        if (outCtsFlow_) {
            t.c_cflag |= CRTSCTS;
        } else {
            t.c_cflag &= ~CRTSCTS;
        }
        tcsetattr(fd, TCSANOW, &t);
    }
    int lines = TIOCM_DTR;  // DTR stays off
    ioctl(fd, TIOCMBIC, &lines);
    lines = TIOCM_RTS;
    ioctl(fd, rts_ ? TIOCMBIS : TIOCMBIC, &lines);
}

std::optional<bool> TComPort::rtsLine() const {
    int lines = 0;
    if (!Connected() || ioctl(static_cast<int>(port_->handle()), TIOCMGET, &lines) != 0) return std::nullopt;
    return (lines & TIOCM_RTS) != 0;
}

}  // namespace platform
