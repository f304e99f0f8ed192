/*
 * Gives each test a fresh loop and socket and turns the socket's callbacks into text lines that
 * can be compared as a list. SetUp attaches the recorder before the socket is opened, so opening
 * is recorded too. What peers do shows up only while a test runs the loop, through runUntil,
 * runUntilEvents or settle. Tests usually clear the list after setup, then act, run the loop and
 * compare.
 */
#pragma once
// A TcmSocket on an epoll loop with every event recorded as one line; its peers are the kit's
// (peers.h).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cmSocket.h"
#include "peers.h"
#include "poll_notifier.h"

namespace sockettest {

using namespace std::chrono_literals;

// Takes the address in network byte order, as in_addr holds it. inet_ntoa returns a static buffer
// that the next call overwrites, so the text is copied into the result.
inline std::string dotted(std::uint32_t ip) {
    in_addr a{ip};
    return inet_ntoa(a);
}

using kittest::kUnresolvableHost;
using kittest::Peer;

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        sock = std::make_unique<TcmSocket>(loop);
        bindRecorder(*sock);
    }

    // The handlers capture the fixture, so it must outlive s. A test that assigns its own handler
    // replaces the recording of that event.
    void bindRecorder(TcmSocket& s) {
        s.OnError = [this](TcmSocket*, int code, const char* text) {
            events.push_back("error " + std::to_string(code) + " " + text);
        };
        s.OnActiveChanged = [this](TcmSocket* sender) {
            events.push_back(std::string("active ") + (sender->Active() ? "1" : "0"));
        };
        s.OnAccept = [this](TcmSocket*, int, std::uint32_t ip, std::uint16_t port) {
            events.push_back("accept " + dotted(ip) + ":" + std::to_string(port));
        };
        s.OnDiscard = [this](TcmSocket*, int, std::uint32_t ip, std::uint16_t port) {
            events.push_back("discard " + dotted(ip) + ":" + std::to_string(port));
        };
        s.OnReceive = [this](TcmSocket*, int, std::uint16_t port, std::uint32_t ip, const char* data,
                             int len) {
            // Joins the bytes of all arrivals and connections; the division into chunks is kept
            // only in events.
            received.append(data, static_cast<size_t>(len));
            events.push_back("receive " + std::to_string(len) + " from " + dotted(ip) + ":" +
                             std::to_string(port));
        };
    }

    // Makes s a TCP client from 127.0.0.1 of host:port (opened by the caller).
    static void makeClientOf(TcmSocket& s, const std::string& host, int port) {
        s.Protocol = cmTcpClient;
        s.LocalHost = "127.0.0.1";
        s.RemoteHost = host;
        s.RemotePort = port;
    }

    // Opens a TCP server on 127.0.0.1 at an ephemeral port; returns the port.
    int openServer(TcmSocket& s) {
        s.Protocol = cmTcpServer;
        s.LocalHost = "127.0.0.1";
        s.LocalPort = 0;
        s.SetActive(true);
        EXPECT_TRUE(s.Active());
        // Port 0 lets the system choose, so the real number can be read only after opening.
        return s.LocalPort;
    }

    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
        return loop.runUntil(done, timeout);
    }
    bool runUntilEvents(size_t n) {
        return runUntil([&] { return events.size() >= n; });
    }
    void settle() {
        loop.runUntil([] { return false; }, 50ms);
    }

    size_t countOf(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& e : events) n += e.rfind(prefix, 0) == 0;
        return n;
    }

    kit::PollNotifier loop;
    std::vector<std::string> events;
    std::string received;
    std::unique_ptr<TcmSocket> sock;  // last: destroyed first, while the recorder's targets live
};

}  // namespace sockettest
