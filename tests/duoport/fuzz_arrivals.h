#pragma once
// For the libFuzzer targets of the receive path: a stream cut into arrivals the way a network or
// a serial port cuts it, at places drawn from a seed the input gives.
#include <cstdint>
#include <string_view>

class Arrivals {
public:
    Arrivals(std::uint32_t seed, std::string_view stream) : state_(seed | 1), rest_(stream) {}

    // A number drawn from the seed (xorshift32).
    std::uint32_t draw() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

    // The next arrival: mostly a few bytes, now and then a larger block; false at the end.
    bool next(std::string_view& piece) {
        if (rest_.empty()) return false;
        const std::uint32_t r = draw();
        const size_t length = 1 + (r % 4 == 0 ? (r >> 2) % 256 : (r >> 2) % 6);
        piece = rest_.substr(0, length);
        rest_.remove_prefix(piece.size());
        return true;
    }

private:
    std::uint32_t state_;
    std::string_view rest_;
};
