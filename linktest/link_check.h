#pragma once
// The link check's core, without Qt: what is sent through one pane and checked on the other.
//
// Patterns: sequence-numbered frames, seeded random bytes, all 256 byte values in turn, or a
// file's bytes. A frame is
//   A5 5A | sequence number (4 bytes, little-endian) | payload | CRC-16/CCITT of number and payload
// with a fixed size for the whole run, so the checker tells apart a frame that came whole and
// intact, one of full length with a bad checksum (corrupted), one that came short or not at all
// (lost), a number seen before (duplicated) and a number below the highest so far (out of order).
// The other patterns are compared byte by byte in order: a byte that differs is corrupted, a byte
// that never came is lost.
//
// One DirectionCheck per direction: it hands out what is due to be sent (paced at a rate, or at
// the line's limit), takes what arrives, and counts; figures, the verdict against the limits and
// the report (text and JSON) come from what it counted. Times are milliseconds on one clock of the
// caller's. Reports are English, for logs and scripts; the same verdict is worded in Chinese for
// the window.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linkcheck {

enum class Pattern : std::uint8_t { Frames, Random, AllBytes, File };
// NetworkEcho: sent and checked on the network side, through a module whose serial side sends
// everything back (the host firmware's echo).
enum class Direction : std::uint8_t { SerialToNetwork, NetworkToSerial, Both, NetworkEcho };
enum class Language : std::uint8_t { English, Chinese };

// The serial line's character frame, which sets the most bytes a second it can carry.
struct LineFormat {
    int baud = 115200;
    int dataBits = 8;
    char parity = 'N';  // N, O, E, M, S
    double stopBits = 1;

    double bitsPerByte() const { return 1 + dataBits + (parity == 'N' ? 0 : 1) + stopBits; }
    double bytesPerSecond() const { return baud / bitsPerByte(); }
    std::string text() const;  // "115200 8N1"
};

// Pass/fail limits; a negative value is no limit.
struct Limits {
    std::int64_t maxLost = 0;
    std::int64_t maxCorrupted = 0;
    std::int64_t maxDisordered = 0;  // duplicated and out of order together
    double maxLatencyMs = -1;        // the 99th percentile
    double minThroughputPercent = -1;
};

struct Settings {
    Direction direction = Direction::Both;
    Pattern pattern = Pattern::Frames;
    std::size_t frameSize = 32;  // frames: the size of each; other patterns: bytes per send
    std::int64_t count = 200;    // frames, or bytes for the other patterns (a file: 0 is its size)
    double rate = 0;             // sends a second; 0: as fast as the line allows
    std::uint32_t seed = 1;
    std::string fileName;
    std::string fileBytes;
    LineFormat line;
    std::string networkMode;  // as the pane names it, for the report
    Limits limits;
};

inline constexpr std::size_t kFrameOverhead = 8;
inline constexpr std::size_t kMinFrameSize = 12;
inline constexpr std::size_t kMaxFrameSize = 4096;
inline constexpr std::int64_t kMaxCount = 100'000'000;

enum class SettingsFault : std::uint8_t { FrameSize, SendSize, EmptyFile, Count, Rate, Baud };
// What is wrong with the settings, or nothing.
std::optional<SettingsFault> invalidSettings(const Settings& s);
std::string faultText(SettingsFault fault, Language language);

std::uint16_t crc16(std::string_view bytes);
std::string makeFrame(std::uint32_t sequence, std::size_t size);
// The bytes a stream pattern sends (empty for frames).
std::string streamBytes(const Settings& s);

struct Latency {
    std::size_t count = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double maxMs = 0;
};
Latency latencyOf(std::vector<double> samples);

struct Figures {
    bool frames = true;  // lost and corrupted count frames, else bytes
    std::int64_t unitsSent = 0;
    std::int64_t unitsReceived = 0;  // frames whole and intact, or bytes arrived
    std::int64_t bytesSent = 0;
    std::int64_t bytesReceived = 0;
    std::int64_t lost = 0;
    std::int64_t corrupted = 0;
    std::int64_t duplicated = 0;
    std::int64_t outOfOrder = 0;
    Latency latency;
    double bytesPerSecond = 0;  // received, from the first send to the last arrival
    double linePercent = 0;     // of the line's limit
};

class DirectionCheck {
public:
    explicit DirectionCheck(const Settings& settings);

    // The next send when it is due at now (sends are paced from the first one), else nothing.
    std::optional<std::string> nextDue(double nowMs);
    bool allSent() const;
    void received(std::string_view bytes, double nowMs);
    // Everything sent has been accounted for: nothing more can change the figures.
    bool complete() const;
    // Grows with each frame taken (whole, corrupted or duplicated), or each byte of the other
    // patterns: bytes that belong to no frame (a device's own messages) are no progress.
    std::int64_t progress() const;
    // The run is over: what is left half-received counts as lost.
    void finish();

    Figures figures() const;
    // Latencies measured so far, in arrival order (for a chart).
    const std::vector<double>& latencies() const { return latencies_; }
    double sendIntervalMs() const;

private:
    void parseFrames(bool final);
    void frameArrived(std::uint32_t sequence, double nowMs);
    void streamArrived(std::string_view bytes, double nowMs);

    Settings s_;
    std::string stream_;              // stream patterns: everything to send
    std::vector<double> sentAt_;      // per frame or send
    std::vector<std::int64_t> ends_;  // stream patterns: end offset of each send
    std::vector<bool> seen_;          // frames that came
    std::int64_t bytesSent_ = 0;
    std::int64_t bytesReceived_ = 0;
    std::string pending_;  // frames: bytes not parsed yet
    std::int64_t good_ = 0, corrupted_ = 0, duplicated_ = 0, outOfOrder_ = 0, wrongBytes_ = 0;
    std::int64_t highest_ = -1;
    std::size_t nextEnd_ = 0;  // stream patterns: the first send not wholly arrived
    std::vector<double> latencies_;
    double firstSendMs_ = -1, lastArrivalMs_ = -1;
};

// One point of the chart per direction.
struct Sample {
    double seconds;
    double bytesPerSecond[2];  // over the sample's interval
    double latencyMs[2];       // the highest measured in it, or -1
};

// The chart's points of a run of any length, at most `capacity` of them: when the list is full,
// each two neighbours become one (throughput averaged, the higher latency kept, the later time),
// and from then on that many samples in a row make a point, so every point covers the same time.
// Memory and drawing stay flat over a day's run; the resolution halves each time.
class ThinnedSamples {
public:
    static constexpr std::size_t kCapacity = 1024;
    explicit ThinnedSamples(std::size_t capacity = kCapacity);

    void add(const Sample& sample);
    const std::vector<Sample>& points() const { return points_; }
    // How many samples each point stands for.
    std::size_t stride() const { return stride_; }

private:
    static Sample merged(const Sample& earlier, std::size_t earlierWeight, const Sample& later,
                         std::size_t laterWeight);

    std::size_t capacity_;
    std::size_t stride_ = 1;
    std::vector<Sample> points_;
    std::optional<Sample> partial_;  // samples of the next point while fewer than stride came
    std::size_t partialCount_ = 0;
};

// A limit one direction broke.
struct Breach {
    enum class Kind : std::uint8_t { Lost, Corrupted, Disordered, Latency, Throughput, NothingArrived };
    Direction direction;
    Kind kind;
    bool frames;  // counts are frames, else bytes
    double value;
    double limit;
};
// The verdict of one direction: each limit broken.
std::vector<Breach> breaches(const Settings& s, const Figures& f, Direction direction);
std::string breachText(const Breach& b, Language language);

enum class StopReason : std::uint8_t { None, ByUser, Timeout };
std::string stopText(StopReason reason, Language language);

struct DirectionResult {
    Direction direction;
    Figures figures;
};
struct Report {
    Settings settings;
    std::vector<DirectionResult> results;
    std::vector<Breach> failures;  // empty: passed
    StopReason stopped = StopReason::None;
    bool passed() const { return failures.empty() && stopped == StopReason::None; }
};

Report makeReport(const Settings& s, const std::vector<DirectionResult>& results,
                  StopReason stopped = StopReason::None);
std::string directionName(Direction d, Language language = Language::English);  // "serial -> network"
std::string patternName(Pattern p);
std::string reportText(const Report& r);
std::string reportJson(const Report& r);

}  // namespace linkcheck
