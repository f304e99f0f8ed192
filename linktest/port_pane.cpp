/*
 * Drives a serial port from the window's controls: opening and closing, sending by hand or on a
 * timer, receiving, and the CTS and RTS switches. Received bytes come in through the port's
 * OnRxChar callback and go on to the arrived signal, the counter and the display. Timed sending
 * alternates between two timers: TimerPortSend fires one send, then drainWatch_ polls the output
 * queue and starts TimerPortSend again once the queue is empty. Closing stops both timers before
 * it closes the port, and a lost port takes the same path.
 */
#include "port_pane.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "Umylib.h"
#include "com_combo_box.h"
#include "com_port.h"
#include "fields.h"
#include "message_box.h"
#include "receive_display.h"
#include "widgets.h"

namespace {

const QString kOpenFailed = QStringLiteral("不存在此串口，或串口已被打开，或串口参数设置不正确！");
constexpr int kDrainPollMs = 5;

}  // namespace

// c_ refers to the caller's PortControls struct and does not copy it, so the struct itself must
// outlive the pane, not just the widgets it points to.
PortPane::PortPane(const PortControls& controls, TMYCLASS& lib, platform::TComPort& port, QWidget* window)
    : DataPane(Side::Serial,
               {controls.CB_PortStopDis, controls.CB_PortHexDis, controls.CB_PortHexSend,
                controls.CB_PortTimeSend, controls.Edt_PortTime, controls.MemoPortRec, controls.MemoPortSend,
                controls.RzStatusPane_PortRev, controls.RzStatusPane_PortSend, controls.Cmb_PortEncoding},
               lib, window),
      c_(controls),
      port_(port) {
    using platform::runGuarded;
    connect(c_.But_PortCtl, &QPushButton::clicked, this, [this] { But_PortCtlClick(); });
    connect(c_.But_PortSend, &QPushButton::clicked, this,
            [this] { runGuarded([this] { But_PortSendClick(); }); });
    connect(c_.CB_PortHexSend, &QCheckBox::toggled, this, [this] { CB_PortHexSendClick(); });
    connect(c_.CB_PortTimeSend, &QCheckBox::toggled, this,
            [this] { runGuarded([this] { CB_PortTimeSendClick(); }); });
    connect(c_.But_ClearCntPort, &QPushButton::clicked, this, [this] { But_ClearCntPortClick(); });
    connect(c_.CB_CTS, &QCheckBox::toggled, this, [this] { CB_CTSClick(); });
    connect(c_.CB_RTS, &QCheckBox::toggled, this, [this] { CB_RTSClick(); });
    connect(&TimerPortSend, &QTimer::timeout, this, [this] { runGuarded([this] { TimerPortSendTimer(); }); });
    // Set once here, because waitForDrain starts the watch without giving an interval.
    drainWatch_.setInterval(kDrainPollMs);
    connect(&drainWatch_, &QTimer::timeout, this, [this] { runGuarded([this] { drainTick(); }); });
    port_.OnRxChar = [this](int count) { ComPortRxChar(count); };
    port_.OnLost = [this](const QString& reason) { portLost(reason); };
}

void PortPane::EnablePortSelectors(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{c_.Cmb_PortNo, c_.Cmb_BaudRate, c_.Cmb_DataBits,
                                                      c_.Cmb_StopBits, c_.Cmb_Parity}) {
        w->setEnabled(enabled);
    }
}

// Opens or closes the port; any failure of either shows the open-failure message.
void PortPane::But_PortCtlClick() {
    // open reports an EComPort itself and close swallows what the port throws, so this catch is
    // for whatever else escapes them.
    try {
        if (port_.Connected()) {
            close();
        } else {
            open();
        }
    } catch (const std::exception&) {
        platform::messageBox(window_, kOpenFailed, QStringLiteral("提示"));
    }
}

// The controls change only after Open has returned, so a failed open leaves the pane in its closed
// state.
void PortPane::open() {
    try {
        port_.Open();
    } catch (const platform::EComPort&) {
        platform::messageBox(window_, kOpenFailed, QStringLiteral("提示"));
        return;
    }
    for (QWidget* w :
         std::initializer_list<QWidget*>{c_.But_PortSend, c_.CB_CTS, c_.CB_RTS, c_.CB_PortTimeSend}) {
        w->setEnabled(true);
    }
    c_.But_PortCtl->setText(QStringLiteral("关闭串口"));
    EnablePortSelectors(false);
    c_.PortStateDisplay->setBrushColor(StateLamp::kRed);
}

void PortPane::close() {
    c_.But_PortCtl->setText(QStringLiteral("打开串口"));
    try {
        TimerPortSend.stop();
        drainWatch_.stop();
        // Unticking a ticked box runs CB_PortTimeSendClick at once, through the toggled signal.
        c_.CB_PortTimeSend->setChecked(false);
        port_.Close();
    } catch (const std::exception&) {
        // A failing close leaves the pane closed all the same.
    }
    showClosed();
}

void PortPane::showClosed() {
    for (QWidget* w :
         std::initializer_list<QWidget*>{c_.But_PortSend, c_.CB_CTS, c_.CB_RTS, c_.CB_PortTimeSend}) {
        w->setEnabled(false);
    }
    c_.PortStateDisplay->setBrushColor(StateLamp::kSilver);
    EnablePortSelectors(true);
}

// The port went away while open (an adapter pulled, the other end of a pty closed): the pane
// closes as if the user had closed it, and says why.
void PortPane::portLost(const QString& reason) {
    // Closing comes first, so both timers are stopped and the pane already shows the closed state
    // while the message is up.
    close();
    platform::messageBox(
        window_, QStringLiteral("串口已丢失（设备被拔出，或对端已关闭），已关闭串口。\n%1").arg(reason),
        QStringLiteral("提示"), platform::mb::IconError);
}

void PortPane::But_PortSendClick() {
    if (!port_.Connected()) {
        platform::messageBox(window_, QStringLiteral("串口末打开！"), QStringLiteral("提示"));
        return;
    }
    // No payload means nothing is counted or written. The counter covers bytes handed to the port,
    // not bytes that have left it.
    const auto data = sendPayload();
    if (!data) return;
    countSent(static_cast<std::int64_t>(data->size()));
    port_.Write(data->data(), static_cast<int>(data->size()));
}

// Drops the bytes silently when the port is closed, where the send button shows a message.
void PortPane::sendBytes(std::string_view bytes) {
    if (!port_.Connected()) return;
    countSent(static_cast<std::int64_t>(bytes.size()));
    port_.Write(bytes.data(), static_cast<int>(bytes.size()));
}

bool PortPane::linkReady() const {
    return port_.Connected();
}

void PortPane::ComPortRxChar(int Count) {
    const int n = port_.ReadStr(received_, Count);
    // The QByteArray is a copy, so a receiver may keep it although received_ is reused by the next
    // read.
    emit arrived(QByteArray(received_.data(), n));
    // With Count 10 and 7 bytes read, 7 are passed on and shown and the counter grows by 0.
    countReceived(n == Count ? n : 0);  // a short read is shown, not counted
    showReceived(std::string_view(received_.data(), static_cast<size_t>(n)));
}

void PortPane::CB_PortHexSendClick() {
    switchHexSend();
}

void PortPane::CB_PortTimeSendClick() {
    switchTimedSend(TimerPortSend);
    // A watch left running would find the queue empty and start TimerPortSend again after the user
    // had switched timed sending off.
    if (!c_.CB_PortTimeSend->isChecked()) drainWatch_.stop();
}

// One timed send; the next is armed once the port has sent it all.
void PortPane::TimerPortSendTimer() {
    // Makes the repeating timer fire once per round; otherwise it could send again while earlier
    // data is still queued.
    TimerPortSend.stop();
    But_PortSendClick();
    waitForDrain();
}

// The clock starts once per send and progress does not restart it, so the whole queue must empty
// within the limit. The direct call to drainTick saves a poll period when the queue is already
// empty.
void PortPane::waitForDrain() {
    drainClock_.start();
    drainWatch_.start();
    drainTick();
}

// Polls the output queue without blocking the window. When flow control holds the line for
// longer than the limit, timed sending gives up.
void PortPane::drainTick() {
    if (!port_.Connected()) {
        drainWatch_.stop();
        return;
    }
    if (port_.OutputCount() == 0) {
        drainWatch_.stop();
        // The interval is read anew each round and runs from the moment the queue is found empty:
        // with 1000 ms and data that takes 200 ms to leave, sends start about 1200 ms apart. Zero
        // or less starts no further round.
        const int interval = StrToInt(c_.Edt_PortTime->text());
        if (interval > 0) TimerPortSend.start(interval);
        return;
    }
    if (drainClock_.elapsed() < drainLimitMs_) return;
    // Stopped before the message box, so that further ticks cannot open more boxes while it is
    // showing.
    drainWatch_.stop();
    c_.CB_PortTimeSend->setChecked(false);
    platform::messageBox(window_,
                         QStringLiteral("串口数据%1秒内未能发出（可能被CTS流控制挡住），定时循环发送已停止！")
                             .arg(drainLimitMs_ / 1000.0),
                         QStringLiteral("Warning"), platform::mb::IconError);
}

void PortPane::But_ClearCntPortClick() {
    clearCounters();
}

// With CTS flow control on, the other end can hold the output back; during timed sending the queue
// then stays filled until drainTick reaches its limit.
void PortPane::CB_CTSClick() {
    port_.SetOutCTSFlow(c_.CB_CTS->isChecked());
}

void PortPane::CB_RTSClick() {
    port_.SetControlRTS(c_.CB_RTS->isChecked());
}
