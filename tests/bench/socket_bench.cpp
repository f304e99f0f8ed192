// Socket component against a plain epoll loop doing the same work, measured in the same run:
//   TCP stream: one client writes 256 MiB, the server counts what it receives (MB/s).
//   UDP request/reply: a client sends 113-byte requests and waits for a 2-byte reply (median RTT).
// Prints each figure and the ratio component / plain loop. Loopback only.
#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "cmSocket.h"
#include "poll_notifier.h"

namespace {

using Clock = std::chrono::steady_clock;
// 256 shifted left by 20 is 268,435,456 bytes. The writer stops at this count and both receivers
// wait for it, so they must share the constant.
constexpr size_t kStreamBytes = 256u << 20;
constexpr int kRoundTrips = 20000;
constexpr int kRepeats = 5;

// Port 0 is a valid argument: bind then lets the kernel pick a free port. The port and address are
// stored in network byte order.
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Asks the kernel for the port it assigned, which is how a socket bound to port 0 learns where its
// client must connect.
int boundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// The writer: connects and writes kStreamBytes in 64 KiB pieces.
void writeStream(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    std::vector<char> chunk(65536, 'x');
    for (size_t sent = 0; sent < kStreamBytes;) {
        // The min trims the last piece so that exactly kStreamBytes go out, and sent advances by
        // what the kernel took, which may be less than asked. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return instead of a SIGPIPE that would end the process.
        long n = send(fd, chunk.data(), std::min(chunk.size(), kStreamBytes - sent), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    close(fd);
}

double streamThroughComponent() {
    kit::PollNotifier loop;
    TcmSocket server(loop);
    server.Protocol = cmTcpServer;
    server.LocalHost = "127.0.0.1";
    server.SetBufferSize(65535);
    size_t received = 0;
    // The handler is in place before SetActive, so the first bytes are counted too.
    server.OnReceive = [&](TcmSocket*, int, std::uint16_t, std::uint32_t, const char*, int n) {
        received += n;
    };
    server.SetActive(true);
    // The clock starts before the writer thread exists, so thread start and connect are part of
    // the time, just as in the plain loop.
    const auto start = Clock::now();
    std::thread writer(writeStream, server.LocalPort);
    loop.runUntil([&] { return received >= kStreamBytes; }, std::chrono::seconds(60));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    // Decimal megabytes: 268,435,456 bytes in 0.1 s give about 2684 MB/s.
    return received / 1e6 / seconds;
}

double streamThroughPlainLoop() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a = loopback(0);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 5);
    int ep = epoll_create1(0);
    epoll_event ev{EPOLLIN, {.fd = listener}};
    epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    std::vector<char> buffer(65536);
    size_t received = 0;
    const auto start = Clock::now();
    std::thread writer(writeStream, boundPort(listener));
    // The byte count ends the loop, not the close of the connection. An epoll_wait that times out
    // returns 0 and merely leads to another pass.
    while (received < kStreamBytes) {
        epoll_event ready[16];
        int n = epoll_wait(ep, ready, 16, 1000);
        for (int i = 0; i < n; ++i) {
            if (ready[i].data.fd == listener) {
                // The accepted socket needs its own non-blocking flag, because accept4 does not
                // take it over from the listener. Without it the recv loop below could block once
                // the data is used up.
                int c = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
                epoll_event cev{EPOLLIN, {.fd = c}};
                epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
                continue;
            }
            long r;
            while ((r = recv(ready[i].data.fd, buffer.data(), buffer.size(), 0)) > 0) {
                received += static_cast<size_t>(r);
                // A read that does not fill the buffer has most likely emptied the socket, so the
                // extra recv that would only report EAGAIN is saved. The watch is level-triggered,
                // so bytes arriving later are reported again.
                if (r < static_cast<long>(buffer.size())) break;
            }
            if (r == 0) close(ready[i].data.fd);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    close(ep);
    close(listener);
    return received / 1e6 / seconds;
}

// The requester: kRoundTrips requests of 113 bytes, each waiting for its reply; returns the
// median round trip in microseconds.
double medianRoundTrip(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(port);
    // Connecting a datagram socket sends nothing. It fixes the destination for send and lets recv
    // accept datagrams from that address only.
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    timeval tv{1, 0};
    // With a one-second limit on recv, a lost datagram costs one round instead of hanging the
    // client.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The array's remaining bytes are zero, and sizeof sends all 113 of them, not just the text.
    char request[113] = "<00:00:00:00:00:00>,<00:00:00:00:00:00>,AT+PRO=";
    char reply[64];
    std::vector<double> rtts;
    rtts.reserve(kRoundTrips);
    for (int i = 0; i < kRoundTrips; ++i) {
        const auto t0 = Clock::now();
        send(fd, request, sizeof request, 0);
        // A round without a reply adds no sample, so losses do not show in the median.
        if (recv(fd, reply, sizeof reply, 0) <= 0) continue;
        rtts.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    close(fd);
    std::sort(rtts.begin(), rtts.end());
    return rtts.empty() ? 0 : rtts[rtts.size() / 2];
}

double roundTripThroughComponent() {
    kit::PollNotifier loop;
    TcmSocket server(loop);
    server.LocalHost = "127.0.0.1";
    server.SetBufferSize(65535);
    server.OnReceive = [](TcmSocket* s, int, std::uint16_t port, std::uint32_t ip, const char*, int) {
        s->SendTo(ip, port, "OK", 2);
    };
    server.SetActive(true);
    // The client thread stores median before it sets done, and the result is read only after join.
    std::atomic<bool> done{false};
    double median = 0;
    std::thread client([&] {
        median = medianRoundTrip(server.LocalPort);
        done = true;
    });
    loop.runUntil([&] { return done.load(); }, std::chrono::seconds(120));
    client.join();
    return median;
}

double roundTripThroughPlainLoop() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int ep = epoll_create1(0);
    epoll_event ev{EPOLLIN, {.fd = fd}};
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    std::atomic<bool> done{false};
    double median = 0;
    std::thread client([&] {
        median = medianRoundTrip(boundPort(fd));
        done = true;
    });
    std::vector<char> buffer(65536);
    while (!done) {
        epoll_event ready[4];
        // The 10 ms limit lets the loop look at done again. After the last reply no datagram
        // arrives, so an unlimited wait would never return.
        if (epoll_wait(ep, ready, 4, 10) <= 0) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        while (recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len) > 0) {
            sendto(fd, "OK", 2, 0, reinterpret_cast<sockaddr*>(&from), len);
            // recvfrom overwrites len with the sender's address size, so it is set back to the
            // full capacity before the next call.
            len = sizeof from;
        }
    }
    client.join();
    close(ep);
    close(fd);
    return median;
}

// Sorts its own copy, so the caller's runs keep their order. The vector must not be empty; five
// runs give the element at index 2.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    std::vector<double> tcpComponent, tcpPlain, udpComponent, udpPlain;
    for (int i = 0; i < kRepeats; ++i) {  // alternating, so that drifts of the machine hit both
        tcpPlain.push_back(streamThroughPlainLoop());
        tcpComponent.push_back(streamThroughComponent());
        udpPlain.push_back(roundTripThroughPlainLoop());
        udpComponent.push_back(roundTripThroughComponent());
    }
    // For UDP this is a median of medians, since each run already yields the median of its round
    // trips.
    const double tc = median(tcpComponent), tp = median(tcpPlain);
    const double uc = median(udpComponent), up = median(udpPlain);
    std::printf(
        "TCP stream, %zu MiB, median of %d:  component %.0f MB/s   plain epoll %.0f MB/s   ratio %.2f (goal "
        ">= 0.90)\n",
        kStreamBytes >> 20, kRepeats, tc, tp, tc / tp);
    // Lower is better here, unlike the throughput ratio above: 12 us against 10 us gives 1.20,
    // just within the goal.
    std::printf(
        "UDP 113-byte request/reply, %d round trips, median RTT:  component %.1f us   plain epoll %.1f us   "
        "ratio %.2f (goal <= 1.20)\n",
        kRoundTrips, uc, up, uc / up);
    return 0;
}
