#pragma once
// A selection of modules by IPv4 address, as --ip takes it: "192.168.1.100-199" (a range of the
// last field), "192.168.1.100-192.168.1.199", or one address.
#include <cstdint>
#include <optional>
#include <string_view>

namespace modkeeper_cli {

class AddressRange {
public:
    static std::optional<AddressRange> parse(std::string_view text);
    // address in the socket's form (network byte order, first field in the lowest byte), as the
    // module table keeps it.
    bool contains(std::uint32_t address) const;

private:
    AddressRange(std::uint32_t first, std::uint32_t last) : first_(first), last_(last) {}
    std::uint32_t first_;  // in host order, so that the range is the numbers between
    std::uint32_t last_;
};

}  // namespace modkeeper_cli
