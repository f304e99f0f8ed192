// libFuzzer target: the rows of a text are the same however it arrived. The text is laid out
// per arrival, now and then losing its front at a row start as the receive display trims it, and
// must end with the rows of a fresh layout of what remains.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_arrivals.h"
#include "text_rows.h"

namespace {

std::vector<size_t> starts(const TextRows& rows) {
    std::vector<size_t> s;
    for (size_t r = 0; r < rows.rowCount(); ++r) s.push_back(rows.rowStart(r));
    return s;
}

void check(bool property) {
    if (!property) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const auto seed = input.ConsumeIntegral<std::uint32_t>();
    const int columns = input.ConsumeIntegralInRange(1, 100);
    const std::string stream = input.ConsumeRemainingBytesAsString();

    Arrivals arrivals(seed, stream);
    const bool trims = seed & 0x80000000u;
    TextRows rows(columns);
    std::string text;
    std::string_view piece;
    while (arrivals.next(piece)) {
        text += piece;
        rows.extend(text);
        size_t cut = 0;
        if (trims && arrivals.draw() % 4 == 0 && rows.rowStartFrom(arrivals.draw() % text.size(), cut) &&
            cut > 0) {
            rows.dropFront(cut);
            text.erase(0, cut);
        }
    }

    TextRows fresh(columns);
    fresh.extend(text);
    const std::vector<size_t> got = starts(rows);
    check(got == starts(fresh));
    check(rows.laidOut() == fresh.laidOut());
    // Rows begin at the text's start and follow each other within what is laid out.
    check(got.front() == 0);
    for (size_t r = 1; r < got.size(); ++r) check(got[r - 1] < got[r] && got[r] <= rows.laidOut());
    return 0;
}
