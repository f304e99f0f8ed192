#pragma once
// Faults of the data bridge, so that a link check can be shown a path that loses, damages and
// delays bytes. Each direction has its own DataFaults. A drop or a corruption hits one byte at a
// time, the next one a random distance further on: on average every dropEvery (corruptEvery)
// bytes, and never closer to the fault before (of either kind) than half the shorter interval. Where the
// faults fall depends only on the seed and the byte count, not on how the bytes were chunked, so a run can be
// repeated.
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace modsim {

struct DataFaultSetup {
    std::uint32_t dropEvery = 0;         // --data-drop N (0: none)
    std::uint32_t corruptEvery = 0;      // --data-corrupt N (0: none); the byte is inverted
    std::chrono::milliseconds delay{0};  // --data-delay MS: every chunk held this long, in order
    std::uint32_t seed = 1;              // --data-seed S

    bool any() const { return dropEvery != 0 || corruptEvery != 0 || delay.count() != 0; }
};

class DataFaults {
public:
    struct Fault {
        bool dropped;            // else corrupted
        std::uint64_t position;  // the byte's offset in this direction's stream, from 0
    };

    DataFaults(const DataFaultSetup& setup, std::uint32_t direction);

    // The chunk as it leaves the bridge; the faults it suffered are appended to faults.
    std::string apply(std::string_view chunk, std::vector<Fault>& faults);

private:
    std::uint64_t nextGap(std::uint32_t every);

    std::uint32_t dropEvery_;
    std::uint32_t corruptEvery_;
    std::mt19937 random_;
    std::uint64_t spacing_;
    std::uint64_t position_ = 0;
    std::uint64_t nextDrop_;
    std::uint64_t nextCorrupt_;
};

}  // namespace modsim
