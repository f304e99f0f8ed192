// UpgradeEngine: the link, the reply dispatch, discovery, version query and MAC assignment.
// The firmware upgrade itself is in upgrade_transfer.cpp.
#include "upgrade_engine.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "adapters.h"
#include "cmText.h"
#include "mac_fields.h"
#include "own_datagram_filter.h"

namespace upgrade {

UpgradeEngine::UpgradeEngine(kit::SocketNotifier& notifier, EngineView& view, EngineSettings settings)
    : view_(view), settings_(settings), MySocket(std::make_unique<TcmSocket>(notifier)) {
    MySocket->OnReceive = [this](TcmSocket*, int, std::uint16_t port, std::uint32_t ip, const char* data,
                                 int length) { MySocketReceive(port, ip, data, length); };
    // Every time the link opens, the kernel is told to drop what the computer sends itself;
    // MySocketReceive ignores those datagrams anyway.
    MySocket->OnActiveChanged = [this](TcmSocket* socket) {
        if (socket->Active()) DropDatagramsFrom(socket->Socket(), inet_addr(socket->LocalHost.c_str()));
    };
    MySocket->SetBufferSize(65535);
    TimerUpData = notifier.createTimer([this] { TimerUpDataTimer(); });
}

UpgradeEngine::~UpgradeEngine() = default;

void UpgradeEngine::startUp(const std::string& hostAddress) {
    MacSerial = 0;
    showSerial();

    HostIp = TcmSocket::get_ip_data(hostAddress.empty() ? nullptr : hostAddress.c_str(), cmUnicast);
    HostIpText = DottedAddress(HostIp);

    const MacDate today = MacDateOf(TodayShortDate());
    view_.setText(ctl::Edit1, "4E");
    view_.setText(ctl::Edit_Year, std::to_string(today.year));
    view_.setText(ctl::Edit_Month, TwoDigitText(today.month));
    view_.setText(ctl::Edit_Day, TwoDigitText(today.day));
    for (std::string_view field : {ctl::Edit_Year, ctl::Edit_Month, ctl::Edit_Day})
        view_.setEnabled(field, false);

    HostMac = platform::MacTextOf(HostIpText);
    for (ModuleEntry& entry : ModuleTable) entry.ModuleId.clear();
    TargetId = "00:00:00:00:00:00";

    Edit_PortNUM2 = std::to_string(settings_.modulePort);
    MySocket->Protocol = cmUDP;
    cmBtn_NetConnectClick();
}

void UpgradeEngine::useAdapter(const std::string& address) {
    MySocket->SetActive(false);
    view_.setText(ctl::Edt_ComputerIP, address);
    const std::uint32_t ip = TcmSocket::get_ip_data(address.c_str(), cmDirect);
    MySocket->LocalHost = DottedAddress(ip);
    MySocket->LocalPort = settings_.localPort;
    MySocket->SetActive(true);
    HostIpText = DottedAddress(ip);
    HostIp = ip;
    HostMac = platform::MacTextOf(HostIpText);
}

// ---- The link ----

void UpgradeEngine::cmBtn_NetConnectClick() {
    // A host without an address shows none.
    view_.setText(ctl::Edt_ComputerIP, HostIp == 0 ? std::string() : HostIpText);
    Edit_PortNUM = std::to_string(settings_.localPort);
    if (MySocket->Active()) {
        MySocket->SetActive(false);
        return;
    }
    MySocket->LocalHost = HostIpText;
    if (IsAllDigits(Edit_PortNUM.c_str())) MySocket->LocalPort = DigitsToInt(Edit_PortNUM.c_str());
    MySocket->RemoteHost = "0";
    MySocket->RemotePort = 0;
    MySocket->SetActive(true);
}

void UpgradeEngine::ButtonSendClick() {
    Edit_PortNUM2 = std::to_string(settings_.modulePort);
    TargetIP = settings_.requestAddress;
    int length;
    if (ExchangeState == esPacketWait) {
        length =
            LastPacketSent ? static_cast<int>(LastChunkLen) + kLastPacketOverhead : kPacketDatagramLength;
    } else {
        length = static_cast<int>(strnlen(SendBuffer.data(), SendBuffer.size()));
    }
    MySocket->SendTo(TargetIP, static_cast<unsigned short>(DigitsToInt(Edit_PortNUM2.c_str())),
                     SendBuffer.data(), length);
    SendBuffer[0] = 0;
}

void UpgradeEngine::placeText(std::string_view text) {
    // Requests are bounded by the identifier limit; the cut only guards the buffer.
    const std::size_t n = std::min(text.size(), SendBuffer.size() - 1);
    std::copy_n(text.data(), n, SendBuffer.data());
    SendBuffer[n] = 0;
}

void UpgradeEngine::sendRequest(std::string_view command, std::uint8_t stateAfter) {
    placeText(RequestFrame(TargetId, HostMac).append(command));
    ExchangeState = stateAfter;
    ButtonSendClick();
}

void UpgradeEngine::MySocketReceive(std::uint16_t PeerPort, std::uint32_t PeerIP, const char* pBuf,
                                    int DataLen) {
    // The computer hears its own broadcasts. They are no sign of a module and do not count as
    // one: the requests the timer sends itself would otherwise keep the reply timeout from
    // ever running out.
    if (PeerIP == HostIp) return;
    ReplyWaitTicks = 0;
    if (PeerPort != settings_.modulePort) return;
    const std::size_t length = DataLen > 0 ? static_cast<std::size_t>(DataLen) : 0;
    const std::string_view reply = ReplyText(pBuf, length);
    switch (ExchangeState) {
        case esSearchCollect:
            searchReply(PeerIP, pBuf, length);
            break;
        case esVersionWait:
            view_.setText(ctl::LaVersion, VersionTextOf(pBuf, length));
            break;
        case esStartWait:
            ExchangeState = ReplyHas(reply, "OK") ? esBootQuery : esStartPending;
            break;
        case esBootWait:
            bootReply(PeerIP, reply, pBuf, length);
            break;
        case esPacketWait:
            packetReply(reply);
            break;
        case esMacWait:
            macReply(reply);
            break;
        case esFinalVersion:
            finalVersionReply(pBuf, length);
            break;
        default:
            break;
    }
}

// ---- Discovery and version ----

void UpgradeEngine::Button2Click() {
    ModuleCount = 0;
    if (!MySocket->Active()) MySocket->SetActive(true);
    view_.clearModuleLines();
    ExchangeState = esSearchSending;
    placeText(RequestFrame(TargetId, HostMac).append(kCmdSearch));
    ButtonSendClick();
    view_.setEnabled(ctl::But_UpData, false);
    view_.setEnabled(ctl::Button4, false);
    ExchangeState = esSearchCollect;
    view_.setText(ctl::LaVersion, {});
}

void UpgradeEngine::searchReply(std::uint32_t peerIp, const char* data, std::size_t length) {
    std::string id = ModuleIdOf(data, length);
    // Identifiers that would not fit the requests naming them are not listed, and the table
    // keeps its size.
    if (id.size() > kMaxModuleIdLength || ModuleCount >= kModuleTableSize) return;
    const auto listed = ModuleTable.begin() + ModuleCount;
    if (std::any_of(ModuleTable.begin(), listed, [&](const ModuleEntry& e) { return e.ModuleId == id; }))
        return;
    ModuleTable[static_cast<std::size_t>(ModuleCount)] = {peerIp, id};
    ++ModuleCount;
    view_.addModuleLine(DottedAddress(peerIp) + "  " + id);
}

void UpgradeEngine::ListBox_IP_PortClick(int selectedIndex) {
    SelectedModule = selectedIndex;
    if (SelectedModule >= 0 && SelectedModule < ModuleCount) {
        TargetId = ModuleTable[static_cast<std::size_t>(SelectedModule)].ModuleId;
    }
    view_.setEnabled(ctl::Button4, true);
    view_.setEnabled(ctl::Button2, true);
    view_.setEnabled(ctl::But_UpData, true);
    view_.setText(ctl::LaVersion, {});
}

void UpgradeEngine::Button4Click() {
    if (!MySocket->Active()) MySocket->SetActive(true);
    placeText(RequestFrame(TargetId, HostMac).append(kCmdVersion));
    ExchangeState = esVersionWait;
    view_.setText(ctl::LaVersion, {});
    ButtonSendClick();
}

// ---- MAC assignment ----

void UpgradeEngine::Button3Click() {
    std::string request = RequestFrame(TargetId, HostMac).append(kCmdSetMac);
    if (!MySocket->Active()) return;
    ExchangeState = esMacWait;
    for (std::string_view field :
         {ctl::Edit1, ctl::Edit_Year, ctl::Edit_Month, ctl::Edit_Day, ctl::Edit_Num1}) {
        request.append(view_.text(field)).append(":");
    }
    request.append(view_.text(ctl::Edit_Num2)).append("\r\n");
    // The request buffer holds 149 characters and its terminator: fields typed longer than that
    // are cut, never written past it.
    request.resize(std::min(request.size(), kMacRequestSize - 1));
    MySocket->SendTo(settings_.requestAddress,
                     static_cast<unsigned short>(DigitsToInt(Edit_PortNUM2.c_str())), request.data(),
                     static_cast<int>(request.size()));
}

void UpgradeEngine::macReply(std::string_view reply) {
    if (ReplyHas(reply, "OK")) {
        ExchangeState = esIdle;
        ++MacSerial;
        showSerial();
        view_.showMessage(msg::MacSet, msg::Notice, mb::OkCancel);
    } else {
        view_.showMessage(msg::MacFailed, msg::Notice, mb::OkCancel);
    }
}

void UpgradeEngine::showSerial() {
    view_.setText(ctl::Edit_Num1, TwoDigitText(MacSerial / 100u));
    view_.setText(ctl::Edit_Num2, TwoDigitText(MacSerial % 100u));
}

void UpgradeEngine::serialFieldChanged() {
    if (const auto serial = SerialOfFields(view_.text(ctl::Edit_Num1), view_.text(ctl::Edit_Num2)))
        MacSerial = *serial;
}

}  // namespace upgrade
