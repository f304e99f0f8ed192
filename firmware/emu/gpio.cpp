#include "gpio.h"

namespace emu {
namespace {

constexpr std::uint32_t kCrl = 0x00, kCrh = 0x04, kIdr = 0x08, kOdr = 0x0C, kBsrr = 0x10, kBrr = 0x14,
                        kLckr = 0x18;
constexpr std::uint32_t kCrReset = 0x44444444;  // every pin a floating input

}  // namespace

void GpioPort::reset() {
    crl_ = crh_ = kCrReset;
    lckr_ = 0;
    odr_ = 0;
}

std::uint16_t GpioPort::outputs() const {
    std::uint16_t mask = 0;
    // Four bits per pin; MODE (the low two) other than 00 makes it an output.
    for (int pin = 0; pin < 16; pin++) {
        std::uint32_t config = ((pin < 8 ? crl_ : crh_) >> ((pin & 7) * 4)) & 15u;
        if ((config & 3u) != 0) mask |= static_cast<std::uint16_t>(1u << pin);
    }
    return mask;
}

void GpioPort::setOdr(std::uint16_t odr) {
    std::uint16_t changed = static_cast<std::uint16_t>((odr ^ odr_) & outputs());
    odr_ = odr;
    for (int pin = 0; pin < 16; pin++)
        if ((changed & (1u << pin)) != 0 && onOutputChange) onOutputChange(pin, (odr_ & (1u << pin)) != 0);
}

bool GpioPort::read(std::uint32_t offset, unsigned size, std::uint32_t& value) {
    std::uint32_t full = 0;
    switch (offset & ~3u) {
        case kCrl:
            full = crl_;
            break;
        case kCrh:
            full = crh_;
            break;
        case kIdr:
            // Outputs read back what they drive; nothing drives the inputs here.
            full = odr_ & outputs();
            break;
        case kOdr:
            full = odr_;
            break;
        case kBsrr:
        case kBrr:
            full = 0;  // write-only
            break;
        case kLckr:
            full = lckr_;
            break;
        default:
            return false;
    }
    value = extractRead(full, offset, size);
    return true;
}

bool GpioPort::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    std::uint32_t reg = offset & ~3u;
    std::uint32_t v = mergeWrite(0, offset, size, value);
    switch (reg) {
        case kCrl:
        case kCrh: {
            std::uint16_t before = outputs();
            (reg == kCrl ? crl_ : crh_) = mergeWrite(reg == kCrl ? crl_ : crh_, offset, size, value);
            // A pin that becomes an output drives its output bit from now on.
            std::uint16_t becoming = static_cast<std::uint16_t>(outputs() & ~before);
            for (int pin = 0; pin < 16; pin++)
                if ((becoming & (1u << pin)) != 0 && onOutputChange)
                    onOutputChange(pin, (odr_ & (1u << pin)) != 0);
            break;
        }
        case kOdr:
            setOdr(static_cast<std::uint16_t>(mergeWrite(odr_, offset, size, value)));
            break;
        case kBsrr:
            // Set bits in the low half, reset bits in the high half; set wins.
            setOdr(static_cast<std::uint16_t>((odr_ & ~(v >> 16)) | (v & 0xFFFFu)));
            break;
        case kBrr:
            setOdr(static_cast<std::uint16_t>(odr_ & ~(v & 0xFFFFu)));
            break;
        case kLckr:
            lckr_ = v;
            break;
        default:
            return false;
    }
    return true;
}

}  // namespace emu
