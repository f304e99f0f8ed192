#include "data_pane.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstring>

#include "Umylib.h"
#include "fields.h"
#include "message_box.h"
#include "receive_display.h"
#include "widgets.h"

namespace {

QString byteCountText(std::int64_t count) {
    return QString::number(count) + QStringLiteral("Byte");
}

}  // namespace

DataPane::DataPane(Side side, const Controls& controls, TMYCLASS& lib, QWidget* window)
    : window_(window), lib_(lib), side_(side), parts_(controls) {}

std::int32_t& DataPane::receivedCounter() {
    return side_ == Side::Serial ? lib_.PortRecCount : lib_.TcpRecCount;
}

std::int32_t& DataPane::sentCounter() {
    return side_ == Side::Serial ? lib_.PortSendCount : lib_.TcpSendCount;
}

std::string& DataPane::keptSendText() {
    return side_ == Side::Serial ? lib_.PortSendText : lib_.TcpSendText;
}

void DataPane::countReceived(std::int64_t n) {
    TMYCLASS::AddToCount(receivedCounter(), n);
    parts_.receivedCount->setTextSoon(byteCountText(receivedCounter()));
}

void DataPane::countSent(std::int64_t n) {
    TMYCLASS::AddToCount(sentCounter(), n);
    parts_.sentCount->setText(byteCountText(sentCounter()));
}

void DataPane::clearCounters() {
    receivedCounter() = 0;
    sentCounter() = 0;
    parts_.receivedCount->setTextNow(byteCountText(0));
    parts_.sentCount->setText(byteCountText(0));
}

void DataPane::showReceived(std::string_view bytes) {
    if (parts_.stopDisplay->isChecked()) return;
    if (parts_.hexDisplay->isChecked()) {
        parts_.display->append(TMYCLASS::BytesToHexStr(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                       static_cast<int>(bytes.size())));
    } else {
        // The display holds zero-terminated text: a zero byte ends what is shown of this arrival.
        parts_.display->append(bytes.substr(0, strnlen(bytes.data(), bytes.size())));
    }
}

std::optional<std::string_view> DataPane::sendPayload() {
    payload_ = sendBoxBytes(*parts_.sendBox);
    if (payload_.empty()) {
        platform::messageBox(window_, QStringLiteral("输入框不能为空!"), QStringLiteral("Warning"),
                             platform::mb::IconError);
        return std::nullopt;
    }
    if (!parts_.hexSend->isChecked()) return payload_;
    const std::uint8_t slot = side_ == Side::Serial ? TMYCLASS::PortSendSlot : TMYCLASS::TcpSendSlot;
    const std::uint8_t* bytes = lib_.HexStrToBytes(payload_, slot);
    return std::string_view(reinterpret_cast<const char*>(bytes),
                            static_cast<size_t>(lib_.HexBuf[slot].ByteCount));
}

void DataPane::switchHexSend() {
    ::switchHexSend(*parts_.sendBox, keptSendText(), parts_.hexSend->isChecked());
}

void DataPane::switchTimedSend(QTimer& timer) {
    timer.stop();
    if (!parts_.timedSend->isChecked()) {
        parts_.interval->setEnabled(true);
        return;
    }
    const int interval = StrToInt(parts_.interval->text());
    parts_.interval->setEnabled(false);
    if (interval > 0) timer.start(interval);
}
