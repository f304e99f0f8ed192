#include "address_range.h"

#include <arpa/inet.h>

#include <charconv>

namespace modkeeper_cli {

namespace {

// A decimal field 0..255 at the start of text, at most three digits; text moves past it.
std::optional<std::uint32_t> takeField(std::string_view& text) {
    std::size_t digits = 0;
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') ++digits;
    unsigned value = 0;
    if (digits == 0 || digits > 3) return std::nullopt;
    std::from_chars(text.data(), text.data() + digits, value);
    if (value > 255) return std::nullopt;
    text.remove_prefix(digits);
    return value;
}

// Four fields joined by "." at the start of text, in host order; text moves past them.
std::optional<std::uint32_t> takeAddress(std::string_view& text) {
    std::uint32_t address = 0;
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            if (!text.starts_with('.')) return std::nullopt;
            text.remove_prefix(1);
        }
        const std::optional<std::uint32_t> field = takeField(text);
        if (!field) return std::nullopt;
        address = address << 8 | *field;
    }
    return address;
}

}  // namespace

std::optional<AddressRange> AddressRange::parse(std::string_view text) {
    const std::optional<std::uint32_t> first = takeAddress(text);
    if (!first) return std::nullopt;
    if (text.empty()) return AddressRange(*first, *first);
    if (!text.starts_with('-')) return std::nullopt;
    text.remove_prefix(1);
    std::optional<std::uint32_t> last;
    if (text.find('.') == std::string_view::npos) {
        // Only the last field: the first three are the first address's.
        const std::optional<std::uint32_t> field = takeField(text);
        if (field) last = (*first & 0xFFFFFF00u) | *field;
    } else {
        last = takeAddress(text);
    }
    if (!last || !text.empty() || *last < *first) return std::nullopt;
    return AddressRange(*first, *last);
}

bool AddressRange::contains(std::uint32_t address) const {
    const std::uint32_t host = ntohl(address);
    return host >= first_ && host <= last_;
}

}  // namespace modkeeper_cli
