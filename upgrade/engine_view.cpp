#include "engine_view.h"

#include "module_protocol.h"

namespace upgrade {

std::string moduleLineOf(const ModuleEntry& module) {
    return dottedAddress(module.ModuleIP) + "  " + module.ModuleId;
}

std::string_view controlName(Control control) {
    switch (control) {
        case Control::Edt_ComputerIP:
            return "Edt_ComputerIP";
        case Control::Button2:
            return "Button2";
        case Control::Button4:
            return "Button4";
        case Control::LaVersion:
            return "LaVersion";
        case Control::Edt_Path:
            return "Edt_Path";
        case Control::But_UpData:
            return "But_UpData";
        case Control::ListBox_IP_Port:
            return "ListBox_IP_Port";
        case Control::Edit1:
            return "Edit1";
        case Control::Edit_Year:
            return "Edit_Year";
        case Control::Edit_Month:
            return "Edit_Month";
        case Control::Edit_Day:
            return "Edit_Day";
        case Control::Edit_Num1:
            return "Edit_Num1";
        case Control::Edit_Num2:
            return "Edit_Num2";
    }
    return "?";
}

}  // namespace upgrade
