#pragma once
// The upgrade engine: everything spoken with one module over the module link. It searches the
// modules of the network, reads a module's version, uploads a firmware file in acknowledged
// 40-byte packets and writes a new MAC address, all through a UDP link on port 5000 and one
// timer, shows what happens through an EngineView and reports every end to it as a typed
// outcome. The window and modkeeper-cli tell it what the user wants (search(), chooseModule(),
// startUpgrade(path), setMac(fields), ...); the link hands it its datagrams
// and the timer its ticks; everything runs on the thread of the notifier's loop. The link is the
// engine's own socket, or an endpoint of a link that many engines share (module_link.h).
#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "engine_view.h"
#include "mac_fields.h"
#include "mac_store.h"
#include "module_link.h"
#include "module_protocol.h"
#include "pg_mac_store.h"
#include "records.h"
#include "request_retry.h"
#include "socket_notifier.h"

namespace upgrade {

struct EngineSettings {
    // The link: local port, the modules' port (requests go to it, replies come from it) and the
    // address requests go to. Tests on loopback change them; programs keep them.
    std::uint16_t localPort = kModulePort;
    std::uint16_t modulePort = kModulePort;
    std::uint32_t requestAddress = INADDR_BROADCAST;
    // Intervals of the upgrade timer: during the upgrade, and during the final version query.
    int tickMs = 1500;
    int finalTickMs = 5000;
    // The day's MAC serial and the MAC and upgrade audit logs; empty: the user's own (settings
    // and data folders), shared by every engine, the window's and modkeeper-cli's.
    std::string macSerialFile;
    std::string macAuditFile;
    std::string upgradeAuditFile;
    // Where the day's MAC serial and the MAC records are kept: empty for the two files above; a
    // PostgreSQL connection URI for a store the stations of a line share.
    std::string macStore;
    // How many times a request whose reply does not come is sent again (RequestRetry); 0, the
    // window's, sends every request once.
    int retries = 0;
};

inline constexpr int kModuleTableSize = 250;
inline constexpr std::size_t kSendBufferSize = 250;
inline constexpr std::size_t kMacRequestSize = 150;

// The values the exchanges share, named as the window names them: the state the reply dispatch
// waits in, the request being sent, who is addressed, the module table and the MAC serial.
struct ExchangeValues {
    std::uint8_t ExchangeState = esIdle;
    std::array<char, kSendBufferSize> SendBuffer{};
    std::string TargetId = "00:00:00:00:00:00";
    std::string HostMac;
    std::string HostIpText = "0.0.0.0";
    std::uint32_t HostIp = 0;
    std::array<ModuleEntry, kModuleTableSize> ModuleTable{};
    int ModuleCount = 0;
    int SelectedModule = 0;
    std::uint16_t MacSerial = 0;
};

// The firmware upgrade's counters.
struct UpgradeCounters {
    std::uint32_t FirmwareSize = 0;
    std::uint32_t PacketsLeft = 0;
    std::uint32_t PacketIndex = 0;
    std::uint32_t LastChunkLen = 0;
    std::uint8_t LastPacketSent = 0;
    std::uint32_t BootWaitTicks = 0;
    std::uint8_t ReplyWaitTicks = 0;
    std::uint8_t PrevTickState = esIdle;
};

// How an upgrade ends (upgrade_transfer.cpp has every way).
struct UpgradeEnd;

class UpgradeEngine {
public:
    // With a link of its own. The notifier and the view must outlive the engine.
    UpgradeEngine(kit::SocketNotifier& notifier, EngineView& view, EngineSettings settings = {});
    // On a link given by its owner (an endpoint of a shared link), which must outlive the engine.
    UpgradeEngine(kit::SocketNotifier& notifier, ModuleLink& link, EngineView& view,
                  EngineSettings settings = {});
    ~UpgradeEngine();
    UpgradeEngine(const UpgradeEngine&) = delete;
    UpgradeEngine& operator=(const UpgradeEngine&) = delete;

    // What the window does for the link while it is made: the MAC row's serial and date fields,
    // the host address (hostAddress, or the computer's first address when empty) with its MAC
    // text, the target "00:00:00:00:00:00", then the link is opened.
    void startUp(const std::string& hostAddress = {});
    // Makes the dotted address the computer's active address: the link is rebound to it on the
    // local port, and the host address and MAC follow.
    void useAdapter(const std::string& address);
    // Opens the link when it is closed, closes it when it is open (the window's hidden connect
    // button).
    void toggleLink();

    // What the user asks for.
    void search();
    // How many more modules (distinct identifiers) answered the last search than its list holds.
    std::size_t modulesNotListed() const { return notListed_.size(); }
    // The module of the list's row becomes the one addressed; -1 (no row selected) keeps the
    // module chosen before.
    void chooseModule(int row);
    // A module that a search on the same link listed (another engine's) becomes the one
    // addressed, as when this engine's own search lists it alone and its line is chosen.
    void chooseFoundModule(const ModuleEntry& module);
    // The transfer sends image instead of reading the file named by the upgrade's path: whoever
    // upgrades many modules reads the file once, and every module gets the same bytes. The image
    // must hold 1 to kMaxFirmwareSize bytes; the path still names the file for the upgrade log,
    // and sha256 (its SHA-256 in hexadecimal, when given) goes into the log's "started" record.
    void useFirmwareImage(std::shared_ptr<const std::string> image, std::string sha256 = {});
    void readVersion();
    // Upgrades the chosen module with the firmware file at path (the file system's name).
    void startUpgrade(const std::string& path);
    // The user leaves while a transfer runs (the window closes, modkeeper-cli is stopped): the
    // timer stops and the exchange goes idle without a message, so nothing more is sent and no
    // late reply carries it on. The upgrade log records it as interrupted.
    void abandonUpgrade();
    // Writes the address of the MAC row's fields as given into the chosen module. While the
    // serial fields show the engine's proposal, the day's next serial is sent instead (another
    // engine may have used the proposed one meanwhile).
    void setMac(const MacFields& fields);
    // The answer to the last set-MAC request is no longer awaited (modkeeper-cli waits a limited
    // time): it is recorded as unanswered, its number is skipped, and the exchange goes idle.
    void abandonMacRequest();
    // The serial number fields were edited.
    void serialFieldsChanged(const std::string& hundreds, const std::string& units);
    // The address the last set-MAC request carried; empty before the first.
    const std::string& macSent() const { return macSent_; }
    // The MAC row as the engine last filled it: "4E", today's date and the proposed serial.
    const MacFields& macFields() const { return macRow_; }

    // Whether a datagram from peerIp with this reply text answers a request of this engine.
    // Search replies aside, only the chosen module's count: from its address, and naming it
    // when the reply begins with "<". Several modules may share one address.
    bool acceptsReply(std::uint32_t peerIp, std::string_view reply) const;
    // From the start of an upgrade to its end.
    bool transferRunning() const { return transferRunning_; }

    // A datagram that arrived on the link, with its sender.
    void onDatagram(std::uint16_t peerPort, std::uint32_t peerIp, const char* data, int length);
    // A tick of the upgrade timer.
    void onTick();

    bool linkActive() const { return link_.active(); }
    bool timerActive() const { return TimerUpData->isActive(); }
    const EngineSettings& settings() const { return settings_; }
    const ExchangeValues& values() const { return v_; }
    const UpgradeCounters& counters() const { return c_; }
    // The day's next MAC serial as the store keeps it (any engine may have moved it on).
    // Nothing when the store cannot be reached.
    std::optional<std::uint32_t> daysNextSerial() const { return macStore_->next(macDay()); }

private:
    // Tests set values directly to reach states no user action leads to.
    friend class EngineProbe;

    // givenLink, or ownLink when it is null.
    UpgradeEngine(kit::SocketNotifier& notifier, std::unique_ptr<ModuleLink> ownLink, ModuleLink* givenLink,
                  EngineView& view, EngineSettings settings);

    // Sends the prepared request in SendBuffer (the window's hidden send button).
    void sendPrepared();
    // Reply steps, by state.
    void searchReply(std::uint32_t peerIp, const char* data, std::size_t length);
    // Adds the module to the table and the list.
    void listModule(std::uint32_t ip, const std::string& id, bool twin = false);
    // The module addressed is listed as a twin: requests naming it reach two modules.
    bool targetIsTwin() const;
    void bootReply(std::string_view reply, const char* data, std::size_t length);
    void packetReply(std::string_view reply);
    void finalVersionReply(std::string_view reply, const char* data, std::size_t length);
    // The packet in flight was answered "OK" (a likely duplicate held back first).
    void packetAcknowledged();
    void dropHeldAcknowledgement();
    // The module took the packet: the next one, or after the last the final version query.
    void packetTaken();
    void macReply(std::string_view reply);
    // Timer steps.
    void bootTimeoutStep();
    void replyTimeoutStep();
    void stateActionStep();
    void bootQueryTick();

    // Places the request frame and command in SendBuffer, sets the state and sends.
    void sendRequest(std::string_view command, std::uint8_t stateAfter);
    void placeText(std::string_view text);
    void prepareFirmwarePacket();
    void sendNextPacket();
    void finishUpgrade(const UpgradeEnd& end);
    // Why the upgrade of the chosen module with the file at path cannot start.
    std::optional<UpgradeOutcome> upgradeRefusal(const std::string& path) const;

    // MAC assignment.
    void showSerial();
    // The day the MAC row's date fields name, as the serial store keys it.
    std::string macDay() const { return macRow_.serialDay(); }
    // An earlier set-MAC request that got no answer is recorded as such, and its serial number
    // is not handed out again: the module may have taken it. With showNext the serial fields
    // move on past it where they show the engine's proposal.
    void settleMacAttempt(bool showNext = true);
    // The serial fields show the day's next serial as the store keeps it.
    void proposeDaysNext();
    // The upgrade log's view of the chosen module and file, and of the packets sent so far.
    UpgradeRecord upgradeRecord() const;
    std::string packetsSentText() const;

    EngineView& view_;
    EngineSettings settings_;
    ExchangeValues v_;
    UpgradeCounters c_;
    // The identifiers that answered the last search after its list was full.
    std::set<std::string> notListed_;
    // The address of the module last chosen from the list.
    std::optional<std::uint32_t> chosenAddress_;
    bool transferRunning_ = false;
    // The firmware file's path, and the file as read at the transfer's first bootloader query,
    // or as given.
    std::string path_;
    std::string newVersion_;  // the version the new firmware answered with
    std::shared_ptr<const std::string> image_;
    std::shared_ptr<const std::string> givenImage_;
    std::string givenImageSha256_;
    // The serial the MAC fields were last given by the engine: while they show it, the next
    // request takes the day's serial from the store, which other engines may have advanced.
    std::uint16_t proposedSerial_ = 0;
    MacFields macRow_;
    std::string macSent_;
    std::unique_ptr<MacStore> macStore_;
    std::optional<MacAttempt> macAttempt_;  // the last set-MAC request sent
    std::uint16_t macAttemptSerial_ = 0;    // and its serial number
    bool macAnswered_ = false;
    UpgradeAuditLog upgradeAudit_;
    std::unique_ptr<ModuleLink> ownLink_;
    ModuleLink& link_;
    std::unique_ptr<kit::LoopTimer> TimerUpData;
    RequestRetry retry_;
    // The packet in flight left at packetSentAt_; an "OK" that came too soon waits in the hold.
    std::chrono::steady_clock::time_point packetSentAt_;
    bool heldAcknowledgement_ = false;
    std::unique_ptr<kit::LoopTimer> acknowledgementHold_;
};

}  // namespace upgrade
