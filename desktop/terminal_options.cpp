#include "terminal_options.h"

#include <cstdio>

namespace desktop {

std::string_view kitVersion() {
    return KIT_VERSION;
}

std::string versionLine(std::string_view program) {
    return std::string(program) + ' ' + std::string(kitVersion()) + '\n';
}

std::optional<int> answerTerminalOptions(int argc, const char* const* argv, const TerminalText& text) {
    std::string answer;
    for (int i = 1; i < argc && answer.empty(); ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            answer = text.help;
        } else if (arg == "--version") {
            answer = versionLine(text.program);
        }
    }
    if (answer.empty()) return std::nullopt;
    const bool written = std::fwrite(answer.data(), 1, answer.size(), stdout) == answer.size();
    return std::fflush(stdout) == 0 && written ? 0 : 1;
}

}  // namespace desktop
