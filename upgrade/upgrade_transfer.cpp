// UpgradeEngine: the firmware upgrade. The timer sends the upgrade start and the bootloader
// queries and watches two timeouts; every firmware packet after the first is built and sent from
// the handler of the previous packet's "OK", one packet in flight at a time.
#include <algorithm>
#include <cstring>

#include "firmware_file.h"
#include "upgrade_engine.h"

namespace upgrade {

namespace {

// Ticks counted while the bootloader is awaited before the upgrade fails, and ticks in one state
// without any datagram before the reply timeout.
constexpr std::uint32_t kBootWaitTickLimit = 20;
constexpr std::uint8_t kReplyWaitTickLimit = 26;

}  // namespace

void UpgradeEngine::But_UpDataClick() {
    if (view_.text(ctl::Edt_Path).empty()) {
        view_.showMessage(msg::ChoosePath, msg::Notice, mb::OkCancel);
        return;
    }
    if (!MySocket->Active()) MySocket->SetActive(true);
    view_.setEnabled(ctl::ListBox_IP_Port, false);
    view_.setEnabled(ctl::Button4, false);
    view_.setEnabled(ctl::Button2, false);
    TimerUpData->start(settings_.tickMs);
    view_.setEnabled(ctl::But_UpData, false);
    ExchangeState = esStartPending;
    ReplyWaitTicks = 0;
    PacketIndex = 0;
    LastPacketSent = 0;
    BootWaitTicks = 0;
    view_.setText(ctl::LaVersion, {});
}

void UpgradeEngine::TimerUpDataTimer() {
    bootTimeoutStep();
    replyTimeoutStep();
    stateActionStep();
}

void UpgradeEngine::bootTimeoutStep() {
    const bool awaitingBootloader = ExchangeState == esBootQuery || ExchangeState == esBootWait;
    if (awaitingBootloader && BootWaitTicks <= kBootWaitTickLimit) {
        ++BootWaitTicks;
    } else if (BootWaitTicks > kBootWaitTickLimit) {
        BootWaitTicks = 0;
        view_.setEnabled(ctl::But_UpData, true);
        TimerUpData->stop();
        view_.setEnabled(ctl::ListBox_IP_Port, true);
        view_.showMessage(msg::NoBootloader, msg::Warning, mb::Ok | mb::IconError);
        ExchangeState = esIdle;
        enableAfterUpgrade();
        view_.setProgress(0);
    }
}

void UpgradeEngine::replyTimeoutStep() {
    if (ExchangeState != PrevTickState) {
        PrevTickState = ExchangeState;
        ReplyWaitTicks = 0;
    } else if (ReplyWaitTicks <= kReplyWaitTickLimit) {
        ++ReplyWaitTicks;
    } else {
        ReplyWaitTicks = 0;
        view_.setEnabled(ctl::But_UpData, true);
        TimerUpData->stop();
        view_.setEnabled(ctl::ListBox_IP_Port, true);
        view_.showMessage(msg::ReplyTimeout, msg::Warning, mb::Ok | mb::IconError);
        enableAfterUpgrade();
    }
}

void UpgradeEngine::stateActionStep() {
    switch (ExchangeState) {
        case esStartPending:
            sendRequest(kCmdUpgradeStart, esStartWait);
            break;
        case esBootQuery:
        case esBootWait:
            bootQueryTick();
            break;
        case esFinalVersion:
            placeText(RequestFrame(TargetId, HostMac).append(kCmdVersion));
            ExchangeState = esFinalVersion;
            view_.setText(ctl::LaVersion, {});
            ButtonSendClick();
            break;
        default:
            break;
    }
}

void UpgradeEngine::bootQueryTick() {
    FirmwareSize = FirmwareFileSize(view_.text(ctl::Edt_Path));
    if (FirmwareSize == 0) {
        TimerUpData->stop();
        view_.showMessage(msg::BadPath, msg::Notice, mb::OkCancel);
        ExchangeState = esIdle;
        view_.setEnabled(ctl::But_UpData, true);
        return;
    }
    PacketsLeft = FirmwareSize / kChunkSize;
    LastChunkLen = FirmwareSize % kChunkSize;
    if (LastChunkLen != 0) {
        ++PacketsLeft;
    } else {
        LastChunkLen = kChunkSize;
    }
    TimerUpData->stop();
    TimerUpData->start(settings_.tickMs);
    sendRequest(kCmdVersion, esBootWait);
    view_.setProgressMax(PacketsLeft);
}

void UpgradeEngine::bootReply(std::uint32_t peerIp, std::string_view reply, const char* data,
                              std::size_t length) {
    const bool fromSelected = SelectedModule >= 0 && SelectedModule < kModuleTableSize &&
                              ModuleTable[static_cast<std::size_t>(SelectedModule)].ModuleIP == peerIp;
    if (!ReplyHas(reply, "BOOT") || !fromSelected) {
        ExchangeState = esBootQuery;
        return;
    }
    ExchangeState = esPacketPrepare;
    view_.setText(ctl::LaVersion, VersionTextOf(data, length));
    sendNextPacket();
}

void UpgradeEngine::packetReply(std::string_view reply) {
    if (ReplyHas(reply, "ERROR")) {
        view_.setEnabled(ctl::But_UpData, true);
        TimerUpData->stop();
        ExchangeState = esIdle;
        view_.setEnabled(ctl::ListBox_IP_Port, true);
        view_.showMessage(msg::UpgradeFailed, msg::Warning, mb::Ok | mb::IconError);
        enableAfterUpgrade();
        return;
    }
    if (!ReplyHas(reply, "OK")) return;
    if (LastPacketSent) {
        ExchangeState = esIdle;
        LastPacketSent = 0;
        view_.setEnabled(ctl::But_UpData, true);
        view_.setEnabled(ctl::ListBox_IP_Port, true);
        view_.setProgress(0);
        ExchangeState = esFinalVersion;
        TimerUpData->stop();
        TimerUpData->start(settings_.finalTickMs);
        return;
    }
    ExchangeState = esPacketPrepare;
    sendNextPacket();
}

void UpgradeEngine::finalVersionReply(const char* data, std::size_t length) {
    view_.setText(ctl::LaVersion, VersionTextOf(data, length));
    TimerUpData->stop();
    enableAfterUpgrade();
    MySocket->SetActive(false);
    view_.showMessage(msg::UpgradeDone, msg::Notice, mb::Ok);
}

void UpgradeEngine::sendNextPacket() {
    if (!PrepareFirmwarePacket()) {
        stopOnUnreadableFile();
        return;
    }
    ExchangeState = esPacketWait;
    ButtonSendClick();
}

bool UpgradeEngine::PrepareFirmwarePacket() {
    const std::string path = view_.text(ctl::Edt_Path);
    SendBuffer.fill(0);
    const std::string head = RequestFrame(TargetId, HostMac).append(kCmdPacket);
    const bool first = PacketIndex == 0;
    --PacketsLeft;
    const std::uint32_t chunkLength = PacketsLeft != 0 ? kChunkSize : LastChunkLen;
    if (!firmware_.ReadFirmwareChunk(path, std::uint64_t{PacketIndex} * kChunkSize, chunkLength,
                                     ChunkBuffer.data())) {
        return false;
    }
    ++PacketIndex;
    view_.setProgress(PacketIndex);
    if (PacketsLeft == 0) LastPacketSent = 1;
    const std::string packet = head + PacketFields(first, PacketsLeft, {ChunkBuffer.data(), chunkLength});
    // Identifiers are bounded so that a packet fits the buffer.
    std::copy_n(packet.data(), std::min(packet.size(), SendBuffer.size()), SendBuffer.data());
    return true;
}

// The file became unreadable or shorter while packets were built: the upgrade stops instead of
// sending bytes that are not the file's.
void UpgradeEngine::stopOnUnreadableFile() {
    view_.setEnabled(ctl::But_UpData, true);
    TimerUpData->stop();
    ExchangeState = esIdle;
    view_.setEnabled(ctl::ListBox_IP_Port, true);
    view_.showMessage(msg::BadPath, msg::Notice, mb::OkCancel);
    enableAfterUpgrade();
}

void UpgradeEngine::enableAfterUpgrade() {
    view_.setEnabled(ctl::ListBox_IP_Port, true);
    view_.setEnabled(ctl::Button4, true);
    view_.setEnabled(ctl::Button2, true);
}

}  // namespace upgrade
