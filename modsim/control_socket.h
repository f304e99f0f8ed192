#pragma once
// The module's two control inputs, driven from outside through a Unix stream socket: one line per
// change, "RST 0" / "RST 1" for the reset input and "CFG 0" / "CFG 1" for the configuration input
// (0 = low, 1 = high), optionally followed by " @" and the time of the change in microseconds of
// CLOCK_MONOTONIC (hostfw-sim stamps its lines so), which timing checks then use instead of the
// time the line arrived. Any number of clients may connect; levels stay as last set when they leave.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "log.h"
#include "socket_notifier.h"
#include "stream.h"
#include "unique_fd.h"

namespace modsim {

enum class ControlInput { Reset, Config };

struct ControlLine {
    ControlInput input;
    bool high;
    std::optional<std::chrono::steady_clock::time_point> at;  // the stamped time of the change
};

// One line without its line end ("\n", or "\r\n"); nothing when it is not a control line.
std::optional<ControlLine> parseControlLine(std::string_view line);

class ControlSocket {
public:
    using Handler = std::function<void(ControlLine)>;
    ControlSocket(kit::SocketNotifier& loop, const Log& log, std::string path, Handler handler);
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    std::string open();  // the failure text, empty on success

private:
    struct Client {
        std::unique_ptr<Stream> stream;
        std::string partial;
    };
    void onAccept();
    void onBytes(int id, std::string_view bytes);

    kit::SocketNotifier& loop_;
    const Log& log_;
    std::string path_;
    Handler handler_;
    UniqueFd listener_;
    int nextId_ = 1;
    std::map<int, Client> clients_;
};

}  // namespace modsim
