// The data bridge's faults: where they fall, what they do to the bytes, and that chunking does not
// move them.
#include "data_faults.h"

#include <gtest/gtest.h>

#include "peers.h"

using modsim::DataFaults;
using modsim::DataFaultSetup;

namespace {

struct Passed {
    std::string out;
    std::vector<DataFaults::Fault> faults;
};

// One DataFaults object sees all the chunks, so its stream position has to carry over from one
// apply() to the next for the result to match a single call. A chunk of 0 would never advance the
// loop.
Passed pass(const DataFaultSetup& setup, std::string_view input, std::size_t chunk) {
    DataFaults faults(setup, 0);
    Passed run;
    for (std::size_t at = 0; at < input.size(); at += chunk)
        run.out += faults.apply(input.substr(at, chunk), run.faults);
    return run;
}

}  // namespace

TEST(DataFaults, DropAndCorruptWhereTheSeedSaysWhateverTheChunks) {
    const std::string input = kittest::randomBytes(20000, 7);
    struct Case {
        std::uint32_t drop, corrupt;
    };
    for (const Case c : {Case{500, 0}, Case{0, 300}, Case{400, 700}, Case{2, 2}}) {
        SCOPED_TRACE(std::to_string(c.drop) + "/" + std::to_string(c.corrupt));
        DataFaultSetup setup;
        setup.dropEvery = c.drop;
        setup.corruptEvery = c.corrupt;
        const Passed whole = pass(setup, input, input.size());
        for (std::size_t chunk : {1u, 7u, 1000u}) {
            const Passed split = pass(setup, input, chunk);
            EXPECT_EQ(split.out, whole.out);
            ASSERT_EQ(split.faults.size(), whole.faults.size());
        }
        // Rebuild the output from the faults: dropped bytes gone, corrupted ones inverted.
        std::string expected;
        std::size_t next = 0;
        std::size_t drops = 0, corruptions = 0;
        // A rate of 0 turns that kind off, so the other rate stands in for it: {500, 0} gives 500
        // and a spacing of 250, {400, 700} gives 400 and 200, {2, 2} gives 2 and 1.
        const std::uint32_t shorter = std::min(c.drop ? c.drop : c.corrupt, c.corrupt ? c.corrupt : c.drop);
        const std::uint64_t spacing = std::max<std::uint32_t>(1, shorter / 2);
        std::uint64_t last = 0;
        for (std::uint64_t i = 0; i < input.size(); ++i) {
            // Fault positions count input bytes, dropped ones included, so they are compared with
            // i and not with the length of the output.
            if (next < whole.faults.size() && whole.faults[next].position == i) {
                const auto& f = whole.faults[next++];
                if (next > 1) {
                    EXPECT_GE(f.position - last, spacing);
                }
                last = f.position;
                if (f.dropped) {
                    ++drops;
                    continue;
                }
                ++corruptions;
                expected.push_back(static_cast<char>(~input[i]));
                continue;
            }
            expected.push_back(input[i]);
        }
        EXPECT_EQ(whole.out, expected);
        // About one in every N of each kind (spacing pushes a few further on).
        for (const auto& [every, count] : {std::pair{c.drop, drops}, std::pair{c.corrupt, corruptions}}) {
            // For 20000 bytes, one in 500 means 40 faults, give or take 22. The limit also keeps a
            // rate of 0 away from the divisions.
            if (every >= 100) {
                EXPECT_NEAR(count, input.size() / every, input.size() / every / 2 + 2);
            }
        }
        // A kind that is switched on must strike at least once, and one that is off must not
        // strike at all.
        EXPECT_EQ(drops == 0, c.drop == 0);
        EXPECT_EQ(corruptions == 0, c.corrupt == 0);
    }
}

TEST(DataFaults, SeedsAndDirectionsDiffer) {
    const std::string input(5000, 'x');
    DataFaultSetup setup;
    setup.dropEvery = 100;
    auto positions = [&](std::uint32_t seed, std::uint32_t direction) {
        // Each call overwrites the seed in the shared setup and builds a fresh DataFaults, so no
        // call depends on the ones before it.
        setup.seed = seed;
        DataFaults faults(setup, direction);
        std::vector<DataFaults::Fault> found;
        faults.apply(input, found);
        std::vector<std::uint64_t> at;
        for (const auto& f : found) at.push_back(f.position);
        return at;
    };
    EXPECT_EQ(positions(1, 0), positions(1, 0));
    EXPECT_NE(positions(1, 0), positions(2, 0));
    EXPECT_NE(positions(1, 0), positions(1, 1));
}
