#pragma once
// The module's serial side: its serial line, its reset and configuration inputs, the settings of
// configuration mode and the data bridge of data mode.
//
// Inputs start high (running, data mode) unless --mode config; with a control socket they follow
// its lines. Reset low holds the whole module dead (serial, data and network side); reset high
// again restarts it: settings go back to the saved ones (defaults plus --saved commands), the
// network link comes up linkDelay later, a firmware transfer in progress is lost. Configuration
// low: serial bytes are commands; high: serial bytes go to the data connection, which is opened
// once the link is up and closed again on leaving data mode.
//
// The faults of setup.faults apply to commands and link queries. The timing of the inputs is
// checked: a reset pulse shorter than the minimum, and a command begun before the settling time
// after a change of the configuration input, are logged; with strict timing such a pulse does not
// reset the module (it is held only once the input has been low for the minimum) and such a
// command is ignored.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "at_commands.h"
#include "control_socket.h"
#include "data_bridge.h"
#include "delayed_calls.h"
#include "log.h"
#include "net_module.h"
#include "serial_setup.h"
#include "stream.h"

namespace modsim {

class SerialSide {
public:
    // network, when given, is the module whose reset input this is.
    SerialSide(kit::SocketNotifier& loop, const Log& log, SerialSetup setup, NetModule* network);
    ~SerialSide();
    SerialSide(const SerialSide&) = delete;
    SerialSide& operator=(const SerialSide&) = delete;

    std::string open();  // the failure text, empty on success
    void setInput(ControlLine line);

private:
    using Clock = std::chrono::steady_clock;
    void powerUp();
    void setConfigInput(bool high, Clock::time_point at);
    void setResetInput(bool high, Clock::time_point at);
    void hold();
    void onSerialBytes(std::string_view bytes);
    void onCommand(std::string_view command);
    std::string reply(std::string_view command);
    bool tooSoonAfterModeChange(std::string_view command);
    void updateBridge();
    BridgeSetup bridgeSetup() const;

    kit::SocketNotifier& loop_;
    const Log& log_;
    SerialSetup setup_;
    NetModule* network_;
    ModuleConfig config_;
    bool resetHigh_ = true;  // the reset input
    bool held_ = false;      // the module is held in reset: dead
    bool configHigh_;        // configuration input: low = configuration mode, high = data mode
    bool linkUp_ = false;
    unsigned linkQueries_ = 0;  // link queries answered since the module started
    DelayedCalls linkComesUp_;
    DelayedCalls holdLater_;  // strict timing: the reset input has not been low long enough yet
    DelayedCalls lateReplies_;
    Clock::time_point resetLowAt_{};
    Clock::time_point configChangedAt_{};
    Clock::time_point lineStartedAt_{};  // when the command line being assembled began to arrive
    LineAssembler lines_;
    std::string linkPath_;
    UniqueFd keepOpen_;
    std::unique_ptr<Stream> line_;
    std::unique_ptr<ControlSocket> control_;
    std::unique_ptr<DataBridge> bridge_;  // after line_: it is destroyed first and still talks to it
};

}  // namespace modsim
