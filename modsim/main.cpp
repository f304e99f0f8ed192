// modsim: a virtual serial-to-Ethernet module (see modsim --help).
#include <arpa/inet.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "command_port.h"
#include "log.h"
#include "net_module.h"
#include "options.h"
#include "poll_notifier.h"
#include "serial_side.h"
#include "terminal_options.h"

using namespace modsim;

namespace {

std::vector<NetModule> makeModules(const Options& o) {
    std::vector<NetModule> modules;
    modules.reserve(static_cast<std::size_t>(o.modules));
    for (int k = 0; k < o.modules; ++k) {
        ModuleSetup setup;
        setup.id = moduleId(o.firstId, k);
        setup.appVersion = o.appVersion;
        setup.imageOut = moduleImagePath(o.imageOut, k);
        setup.bootDelay = o.bootDelay;
        setup.faults = o.faults;
        // Appended: GCC 12 warns falsely (-Wrestrict) at -O3 about "m" + a temporary string.
        std::string name = "m";
        name += std::to_string(k + 1);
        modules.emplace_back(std::move(name), std::move(setup));
    }
    return modules;
}

std::string percent(double probability) {
    char text[16];
    std::snprintf(text, sizeof text, "%g%%", probability * 100);
    return text;
}

// SIGINT and SIGTERM end the loop, so that the pty link and the control socket are removed.
UniqueFd watchStopSignals(kit::PollNotifier& loop) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    UniqueFd fd(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    loop.watch(fd.get(), kit::kReadable, [&loop](int, unsigned) { loop.quit(); });
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    Checked<Options> parsed = parseOptions(argc, argv);
    if (!parsed.ok()) {
        std::fprintf(stderr, "modsim: %s\nTry 'modsim --help'.\n", parsed.refusal.c_str());
        return 2;
    }
    const Options& o = parsed.value;
    if (o.help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::fputs(desktop::versionLine("modsim").c_str(), stdout);
        return 0;
    }
    Log log(o.verbose);
    kit::PollNotifier loop;
    UniqueFd signals = watchStopSignals(loop);

    std::vector<NetModule> modules = makeModules(o);
    std::unique_ptr<CommandPort> port;
    if (o.udp) {
        CommandPortSetup setup;
        setup.bindAddress.s_addr = htonl(o.serial.loopback ? INADDR_LOOPBACK : INADDR_ANY);
        setup.replyBroadcast = o.replyBroadcast;
        setup.replyDelay = o.replyDelay;
        setup.faults = o.networkFaults;
        setup.seed = o.seed ? *o.seed : std::random_device{}();
        if (setup.faults.any()) {
            log.notice("network faults: loss " + percent(setup.faults.loss) + ", duplicate " +
                       percent(setup.faults.duplicate) + ", reorder " + percent(setup.faults.reorder) +
                       ", seed " + std::to_string(setup.seed));
        }
        port = std::make_unique<CommandPort>(loop, log, setup, modules);
        std::string failure = port->open();
        if (!failure.empty() && !o.serialSide()) {
            log.notice("network side: " + failure);
            return 1;
        }
        if (!failure.empty()) {
            log.notice("network side: " + failure + "; running the serial side only");
            port.reset();
        } else {
            for (const NetModule& m : modules)
                log.notice(m.name() + " " + m.id() + " on UDP " + port->where());
        }
    }

    std::unique_ptr<SerialSide> serial;
    if (o.serialSide()) {
        serial = std::make_unique<SerialSide>(loop, log, o.serial, port ? &modules.front() : nullptr);
        std::string failure = serial->open();
        if (!failure.empty()) {
            log.notice("serial side: " + failure);
            return 1;
        }
    }
    log.notice("ready");
    loop.run();
    return 0;
}
