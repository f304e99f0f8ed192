#pragma once
// SHA-256 of a firmware image, for the tray report and the upgrade log, so that what a module was
// given can be checked against the file it came from (sha256sum prints the same digest).
#include <string>
#include <string_view>

namespace modkeeper_cli {

// The digest as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace modkeeper_cli
