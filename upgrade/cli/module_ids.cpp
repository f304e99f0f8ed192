/*
 * Builds a list of distinct module identifiers from typed or scanned text: each entry is trimmed
 * and decoded, and the key derived from it decides whether it is new.
 */
#include "module_ids.h"

#include <algorithm>

#include "text_output.h"

namespace modkeeper_cli {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string identifierKey(std::string_view id) {
    std::string key;
    for (const char c : trimmed(id)) {
        if (c == ':' || c == '-') continue;
        key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return key;
}

bool ModuleIdList::add(std::string_view typed) {
    std::string id = bytesFromPrintable(trimmed(typed));
    std::string key = identifierKey(id);
    // An entry of separators alone, such as "--", has an empty key and is turned away like a blank
    // one.
    if (key.empty() || std::find(keys_.begin(), keys_.end(), key) != keys_.end()) return false;
    ids_.push_back(std::move(id));
    keys_.push_back(std::move(key));
    return true;
}

void ModuleIdList::addLines(std::istream& in) {
    std::string text(std::istreambuf_iterator<char>(in), {});
    std::string_view rest = text;
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    while (!rest.empty()) {
        // Without a line ending the search gives npos, which min cuts to what is left. CR LF
        // yields an extra empty line, which add refuses.
        const std::size_t end = std::min(rest.find_first_of("\r\n"), rest.size());
        add(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
}

}  // namespace modkeeper_cli
