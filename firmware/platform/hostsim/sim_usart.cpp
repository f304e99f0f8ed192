// USART1 of the simulated device on a real file descriptor (pty, serial device or socket).
// Transmission: each byte goes to the line when written to the data register; TXE and TC follow
// the character times of the configured rate, so the firmware sends at the line rate. Reception:
// a thread reads the line and presents its bytes one character time apart in the data register,
// raising the receive interrupt for each.
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "sim.h"

namespace hostsim {
namespace {

// How far the receive schedule may have fallen behind and still be made up (see receiveLoop).
constexpr std::int64_t kMaxLagNs = 10000000;
// How long the receiver waits busily for the handler to take a byte before it sleeps.
constexpr std::int64_t kSpinNs = 20000;
// How far the transmitter may have fallen behind its schedule (the host did not run the firmware,
// or ran it late) and still make the time up. More than the receiver may make up, so the
// firmware's echo always catches up with what comes in, as it does on the chip.
constexpr std::int64_t kTxMaxLagNs = 50000000;

struct Config {
    bool enabled = false;      // UE
    bool transmitter = false;  // TE
    bool receiver = false;     // RE
};

Config config;
std::atomic<std::int64_t> charNs{0};  // one character on the line: start, data and stop bits
std::atomic<bool> rxneIe{false};      // RXNEIE
std::atomic<bool> rxne{false};        // RXNE
std::atomic<std::uint16_t> rxData{0};
std::atomic<std::uint64_t> received{0};
// Transmitter timing: the data register frees when the shift register takes its byte, and the
// shift register is done one character time later.
std::atomic<std::int64_t> dataRegisterFreeAt{0};
std::atomic<std::int64_t> shiftDoneAt{0};

// Bytes on their way to the line. The firmware never waits for the line's reader: a writer thread
// hands them on, so only the transmitter's timing paces the firmware, as on the chip.
std::mutex txMutex;
std::condition_variable txReady;
std::vector<std::uint8_t> txQueue;
std::thread writer;
bool stopWriter = false;

sem_t taken;  // posted when the handler reads the data register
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

// Presents one byte in the data register and waits until the handler has read it.
bool deliver(std::uint8_t byte) {
    rxData = byte;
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
        if (sem_clockwait(&taken, CLOCK_MONOTONIC, &deadline) != 0 && stopReceiver) return false;
    }
    while (sem_trywait(&taken) == 0) {
    }
    return true;
}

void receiveLoop(int fd) {
    nvicKeepOffThisThread();
    preciseSleeps();
    // When the last byte's stop bit ended. Bytes follow each other one character time apart on an
    // absolute schedule: a host thread wakes tens of microseconds late, so the bytes that are due
    // by then are handed over at once and the line keeps its rate. Lateness beyond kMaxLagNs (the
    // host did not run this thread for a while) is not made up; the transmitter makes up more
    // (kTxMaxLagNs), so an echo always catches up with what comes in.
    std::int64_t lineFreeAt = 0;
    std::uint8_t chunk[256];
    while (!stopReceiver) {
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, 50);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            logEvent("the serial line closed");
            if (options().onSerialClosed) options().onSerialClosed();
            return;
        }
        for (ssize_t i = 0; i < n && !stopReceiver; i++) {
            lineFreeAt = std::max(lineFreeAt, nowNs() - kMaxLagNs) + charNs;
            if (lineFreeAt > nowNs()) sleepUntilNs(lineFreeAt);
            if (!deliver(chunk[i])) return;
        }
    }
}

void writeLoop(int fd) {
    nvicKeepOffThisThread();
    std::vector<std::uint8_t> bytes;
    for (;;) {
        {
            std::unique_lock lock(txMutex);
            txReady.wait(lock, [] { return stopWriter || !txQueue.empty(); });
            if (txQueue.empty()) return;
            bytes.swap(txQueue);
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
    charNs = 0;
    rxneIe = false;
    rxne = false;
    rxData = 0;
    received = 0;
    dataRegisterFreeAt = 0;
    shiftDoneAt = 0;
    txQueue.clear();
    static bool semReady = false;
    if (!semReady) {
        sem_init(&taken, 0, 0);
        semReady = true;
    }
    while (sem_trywait(&taken) == 0) {
    }
}

void usartStop() {
    stopReceiver = true;
    if (receiver.joinable()) receiver.join();
    stopReceiver = false;
    {
        std::lock_guard lock(txMutex);
        stopWriter = true;
    }
    txReady.notify_one();
    if (writer.joinable()) writer.join();
    stopWriter = false;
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
    // The divider the chip would hold, rounded to nearest as USART_Init sets BRR, and the rate it
    // really gives (8 MHz / 69 = 115942 baud when the device runs on its internal clock).
    std::uint32_t brr = (clocks.PCLK2_Frequency + baud / 2) / baud;
    std::uint32_t actualBaud = clocks.PCLK2_Frequency / brr;
    // Start bit, 8 or 9 data bits, 1 or 2 stop bits.
    int bits = 1 + (USART_InitStruct->USART_WordLength == USART_WordLength_9b ? 9 : 8) +
               (USART_InitStruct->USART_StopBits == USART_StopBits_2 ? 2 : 1);
    charNs = std::int64_t{bits} * 1000000000 / actualBaud;
    config.transmitter = (USART_InitStruct->USART_Mode & USART_Mode_Tx) != 0;
    config.receiver = (USART_InitStruct->USART_Mode & USART_Mode_Rx) != 0;
    if (options().serialFd >= 0) makeRaw(options().serialFd, baud);
    logEvent("USART1 at %u baud, %lld ns per character", actualBaud, static_cast<long long>(charNs));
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
    // The byte starts when the one before it is out, or now when the line is idle.
    std::int64_t start = std::max(nowNs() - kTxMaxLagNs, shiftDoneAt.load());
    dataRegisterFreeAt = start;
    shiftDoneAt = start + charNs;
    if (options().serialFd < 0) return;
    {
        std::lock_guard lock(txMutex);
        txQueue.push_back(static_cast<std::uint8_t>(Data));
    }
    txReady.notify_one();
}

uint16_t USART_ReceiveData(USART_TypeDef* USARTx) {
    if (USARTx != USART1) return 0;
    std::uint16_t data = rxData;
    rxne = false;
    sem_post(&taken);  // async-signal-safe: this runs in the handler
    return data;
}

FlagStatus USART_GetFlagStatus(USART_TypeDef* USARTx, uint16_t USART_FLAG) {
    if (USARTx != USART1) return RESET;
    switch (USART_FLAG) {
        case USART_FLAG_TXE:
            return nowNs() >= dataRegisterFreeAt ? SET : RESET;
        case USART_FLAG_TC:
            return nowNs() >= shiftDoneAt ? SET : RESET;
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
