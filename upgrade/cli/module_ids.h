#pragma once
// Module identifiers as people give them: on the command line, or one per line from a file or
// standard input, as a barcode scanner types them. The same module may be written in another
// case or with other separators, so identifiers are compared by their key.
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace modkeeper_cli {

// The form identifiers are compared in: blanks around it dropped, the separators ":" and "-" left
// out, ASCII letters in lower case. "02:00:00:0A:00:01", "02-00-00-0a-00-01" and " 0200000a0001"
// are one module; other bytes are compared as they are.
std::string identifierKey(std::string_view id);

// Identifiers in the order given, each module once.
class ModuleIdList {
public:
    // Adds id as typed: blanks around it dropped, \xNN and \\ read as the bytes they stand for (the
    // form modkeeper-cli prints identifiers in). False when it is empty or its module is listed.
    bool add(std::string_view typed);
    // Adds one identifier per line (LF, CR LF or a scanner's lone CR); empty lines and a UTF-8
    // byte order mark at the start are skipped.
    void addLines(std::istream& in);

    const std::vector<std::string>& ids() const { return ids_; }

private:
    std::vector<std::string> ids_;
    std::vector<std::string> keys_;
};

}  // namespace modkeeper_cli
