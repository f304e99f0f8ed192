/*
 * Serves a single register, ACR, and refuses other offsets by returning false, which leaves the
 * stored value untouched.
 */
#include "flash_interface.h"

namespace emu {
namespace {
constexpr std::uint32_t kAcr = 0x00;
constexpr std::uint32_t kPrftbe = 1u << 4, kPrftbs = 1u << 5;
constexpr std::uint32_t kWritable = 0x1F;  // LATENCY, HLFCYA, PRFTBE
}  // namespace

bool FlashInterface::read(std::uint32_t offset, unsigned size, std::uint32_t& value) {
    if ((offset & ~3u) != kAcr) return false;
    value = extractRead(acr_, offset, size);
    return true;
}

bool FlashInterface::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    if ((offset & ~3u) != kAcr) return false;
    // Bits outside the mask are dropped, so the status bit cannot be written directly: writing
    // 0x12 stores 0x32, writing 0x02 stores 0x02.
    std::uint32_t acr = mergeWrite(acr_, offset, size, value) & kWritable;
    // The prefetch status follows its enable.
    acr_ = acr | ((acr & kPrftbe) != 0 ? kPrftbs : 0u);
    return true;
}

}  // namespace emu
