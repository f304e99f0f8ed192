#include "virtual_module.h"

#include <stdexcept>

#include "peers.h"

namespace kittest {

std::unique_ptr<ChildProcess> startModsim(std::vector<std::string> args, const std::string& ns) {
    args.insert(args.begin(), kitBinary("modsim"));
    auto modsim = std::make_unique<ChildProcess>(args, ns);
    if (!modsim->waitForStderr("modsim: ready", kPatience)) {
        throw std::runtime_error("modsim did not start: " + modsim->stderrText());
    }
    return modsim;
}

}  // namespace kittest
