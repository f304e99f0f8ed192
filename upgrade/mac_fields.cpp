#include "mac_fields.h"

#include <charconv>
#include <cstring>
#include <ctime>

namespace upgrade {

std::string MacFields::address() const {
    std::string text = prefix;
    for (const std::string* field : {&year, &month, &day, &hundreds, &units}) text.append(":").append(*field);
    return text;
}

std::string MacFields::serialDay() const {
    return std::string(year).append("-").append(month).append("-").append(day);
}

MacDate macDateOf(const std::string& shortDate) {
    // The first 20 characters, zero beyond the text; a digit is its code minus that of "0",
    // and every value is kept in 8 bits.
    char text[21] = {};
    std::strncpy(text, shortDate.c_str(), 20);
    const auto digit = [&](int i) { return static_cast<std::uint8_t>(text[i] - '0'); };
    const auto number = [&](int tens, int units) {
        return static_cast<std::uint8_t>(10 * digit(tens) + digit(units));
    };
    const auto endsAfter = [&](int i) { return text[i + 1] == 0; };

    MacDate d;
    d.year = number(2, 3);
    if (text[6] == '/') {
        d.month = digit(5);
        d.day = endsAfter(7) ? digit(7) : number(7, 8);
    } else {
        d.month = number(5, 6);
        d.day = endsAfter(8) ? digit(8) : number(8, 9);
    }
    return d;
}

std::string todayShortDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return std::to_string(local.tm_year + 1900) + "/" + std::to_string(local.tm_mon + 1) + "/" +
           std::to_string(local.tm_mday);
}

std::string twoDigitText(unsigned value) {
    // Appended, not a literal added to a string: GCC 12 warns falsely (-Wrestrict) about that
    // at -O3.
    std::string text = value < 10 ? "0" : "";
    return text.append(std::to_string(value));
}

namespace {

// A whole text as a signed 32-bit decimal integer.
std::optional<int> decimalInteger(const std::string& text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-') return std::nullopt;
    }
    int value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end || begin == end) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint16_t> serialOfFields(const std::string& hundreds, const std::string& units) {
    if (units.empty()) return std::nullopt;
    const std::optional<int> h = decimalInteger(hundreds);
    const std::optional<int> u = decimalInteger(units);
    if (!h || !u) return 1;
    return static_cast<std::uint16_t>(100u * static_cast<unsigned>(*h) + static_cast<unsigned>(*u));
}

}  // namespace upgrade
