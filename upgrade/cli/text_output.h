#pragma once
// Texts that come from the network (module identifiers, version texts) made safe to print: a
// module can send any bytes, and must not be able to forge output lines or send terminal escapes.
#include <string>
#include <string_view>

namespace modkeeper_cli {

// The bytes as one line of text: valid UTF-8 stays as it is; control characters (C0, DEL, C1),
// bytes that are not UTF-8 and the backslash itself are written as \xNN (the backslash as \\).
std::string PrintableText(std::string_view bytes);

// The bytes as a JSON string literal, quotes included: UTF-8 as it is with JSON's escapes;
// each byte that is not UTF-8 becomes U+FFFD.
std::string JsonString(std::string_view bytes);

}  // namespace modkeeper_cli
