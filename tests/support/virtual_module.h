#pragma once
// The virtual module (build/bin/modsim) as tests start it.
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace kittest {

// Starts modsim with args, inside lab namespace ns when given, and waits until it is ready;
// throws std::runtime_error with its log when it does not get ready.
std::unique_ptr<ChildProcess> startModsim(std::vector<std::string> args, const std::string& ns = {});
// modsim with args in the lab's module namespace k, logging what it does (-v).
std::unique_ptr<ChildProcess> startLabModule(int k, std::vector<std::string> args);

}  // namespace kittest
