#pragma once
// What the upgrade engine shows, through whoever shows it: the window with its widgets, the
// terminal of modkeeper-cli, or a test that records every call; and what it reports (the
// listener). Controls carry the names the window gives them. The engine reads no control: what
// the user typed comes to it as arguments.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine_listener.h"

namespace upgrade {

// The window's controls that the engine enables or writes.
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

// A module's line in ListBox_IP_Port: its address, two spaces and its identifier.
std::string moduleLineOf(const ModuleEntry& module);

// The control's name in the window ("Edt_Path"), for logs, tests and the window's own lookup.
std::string_view controlName(Control control);

class EngineView : public EngineListener {
public:
    virtual void setEnabled(Control control, bool enabled) = 0;
    virtual void setText(Control control, const std::string& text) = 0;

    // ProgressBar1.
    virtual void setProgressMax(std::uint32_t max) = 0;
    virtual void setProgress(std::uint32_t position) = 0;

    // ListBox_IP_Port: emptied by a search; moduleFound adds its lines.
    virtual void clearModuleLines() = 0;
};

}  // namespace upgrade
