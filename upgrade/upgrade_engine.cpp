// UpgradeEngine: the link, the reply dispatch, discovery, version query and MAC assignment.
// The firmware upgrade itself is in upgrade_transfer.cpp.
#include "upgrade_engine.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "adapters.h"
#include "mac_fields.h"
#include "own_datagram_filter.h"

namespace upgrade {

namespace {

std::string orDefault(const std::string& path, std::string fallback) {
    return path.empty() ? std::move(fallback) : path;
}

}  // namespace

UpgradeEngine::UpgradeEngine(kit::SocketNotifier& notifier, EngineView& view, EngineSettings settings)
    : UpgradeEngine(notifier, std::make_unique<SocketLink>(notifier), nullptr, view, std::move(settings)) {}

UpgradeEngine::UpgradeEngine(kit::SocketNotifier& notifier, ModuleLink& link, EngineView& view,
                             EngineSettings settings)
    : UpgradeEngine(notifier, nullptr, &link, view, std::move(settings)) {}

UpgradeEngine::UpgradeEngine(kit::SocketNotifier& notifier, std::unique_ptr<ModuleLink> ownLink,
                             ModuleLink* givenLink, EngineView& view, EngineSettings settings)
    : view_(view),
      settings_(std::move(settings)),
      macStore_(openMacStore(settings_.macStore,
                             orDefault(settings_.macSerialFile, MacSerialStore::defaultPath()),
                             orDefault(settings_.macAuditFile, MacAuditLog::defaultPath()))),
      upgradeAudit_(orDefault(settings_.upgradeAuditFile, UpgradeAuditLog::defaultPath())),
      ownLink_(std::move(ownLink)),
      link_(givenLink ? *givenLink : *ownLink_),
      retry_(
          notifier, settings_.retries,
          [this](std::string_view bytes) {
              link_.sendTo(settings_.requestAddress, settings_.modulePort, bytes.data(),
                           static_cast<int>(bytes.size()));
          },
          [this] { return v_.ExchangeState; }) {
    link_.setReceiver([this](std::uint16_t port, std::uint32_t ip, const char* data, int length) {
        onDatagram(port, ip, data, length);
    });
    TimerUpData = notifier.createTimer([this] { onTick(); });
    acknowledgementHold_ = notifier.createTimer([this] {
        dropHeldAcknowledgement();
        if (v_.ExchangeState == esPacketWait) packetAcknowledged();
    });
}

UpgradeEngine::~UpgradeEngine() {
    settleMacAttempt(false);
    link_.setReceiver({});
}

void UpgradeEngine::startUp(const std::string& hostAddress) {
    v_.MacSerial = 0;
    showSerial();

    v_.HostIp = TcmSocket::get_ip_data(hostAddress.empty() ? nullptr : hostAddress.c_str(), cmUnicast);
    v_.HostIpText = dottedAddress(v_.HostIp);

    const MacDate today = macDateOf(todayShortDate());
    macRow_.prefix = "4E";
    macRow_.year = std::to_string(today.year);
    macRow_.month = twoDigitText(today.month);
    macRow_.day = twoDigitText(today.day);
    view_.setText(Control::Edit1, macRow_.prefix);
    view_.setText(Control::Edit_Year, macRow_.year);
    view_.setText(Control::Edit_Month, macRow_.month);
    view_.setText(Control::Edit_Day, macRow_.day);
    for (Control field : {Control::Edit_Year, Control::Edit_Month, Control::Edit_Day})
        view_.setEnabled(field, false);
    // The day's serial goes on where the last run of any engine left it.
    if (const std::optional<std::uint32_t> next = macStore_->next(macDay());
        next && *next != MacStore::kSerialsPerDay && *next != v_.MacSerial) {
        v_.MacSerial = static_cast<std::uint16_t>(*next);
        showSerial();
    }

    v_.HostMac = platform::MacTextOf(v_.HostIpText);
    for (ModuleEntry& entry : v_.ModuleTable) entry.ModuleId.clear();
    v_.TargetId = "00:00:00:00:00:00";

    toggleLink();
}

void UpgradeEngine::useAdapter(const std::string& address) {
    link_.setActive(false);
    view_.setText(Control::Edt_ComputerIP, address);
    const std::uint32_t ip = TcmSocket::get_ip_data(address.c_str(), cmDirect);
    link_.setLocal(dottedAddress(ip), settings_.localPort);
    link_.setActive(true);
    v_.HostIpText = dottedAddress(ip);
    v_.HostIp = ip;
    v_.HostMac = platform::MacTextOf(v_.HostIpText);
}

// ---- The link ----

void UpgradeEngine::toggleLink() {
    // A host without an address shows none.
    view_.setText(Control::Edt_ComputerIP, v_.HostIp == 0 ? std::string() : v_.HostIpText);
    if (link_.active()) {
        link_.setActive(false);
        return;
    }
    link_.setLocal(v_.HostIpText, settings_.localPort);
    link_.setActive(true);
}

void UpgradeEngine::sendPrepared() {
    int length;
    if (v_.ExchangeState == esPacketWait) {
        length = c_.LastPacketSent ? static_cast<int>(c_.LastChunkLen) + kLastPacketOverhead
                                   : kPacketDatagramLength;
    } else {
        length = static_cast<int>(strnlen(v_.SendBuffer.data(), v_.SendBuffer.size()));
    }
    link_.sendTo(settings_.requestAddress, settings_.modulePort, v_.SendBuffer.data(), length);
    const std::string_view sent(v_.SendBuffer.data(), static_cast<std::size_t>(length));
    if (v_.ExchangeState == esSearchSending) {
        retry_.searchSent(sent);
    } else {
        retry_.sent(sent, v_.ExchangeState);
    }
    v_.SendBuffer[0] = 0;
}

void UpgradeEngine::placeText(std::string_view text) {
    // Requests are bounded by the identifier limit; the cut only guards the buffer.
    const std::size_t n = std::min(text.size(), v_.SendBuffer.size() - 1);
    std::copy_n(text.data(), n, v_.SendBuffer.data());
    v_.SendBuffer[n] = 0;
}

void UpgradeEngine::sendRequest(std::string_view command, std::uint8_t stateAfter) {
    placeText(requestFrame(v_.TargetId, v_.HostMac).append(command));
    v_.ExchangeState = stateAfter;
    sendPrepared();
}

void UpgradeEngine::onDatagram(std::uint16_t peerPort, std::uint32_t peerIp, const char* data, int length) {
    // The computer hears its own broadcasts: they are dropped before anything else.
    if (peerIp == v_.HostIp) return;
    if (peerPort != settings_.modulePort) return;
    const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
    const std::string_view reply = replyText(data, size);
    if (v_.ExchangeState == esSearchCollect) {
        searchReply(peerIp, data, size);
        return;
    }
    // Only the chosen module's replies count, and only they keep an upgrade waiting: another
    // module's late search reply or a station broadcasting to the port must neither be taken
    // for an answer nor hold off the reply timeout.
    if (!acceptsReply(peerIp, reply)) return;
    // After the last packet only the new firmware's version reply counts: other replies (a
    // duplicated "OK", the bootloader's version) do not hold off the final timeout.
    if (v_.ExchangeState != esFinalVersion) c_.ReplyWaitTicks = 0;
    // A packet's answer is its "OK" or "ERROR" (packetReply); in every other state any reply is.
    if (v_.ExchangeState != esPacketWait) retry_.answered();
    switch (v_.ExchangeState) {
        case esVersionWait: {
            const std::string version = versionTextOf(data, size);
            view_.setText(Control::LaVersion, version);
            view_.versionRead(version);
            break;
        }
        case esStartWait:
            v_.ExchangeState = replyHas(reply, "OK") ? esBootQuery : esStartPending;
            break;
        case esBootWait:
            bootReply(reply, data, size);
            break;
        case esPacketWait:
            packetReply(reply);
            break;
        case esMacWait:
            macReply(reply);
            break;
        case esFinalVersion:
            finalVersionReply(reply, data, size);
            break;
        default:
            break;
    }
}

bool UpgradeEngine::acceptsReply(std::uint32_t peerIp, std::string_view reply) const {
    if (chosenAddress_ && peerIp != *chosenAddress_) return false;
    if (reply.empty() || reply.front() != '<') return true;
    const std::string_view id = moduleIdIn(reply);
    if (id == v_.TargetId) return true;
    // A module that takes a new MAC address may answer under it already: its MAC is its name.
    const auto sameLetters = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    return v_.ExchangeState == esMacWait && macAttempt_ && id.size() == macAttempt_->mac.size() &&
           std::equal(id.begin(), id.end(), macAttempt_->mac.begin(), sameLetters);
}

// ---- Discovery and version ----

void UpgradeEngine::search() {
    settleMacAttempt();
    v_.ModuleCount = 0;
    notListed_.clear();
    if (!link_.active()) link_.setActive(true);
    view_.clearModuleLines();
    v_.ExchangeState = esSearchSending;
    placeText(requestFrame(v_.TargetId, v_.HostMac).append(kCmdSearch));
    sendPrepared();
    view_.setEnabled(Control::But_UpData, false);
    view_.setEnabled(Control::Button4, false);
    v_.ExchangeState = esSearchCollect;
    view_.setText(Control::LaVersion, {});
}

void UpgradeEngine::searchReply(std::uint32_t peerIp, const char* data, std::size_t length) {
    std::string id = moduleIdOf(data, length);
    // A reply that names no module (a zero byte first, or "<>") cannot be addressed; identifiers
    // that would not fit the requests naming them are not listed either.
    if (id.empty() || id.size() > kMaxModuleIdLength) return;
    // Another station's request on the wire (its search, its set MAC) is no module's answer.
    if (replyHas(replyText(data, length), ">,AT")) return;
    const auto listed = v_.ModuleTable.begin() + v_.ModuleCount;
    const auto same =
        std::find_if(v_.ModuleTable.begin(), listed, [&](const ModuleEntry& e) { return e.ModuleId == id; });
    if (same != listed) {
        // An answer from a second address to one search: two modules share the identifier. A
        // second answer from the same address says nothing: a line that duplicates frames and a
        // search sent again repeat a module's answer byte for byte.
        if (!same->twin && same->ModuleIP != peerIp) {
            same->twin = true;
            view_.twinFound(static_cast<int>(same - v_.ModuleTable.begin()), *same, peerIp);
        }
        return;
    }
    // The table keeps its size; the modules it has no room for are counted, so that the user can
    // be told.
    if (v_.ModuleCount >= kModuleTableSize) {
        notListed_.insert(std::move(id));
        return;
    }
    listModule(peerIp, id);
}

void UpgradeEngine::listModule(std::uint32_t ip, const std::string& id, bool twin) {
    v_.ModuleTable[static_cast<std::size_t>(v_.ModuleCount)] = {ip, id, twin};
    ++v_.ModuleCount;
    view_.moduleFound(v_.ModuleTable[static_cast<std::size_t>(v_.ModuleCount - 1)]);
}

void UpgradeEngine::chooseModule(int row) {
    v_.SelectedModule = row;
    if (v_.SelectedModule >= 0 && v_.SelectedModule < v_.ModuleCount) {
        const ModuleEntry& chosen = v_.ModuleTable[static_cast<std::size_t>(v_.SelectedModule)];
        v_.TargetId = chosen.ModuleId;
        chosenAddress_ = chosen.ModuleIP;
    }
    view_.setEnabled(Control::Button4, true);
    view_.setEnabled(Control::Button2, true);
    view_.setEnabled(Control::But_UpData, true);
    view_.setText(Control::LaVersion, {});
}

void UpgradeEngine::chooseFoundModule(const ModuleEntry& module) {
    v_.ModuleCount = 0;
    view_.clearModuleLines();
    listModule(module.ModuleIP, module.ModuleId, module.twin);
    chooseModule(0);
}

bool UpgradeEngine::targetIsTwin() const {
    const auto listed = v_.ModuleTable.begin() + v_.ModuleCount;
    return std::any_of(v_.ModuleTable.begin(), listed,
                       [&](const ModuleEntry& e) { return e.twin && e.ModuleId == v_.TargetId; });
}

void UpgradeEngine::readVersion() {
    settleMacAttempt();
    if (!link_.active()) link_.setActive(true);
    placeText(requestFrame(v_.TargetId, v_.HostMac).append(kCmdVersion));
    v_.ExchangeState = esVersionWait;
    view_.setText(Control::LaVersion, {});
    sendPrepared();
}

// ---- MAC assignment ----

void UpgradeEngine::setMac(const MacFields& fields) {
    // Its "OK" would be taken for a packet's, or a packet's "OK" for its own.
    if (transferRunning_) {
        view_.macEnded(MacOutcome::DuringUpgrade);
        return;
    }
    // Both modules would take the address.
    if (targetIsTwin()) {
        view_.macEnded(MacOutcome::TwinIdentifier);
        return;
    }
    std::string request = requestFrame(v_.TargetId, v_.HostMac).append(kCmdSetMac);
    if (!link_.active()) return;
    settleMacAttempt();
    macRow_.prefix = fields.prefix;
    macRow_.year = fields.year;
    macRow_.month = fields.month;
    macRow_.day = fields.day;
    serialFieldsChanged(fields.hundreds, fields.units);
    // Fields that still show the engine's proposal take the day's next serial, which other
    // engines may have used meanwhile; a number the user typed is sent as typed.
    const bool proposed = v_.MacSerial == proposedSerial_;
    const auto macOf = [&](std::uint32_t serial) {
        if (!proposed) return fields.address();
        MacFields sent = fields;
        sent.hundreds = twoDigitText(serial / 100u);
        sent.units = twoDigitText(serial % 100u);
        return sent.address();
    };
    // The number is reserved and on record before the request leaves: whatever becomes of the
    // request or of this program, it is never handed out again.
    const MacReservation reserved = macStore_->reserve(
        macDay(), proposed ? std::nullopt : std::optional<std::uint32_t>(v_.MacSerial),
        {v_.TargetId, chosenAddress_ ? dottedAddress(*chosenAddress_) : std::string(), {}}, macOf);
    switch (reserved.status) {
        case MacReservation::Status::Reserved:
            break;
        case MacReservation::Status::DayUsedUp:
            view_.macEnded(MacOutcome::SerialsUsedUp);
            return;
        case MacReservation::Status::Unavailable:
            view_.macEnded(MacOutcome::StoreUnavailable);
            return;
        case MacReservation::Status::Unrecorded:
            if (proposed) proposeDaysNext();
            view_.macEnded(MacOutcome::LogUnwritable);
            return;
    }
    if (proposed) {
        v_.MacSerial = static_cast<std::uint16_t>(reserved.serial);
        showSerial();
    }
    v_.ExchangeState = esMacWait;
    request.append(reserved.attempt.mac).append("\r\n");
    // The request buffer holds 149 characters and its terminator: fields typed longer than that
    // are cut, never written past it.
    request.resize(std::min(request.size(), kMacRequestSize - 1));
    link_.sendTo(settings_.requestAddress, settings_.modulePort, request.data(),
                 static_cast<int>(request.size()));
    retry_.sent(request, esMacWait);
    macSent_ = reserved.attempt.mac;
    macAttempt_ = reserved.attempt;
    macAttemptSerial_ = static_cast<std::uint16_t>(reserved.serial);
    macAnswered_ = false;
}

void UpgradeEngine::macReply(std::string_view reply) {
    const bool first = !macAnswered_;
    macAnswered_ = true;
    const bool taken = replyHas(reply, "OK");
    if (macAttempt_ && first)
        macStore_->record(*macAttempt_, taken ? MacAuditLog::kTaken : MacAuditLog::kRefused);
    // Taken or refused, the number is used: fields that show it move on to the day's next.
    if (v_.MacSerial == macAttemptSerial_) proposeDaysNext();
    if (taken) {
        v_.ExchangeState = esIdle;
        view_.macEnded(MacOutcome::Taken);
    } else {
        view_.macEnded(MacOutcome::Refused);
    }
}

void UpgradeEngine::abandonMacRequest() {
    settleMacAttempt();
    if (v_.ExchangeState == esMacWait) v_.ExchangeState = esIdle;
}

void UpgradeEngine::settleMacAttempt(bool showNext) {
    if (macAttempt_ && !macAnswered_) {
        macStore_->record(*macAttempt_, MacAuditLog::kNoReply);
        if (showNext && v_.MacSerial == macAttemptSerial_) proposeDaysNext();
    }
    macAttempt_.reset();
}

void UpgradeEngine::proposeDaysNext() {
    if (const std::optional<std::uint32_t> next = macStore_->next(macDay())) {
        v_.MacSerial = static_cast<std::uint16_t>(*next);
        showSerial();
    }
}

void UpgradeEngine::showSerial() {
    proposedSerial_ = v_.MacSerial;
    macRow_.hundreds = twoDigitText(v_.MacSerial / 100u);
    macRow_.units = twoDigitText(v_.MacSerial % 100u);
    view_.setText(Control::Edit_Num1, macRow_.hundreds);
    view_.setText(Control::Edit_Num2, macRow_.units);
}

void UpgradeEngine::serialFieldsChanged(const std::string& hundreds, const std::string& units) {
    if (const auto serial = serialOfFields(hundreds, units)) v_.MacSerial = *serial;
}

}  // namespace upgrade
