#pragma once
// The fields of the MAC address row: date fields read from a short date text by position, and
// the serial number split over two fields.
#include <cstdint>
#include <optional>
#include <string>

namespace upgrade {

struct MacDate {
    std::uint8_t year = 0;  // last two digits of the year
    std::uint8_t month = 0;
    std::uint8_t day = 0;
};

// The six fields of the MAC row as the user sees them: "4E", year, month, day, and the serial
// number's hundreds and units.
struct MacFields {
    std::string prefix, year, month, day, hundreds, units;

    // The address as sent: the fields joined by ":".
    std::string address() const;
    // The day the serial store keys the serial by: "year-month-day".
    std::string serialDay() const;
};

// Reads year/month/day from a short date text written year/month/day with a four-digit year and
// "/" as separator, month and day with or without a leading zero. Characters are read by
// position (at most 20); any other form yields whatever the positions give.
MacDate macDateOf(const std::string& shortDate);

// Today's date written year/month/day with a four-digit year, without leading zeros.
std::string todayShortDate();

// A field value as decimal text, with a leading "0" below 10.
std::string twoDigitText(unsigned value);

// The serial number the two serial fields give: nothing when the units field is empty (the
// number stays), 1 when either field is not a decimal integer, else 100 × hundreds + units in
// 16 bits.
std::optional<std::uint16_t> serialOfFields(const std::string& hundreds, const std::string& units);

}  // namespace upgrade
