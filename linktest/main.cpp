// duoport, the link test assistant: a serial port pane and a network pane side by side.
#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link_check_cli.h"
#include "program.h"
#include "program_icon.h"
#include "remembered_settings.h"
#include "terminal_options.h"

namespace {

// The general part of the help. main() appends kLinkCheckHelp directly, which is what "(below)" at
// --link-check refers to, so this text must end with a line break.
constexpr const char* kHelp = R"(Usage: duoport [-h|--help] [--version] [Qt options, such as -platform NAME]
The link test assistant of the serial-to-Ethernet module kit: a serial port pane and a network
pane (TCP server, TCP client or UDP) side by side. Each pane sends text or hexadecimal data,
once or on a timer, shows what arrives as text or hexadecimal and counts the bytes both ways,
so that what is sent on one side can be watched arriving on the other.

The port list holds the system's serial ports; "其他设备…" adds any device path, such as a pty
link. Opening /dev/ttyS*, /dev/ttyUSB* or /dev/ttyACM* takes membership of the group that owns
the device (dialout on Debian). Only one copy runs at a time; a second one says so and ends.

Options:
  -h, --help     print this text and exit
  --version      print the version and exit
  --defaults     forget the remembered settings of the panes and start as designed
  --link-check   check the link through the module without a window (below)

Files:
  串口接收数据.txt, TCP_IP接收数据.txt
                    "保存数据" writes the serial or the network pane's receive display there, as a
                    Rich Text Format document: beside the program when the user can write its
                    folder and it is not under /usr; otherwise in the user's documents folder
                    (XDG_DOCUMENTS_DIR, ~/Documents) when it exists, else in ~/.local/share/Talvo.
                    The message after saving then names the file.
  ~/.config/Talvo/kit.ini
                    settings: the maker's name (maker/name) and web page (maker/web), each pane's
                    text encoding (duoport/serialEncoding, duoport/networkEncoding) and the
                    other pane settings as they were at the last close (duoport/...)
)";

// Looks for an argument equal to the option as a whole, skipping the program name;
// "--link-check=1" would not match "--link-check". It works on the raw arguments because the
// answers are needed before a QApplication exists.
bool asked(int argc, char* argv[], const char* option) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0) return true;
    }
    return false;
}

}  // namespace

// Decides between three ways through the program: an option answered on the terminal, the headless
// check, or the window. The order matters: terminal options end the program before Qt is set up,
// and the check returns before --defaults is looked at, so the two together do not forget the
// settings here.
int main(int argc, char* argv[]) {
    const std::string help = std::string(kHelp) + kLinkCheckHelp;
    if (const auto status = desktop::answerTerminalOptions(argc, argv, {"duoport", help})) return *status;
    if (asked(argc, argv, kLinkCheckOption)) {
        // No display needed: the panes are made but never shown.
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Qt picks its platform plugin while this object is constructed, so the variable has to be
        // set before.
        QApplication app(argc, argv);
        // Qt has removed the options it handles itself, such as -platform, from this list.
        return runLinkCheck(QApplication::arguments());
    }
    // Done before runDuoport(), so that the settings are already gone when the program proper
    // starts.
    if (asked(argc, argv, "--defaults")) RememberedSettings::forgetAll();
    QApplication app(argc, argv);
    useProgramIcon(QStringLiteral("duoport"));
    return runDuoport();
}
