// modkeeper: the module upgrade assistant.
#include <QApplication>

#include "cmInfoDlg.h"
#include "modkeeper_program.h"
#include "terminal_options.h"

namespace {

constexpr const char* kHelp = R"(Usage: modkeeper [-h|--help] [--version] [Qt options, such as -platform NAME]
The module upgrade assistant of the serial-to-Ethernet module kit: finds the modules of the
local network ("搜索模块"), reads the chosen module's firmware version ("读版本号"), uploads a
firmware file to it ("选择路经", "固件升级") and writes its MAC address ("设置MAC"), through
the network adapter chosen at the top of the window. modkeeper-cli does the same from a
terminal.

Requests go to UDP port 5000 as broadcasts to 255.255.255.255 and the modules answer from port
5000; at start the program warns when another program holds port 5000. Only one copy runs at a
time; a second one says so and ends.

Options:
  -h, --help     print this text and exit
  --version      print the version and exit

Files:
  ~/.config/Talvo/kit.ini
                    settings: the maker's name (maker/name) and web page (maker/web)
  ~/.config/Talvo/modkeeper-mac.ini
                    the day's next MAC serial number, shared with modkeeper-cli
  ~/.local/share/Talvo/modkeeper-mac-log.csv
                    every MAC address sent: time, module identifier, module address, MAC, result
  ~/.local/share/Talvo/modkeeper-upgrade-log.csv
                    every upgrade, shared with modkeeper-cli: time, module identifier, module
                    address, firmware file, result ("started", then "done", "failed", "new
                    firmware silent" or "interrupted"), packets sent, new version or message
)";

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = desktop::answerTerminalOptions(argc, argv, {"modkeeper", kHelp})) return *status;
    QApplication app(argc, argv);
    // Every message of the program is shown by its own dialog.
    cmInstallMessagePresenter();
    return runModkeeper();
}
