#pragma once
// Data mode: the bytes of the serial line go to the configured network connection and back.
//   model 0  TCP server on local:port; one client at a time, a newer client takes over
//   model 1  TCP client from local to peer:peerPort, reconnecting while the peer is away
//   model 2  UDP on local:port; each chunk read from the serial line is one datagram to
//            peer:peerPort, and only datagrams from peer:peerPort go to the serial line
// Serial bytes that arrive while no TCP peer is connected are dropped, as on the device.
// TCP is lossless end to end: a congested side pauses reading on the other.
// Faults on demand (setup.faults) drop, corrupt and delay bytes in both directions, each one told
// on stderr ("data: fault: ...").
#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "data_faults.h"
#include "delayed_calls.h"
#include "log.h"
#include "socket_notifier.h"
#include "stream.h"
#include "unique_fd.h"

namespace modsim {

struct BridgeSetup {
    int model = 0;
    in_addr local{};
    std::uint16_t port = 0;
    in_addr peer{};
    std::uint16_t peerPort = 0;
    DataFaultSetup faults;
};

// The serial line as the bridge sees it.
struct SerialPort {
    std::function<void(std::string_view)> write;
    std::function<bool()> congested;
    std::function<void(bool)> pauseReading;
};

class DataBridge {
public:
    static constexpr std::chrono::milliseconds kRetryDelay{500};

    DataBridge(kit::SocketNotifier& loop, const Log& log, BridgeSetup setup, SerialPort serial);
    ~DataBridge();
    DataBridge(const DataBridge&) = delete;
    DataBridge& operator=(const DataBridge&) = delete;

    void start();
    void fromSerial(std::string_view bytes);
    void serialDrained();  // the serial line takes bytes again after being congested

private:
    void openListener();
    void onAccept();
    void connectToPeer();
    void onConnectDone();
    void openUdp();
    void onUdpReadable();
    void adopt(UniqueFd connection, const std::string& peerText);
    void onNetBytes(std::string_view bytes);
    void toNetwork(std::string_view bytes);
    void toSerial(std::string_view bytes);
    // One direction's faults and delay line.
    struct FaultyPath {
        const char* name;
        void (DataBridge::*forward)(std::string_view);
        DataFaults faults;
        std::deque<std::string> held;
    };
    void pass(FaultyPath& path, std::string_view bytes);
    void connectionClosed(const std::string& why);
    void retryLater(void (DataBridge::*step)());
    void reportFailure(const std::string& what);
    std::string localText() const;
    std::string peerText() const;

    kit::SocketNotifier& loop_;
    const Log& log_;
    BridgeSetup setup_;
    SerialPort serial_;
    UniqueFd listener_;
    UniqueFd connecting_;
    UniqueFd udp_;
    std::unique_ptr<Stream> connection_;
    std::string connectionPeer_;
    DelayedCalls retry_;  // the next attempt after a failure
    FaultyPath toNetwork_;
    FaultyPath toSerial_;
    DelayedCalls delayed_;  // held chunks, each released after the delay
    bool failureReported_ = false;
};

}  // namespace modsim
