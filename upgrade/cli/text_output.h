#pragma once
// Texts that come from the network (module identifiers, version texts) made safe to print: a
// module can send any bytes, and must not be able to forge output lines or send terminal escapes.
#include <string>
#include <string_view>

namespace modkeeper_cli {

// The bytes as one line of text: valid UTF-8 stays as it is; control characters (C0, DEL, C1),
// bytes that are not UTF-8 and the backslash itself are written as \xNN (the backslash as \\).
std::string printableText(std::string_view bytes);

// The bytes a printable text stands for: \xNN is the byte NN and \\ a backslash; every other
// character stands for itself. Identifiers are accepted in the form they are printed in.
std::string bytesFromPrintable(std::string_view text);

// The bytes as a JSON string literal, quotes included, holding the text printableText prints
// (so a byte that is not UTF-8 is the text \xNN in JSON as on the terminal).
std::string jsonString(std::string_view bytes);

// The columns a text of printable UTF-8 takes on a terminal: two for the wide characters of East
// Asian scripts (Chinese messages), one for the others.
std::size_t displayWidth(std::string_view text);
// The text cut to at most columns columns, never inside a character.
std::string fitToWidth(std::string_view text, std::size_t columns);
// The text followed by spaces up to columns columns.
std::string padToWidth(std::string_view text, std::size_t columns);

// One JSON object on a line, built field by field.
class JsonLine {
public:
    JsonLine& field(std::string_view key, std::string_view text);
    JsonLine& number(std::string_view key, long value);
    // A number with one decimal, such as seconds.
    JsonLine& decimal(std::string_view key, double value);
    JsonLine& append(const JsonLine& other);
    // The object, without a line end.
    std::string text() const;
    // Prints the object and its line end on stdout, at once.
    void print() const;

private:
    JsonLine& raw(std::string_view key, const std::string& value);
    std::string text_;
};

}  // namespace modkeeper_cli
