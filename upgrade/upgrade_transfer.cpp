// UpgradeEngine: the firmware upgrade. The timer sends the upgrade start and the bootloader
// queries and watches two timeouts; every firmware packet after the first is built and sent from
// the handler of the previous packet's "OK", one packet in flight at a time.
#include <algorithm>
#include <cstring>

#include "firmware_file.h"
#include "upgrade_engine.h"

namespace upgrade {

// One way an upgrade ends. The ends differ on purpose in what they leave behind, as the window
// was designed: the reply timeout keeps the state, so that an "OK" still on its way carries the
// transfer on; the bootloader timeout goes idle only after its message is answered, so that
// replies handled while the message is open still find the bootloader states; a file found bad
// at the bootloader query gives back only the upgrade button.
struct UpgradeEnd {
    UpgradeOutcome outcome;
    enum class Idle {
        Kept,           // the state stays as it is
        BeforeMessage,  // idle before the message is shown
        AfterMessage,   // idle once the message is answered
    } idle;
    enum class ControlsBack {
        // The upgrade button and the list before the message; the list, version and search
        // buttons after it.
        AroundMessage,
        // Only the upgrade button, after the message; the list and the buttons stay disabled.
        UpgradeButtonAfterMessage,
        // The list, version and search buttons before the message (the upgrade button came back
        // with the last packet's "OK").
        BeforeMessage,
    } controls;
    bool progressReset = false;
    bool closeLink = false;
};

namespace {

using Idle = UpgradeEnd::Idle;
using ControlsBack = UpgradeEnd::ControlsBack;

constexpr UpgradeEnd kNoBootloader{.outcome = UpgradeOutcome::NoBootloader,
                                   .idle = Idle::AfterMessage,
                                   .controls = ControlsBack::AroundMessage,
                                   .progressReset = true};
constexpr UpgradeEnd kReplyTimeout{
    .outcome = UpgradeOutcome::ReplyTimeout, .idle = Idle::Kept, .controls = ControlsBack::AroundMessage};
constexpr UpgradeEnd kRefusedByModule{
    .outcome = UpgradeOutcome::Refused, .idle = Idle::BeforeMessage, .controls = ControlsBack::AroundMessage};
constexpr UpgradeEnd kBadFileAtBootQuery{.outcome = UpgradeOutcome::BadFile,
                                         .idle = Idle::AfterMessage,
                                         .controls = ControlsBack::UpgradeButtonAfterMessage};
// After the last packet no version reply of firmware other than the bootloader came: the module
// may stay in its bootloader. Idle at once, so that a late reply cannot complete it any more.
constexpr UpgradeEnd kNoNewFirmware{.outcome = UpgradeOutcome::NoNewFirmware,
                                    .idle = Idle::BeforeMessage,
                                    .controls = ControlsBack::BeforeMessage};
// The new firmware answered the final version query. The state stays esFinalVersion and the link
// is closed; the next search, version query or upgrade opens it again.
constexpr UpgradeEnd kCompleted{.outcome = UpgradeOutcome::Done,
                                .idle = Idle::Kept,
                                .controls = ControlsBack::BeforeMessage,
                                .closeLink = true};

// An "OK" that comes sooner than this after its packet left cannot be the module's answer to it:
// the duplicate of the previous packet's "OK", which arrives microseconds after the original,
// just as the next packet leaves (a duplicate that waits already when it leaves is dropped before). The
// fastest module measured, the virtual one on a lab network of this machine, answers in 16 µs at the least
// (82 µs median); modules on a real network take far longer. So that a module that fast is never taken for a
// duplicate, an early "OK" is held, not dropped: when another "OK" follows within the hold, the held one was
// a duplicate and the new one is the answer; when none follows, the held one is the answer after all.
constexpr std::chrono::microseconds kAcknowledgementGuard{20};
constexpr int kAcknowledgementHoldMs = 3;

// Ticks counted while the bootloader is awaited before the upgrade fails, and ticks in one state
// without any datagram before the reply timeout.
constexpr std::uint32_t kBootWaitTickLimit = 20;
constexpr std::uint8_t kReplyWaitTickLimit = 26;

}  // namespace

void UpgradeEngine::useFirmwareImage(std::shared_ptr<const std::string> image, std::string sha256) {
    givenImage_ = std::move(image);
    givenImageSha256_ = std::move(sha256);
}

std::optional<UpgradeOutcome> UpgradeEngine::upgradeRefusal(const std::string& path) const {
    if (givenImage_) {
        if (givenImage_->empty() || givenImage_->size() > kMaxFirmwareSize) return UpgradeOutcome::BadFile;
    } else {
        if (path.empty()) return UpgradeOutcome::NoPath;
        // Checked before anything is sent: a bad file found only once the module has restarted
        // into its bootloader leaves it there.
        if (!isUsableFirmwareFile(path)) return UpgradeOutcome::BadFile;
    }
    if (!packetsFit(v_.TargetId, v_.HostMac)) return UpgradeOutcome::IdTooLong;
    // Both modules would restart into their bootloaders and take the same packets.
    if (targetIsTwin()) return UpgradeOutcome::TwinIdentifier;
    return std::nullopt;
}

void UpgradeEngine::startUpgrade(const std::string& path) {
    if (const std::optional<UpgradeOutcome> refusal = upgradeRefusal(path)) {
        view_.upgradeEnded(*refusal);
        return;
    }
    path_ = path;
    // Every upgrade is on record before its first request leaves.
    const std::string imageDigest = givenImageSha256_.empty() ? "" : "sha256 " + givenImageSha256_;
    if (!upgradeAudit_.append(upgradeRecord(), UpgradeAuditLog::kStarted, {}, imageDigest)) {
        view_.upgradeEnded(UpgradeOutcome::LogUnwritable);
        return;
    }
    settleMacAttempt();
    transferRunning_ = true;
    image_.reset();
    if (!link_.active()) link_.setActive(true);
    view_.setEnabled(Control::ListBox_IP_Port, false);
    view_.setEnabled(Control::Button4, false);
    view_.setEnabled(Control::Button2, false);
    TimerUpData->start(settings_.tickMs);
    view_.setEnabled(Control::But_UpData, false);
    v_.ExchangeState = esStartPending;
    c_.ReplyWaitTicks = 0;
    c_.PacketIndex = 0;
    c_.LastPacketSent = 0;
    c_.BootWaitTicks = 0;
    view_.setText(Control::LaVersion, {});
}

void UpgradeEngine::abandonUpgrade() {
    if (transferRunning_) {
        upgradeAudit_.append(upgradeRecord(), UpgradeAuditLog::kInterrupted, packetsSentText(), {});
    }
    transferRunning_ = false;
    TimerUpData->stop();
    dropHeldAcknowledgement();
    v_.ExchangeState = esIdle;
}

void UpgradeEngine::finishUpgrade(const UpgradeEnd& end) {
    const bool done = end.outcome == UpgradeOutcome::Done;
    const std::string_view result = done ? UpgradeAuditLog::kDone
                                    : end.outcome == UpgradeOutcome::NoNewFirmware
                                        ? UpgradeAuditLog::kNoNewFirmware
                                        : UpgradeAuditLog::kFailed;
    upgradeAudit_.append(upgradeRecord(), result, packetsSentText(),
                         done ? newVersion_ : messageOf(end.outcome).text);
    dropHeldAcknowledgement();
    transferRunning_ = false;
    TimerUpData->stop();
    if (end.controls == ControlsBack::AroundMessage) {
        view_.setEnabled(Control::But_UpData, true);
        view_.setEnabled(Control::ListBox_IP_Port, true);
    }
    const auto listAndButtonsBack = [this] {
        view_.setEnabled(Control::ListBox_IP_Port, true);
        view_.setEnabled(Control::Button4, true);
        view_.setEnabled(Control::Button2, true);
    };
    if (end.controls == ControlsBack::BeforeMessage) listAndButtonsBack();
    if (end.idle == Idle::BeforeMessage) v_.ExchangeState = esIdle;
    if (end.closeLink) link_.setActive(false);

    view_.upgradeEnded(end.outcome);

    if (end.idle == Idle::AfterMessage) v_.ExchangeState = esIdle;
    if (end.controls == ControlsBack::AroundMessage) listAndButtonsBack();
    if (end.controls == ControlsBack::UpgradeButtonAfterMessage) view_.setEnabled(Control::But_UpData, true);
    if (end.progressReset) view_.setProgress(0);
}

UpgradeRecord UpgradeEngine::upgradeRecord() const {
    return {v_.TargetId, chosenAddress_ ? dottedAddress(*chosenAddress_) : std::string(), path_};
}

std::string UpgradeEngine::packetsSentText() const {
    if (!image_) return {};
    return std::to_string(c_.PacketIndex) + "/" +
           std::to_string((image_->size() + kChunkSize - 1) / kChunkSize);
}

void UpgradeEngine::onTick() {
    bootTimeoutStep();
    replyTimeoutStep();
    stateActionStep();
}

void UpgradeEngine::bootTimeoutStep() {
    const bool awaitingBootloader = v_.ExchangeState == esBootQuery || v_.ExchangeState == esBootWait;
    if (awaitingBootloader && c_.BootWaitTicks <= kBootWaitTickLimit) {
        ++c_.BootWaitTicks;
    } else if (c_.BootWaitTicks > kBootWaitTickLimit) {
        // Also when the bootloader answered meanwhile: the count is not cleared by its reply.
        c_.BootWaitTicks = 0;
        finishUpgrade(kNoBootloader);
    }
}

void UpgradeEngine::replyTimeoutStep() {
    if (v_.ExchangeState != c_.PrevTickState) {
        c_.PrevTickState = v_.ExchangeState;
        c_.ReplyWaitTicks = 0;
    } else if (c_.ReplyWaitTicks <= kReplyWaitTickLimit) {
        ++c_.ReplyWaitTicks;
    } else {
        c_.ReplyWaitTicks = 0;
        finishUpgrade(v_.ExchangeState == esFinalVersion ? kNoNewFirmware : kReplyTimeout);
    }
}

void UpgradeEngine::stateActionStep() {
    switch (v_.ExchangeState) {
        case esStartPending:
            sendRequest(kCmdUpgradeStart, esStartWait);
            break;
        case esBootQuery:
        case esBootWait:
            bootQueryTick();
            break;
        case esFinalVersion:
            placeText(requestFrame(v_.TargetId, v_.HostMac).append(kCmdVersion));
            v_.ExchangeState = esFinalVersion;
            view_.setText(Control::LaVersion, {});
            sendPrepared();
            break;
        default:
            break;
    }
}

void UpgradeEngine::bootQueryTick() {
    // The file is read once, at the first query of the transfer: what is sent is the file as it
    // was then, whatever becomes of it or of the path afterwards.
    if (!image_) {
        if (givenImage_) {
            image_ = givenImage_;
        } else if (std::optional<std::string> read = readFirmwareFile(path_)) {
            image_ = std::make_shared<const std::string>(std::move(*read));
        }
    }
    if (!image_) {
        finishUpgrade(kBadFileAtBootQuery);
        return;
    }
    c_.FirmwareSize = static_cast<std::uint32_t>(image_->size());
    c_.PacketsLeft = c_.FirmwareSize / kChunkSize;
    c_.LastChunkLen = c_.FirmwareSize % kChunkSize;
    if (c_.LastChunkLen != 0) {
        ++c_.PacketsLeft;
    } else {
        c_.LastChunkLen = kChunkSize;
    }
    TimerUpData->stop();
    TimerUpData->start(settings_.tickMs);
    sendRequest(kCmdVersion, esBootWait);
    view_.setProgressMax(c_.PacketsLeft);
}

void UpgradeEngine::bootReply(std::string_view reply, const char* data, std::size_t length) {
    // Replies come only from the chosen module's address; without a module chosen from the
    // list, no bootloader is taken for its.
    if (!replyHas(reply, "BOOT") || !chosenAddress_) {
        v_.ExchangeState = esBootQuery;
        return;
    }
    v_.ExchangeState = esPacketPrepare;
    view_.setText(Control::LaVersion, versionTextOf(data, length));
    sendNextPacket();
}

void UpgradeEngine::packetReply(std::string_view reply) {
    const bool refused = replyHas(reply, "ERROR");
    if (!refused && !replyHas(reply, "OK")) return;
    if (refused) {
        retry_.answered();
        finishUpgrade(kRefusedByModule);
        return;
    }
    if (heldAcknowledgement_) {
        // The "OK" held was a duplicate: this one is the packet's own.
        dropHeldAcknowledgement();
    } else if (std::chrono::steady_clock::now() - packetSentAt_ < kAcknowledgementGuard) {
        heldAcknowledgement_ = true;
        acknowledgementHold_->start(kAcknowledgementHoldMs);
        return;
    }
    packetAcknowledged();
}

void UpgradeEngine::dropHeldAcknowledgement() {
    heldAcknowledgement_ = false;
    acknowledgementHold_->stop();
}

void UpgradeEngine::packetAcknowledged() {
    retry_.answered();
    if (retry_.answerMayRepeat()) {
        // The packet went twice: the other "OK" may still come, and must not be taken for the
        // next packet's (the module would get the one after it out of sequence if that one got
        // lost). The next step waits for it and ignores it.
        v_.ExchangeState = esPacketPrepare;
        retry_.afterSettling([this] {
            if (v_.ExchangeState == esPacketPrepare) packetTaken();
        });
        return;
    }
    packetTaken();
}

void UpgradeEngine::packetTaken() {
    // An "OK" after the reply timeout carries the transfer on.
    transferRunning_ = true;
    if (c_.LastPacketSent) {
        v_.ExchangeState = esIdle;
        c_.LastPacketSent = 0;
        view_.setEnabled(Control::But_UpData, true);
        view_.setEnabled(Control::ListBox_IP_Port, true);
        view_.setProgress(0);
        v_.ExchangeState = esFinalVersion;
        TimerUpData->stop();
        TimerUpData->start(settings_.finalTickMs);
        return;
    }
    v_.ExchangeState = esPacketPrepare;
    // A duplicate of this "OK" that waits already is handled while no packet is in flight, so it
    // cannot be taken for the next packet's answer.
    link_.deliverWaiting();
    if (v_.ExchangeState != esPacketPrepare) return;  // the transfer ended meanwhile
    sendNextPacket();
}

void UpgradeEngine::finalVersionReply(std::string_view reply, const char* data, std::size_t length) {
    // Only the chosen module's answer to the version query completes the upgrade, and only when
    // it comes from firmware other than the bootloader: a duplicated "OK" of the last packet, or
    // a module that never left its bootloader, is no sign of the new firmware.
    if (!isVersionReplyOf(reply, v_.TargetId)) return;
    const std::string version = versionTextOf(data, length);
    if (replyHas(version, "BOOT")) return;
    newVersion_ = version;
    view_.setText(Control::LaVersion, newVersion_);
    view_.versionRead(newVersion_);
    finishUpgrade(kCompleted);
}

void UpgradeEngine::sendNextPacket() {
    prepareFirmwarePacket();
    v_.ExchangeState = esPacketWait;
    sendPrepared();
    packetSentAt_ = std::chrono::steady_clock::now();
}

void UpgradeEngine::prepareFirmwarePacket() {
    v_.SendBuffer.fill(0);
    const std::string head = requestFrame(v_.TargetId, v_.HostMac).append(kCmdPacket);
    const bool first = c_.PacketIndex == 0;
    --c_.PacketsLeft;
    const std::uint32_t chunkLength = c_.PacketsLeft != 0 ? kChunkSize : c_.LastChunkLen;
    const std::string_view chunk =
        std::string_view(*image_).substr(std::size_t{c_.PacketIndex} * kChunkSize, chunkLength);
    ++c_.PacketIndex;
    view_.setProgress(c_.PacketIndex);
    if (c_.PacketsLeft == 0) c_.LastPacketSent = 1;
    const std::string packet = head + packetFields(first, c_.PacketsLeft, chunk);
    // The identifiers were checked at the start: the packet fits the buffer and its datagram.
    std::copy_n(packet.data(), std::min(packet.size(), v_.SendBuffer.size()), v_.SendBuffer.data());
}

}  // namespace upgrade
