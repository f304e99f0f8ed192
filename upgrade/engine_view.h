#pragma once
// What the upgrade engine shows and reads, through whoever shows it: the window with its widgets,
// the terminal of modkeeper-cli, or a test that records every call. Controls are named as the
// window names them.
#include "message_flags.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace upgrade {

namespace ctl {
inline constexpr std::string_view Edt_ComputerIP = "Edt_ComputerIP";    // the computer's address
inline constexpr std::string_view Button2 = "Button2";                  // search
inline constexpr std::string_view Button4 = "Button4";                  // read the version
inline constexpr std::string_view LaVersion = "LaVersion";              // the version text
inline constexpr std::string_view Edt_Path = "Edt_Path";                // the firmware file's path
inline constexpr std::string_view But_UpData = "But_UpData";            // upgrade
inline constexpr std::string_view ListBox_IP_Port = "ListBox_IP_Port";  // the module list
inline constexpr std::string_view Edit1 = "Edit1";                      // the MAC row: "4E"
inline constexpr std::string_view Edit_Year = "Edit_Year";
inline constexpr std::string_view Edit_Month = "Edit_Month";
inline constexpr std::string_view Edit_Day = "Edit_Day";
inline constexpr std::string_view Edit_Num1 = "Edit_Num1";  // serial number, hundreds
inline constexpr std::string_view Edit_Num2 = "Edit_Num2";  // serial number, units
}  // namespace ctl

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
}  // namespace msg

class EngineView {
public:
    virtual ~EngineView() = default;

    virtual void setEnabled(std::string_view control, bool enabled) = 0;
    virtual void setText(std::string_view control, const std::string& text) = 0;
    // The control's text at this moment (Edt_Path and the MAC row's fields are read).
    virtual std::string text(std::string_view control) = 0;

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
