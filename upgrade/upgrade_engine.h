#pragma once
// The upgrade engine: the module link and everything spoken over it. It searches the modules of
// the network, reads a module's version, uploads a firmware file in acknowledged 40-byte packets
// and writes a new MAC address, all through one UDP socket on port 5000 and one timer, and shows
// what happens through an EngineView. The window and modkeeper-cli drive it through the handlers
// below, which keep the window's handler names; everything runs on the thread of the notifier's
// loop.
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "cmSocket.h"
#include "engine_view.h"
#include "firmware_file.h"
#include "module_protocol.h"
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
};

struct ModuleEntry {
    std::uint32_t ModuleIP = 0;  // sender of the search reply, network byte order
    std::string ModuleId;
};

class UpgradeEngine {
public:
    static constexpr int kModuleTableSize = 250;
    static constexpr std::size_t kSendBufferSize = 250;
    static constexpr std::size_t kMacRequestSize = 150;

    // The notifier and the view must outlive the engine.
    UpgradeEngine(kit::SocketNotifier& notifier, EngineView& view, EngineSettings settings = {});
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

    // The link.
    void cmBtn_NetConnectClick();
    void ButtonSendClick();
    void MySocketReceive(std::uint16_t PeerPort, std::uint32_t PeerIP, const char* pBuf, int DataLen);
    // Discovery and version.
    void Button2Click();
    void ListBox_IP_PortClick(int selectedIndex);
    void Button4Click();
    // Firmware upgrade.
    void But_UpDataClick();
    void TimerUpDataTimer();
    // MAC assignment.
    void Button3Click();
    void Edit_Num1Change() { serialFieldChanged(); }
    void Edit_Num2Change() { serialFieldChanged(); }

    bool linkActive() const { return MySocket->Active(); }
    bool timerActive() const { return TimerUpData->isActive(); }
    const EngineSettings& settings() const { return settings_; }

    // The exchange values. The handlers read and write them; they are open to the window and to
    // tests like the program-wide values they are.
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

    // The upgrade's counters.
    std::uint32_t FirmwareSize = 0;
    std::uint32_t PacketsLeft = 0;
    std::uint32_t PacketIndex = 0;
    std::uint32_t LastChunkLen = 0;
    std::uint8_t LastPacketSent = 0;
    std::uint32_t BootWaitTicks = 0;
    std::uint8_t ReplyWaitTicks = 0;
    std::uint8_t PrevTickState = esIdle;
    std::array<char, 300> ChunkBuffer{};

private:
    // Reply steps, by state.
    void searchReply(std::uint32_t peerIp, const char* data, std::size_t length);
    void bootReply(std::uint32_t peerIp, std::string_view reply, const char* data, std::size_t length);
    void packetReply(std::string_view reply);
    void finalVersionReply(const char* data, std::size_t length);
    void macReply(std::string_view reply);
    // Timer steps.
    void bootTimeoutStep();
    void replyTimeoutStep();
    void stateActionStep();
    void bootQueryTick();

    // Places the request frame and command in SendBuffer, sets the state and sends.
    void sendRequest(std::string_view command, std::uint8_t stateAfter);
    void placeText(std::string_view text);
    bool PrepareFirmwarePacket();
    // Builds the next packet and sends it; when its bytes cannot be read, stops the upgrade.
    void sendNextPacket();
    void stopOnUnreadableFile();
    void enableAfterUpgrade();
    void showSerial();
    void serialFieldChanged();

    EngineView& view_;
    EngineSettings settings_;
    // Hidden values of the window: the local and the destination port texts, and the address
    // requests go to.
    std::string Edit_PortNUM;
    std::string Edit_PortNUM2;
    std::uint32_t TargetIP = 0;
    FirmwareReader firmware_;
    std::unique_ptr<TcmSocket> MySocket;
    std::unique_ptr<kit::LoopTimer> TimerUpData;
};

}  // namespace upgrade
