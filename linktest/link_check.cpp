#include "link_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace linkcheck {

namespace {

constexpr unsigned char kMagic0 = 0xA5;
constexpr unsigned char kMagic1 = 0x5A;

bool magicAt(std::string_view bytes, std::size_t at) {
    return at + 1 < bytes.size() && static_cast<unsigned char>(bytes[at]) == kMagic0 &&
           static_cast<unsigned char>(bytes[at + 1]) == kMagic1;
}

std::uint32_t sequenceOf(std::string_view frame) {
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(frame[2 + i]);
    return n;
}

bool intact(std::string_view frame) {
    const std::size_t end = frame.size() - 2;
    const std::uint16_t sum = crc16(frame.substr(2, end - 2));
    return magicAt(frame, 0) && static_cast<unsigned char>(frame[end]) == (sum & 0xFF) &&
           static_cast<unsigned char>(frame[end + 1]) == sum >> 8;
}

std::string number(double value, int decimals = 1) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

std::string LineFormat::text() const {
    std::string stop = stopBits == 1.5 ? "1.5" : std::to_string(static_cast<int>(stopBits));
    return std::to_string(baud) + " " + std::to_string(dataBits) + parity + stop;
}

std::optional<std::string> invalidSettings(const Settings& s) {
    if (s.pattern == Pattern::Frames && (s.frameSize < kMinFrameSize || s.frameSize > kMaxFrameSize))
        return "frame size outside " + std::to_string(kMinFrameSize) + ".." + std::to_string(kMaxFrameSize);
    if (s.frameSize < 1 || s.frameSize > kMaxFrameSize)
        return "send size outside 1.." + std::to_string(kMaxFrameSize);
    if (s.pattern == Pattern::File && s.fileBytes.empty()) return "the file is empty";
    if (s.count < 0 || s.count > kMaxCount || (s.count == 0 && s.pattern != Pattern::File))
        return "count outside 1.." + std::to_string(kMaxCount);
    if (s.rate < 0 || !std::isfinite(s.rate)) return "rate below 0";
    if (s.line.baud <= 0) return "baud rate not above 0";
    return std::nullopt;
}

// CRC-16/CCITT (polynomial 0x1021, start 0xFFFF): finds every error of up to 16 bits in a row.
std::uint16_t crc16(std::string_view bytes) {
    std::uint16_t crc = 0xFFFF;
    for (unsigned char b : bytes) {
        crc ^= static_cast<std::uint16_t>(b << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// The payload never holds A5, so a frame start is found again quickly after damage.
std::string makeFrame(std::uint32_t sequence, std::size_t size) {
    std::string frame(size, '\0');
    frame[0] = static_cast<char>(kMagic0);
    frame[1] = static_cast<char>(kMagic1);
    for (int i = 0; i < 4; ++i) frame[2 + i] = static_cast<char>(sequence >> (8 * i) & 0xFF);
    for (std::size_t i = 6; i < size - 2; ++i) {
        const auto b = static_cast<unsigned char>((sequence * 7 + i) & 0xFF);
        frame[i] = static_cast<char>(b == kMagic0 ? 0 : b);
    }
    const std::uint16_t sum = crc16(std::string_view(frame).substr(2, size - 4));
    frame[size - 2] = static_cast<char>(sum & 0xFF);
    frame[size - 1] = static_cast<char>(sum >> 8);
    return frame;
}

std::string streamBytes(const Settings& s) {
    const auto count = static_cast<std::size_t>(s.count);
    std::string bytes;
    switch (s.pattern) {
        case Pattern::Frames:
            break;
        case Pattern::Random: {
            std::mt19937 random(s.seed);
            bytes.resize(count);
            for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
            break;
        }
        case Pattern::AllBytes:
            bytes.resize(count);
            for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i & 0xFF);
            break;
        case Pattern::File:
            // The file once, or repeated (or cut) to the count.
            bytes.resize(count == 0 ? s.fileBytes.size() : count);
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = s.fileBytes[i % s.fileBytes.size()];
            break;
    }
    return bytes;
}

Latency latencyOf(std::vector<double> samples) {
    Latency l;
    l.count = samples.size();
    if (samples.empty()) return l;
    std::sort(samples.begin(), samples.end());
    l.medianMs = samples[(samples.size() - 1) / 2];
    l.p99Ms = samples[static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(samples.size()))) - 1];
    l.maxMs = samples.back();
    return l;
}

DirectionCheck::DirectionCheck(const Settings& settings) : s_(settings), stream_(streamBytes(settings)) {
    if (s_.pattern == Pattern::Frames) {
        seen_.assign(static_cast<std::size_t>(s_.count), false);
        sentAt_.reserve(static_cast<std::size_t>(s_.count));
    }
}

double DirectionCheck::sendIntervalMs() const {
    if (s_.rate > 0) return 1000.0 / s_.rate;
    return 1000.0 * static_cast<double>(s_.frameSize) / s_.line.bytesPerSecond();
}

bool DirectionCheck::allSent() const {
    return s_.pattern == Pattern::Frames ? static_cast<std::int64_t>(sentAt_.size()) >= s_.count
                                         : bytesSent_ >= static_cast<std::int64_t>(stream_.size());
}

std::optional<std::string> DirectionCheck::nextDue(double nowMs) {
    if (allSent()) return std::nullopt;
    if (firstSendMs_ < 0) firstSendMs_ = nowMs;
    const double dueAt = firstSendMs_ + static_cast<double>(sentAt_.size()) * sendIntervalMs();
    if (dueAt > nowMs) return std::nullopt;
    std::string chunk;
    if (s_.pattern == Pattern::Frames) {
        chunk = makeFrame(static_cast<std::uint32_t>(sentAt_.size()), s_.frameSize);
    } else {
        chunk = stream_.substr(static_cast<std::size_t>(bytesSent_), s_.frameSize);
        ends_.push_back(bytesSent_ + static_cast<std::int64_t>(chunk.size()));
    }
    sentAt_.push_back(nowMs);
    bytesSent_ += static_cast<std::int64_t>(chunk.size());
    return chunk;
}

void DirectionCheck::received(std::string_view bytes, double nowMs) {
    if (bytes.empty()) return;
    bytesReceived_ += static_cast<std::int64_t>(bytes.size());
    lastArrivalMs_ = nowMs;
    if (s_.pattern != Pattern::Frames) return streamArrived(bytes, nowMs);
    pending_.append(bytes);
    parseFrames(false);
}

void DirectionCheck::streamArrived(std::string_view bytes, double nowMs) {
    const std::int64_t start = bytesReceived_ - static_cast<std::int64_t>(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto at = static_cast<std::size_t>(start) + i;
        if (at >= stream_.size() || bytes[i] != stream_[at]) ++wrongBytes_;
    }
    while (nextEnd_ < ends_.size() && ends_[nextEnd_] <= bytesReceived_) {
        latencies_.push_back(nowMs - sentAt_[nextEnd_]);
        ++nextEnd_;
    }
}

// Frames are taken from the front of what has come. A stretch that does not start a whole intact
// frame is a frame corrupted in place when the next frame starts right after it, a frame that came
// short when the next one starts within it, and otherwise bytes that belong to no frame.
void DirectionCheck::parseFrames(bool final) {
    const std::size_t size = s_.frameSize;
    std::string_view rest(pending_);
    std::size_t at = 0;
    while (rest.size() - at >= size) {
        const std::string_view frame = rest.substr(at, size);
        if (intact(frame)) {
            frameArrived(sequenceOf(frame), lastArrivalMs_);
            at += size;
            continue;
        }
        const std::size_t after = rest.size() - at - size;
        if (after < 2 && !final) break;  // whether the next frame follows at once is not known yet
        if (after == 0 || magicAt(rest, at + size)) {
            ++corrupted_;
            at += size;
            continue;
        }
        const std::size_t next = rest.find(std::string_view("\xA5\x5A", 2), at + 1);
        if (next == std::string_view::npos) {
            at = rest.size() - 1;  // its last byte may begin the next frame
            break;
        }
        at = next;  // a short frame counts as lost, stray bytes as nothing
    }
    if (final) at = rest.size();  // a frame cut off at the end was lost
    pending_.erase(0, at);
}

void DirectionCheck::frameArrived(std::uint32_t sequence, double nowMs) {
    if (sequence >= sentAt_.size()) {  // intact, but never sent: damage the checksum missed
        ++corrupted_;
        return;
    }
    if (seen_[sequence]) {
        ++duplicated_;
        return;
    }
    seen_[sequence] = true;
    ++good_;
    if (static_cast<std::int64_t>(sequence) < highest_) ++outOfOrder_;
    highest_ = std::max<std::int64_t>(highest_, sequence);
    latencies_.push_back(nowMs - sentAt_[sequence]);
}

bool DirectionCheck::complete() const {
    if (!allSent()) return false;
    if (s_.pattern == Pattern::Frames) return good_ + corrupted_ >= static_cast<std::int64_t>(sentAt_.size());
    return bytesReceived_ >= bytesSent_;
}

void DirectionCheck::finish() {
    if (s_.pattern == Pattern::Frames) parseFrames(true);
}

Figures DirectionCheck::figures() const {
    Figures f;
    f.frames = s_.pattern == Pattern::Frames;
    f.bytesSent = bytesSent_;
    f.bytesReceived = bytesReceived_;
    if (f.frames) {
        f.unitsSent = static_cast<std::int64_t>(sentAt_.size());
        f.unitsReceived = good_;
        f.corrupted = corrupted_;
        f.lost = std::max<std::int64_t>(0, f.unitsSent - good_ - corrupted_);
        f.duplicated = duplicated_;
        f.outOfOrder = outOfOrder_;
    } else {
        f.unitsSent = bytesSent_;
        f.unitsReceived = bytesReceived_;
        f.corrupted = wrongBytes_;
        f.lost = std::max<std::int64_t>(0, bytesSent_ - bytesReceived_);
    }
    f.latency = latencyOf(latencies_);
    const double seconds = (lastArrivalMs_ - firstSendMs_) / 1000.0;
    if (firstSendMs_ >= 0 && seconds > 0) f.bytesPerSecond = static_cast<double>(bytesReceived_) / seconds;
    f.linePercent = 100.0 * f.bytesPerSecond / s_.line.bytesPerSecond();
    return f;
}

std::vector<std::string> failures(const Settings& s, const Figures& f, std::string_view direction) {
    std::vector<std::string> out;
    const std::string unit = f.frames ? " frames" : " bytes";
    const std::string prefix = std::string(direction) + ": ";
    auto over = [&](std::int64_t value, std::int64_t limit, const std::string& what) {
        if (limit >= 0 && value > limit)
            out.push_back(prefix + std::to_string(value) + unit + " " + what + " (limit " +
                          std::to_string(limit) + ")");
    };
    over(f.lost, s.limits.maxLost, "lost");
    over(f.corrupted, s.limits.maxCorrupted, "corrupted");
    over(f.duplicated + f.outOfOrder, s.limits.maxDisordered, "duplicated or out of order");
    if (s.limits.maxLatencyMs >= 0 && f.latency.count > 0 && f.latency.p99Ms > s.limits.maxLatencyMs)
        out.push_back(prefix + "latency p99 " + number(f.latency.p99Ms) + " ms (limit " +
                      number(s.limits.maxLatencyMs) + " ms)");
    if (s.limits.minThroughputPercent >= 0 && f.linePercent < s.limits.minThroughputPercent)
        out.push_back(prefix + "throughput " + number(f.linePercent) + "% of the line (limit " +
                      number(s.limits.minThroughputPercent) + "%)");
    if (f.unitsReceived == 0 && f.unitsSent > 0) out.push_back(prefix + "nothing arrived");
    return out;
}

std::string directionName(Direction d) {
    switch (d) {
        case Direction::SerialToNetwork:
            return "serial -> network";
        case Direction::NetworkToSerial:
            return "network -> serial";
        case Direction::Both:
            break;
    }
    return "both";
}

std::string patternName(Pattern p) {
    switch (p) {
        case Pattern::Frames:
            return "frames";
        case Pattern::Random:
            return "random";
        case Pattern::AllBytes:
            return "bytes";
        case Pattern::File:
            break;
    }
    return "file";
}

Report makeReport(const Settings& s, const std::vector<DirectionResult>& results, std::string stopped) {
    Report r{s, results, {}, std::move(stopped)};
    for (const DirectionResult& d : results) {
        for (std::string& line : failures(s, d.figures, directionName(d.direction)))
            r.failures.push_back(std::move(line));
    }
    return r;
}

std::string reportText(const Report& r) {
    const Settings& s = r.settings;
    std::string text = "链路测试 (link check)\n";
    text += "settings: network " + s.networkMode + ", serial " + s.line.text() + " (line limit " +
            number(s.line.bytesPerSecond(), 0) + " B/s), pattern " + patternName(s.pattern);
    if (s.pattern == Pattern::File) text += " " + s.fileName;
    text += s.pattern == Pattern::Frames
                ? ", " + std::to_string(s.count) + " frames of " + std::to_string(s.frameSize) + " bytes"
                : ", " + std::to_string(s.count) + " bytes in sends of " + std::to_string(s.frameSize);
    text +=
        ", rate " + (s.rate > 0 ? number(s.rate) + "/s" : std::string("as fast as the line allows")) + "\n";
    for (const DirectionResult& d : r.results) {
        const Figures& f = d.figures;
        const std::string unit = f.frames ? " frames" : " bytes";
        text += directionName(d.direction) + ": sent " + std::to_string(f.unitsSent) + unit + " (" +
                std::to_string(f.bytesSent) + " bytes), received " + std::to_string(f.unitsReceived) + unit +
                " (" + std::to_string(f.bytesReceived) + " bytes); lost " + std::to_string(f.lost) +
                ", corrupted " + std::to_string(f.corrupted);
        if (f.frames)
            text += ", duplicated " + std::to_string(f.duplicated) + ", out of order " +
                    std::to_string(f.outOfOrder);
        text += "; latency median " + number(f.latency.medianMs) + " ms, p99 " + number(f.latency.p99Ms) +
                " ms, max " + number(f.latency.maxMs) + " ms; throughput " + number(f.bytesPerSecond, 0) +
                " B/s (" + number(f.linePercent) + "% of the line)\n";
    }
    if (!r.stopped.empty()) text += "stopped: " + r.stopped + "\n";
    text += r.passed() ? "result: PASS\n" : "result: FAIL\n";
    for (const std::string& line : r.failures) text += "  " + line + "\n";
    return text;
}

std::string reportJson(const Report& r) {
    const Settings& s = r.settings;
    const Limits& l = s.limits;
    std::string j = "{\n  \"settings\": {\"network\": " + jsonString(s.networkMode) +
                    ", \"serial\": " + jsonString(s.line.text()) +
                    ", \"lineBytesPerSecond\": " + number(s.line.bytesPerSecond()) +
                    ", \"direction\": " + jsonString(directionName(s.direction)) +
                    ", \"pattern\": " + jsonString(patternName(s.pattern)) +
                    ", \"file\": " + jsonString(s.fileName) + ", \"size\": " + std::to_string(s.frameSize) +
                    ", \"count\": " + std::to_string(s.count) + ", \"rate\": " + number(s.rate) +
                    ", \"seed\": " + std::to_string(s.seed) + "},\n";
    j += "  \"limits\": {\"maxLost\": " + std::to_string(l.maxLost) +
         ", \"maxCorrupted\": " + std::to_string(l.maxCorrupted) +
         ", \"maxDisordered\": " + std::to_string(l.maxDisordered) +
         ", \"maxLatencyMs\": " + number(l.maxLatencyMs) +
         ", \"minThroughputPercent\": " + number(l.minThroughputPercent) + "},\n  \"directions\": [";
    for (std::size_t i = 0; i < r.results.size(); ++i) {
        const Figures& f = r.results[i].figures;
        j += std::string(i ? "," : "") +
             "\n    {\"direction\": " + jsonString(directionName(r.results[i].direction)) +
             ", \"unit\": " + jsonString(f.frames ? "frames" : "bytes") +
             ", \"sent\": " + std::to_string(f.unitsSent) +
             ", \"received\": " + std::to_string(f.unitsReceived) +
             ", \"bytesSent\": " + std::to_string(f.bytesSent) +
             ", \"bytesReceived\": " + std::to_string(f.bytesReceived) +
             ", \"lost\": " + std::to_string(f.lost) + ", \"corrupted\": " + std::to_string(f.corrupted) +
             ", \"duplicated\": " + std::to_string(f.duplicated) +
             ", \"outOfOrder\": " + std::to_string(f.outOfOrder) +
             ", \"latencyMs\": {\"count\": " + std::to_string(f.latency.count) +
             ", \"median\": " + number(f.latency.medianMs, 3) + ", \"p99\": " + number(f.latency.p99Ms, 3) +
             ", \"max\": " + number(f.latency.maxMs, 3) +
             "}, \"bytesPerSecond\": " + number(f.bytesPerSecond) +
             ", \"linePercent\": " + number(f.linePercent) + "}";
    }
    j += "\n  ],\n  \"stopped\": " + jsonString(r.stopped) + ",\n  \"failures\": [";
    for (std::size_t i = 0; i < r.failures.size(); ++i) j += (i ? ", " : "") + jsonString(r.failures[i]);
    j += "],\n  \"passed\": " + std::string(r.passed() ? "true" : "false") + "\n}\n";
    return j;
}

}  // namespace linkcheck
