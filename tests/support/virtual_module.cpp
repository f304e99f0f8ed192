/*
 * Starts the modsim program for a test and hands it over only once it has reported on stderr that
 * it is ready.
 */
#include "virtual_module.h"

#include <stdexcept>

#include "lab.h"
#include "peers.h"

namespace kittest {

std::unique_ptr<ChildProcess> startModsim(std::vector<std::string> args, const std::string& ns) {
    args.insert(args.begin(), kitBinary("modsim"));
    auto modsim = std::make_unique<ChildProcess>(args, ns);
    if (!modsim->waitForStderr("modsim: ready", kPatience)) {
        // Leaving by this throw destroys the ChildProcess, which ends the program.
        throw std::runtime_error("modsim did not start: " + modsim->stderrText());
    }
    return modsim;
}

std::unique_ptr<ChildProcess> startLabModule(int k, std::vector<std::string> args) {
    // Goes in before startModsim() puts the program path in front.
    args.insert(args.begin(), "-v");
    return startModsim(std::move(args), lab::moduleNamespace(k));
}

}  // namespace kittest
