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

std::optional<SettingsFault> invalidSettings(const Settings& s) {
    if (s.pattern == Pattern::Frames && (s.frameSize < kMinFrameSize || s.frameSize > kMaxFrameSize))
        return SettingsFault::FrameSize;
    if (s.frameSize < 1 || s.frameSize > kMaxFrameSize) return SettingsFault::SendSize;
    if (s.pattern == Pattern::File && s.fileBytes.empty()) return SettingsFault::EmptyFile;
    if (s.count < 0 || s.count > kMaxCount || (s.count == 0 && s.pattern != Pattern::File))
        return SettingsFault::Count;
    if (s.rate < 0 || !std::isfinite(s.rate)) return SettingsFault::Rate;
    if (s.line.baud <= 0) return SettingsFault::Baud;
    return std::nullopt;
}

std::string faultText(SettingsFault fault, Language language) {
    const bool en = language == Language::English;
    const std::string frameRange = std::to_string(kMinFrameSize) + ".." + std::to_string(kMaxFrameSize);
    const std::string sendRange = "1.." + std::to_string(kMaxFrameSize);
    const std::string countRange = "1.." + std::to_string(kMaxCount);
    switch (fault) {
        case SettingsFault::FrameSize:
            return en ? "frame size outside " + frameRange : "帧长须在 " + frameRange + " 字节之间";
        case SettingsFault::SendSize:
            return en ? "send size outside " + sendRange : "每次字节数须在 " + sendRange + " 之间";
        case SettingsFault::EmptyFile:
            return en ? "the file is empty" : "文件为空或无法读取";
        case SettingsFault::Count:
            return en ? "count outside " + countRange : "帧数/字节数须在 " + countRange + " 之间";
        case SettingsFault::Rate:
            return en ? "rate below 0" : "发送速率不能小于0";
        case SettingsFault::Baud:
            break;
    }
    return en ? "baud rate not above 0" : "波特率须大于0";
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

std::int64_t DirectionCheck::progress() const {
    return s_.pattern == Pattern::Frames ? good_ + corrupted_ + duplicated_ : bytesReceived_;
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

ThinnedSamples::ThinnedSamples(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 2)) {
    points_.reserve(capacity_);
}

Sample ThinnedSamples::merged(const Sample& earlier, std::size_t earlierWeight, const Sample& later,
                              std::size_t laterWeight) {
    Sample m = later;
    const auto total = static_cast<double>(earlierWeight + laterWeight);
    for (int d = 0; d < 2; ++d) {
        m.bytesPerSecond[d] = (earlier.bytesPerSecond[d] * static_cast<double>(earlierWeight) +
                               later.bytesPerSecond[d] * static_cast<double>(laterWeight)) /
                              total;
        m.latencyMs[d] = std::max(earlier.latencyMs[d], later.latencyMs[d]);
    }
    return m;
}

void ThinnedSamples::add(const Sample& sample) {
    partial_ = partial_ ? merged(*partial_, partialCount_, sample, 1) : sample;
    if (++partialCount_ < stride_) return;
    points_.push_back(*partial_);
    partial_.reset();
    partialCount_ = 0;
    if (points_.size() < capacity_) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i + 1 < points_.size(); i += 2)
        points_[kept++] = merged(points_[i], 1, points_[i + 1], 1);
    if (points_.size() % 2 != 0) {  // an odd capacity: the last point waits for its pair
        partial_ = points_.back();
        partialCount_ = stride_;
    }
    points_.resize(kept);
    stride_ *= 2;
}

std::vector<Breach> breaches(const Settings& s, const Figures& f, Direction direction) {
    std::vector<Breach> out;
    auto add = [&](Breach::Kind kind, double value, double limit) {
        out.push_back({direction, kind, f.frames, value, limit});
    };
    auto over = [&](Breach::Kind kind, std::int64_t value, std::int64_t limit) {
        if (limit >= 0 && value > limit) add(kind, static_cast<double>(value), static_cast<double>(limit));
    };
    over(Breach::Kind::Lost, f.lost, s.limits.maxLost);
    over(Breach::Kind::Corrupted, f.corrupted, s.limits.maxCorrupted);
    over(Breach::Kind::Disordered, f.duplicated + f.outOfOrder, s.limits.maxDisordered);
    if (s.limits.maxLatencyMs >= 0 && f.latency.count > 0 && f.latency.p99Ms > s.limits.maxLatencyMs)
        add(Breach::Kind::Latency, f.latency.p99Ms, s.limits.maxLatencyMs);
    if (s.limits.minThroughputPercent >= 0 && f.linePercent < s.limits.minThroughputPercent)
        add(Breach::Kind::Throughput, f.linePercent, s.limits.minThroughputPercent);
    if (f.unitsReceived == 0 && f.unitsSent > 0) add(Breach::Kind::NothingArrived, 0, 0);
    return out;
}

std::string breachText(const Breach& b, Language language) {
    const auto count = [](double v) { return std::to_string(static_cast<std::int64_t>(v)); };
    if (language == Language::English) {
        const std::string prefix = directionName(b.direction) + ": ";
        const std::string counted = prefix + count(b.value) + (b.frames ? " frames " : " bytes ");
        const std::string limit = " (limit " + count(b.limit) + ")";
        switch (b.kind) {
            case Breach::Kind::Lost:
                return counted + "lost" + limit;
            case Breach::Kind::Corrupted:
                return counted + "corrupted" + limit;
            case Breach::Kind::Disordered:
                return counted + "duplicated or out of order" + limit;
            case Breach::Kind::Latency:
                return prefix + "latency p99 " + number(b.value) + " ms (limit " + number(b.limit) + " ms)";
            case Breach::Kind::Throughput:
                return prefix + "throughput " + number(b.value) + "% of the line (limit " + number(b.limit) +
                       "%)";
            case Breach::Kind::NothingArrived:
                break;
        }
        return prefix + "nothing arrived";
    }
    const std::string prefix = directionName(b.direction, language) + "：";
    const std::string unit = b.frames ? " 帧" : " 字节";
    const std::string limit = "（上限 " + count(b.limit) + unit + "）";
    switch (b.kind) {
        case Breach::Kind::Lost:
            return prefix + "丢失 " + count(b.value) + unit + limit;
        case Breach::Kind::Corrupted:
            return prefix + "损坏 " + count(b.value) + unit + limit;
        case Breach::Kind::Disordered:
            return prefix + "重复或乱序 " + count(b.value) + unit + limit;
        case Breach::Kind::Latency:
            return prefix + "时延P99 " + number(b.value) + " ms（上限 " + number(b.limit) + " ms）";
        case Breach::Kind::Throughput:
            return prefix + "吞吐量为线路上限的 " + number(b.value) + "%（下限 " + number(b.limit) + "%）";
        case Breach::Kind::NothingArrived:
            break;
    }
    return prefix + "未收到任何数据";
}

std::string stopText(StopReason reason, Language language) {
    const bool en = language == Language::English;
    switch (reason) {
        case StopReason::None:
            return {};
        case StopReason::ByUser:
            return en ? "stopped by the user" : "测试已被用户停止";
        case StopReason::Timeout:
            break;
    }
    return en ? "timeout" : "测试超时";
}

std::string directionName(Direction d, Language language) {
    const bool en = language == Language::English;
    switch (d) {
        case Direction::SerialToNetwork:
            return en ? "serial -> network" : "串口→网络";
        case Direction::NetworkToSerial:
            return en ? "network -> serial" : "网络→串口";
        case Direction::NetworkEcho:
            return en ? "network -> echo -> network" : "网络→回显→网络";
        case Direction::Both:
            break;
    }
    return en ? "both" : "双向同时";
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

Report makeReport(const Settings& s, const std::vector<DirectionResult>& results, StopReason stopped) {
    Report r{s, results, {}, stopped};
    for (const DirectionResult& d : results) {
        for (const Breach& b : breaches(s, d.figures, d.direction)) r.failures.push_back(b);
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
    if (r.stopped != StopReason::None) text += "stopped: " + stopText(r.stopped, Language::English) + "\n";
    text += r.passed() ? "result: PASS\n" : "result: FAIL\n";
    for (const Breach& b : r.failures) text += "  " + breachText(b, Language::English) + "\n";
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
    j += "\n  ],\n  \"stopped\": " + jsonString(stopText(r.stopped, Language::English)) +
         ",\n  \"failures\": [";
    for (std::size_t i = 0; i < r.failures.size(); ++i)
        j += (i ? ", " : "") + jsonString(breachText(r.failures[i], Language::English));
    j += "],\n  \"passed\": " + std::string(r.passed() ? "true" : "false") + "\n}\n";
    return j;
}

}  // namespace linkcheck
