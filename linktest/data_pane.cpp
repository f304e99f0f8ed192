#include "data_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QStringList>
#include <QTime>
#include <QTimer>
#include <cstring>

#include "Umylib.h"
#include "fields.h"
#include "input_dialog.h"
#include "message_box.h"
#include "receive_display.h"
#include "send_box.h"
#include "settings.h"
#include "widgets.h"

namespace {

// How long a character cut off at the end of an arrival waits for the arrival that completes it
// before its bytes are shown as they are.
constexpr int kHeldShownAfterMs = 200;
// How long the sent counter's pane says what a hexadecimal send text lost.
constexpr int kHexNoteMs = 3000;

QString byteCountText(std::int64_t count) {
    return QString::number(count) + QStringLiteral("Byte");
}

}  // namespace

DataPane::DataPane(Side side, const Controls& controls, TMYCLASS& lib, QWidget* window)
    : window_(window), lib_(lib), side_(side), parts_(controls) {
    clock_.start();
    parts_.display->extendMenu = [this](QMenu& menu) { addStampMenu(menu); };
    for (const TextEncoding e : {TextEncoding::Gbk, TextEncoding::Utf8})
        parts_.encoding->addItem(QString::fromUtf8(textcodec::nameOf(e)));
    const QString remembered =
        platform::choice(settingKey("Encoding"), QString::fromUtf8(textcodec::nameOf(TextEncoding::Gbk)));
    setEncoding(textcodec::encodingNamed(remembered.toStdString()));
    connect(parts_.encoding, &QComboBox::activated, this, [this](int index) {
        const TextEncoding chosen = index == 1 ? TextEncoding::Utf8 : TextEncoding::Gbk;
        setEncoding(chosen);
        platform::rememberChoice(settingKey("Encoding"), QString::fromUtf8(textcodec::nameOf(chosen)));
    });
    restoreSendOptions();
    connect(parts_.sendBox, &SendBox::optionsChanged, this, [this] {
        const SendBox& box = *parts_.sendBox;
        platform::rememberChoice(settingKey("LineEnding"),
                                 QString::fromUtf8(lineEndingName(box.lineEnding())));
        platform::rememberChoice(settingKey("SendOnEnter"), box.sendOnEnter() ? "1" : "0");
    });
    heldShown_.setSingleShot(true);
    heldShown_.setInterval(kHeldShownAfterMs);
    connect(&heldShown_, &QTimer::timeout, this, [this] { endReceivedText(); });
    rateShown_.setInterval(static_cast<int>(RateMeter::kSlotMs));
    connect(&rateShown_, &QTimer::timeout, this, &DataPane::showRates);
    connect(parts_.display, &ReceiveDisplay::cleared, this, [this] {
        heldShown_.stop();
        decoder_->flush();  // forgotten with what was shown
    });
}

DataPane::~DataPane() = default;

// The key of a remembered choice of the side: duoport/serialEncoding, duoport/networkLineEnding, ...
QString DataPane::settingKey(const char* what) const {
    return (side_ == Side::Serial ? QStringLiteral("duoport/serial") : QStringLiteral("duoport/network")) +
           QLatin1String(what);
}

// The line ending and the Enter choice as remembered, or as designed (none, Enter starts a line).
void DataPane::restoreSendOptions() {
    SendBox& box = *parts_.sendBox;
    box.setLineEnding(lineEndingNamed(platform::choice(settingKey("LineEnding"), {}).toStdString()));
    box.setSendOnEnter(platform::choice(settingKey("SendOnEnter"), "0") == "1");
}

TextEncoding DataPane::encoding() const {
    return decoder_->encoding();
}

// What has arrived so far stays as it was shown; what arrives from now on is shown in the new
// encoding.
void DataPane::setEncoding(TextEncoding encoding) {
    if (decoder_) endReceivedText();
    decoder_ = std::make_unique<textcodec::Decoder>(encoding);
    parts_.encoding->setCurrentIndex(encoding == TextEncoding::Utf8 ? 1 : 0);
    parts_.sendBox->setEncoding(encoding);
}

void DataPane::restoreDefaults() {
    setEncoding(TextEncoding::Gbk);
    stamper_.setMode(StampMode::Off);
    parts_.sendBox->setLineEnding(LineEnding::None);
    parts_.sendBox->setSendOnEnter(false);
}

std::int64_t& DataPane::receivedCounter() {
    return side_ == Side::Serial ? lib_.PortRecCount : lib_.TcpRecCount;
}

std::int64_t& DataPane::sentCounter() {
    return side_ == Side::Serial ? lib_.PortSendCount : lib_.TcpSendCount;
}

std::string& DataPane::keptSendText() {
    return side_ == Side::Serial ? lib_.PortSendText : lib_.TcpSendText;
}

void DataPane::countReceived(std::int64_t n) {
    TMYCLASS::AddToCount(receivedCounter(), n);
    parts_.receivedCount->setTextSoon(byteCountText(receivedCounter()));
    receivedRate_.add(n, clock_.elapsed());
    if (!rateShown_.isActive()) rateShown_.start();
}

void DataPane::countSent(std::int64_t n) {
    TMYCLASS::AddToCount(sentCounter(), n);
    parts_.sentCount->setTextNow(byteCountText(sentCounter()));
    sentRate_.add(n, clock_.elapsed());
    if (!rateShown_.isActive()) rateShown_.start();
}

void DataPane::showRates() {
    const std::int64_t now = clock_.elapsed();
    const std::string received = rateText(receivedRate_.perSecond(now));
    const std::string sent = rateText(sentRate_.perSecond(now));
    parts_.receivedCount->setRate(QString::fromStdString(received));
    parts_.sentCount->setRate(QString::fromStdString(sent));
    if (receivedRate_.quiet(now) && sentRate_.quiet(now)) rateShown_.stop();
}

void DataPane::clearCounters() {
    receivedCounter() = 0;
    sentCounter() = 0;
    parts_.receivedCount->setTextNow(byteCountText(0));
    parts_.sentCount->setTextNow(byteCountText(0));
    receivedRate_.clear();
    sentRate_.clear();
    parts_.receivedCount->setRate({});
    parts_.sentCount->setRate({});
}

bool DataPane::displayPaused() const {
    return parts_.stopDisplay->isChecked();
}

void DataPane::showReceived(std::string_view bytes) {
    // Paused, a character the shown text left unfinished ends there as its bytes; what arrives
    // now is hidden and never reaches the decoder, so none of it completes what comes after.
    if (displayPaused()) return endReceivedText();
    if (stamper_.mode() == StampMode::Off) return showRun(bytes);
    const QTime now = QTime::currentTime();
    stamper_.split(
        bytes, clock_.elapsed(), [this](std::string_view run) { showRun(run); },
        [this, &now](bool lineBreakFirst) {
            endReceivedText();
            const QString stamp = (lineBreakFirst ? QStringLiteral("\r\n[") : QStringLiteral("[")) +
                                  now.toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral("] ");
            parts_.display->append(stamp.toStdString());
        });
}

// The time stamps menu of the display's context menu.
void DataPane::addStampMenu(QMenu& menu) {
    QMenu* stamps = menu.addMenu(QStringLiteral("时间戳"));
    const std::pair<StampMode, QString> modes[] = {{StampMode::Off, QStringLiteral("关")},
                                                   {StampMode::Arrival, QStringLiteral("每次接收")},
                                                   {StampMode::Line, QStringLiteral("每行")},
                                                   {StampMode::IdleGap, QStringLiteral("按空闲间隔分帧…")}};
    for (const auto& [mode, name] : modes) {
        QAction* action = stamps->addAction(name, this, [this, mode = mode] {
            if (mode != StampMode::IdleGap) return stamper_.setMode(mode);
            const auto gap =
                platform::askText(window_, QStringLiteral("时间戳"), QStringLiteral("空闲间隔（毫秒）："),
                                  QString::number(stamper_.gapMs() > 0 ? stamper_.gapMs() : 50));
            if (gap && StrToInt(*gap) > 0) stamper_.setMode(mode, StrToInt(*gap));
        });
        action->setCheckable(true);
        action->setChecked(stamper_.mode() == mode);
    }
}

void DataPane::showRun(std::string_view bytes) {
    if (parts_.hexDisplay->isChecked()) {
        endReceivedText();
        parts_.display->appendWith([bytes](std::string& text) { TMYCLASS::AppendHexText(text, bytes); });
        return;
    }
    // The display holds zero-terminated text: a zero byte ends what is shown of this arrival.
    const std::string_view shown = bytes.substr(0, strnlen(bytes.data(), bytes.size()));
    parts_.display->appendWith([this, shown](std::string& text) { decoder_->decode(shown, text); });
    if (shown.size() < bytes.size()) endReceivedText();
    if (decoder_->holding()) {
        heldShown_.start();
    } else {
        heldShown_.stop();
    }
}

void DataPane::endReceivedText() {
    parts_.display->append(decoder_->flush());
}

std::optional<std::string_view> DataPane::sendPayload() {
    SendBox& box = *parts_.sendBox;
    payload_ = box.bytes();
    if (payload_.empty()) {
        platform::messageBox(window_, QStringLiteral("输入框不能为空!"), QStringLiteral("Warning"),
                             platform::mb::IconError);
        return std::nullopt;
    }
    box.rememberSend(payload_);
    if (parts_.hexSend->isChecked()) {
        const std::uint8_t slot = side_ == Side::Serial ? TMYCLASS::PortSendSlot : TMYCLASS::TcpSendSlot;
        const std::uint8_t* bytes = lib_.HexStrToBytes(payload_, slot);
        noteLeftOut(lib_.HexBuf[slot].LeftOut);
        payload_.assign(reinterpret_cast<const char*>(bytes),
                        static_cast<size_t>(lib_.HexBuf[slot].ByteCount));
    }
    payload_ += box.lineEndingToAdd();  // after the hexadecimal text became bytes
    return payload_;
}

// The sent counter's pane says for a while what the send text lost on its way to bytes: briefly
// in the pane, in full as its tool tip.
void DataPane::noteLeftOut(const THexLeftOut& leftOut) {
    QStringList brief, full;
    if (leftOut.NonHex > 0) {
        brief << QStringLiteral("忽略非十六进制字符");
        full << QStringLiteral("%1个非十六进制字符已忽略").arg(leftOut.NonHex);
    }
    if (leftOut.LoneDigits > 0) {
        brief << QStringLiteral("单个数字补0");
        full << QStringLiteral("%1个单个数字已补0作为一个字节").arg(leftOut.LoneDigits);
    }
    if (leftOut.CutChars > 0) {
        brief << QStringLiteral("超长已截去");
        full << QStringLiteral("超出%1字节的%2个字符已截去").arg(THexBuf::kCapacity).arg(leftOut.CutChars);
    }
    if (brief.isEmpty()) return;
    parts_.sentCount->showNote(brief.join(QStringLiteral("，")),
                               QStringLiteral("十六进制发送：") + full.join(QStringLiteral("；")),
                               kHexNoteMs);
}

// Ticked, the box's bytes are kept and shown as hexadecimal codes (an empty box stays empty);
// unticked, the kept bytes come back as they were.
void DataPane::switchHexSend() {
    SendBox& box = *parts_.sendBox;
    std::string& kept = keptSendText();
    if (!parts_.hexSend->isChecked()) return box.setBytes(kept);
    kept = box.bytes();
    if (kept.empty()) return;
    const std::string hex = TMYCLASS::BytesToHexStr(reinterpret_cast<const std::uint8_t*>(kept.data()),
                                                    static_cast<int>(kept.size()));
    box.setPlainText(QString::fromStdString(hex));
}

void DataPane::switchTimedSend(QTimer& timer) {
    timer.stop();
    if (!parts_.timedSend->isChecked()) {
        parts_.interval->setEnabled(true);
        return;
    }
    const int interval = StrToInt(parts_.interval->text());
    if (interval <= 0) {
        parts_.timedSend->setChecked(false);
        platform::messageBox(window_, QStringLiteral("定时间隔须大于0毫秒！"), QStringLiteral("Warning"),
                             platform::mb::IconError);
        return;
    }
    parts_.interval->setEnabled(false);
    timer.start(interval);
}
