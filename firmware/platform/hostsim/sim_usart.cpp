// USART1 of the simulated device on a real file descriptor (pty, serial device or socket).
//
// The line runs at the rate the firmware asks USART_Init for (its peer is set up for the same);
// the device sends and samples at the rate its divisor gives from the bus clock. When the two
// differ by more than a receiver tolerates, every character is garbled both ways: the other side
// reads 0x00 for each.
//
// Transmission: a byte written to the data register starts when the shift register is free, and
// no earlier than the event that let the firmware write it (firmwareTimeNs: the interrupt it
// reacted to, or the moment the data register freed while it waited): a host that ran the
// firmware late delays no byte, and no byte starts before the chip could have sent it. TXE and TC
// follow these times on the chip's clock (chipNowNs), so the transmitter never gets ahead of a
// receiver the host runs late. A writer thread hands each byte to the line when its stop bit ends.
//
// Reception: a thread reads the line and presents each byte in the data register when its stop
// bit ends: one character time after the one before it, or after the byte came in from the line
// when the line was idle. Each presentation raises the receive interrupt.
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "sim.h"

namespace hostsim {
namespace {

// How long the receiver waits busily for the handler to take a byte before it sleeps.
constexpr std::int64_t kSpinNs = 20000;
// A receiver running late presents the bytes that are due at most this many times faster than the
// line, so that the firmware's main loop runs between their interrupts as it does on the chip
// (handing bytes over back to back would let the host run only the handler).
constexpr std::int64_t kCatchUpSpeed = 2;
// A receiver samples a character correctly while the two rates differ by less than this (in
// thousandths); beyond it the stop bit falls outside the character.
constexpr std::int64_t kRateToleranceMilli = 30;
// What a character sent or received at a mismatched rate turns into.
constexpr std::uint8_t kGarbled = 0x00;

struct Config {
    bool enabled = false;      // UE
    bool transmitter = false;  // TE
    bool receiver = false;     // RE
    int bits = 10;             // start, data and stop bits of a character
    std::uint32_t brr = 0;     // the divisor: bus clock / device rate
    std::uint32_t lineBaud = 0;
};

Config config;
std::atomic<std::int64_t> lineCharNs{0};    // one character at the line's rate
std::atomic<std::int64_t> deviceCharNs{0};  // one character at the rate the divisor gives
std::atomic<bool> garbled{false};           // the two rates do not match
std::atomic<bool> rxneIe{false};            // RXNEIE
std::atomic<bool> rxne{false};              // RXNE
std::atomic<std::uint16_t> rxData{0};
std::atomic<std::int64_t> rxDueNs{0};  // when the byte in the data register ended on the line
std::atomic<std::uint64_t> received{0};
// Transmitter timing: the data register frees when the shift register takes its byte, and the
// shift register is done one character time later.
std::atomic<std::int64_t> dataRegisterFreeAt{0};
std::atomic<std::int64_t> shiftDoneAt{0};

// Bytes on their way to the line with the time each is due there. The firmware never waits for
// the line's reader: the writer thread hands them on.
struct OutgoingByte {
    std::uint8_t value;
    std::int64_t dueNs;
};
std::mutex txMutex;
std::condition_variable txReady;
std::deque<OutgoingByte> txQueue;
std::thread writer;
bool stopWriter = false;

HandlerSignal taken;  // posted when the handler reads the data register
std::thread receiver;
std::atomic<bool> stopReceiver{false};

bool clocked() {
    return apb2ClockOn(RCC_APB2Periph_USART1);
}

// Speed constant of a rate for the line's termios (a pty ignores it; a device needs it).
speed_t termiosSpeed(std::uint32_t baud) {
    switch (baud) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        default:
            return B115200;
    }
}

void makeRaw(int fd, std::uint32_t baud) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return;  // a socket: nothing to set
    cfmakeraw(&tio);
    cfsetispeed(&tio, termiosSpeed(baud));
    cfsetospeed(&tio, termiosSpeed(baud));
    tcsetattr(fd, TCSANOW, &tio);
}

// The device's rate from its divisor and the bus clock in use, and whether the line can still
// carry characters at it.
void updateRates() {
    if (config.brr == 0 || config.lineBaud == 0) return;
    RCC_ClocksTypeDef clocks;
    RCC_GetClocksFreq(&clocks);
    std::uint32_t deviceBaud = clocks.PCLK2_Frequency / config.brr;
    lineCharNs = std::int64_t{config.bits} * 1000000000 / config.lineBaud;
    deviceCharNs = std::int64_t{config.bits} * 1000000000 / deviceBaud;
    std::int64_t offMilli =
        (std::int64_t{deviceBaud} - config.lineBaud) * 1000 / static_cast<std::int64_t>(config.lineBaud);
    garbled = offMilli > kRateToleranceMilli || offMilli < -kRateToleranceMilli;
    logEvent("USART1 at %u baud on a %u baud line, %lld ns per character%s", deviceBaud, config.lineBaud,
             static_cast<long long>(deviceCharNs.load()), garbled ? ": every character is garbled" : "");
}

bool morePending(int fd) {
    int queued = 0;
    return ioctl(fd, FIONREAD, &queued) == 0 && queued > 0;
}

// Presents one byte in the data register and waits until the handler has read it; nextDueNs is
// when the byte after it can be due at the earliest.
bool deliver(std::uint8_t byte, std::int64_t dueNs, std::int64_t nextDueNs) {
    rxData = garbled ? kGarbled : byte;
    rxDueNs = dueNs;
    rxne = true;
    received++;
    if (rxneIe) nvicRaise(USART1_IRQn);
    // The handler usually runs within microseconds: wait for it busily for a short while before
    // sleeping, whose wake-up alone would cost about a character time.
    std::int64_t spinUntil = nowNs() + kSpinNs;
    while (rxne && nowNs() < spinUntil) {
    }
    while (rxne) {
        timespec deadline = deadlineAfter(100000000);
        if (!taken.waitUntil(deadline) && stopReceiver) return false;
    }
    taken.drain();
    // Only now may a later tick go: its interrupt would otherwise be served before this byte's.
    publishNextDue(EventSource::Receiver, nextDueNs);
    return true;
}

void receiveLoop(int fd) {
    nvicKeepOffThisThread();
    preciseSleeps();
    std::int64_t lineFreeAt = 0;  // when the last byte's stop bit ended
    std::int64_t takenAt = 0;     // when the handler took the last byte
    bool continued = false;       // the bytes read next were already waiting when the last ended
    std::uint8_t chunk[4096];
    while (!stopReceiver) {
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, 50);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        ssize_t n = read(fd, chunk, sizeof chunk);
        std::int64_t readAt = nowNs();
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            logEvent("the serial line closed");
            publishNextDue(EventSource::Receiver, kNothingDue);
            if (options().onSerialClosed) options().onSerialClosed();
            return;
        }
        // Bytes that were waiting follow the last one without a pause; others start when they
        // came in.
        std::int64_t startAt = continued ? lineFreeAt : std::max(lineFreeAt, readAt);
        for (ssize_t i = 0; i < n && !stopReceiver; i++) {
            std::int64_t due = startAt + lineCharNs;
            publishNextDue(EventSource::Receiver, due);
            std::int64_t presentAt = std::max(due, takenAt + lineCharNs / kCatchUpSpeed);
            if (presentAt > nowNs()) sleepUntilNs(presentAt);
            waitForEarlierEvents(EventSource::Receiver, due);
            continued = i + 1 < n || morePending(fd);
            if (!deliver(chunk[i], due, continued ? due + lineCharNs : kNothingDue)) return;
            takenAt = nowNs();
            lineFreeAt = startAt = due;
        }
    }
}

void writeLoop(int fd) {
    nvicKeepOffThisThread();
    preciseSleeps();
    std::vector<std::uint8_t> bytes;
    for (;;) {
        {
            std::unique_lock lock(txMutex);
            txReady.wait(lock, [] { return stopWriter || !txQueue.empty(); });
            if (txQueue.empty()) return;
            // Every byte whose stop bit has ended, at once; otherwise wait for the first one's.
            std::int64_t firstDue = txQueue.front().dueNs;
            if (firstDue > nowNs()) {
                lock.unlock();
                sleepUntilNs(firstDue);
                lock.lock();
            }
            std::int64_t now = nowNs();
            while (!txQueue.empty() && txQueue.front().dueNs <= now) {
                bytes.push_back(txQueue.front().value);
                txQueue.pop_front();
            }
        }
        for (std::size_t sent = 0; sent < bytes.size();) {
            ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the line is gone; the receiver reports it
            sent += static_cast<std::size_t>(n);
        }
        bytes.clear();
    }
}

}  // namespace

void usartReset() {
    config = Config{};
    lineCharNs = 0;
    deviceCharNs = 0;
    garbled = false;
    rxneIe = false;
    rxne = false;
    rxData = 0;
    rxDueNs = 0;
    received = 0;
    dataRegisterFreeAt = 0;
    shiftDoneAt = 0;
    txQueue.clear();
    taken.drain();
}

void usartStop() {
    stopReceiver = true;
    if (receiver.joinable()) receiver.join();
    stopReceiver = false;
    publishNextDue(EventSource::Receiver, kNothingDue);
    {
        std::lock_guard lock(txMutex);
        stopWriter = true;
        txQueue.clear();
    }
    txReady.notify_one();
    if (writer.joinable()) writer.join();
    stopWriter = false;
}

void usartClockChanged() {
    updateRates();
}

std::uint64_t bytesReceived() {
    return received;
}

}  // namespace hostsim

using namespace hostsim;

extern "C" {

void USART_Init(USART_TypeDef* USARTx, USART_InitTypeDef* USART_InitStruct) {
    if (USARTx != USART1 || !clocked()) return;
    RCC_ClocksTypeDef clocks;
    RCC_GetClocksFreq(&clocks);
    std::uint32_t baud = USART_InitStruct->USART_BaudRate;
    // The divider the chip would hold, rounded to nearest as USART_Init sets BRR (8 MHz / 115200
    // gives 69: 115942 baud when the device runs on its internal clock).
    config.brr = (clocks.PCLK2_Frequency + baud / 2) / baud;
    // Start bit, 8 or 9 data bits, 1 or 2 stop bits.
    config.bits = 1 + (USART_InitStruct->USART_WordLength == USART_WordLength_9b ? 9 : 8) +
                  (USART_InitStruct->USART_StopBits == USART_StopBits_2 ? 2 : 1);
    config.transmitter = (USART_InitStruct->USART_Mode & USART_Mode_Tx) != 0;
    config.receiver = (USART_InitStruct->USART_Mode & USART_Mode_Rx) != 0;
    if (baud != config.lineBaud && options().serialFd >= 0) makeRaw(options().serialFd, baud);
    config.lineBaud = baud;
    updateRates();
}

void USART_Cmd(USART_TypeDef* USARTx, FunctionalState NewState) {
    if (USARTx != USART1 || !clocked()) return;
    config.enabled = NewState != DISABLE;
    if (!config.enabled) {
        usartStop();
        return;
    }
    if (options().serialFd < 0) return;
    if (config.receiver && !receiver.joinable()) receiver = std::thread(receiveLoop, options().serialFd);
    if (config.transmitter && !writer.joinable()) writer = std::thread(writeLoop, options().serialFd);
}

void USART_ITConfig(USART_TypeDef* USARTx, uint16_t USART_IT, FunctionalState NewState) {
    if (USARTx != USART1 || !clocked() || (USART_IT & USART_IT_RXNE) == 0) return;
    rxneIe = NewState != DISABLE;
    // A byte that came while the interrupt was masked raises it now.
    if (rxneIe && rxne) nvicRaise(USART1_IRQn);
}

void USART_SendData(USART_TypeDef* USARTx, uint16_t Data) {
    if (USARTx != USART1 || !clocked() || !config.enabled || !config.transmitter) return;
    std::int64_t start = std::max(shiftDoneAt.load(), firmwareTimeNs());
    dataRegisterFreeAt = start;
    shiftDoneAt = start + deviceCharNs;
    if (options().serialFd < 0) return;
    {
        std::lock_guard lock(txMutex);
        txQueue.push_back({garbled ? kGarbled : static_cast<std::uint8_t>(Data), start + deviceCharNs});
    }
    txReady.notify_one();
}

uint16_t USART_ReceiveData(USART_TypeDef* USARTx) {
    if (USARTx != USART1) return 0;
    std::uint16_t data = rxData;
    if (rxne) noteFirmwareEvent(rxDueNs);
    rxne = false;
    taken.post();  // async-signal-safe: this runs in the handler
    return data;
}

FlagStatus USART_GetFlagStatus(USART_TypeDef* USARTx, uint16_t USART_FLAG) {
    if (USARTx != USART1) return RESET;
    // A firmware that finds the transmitter busy writes its next byte the moment it frees.
    auto busyUntil = [](std::int64_t freeAt) {
        if (chipNowNs() >= freeAt) return SET;
        noteFirmwareEvent(freeAt);
        // Thread-mode code that finds the flag clear polls it again and again until it is set:
        // the CPU thread sleeps meanwhile (interrupts still run) instead of spinning, which leaves
        // the host's cores to the peripherals' threads. The flag is read again afterwards.
        if (!nvicInHandler()) waitForChipTime(freeAt);
        return RESET;
    };
    switch (USART_FLAG) {
        case USART_FLAG_TXE:
            return busyUntil(dataRegisterFreeAt);
        case USART_FLAG_TC:
            return busyUntil(shiftDoneAt);
        case USART_FLAG_RXNE:
            return rxne ? SET : RESET;
        default:
            return RESET;
    }
}

ITStatus USART_GetITStatus(USART_TypeDef* USARTx, uint16_t USART_IT) {
    if (USARTx != USART1 || USART_IT != USART_IT_RXNE) return RESET;
    return rxne && rxneIe ? SET : RESET;
}

}  // extern "C"
