#pragma once
// What the upgrade engine shows and reads, through whoever shows it: the window with its widgets,
// the terminal of modkeeper-cli, or a test that records every call. Controls carry the names the
// window gives them.
#include <cstdint>
#include <string>
#include <string_view>

#include "message_flags.h"

namespace upgrade {

// The window's controls that the engine enables, writes or reads.
enum class Control {
    Edt_ComputerIP,   // the computer's address
    Button2,          // search
    Button4,          // read the version
    LaVersion,        // the version text
    Edt_Path,         // the firmware file's path
    But_UpData,       // upgrade
    ListBox_IP_Port,  // the module list
    Edit1,            // the MAC row: "4E"
    Edit_Year,
    Edit_Month,
    Edit_Day,
    Edit_Num1,  // serial number, hundreds
    Edit_Num2,  // serial number, units
};

// The control's name in the window ("Edt_Path"), for logs, tests and the window's own lookup.
std::string_view controlName(Control control);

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
inline constexpr std::string_view MacSet = "设置MAC成功";
inline constexpr std::string_view MacFailed = "设置MAC失败";
// Refusals of our own: a module whose identifier leaves no room in the firmware packets, a MAC
// request while a transfer runs (its reply would be taken for a packet's and end it), and a MAC
// request or an upgrade that cannot be put on record first.
inline constexpr std::string_view IdTooLong = "模块标识过长，固件包装不下，不能升级此模块";
inline constexpr std::string_view MacDuringUpgrade = "正在升级固件，请在升级结束后再设置MAC";
inline constexpr std::string_view MacLogUnwritable = "MAC记录文件无法写入，未设置MAC";
inline constexpr std::string_view MacSerialsUsedUp = "今天的MAC序号已用完，未设置MAC";
inline constexpr std::string_view UpgradeLogUnwritable = "升级记录文件无法写入，未升级";
}  // namespace msg

class EngineView {
public:
    virtual ~EngineView() = default;

    virtual void setEnabled(Control control, bool enabled) = 0;
    virtual void setText(Control control, const std::string& text) = 0;
    // The control's text at this moment (Edt_Path and the MAC row's fields are read).
    virtual std::string text(Control control) = 0;

    // ProgressBar1.
    virtual void setProgressMax(std::uint32_t max) = 0;
    virtual void setProgress(std::uint32_t position) = 0;

    // ListBox_IP_Port: line i shows module table entry i.
    virtual void clearModuleLines() = 0;
    virtual void addModuleLine(const std::string& line) = 0;

    // Shows a message and returns once it is answered, with the answer (id::Ok, id::Cancel).
    // Events of the loop may run meanwhile (a modal box keeps the loop running): the engine
    // expects to be called again from inside.
    virtual int showMessage(std::string_view text, std::string_view caption, unsigned flags) = 0;
};

}  // namespace upgrade
