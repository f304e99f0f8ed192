/*
 * Accepts clients on a Unix stream socket and turns their text lines into input changes for a
 * handler. open() starts the listener, onAccept() gives each client a number and a stream, and
 * onBytes() collects bytes up to a newline, has parseControlLine() read them and calls the
 * handler. The unfinished line is kept per client in clients_, so lines from two clients do not
 * mix.
 */
#include "control_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "inet.h"

namespace modsim {

namespace {
// Limits what is kept of one line, so a client that sends no newline cannot grow its buffer
// without end.
constexpr std::size_t kMaxControlLine = 64;
}

std::optional<ControlLine> parseControlLine(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::optional<std::chrono::steady_clock::time_point> at;
    // "RST 1 @2500" has its change in the first five characters and its time from index 7 on. "RST
    // 1 @" has no digits, skips this branch and fails the length check below.
    if (line.size() > 7 && line.substr(5, 2) == " @") {
        std::string_view digits = line.substr(7);
        long long us = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), us);
        // from_chars stops at the first character that is no digit and accepts a minus sign, so
        // "12x" and "-5" need the tests on end and us.
        if (ec != std::errc() || end != digits.data() + digits.size() || us < 0) return std::nullopt;
        // The number counts microseconds from the steady clock's own epoch, not from the arrival
        // of the line.
        at = std::chrono::steady_clock::time_point(std::chrono::microseconds(us));
        line = line.substr(0, 5);
    }
    if (line.size() != 5 || line[3] != ' ' || (line[4] != '0' && line[4] != '1')) return std::nullopt;
    std::string_view name = line.substr(0, 3);
    bool high = line[4] == '1';
    if (name == "RST") return ControlLine{ControlInput::Reset, high, at};
    if (name == "CFG") return ControlLine{ControlInput::Config, high, at};
    return std::nullopt;
}

ControlSocket::ControlSocket(kit::SocketNotifier& loop, const Log& log, std::string path, Handler handler)
    : loop_(loop), log_(log), path_(std::move(path)), handler_(std::move(handler)) {}

ControlSocket::~ControlSocket() {
    // The streams hold callbacks that use this object, so they go first.
    clients_.clear();
    // The path is removed only if open() succeeded; otherwise it may belong to something else.
    if (listener_.valid()) {
        loop_.unwatch(listener_.get());
        ::unlink(path_.c_str());
    }
}

std::string ControlSocket::open() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // ">=" leaves room for the terminating zero, which the copy below includes.
    if (path_.size() >= sizeof address.sun_path) return "control path too long: " + path_;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    // A socket left behind by an earlier run is replaced; anything else at the path stays.
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a socket stays and bind then fails.
    if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());

    UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s.valid()) return systemError("socket");
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return systemError("bind " + path_);
    }
    if (::listen(s.get(), 8) != 0) return systemError("listen " + path_);
    listener_ = std::move(s);
    loop_.watch(listener_.get(), kit::kReadable, [this](int, unsigned) { onAccept(); });
    return {};
}

void ControlSocket::onAccept() {
    UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) return;
    // Numbers are not reused when a client leaves, so the log tells clients apart.
    int id = nextId_++;
    log_.event("control: client " + std::to_string(id) + " connected");
    Stream::Handlers handlers;
    handlers.bytes = [this, id](std::string_view bytes) { onBytes(id, bytes); };
    handlers.closed = [this, id](const std::string&) {
        log_.event("control: client " + std::to_string(id) + " left");
        clients_.erase(id);
    };
    clients_[id].stream = std::make_unique<Stream>(loop_, std::move(fd), std::move(handlers));
}

void ControlSocket::onBytes(int id, std::string_view bytes) {
    // A line may be split over calls: "RS" and then "T 1\n" make one "RST 1".
    std::string& partial = clients_[id].partial;
    for (char c : bytes) {
        if (c != '\n') {
            // Bytes beyond the limit are dropped until the newline, which still ends the line.
            if (partial.size() < kMaxControlLine) partial.push_back(c);
            continue;
        }
        std::optional<ControlLine> line = parseControlLine(partial);
        if (line) {
            // Logged without its time: the change, as the module takes it.
            log_.event("control: \"" + printable(std::string_view(partial).substr(0, 5)) + "\"");
            handler_(*line);
        } else {
            log_.notice("control: refused \"" + printable(partial) +
                        "\": lines are \"RST 0\", \"RST 1\", \"CFG 0\" or \"CFG 1\"");
        }
        partial.clear();
    }
}

}  // namespace modsim
