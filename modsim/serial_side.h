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
#include <memory>
#include <string>

#include "at_commands.h"
#include "control_socket.h"
#include "data_bridge.h"
#include "event_loop.h"
#include "log.h"
#include "net_module.h"
#include "serial_setup.h"
#include "stream.h"

namespace modsim {

class SerialSide {
public:
    // network, when given, is the module whose reset input this is.
    SerialSide(EventLoop& loop, const Log& log, SerialSetup setup, NetModule* network);
    ~SerialSide();
    SerialSide(const SerialSide&) = delete;
    SerialSide& operator=(const SerialSide&) = delete;

    std::string open();  // the failure text, empty on success
    void setInput(ControlLine line);

private:
    void powerUp();
    void onSerialBytes(std::string_view bytes);
    void updateBridge();
    BridgeSetup bridgeSetup() const;

    EventLoop& loop_;
    const Log& log_;
    SerialSetup setup_;
    NetModule* network_;
    ModuleConfig config_;
    bool resetHigh_ = true;
    bool configHigh_;  // configuration input: low = configuration mode, high = data mode
    bool linkUp_ = false;
    EventLoop::TimerId linkTimer_ = 0;
    LineAssembler lines_;
    std::string linkPath_;
    UniqueFd keepOpen_;
    std::unique_ptr<Stream> line_;
    std::unique_ptr<ControlSocket> control_;
    std::unique_ptr<DataBridge> bridge_;  // after line_: it is destroyed first and still talks to it
};

}  // namespace modsim
