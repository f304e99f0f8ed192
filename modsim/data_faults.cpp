#include "data_faults.h"

#include <algorithm>
#include <limits>

namespace modsim {

namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// The two directions draw from different sequences of the same seed.
DataFaults::DataFaults(const DataFaultSetup& setup, std::uint32_t direction)
    : dropEvery_(setup.dropEvery),
      corruptEvery_(setup.corruptEvery),
      random_(setup.seed * 2 + direction),
      spacing_(std::max<std::uint32_t>(
          1,
          std::min(dropEvery_ ? dropEvery_ : corruptEvery_, corruptEvery_ ? corruptEvery_ : dropEvery_) / 2)),
      nextDrop_(nextGap(dropEvery_) - 1),
      nextCorrupt_(nextGap(corruptEvery_) - 1) {}

// A distance between every/2 and every*3/2 (at least 1), so faults never come in bursts.
std::uint64_t DataFaults::nextGap(std::uint32_t every) {
    if (every == 0) return kNever;
    const std::uint32_t low = every / 2 > 0 ? every / 2 : 1;
    return std::uniform_int_distribution<std::uint64_t>(low, std::uint64_t{every} + every / 2)(random_);
}

std::string DataFaults::apply(std::string_view chunk, std::vector<Fault>& faults) {
    std::string out;
    out.reserve(chunk.size());
    for (char byte : chunk) {
        const bool drop = position_ == nextDrop_;
        const bool corrupt = !drop && position_ == nextCorrupt_;
        if (!drop) out.push_back(corrupt ? static_cast<char>(~byte) : byte);
        if (drop || corrupt) {
            faults.push_back({drop, position_});
            if (drop) nextDrop_ = position_ + nextGap(dropEvery_);
            if (nextCorrupt_ == position_) nextCorrupt_ = position_ + nextGap(corruptEvery_);
            // Whatever its kind, the next fault keeps its distance from this one.
            nextDrop_ = std::max(nextDrop_, position_ + spacing_);
            nextCorrupt_ = std::max(nextCorrupt_, position_ + spacing_);
        }
        ++position_;
    }
    return out;
}

}  // namespace modsim
