#pragma once
// What the upgrade engine reports as it happens, typed: a module found by a search, a version
// read, and how an upgrade or a MAC assignment ended. The window turns the ends into its message
// boxes (messageOf gives each end's text, caption and buttons); modkeeper-cli into its exit
// statuses and JSON.
#include <cstdint>
#include <string>
#include <string_view>

#include "message_flags.h"

namespace upgrade {

struct ModuleEntry {
    std::uint32_t ModuleIP = 0;  // sender of the search reply, network byte order
    std::string ModuleId;
    // The identifier answered one search from two addresses: two modules share it, and no
    // request can address one of them alone.
    bool twin = false;
};

// How an upgrade ended, or why it did not start.
enum class UpgradeOutcome {
    Done,            // the new firmware answered the final version query
    NoPath,          // no firmware file named
    BadFile,         // the file cannot be used (found before the start or at the bootloader query)
    IdTooLong,       // the identifiers leave no room in the packets: not started
    LogUnwritable,   // the upgrade log cannot be written: not started
    NoBootloader,    // the module did not answer from its bootloader
    ReplyTimeout,    // the module stopped answering during the transfer
    Refused,         // the module answered a packet with ERROR
    NoNewFirmware,   // after the last packet no version of firmware other than the bootloader came
    TwinIdentifier,  // two modules share the identifier: not started
};

// How a MAC assignment ended, or why nothing was sent.
enum class MacOutcome {
    Taken,             // the module answered "OK"
    Refused,           // it answered without "OK"
    DuringUpgrade,     // a transfer runs: not sent
    LogUnwritable,     // the MAC log cannot be written: not sent
    SerialsUsedUp,     // the day has no serial number left: not sent
    StoreUnavailable,  // the serial store cannot be reached or written: not sent
    TwinIdentifier,    // two modules share the identifier: not sent
};

// The flag word of a message and its answers: the message boxes' own values.
namespace mb = platform::mb;
namespace id = platform::id;

// The engine's messages and captions.
namespace msg {
inline constexpr std::string_view Notice = "提示";
inline constexpr std::string_view Warning = "Warning";
inline constexpr std::string_view ChoosePath = "请选择固件路径";
inline constexpr std::string_view BadPath = "固件路径有误,请重新选择路径！";
inline constexpr std::string_view NoBootloader = "下位机程序没有转入底层，升级失败";
inline constexpr std::string_view ReplyTimeout = "应答超时";
inline constexpr std::string_view UpgradeFailed = "升级已失败!";
inline constexpr std::string_view UpgradeDone = "升级已完成!";
inline constexpr std::string_view NoNewFirmware = "新固件没有应答，升级失败";
inline constexpr std::string_view MacSet = "设置MAC成功";
inline constexpr std::string_view MacFailed = "设置MAC失败";
// Refusals of our own: a module whose identifier leaves no room in the firmware packets, a MAC
// request while a transfer runs (its reply would be taken for a packet's and end it), and a MAC
// request or an upgrade that cannot be put on record first.
inline constexpr std::string_view IdTooLong = "模块标识过长，固件包装不下，不能升级此模块";
inline constexpr std::string_view MacDuringUpgrade = "正在升级固件，请在升级结束后再设置MAC";
inline constexpr std::string_view MacLogUnwritable = "MAC记录文件无法写入，未设置MAC";
inline constexpr std::string_view MacSerialsUsedUp = "今天的MAC序号已用完，未设置MAC";
inline constexpr std::string_view MacStoreUnavailable = "MAC序号库无法访问，未设置MAC";
// Two modules answer to the identifier (factory defaults): a request naming it reaches both.
inline constexpr std::string_view TwinNoUpgrade = "有两个模块使用此标识，无法单独寻址，未升级";
inline constexpr std::string_view TwinNoMac = "有两个模块使用此标识，无法单独寻址，未设置MAC";
inline constexpr std::string_view UpgradeLogUnwritable = "升级记录文件无法写入，未升级";
}  // namespace msg

// A message box: its text, caption and flag word.
struct Message {
    std::string_view text;
    std::string_view caption;
    unsigned flags;
};

Message messageOf(UpgradeOutcome outcome);
Message messageOf(MacOutcome outcome);

class EngineListener {
public:
    virtual ~EngineListener() = default;

    // A search reply listed a module, in line row of the list.
    virtual void moduleFound(const ModuleEntry& module) = 0;
    // The module of line row answered the search again, from otherAddress: two modules share its
    // identifier. It stays listed once, marked twin.
    virtual void twinFound(int row, const ModuleEntry& module, std::uint32_t otherAddress) = 0;
    // The chosen module answered a version query (also the final one of an upgrade).
    virtual void versionRead(const std::string& text) = 0;
    // Events of the loop may run inside these two (a modal message box keeps the loop running):
    // the engine expects to be called again from inside.
    virtual void upgradeEnded(UpgradeOutcome outcome) = 0;
    virtual void macEnded(MacOutcome outcome) = 0;
};

}  // namespace upgrade
