#pragma once
// Time stamps on received data (off by default): before each arrival, before each line, or before
// each frame, a frame being what arrives after the line was idle for longer than a gap the user
// sets. TimeStamper only decides where a stamp goes; the pane writes it (with the time) into the
// display, so a saved display keeps its stamps.
#include <cstdint>
#include <string_view>

enum class StampMode : std::uint8_t { Off, Arrival, Line, IdleGap };

class TimeStamper {
public:
    void setMode(StampMode mode, int gapMs = 0);
    StampMode mode() const { return mode_; }
    int gapMs() const { return gapMs_; }

    // Splits an arrival at nowMs into runs of bytes (data(run)) and the stamps between them
    // (stamp(lineBreakFirst): the display needs a line break before the stamp).
    template <class Data, class Stamp>
    void split(std::string_view bytes, std::int64_t nowMs, Data&& data, Stamp&& stamp) {
        if (bytes.empty()) return;
        const bool gap = lastMs_ < 0 || nowMs - lastMs_ > gapMs_;
        lastMs_ = nowMs;
        if (mode_ == StampMode::Arrival || (mode_ == StampMode::IdleGap && gap)) stamp(!atLineStart_);
        if (mode_ != StampMode::Line) {
            data(bytes);
        } else {
            // A line is stamped when its first byte arrives.
            while (!bytes.empty()) {
                if (atLineStart_) stamp(false);
                const std::size_t end = bytes.find('\n');
                const std::size_t take = end == std::string_view::npos ? bytes.size() : end + 1;
                data(bytes.substr(0, take));
                atLineStart_ = end != std::string_view::npos;
                bytes.remove_prefix(take);
            }
        }
        atLineStart_ = bytes.empty() ? atLineStart_ : bytes.back() == '\n';
    }

private:
    StampMode mode_ = StampMode::Off;
    int gapMs_ = 0;
    bool atLineStart_ = true;
    std::int64_t lastMs_ = -1;
};
