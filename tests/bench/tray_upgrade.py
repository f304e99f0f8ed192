#!/usr/bin/env python3
"""A tray of modules upgraded at once: modkeeper-cli against one module and against 20, in one run.

In the network lab, one modsim process plays 20 modules (`--modules 20`, one address, so replies
are told apart by identifier). modkeeper-cli uploads a 100 KB image (2560 packets) to one module,
then to all 20 named at once, alternating, each run checked: every image byte for byte, every
module "done". Twice: with `--delay 2` (every reply 2 ms late, standing for a real module's flash
write, the line's case) and without. Reported per case, as medians of the runs:
  - wall time of the whole CLI run (search, start, bootloader, transfer, final version query) for
    one module and for 20; the ratio 20 / 1 (goal with the delay: at most 1.5);
  - the transfer's own seconds (the CLI's per-module "seconds": upgrade start to new version);
  - the CLI's CPU time (user + system) and peak RSS, and modsim's CPU time in the same runs: a
    single modsim process serving 20 transfers answers every datagram of all of them, so its load
    is part of what is measured (it is named when it dominates).
The upgrade timer ticks every 100 ms (--tick 100) so the fixed steps weigh least against the
transfer; the default 1500 ms adds the same seconds to both sides.

Usage (as root or with password-less sudo, for the lab): tests/bench/tray_upgrade.py [--runs N]
It brings the lab up (waiting while another owner holds it) and takes it down again.
"""
import argparse, json, os, statistics, subprocess, sys, tempfile, threading, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NETLAB = os.path.join(ROOT, "tools", "netlab")
BIN = os.path.join(ROOT, "build", "bin")
MODULES = 20
IMAGE_SIZE = 100 * 1024
HZ = os.sysconf("SC_CLK_TCK")


def module_id(k):
    return "02:00:00:00:00:%02x" % (k + 1)


def cpu_seconds(pid):
    """utime + stime of a live process."""
    stat = open("/proc/%d/stat" % pid).read()
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / HZ


class Modsim:
    def __init__(self, work, delay):
        self.images = os.path.join(work, "img")
        command = [NETLAB, "run", "dplab-m1", os.path.join(BIN, "modsim"), "--modules", str(MODULES),
                   "--image-out", self.images]
        if delay:
            command += ["--delay", str(delay)]
        self.log = open(os.path.join(work, "modsim-%d.log" % delay), "w+")
        # netlab run execs into modsim: the pid is modsim's own.
        self.proc = subprocess.Popen(command, stderr=self.log)
        for _ in range(200):
            self.log.seek(0)
            if "modsim: ready" in self.log.read():
                return
            time.sleep(0.05)
        raise SystemExit("modsim did not start")

    def image_of(self, k):
        return self.images if k == 0 else "%s.%d" % (self.images, k + 1)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class PeakMemory(threading.Thread):
    """The CLI's peak resident memory (VmHWM), read from /proc while it runs: netlab run execs
    into it, so the process is first the wrapper and then the CLI, whose figure alone counts."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak_kb, self.done = pid, 0, threading.Event()
        self.start()

    def run(self):
        while not self.done.is_set():
            try:
                if os.readlink("/proc/%d/exe" % self.pid).endswith("/modkeeper-cli"):
                    for line in open("/proc/%d/status" % self.pid):
                        if line.startswith("VmHWM:"):
                            self.peak_kb = max(self.peak_kb, int(line.split()[1]))
            except OSError:
                pass
            time.sleep(0.02)

    def stop(self):
        self.done.set()
        self.join()
        return self.peak_kb


def upgrade(work, sim, firmware, modules, image):
    """One CLI run upgrading the modules (indices), checked; its figures."""
    for k in modules:
        if os.path.exists(sim.image_of(k)):
            os.remove(sim.image_of(k))
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_DATA_HOME=os.path.join(work, "data"))
    command = [NETLAB, "run", "dplab-pc", os.path.join(BIN, "modkeeper-cli"), "--json", "--tick", "100",
               "upgrade"] + [module_id(k) for k in modules] + [firmware]
    out_path, err_path = os.path.join(work, "cli.out"), os.path.join(work, "cli.err")
    sim_before = cpu_seconds(sim.proc.pid)
    start = time.monotonic()
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen(command, stdout=out, stderr=err, env=env)
        memory = PeakMemory(proc.pid)
        # Waited for before it is reaped, so that its last memory figure is read.
        os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
        peak_kb = memory.stop()
        # The kernel's account of the CPU time: the CLI's, with the few milliseconds of the
        # wrapper before it.
        _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    sim_cpu = cpu_seconds(sim.proc.pid) - sim_before
    code = os.waitstatus_to_exitcode(status)
    text = open(out_path).read()
    results = [r for r in map(json.loads, text.splitlines()) if r.get("event") == "result"]
    if code != 0 or len(results) != len(modules) or any(r["result"] != "done" for r in results):
        raise SystemExit("run failed (exit %s):\n%s\n%s" % (code, text, open(err_path).read()))
    for k in modules:
        if open(sim.image_of(k), "rb").read() != image:
            raise SystemExit("module %s received another image" % module_id(k))
    return {"wall": wall, "transfer": statistics.median(r["seconds"] for r in results),
            "cli_cpu": usage.ru_utime + usage.ru_stime, "rss": peak_kb, "sim_cpu": sim_cpu}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="tray_upgrade.")
    firmware = os.path.join(work, "firmware.bin")
    image = bytes((i * 2654435761 >> 13) & 0xFF for i in range(IMAGE_SIZE))
    open(firmware, "wb").write(image)

    subprocess.run([NETLAB, "up", "1"], check=True, stdout=subprocess.DEVNULL)
    try:
        print("load average before: %.2f %.2f %.2f" % os.getloadavg(), flush=True)
        print("%d modules in one modsim process, %d-byte image (%d packets), %d alternating runs of each"
              % (MODULES, IMAGE_SIZE, (IMAGE_SIZE + 39) // 40, args.runs), flush=True)
        for delay in (2, 0):
            sim = Modsim(work, delay)
            try:
                one, tray = [], []
                for run in range(args.runs):
                    k = run % MODULES
                    one.append(upgrade(work, sim, firmware, [k], image))
                    tray.append(upgrade(work, sim, firmware, list(range(MODULES)), image))
                    print("  delay %d ms, run %d: 1 module %.2f s, %d modules %.2f s"
                          % (delay, run + 1, one[-1]["wall"], MODULES, tray[-1]["wall"]), flush=True)
                report(delay, one, tray)
            finally:
                sim.stop()
        print("load average after: %.2f %.2f %.2f" % os.getloadavg(), flush=True)
    finally:
        subprocess.run([NETLAB, "down"], stdout=subprocess.DEVNULL)


def report(delay, one, tray):
    def median(runs, key):
        return statistics.median(r[key] for r in runs)

    ratio = median(tray, "wall") / median(one, "wall")
    goal = " (goal: at most 1.5)" if delay else ""
    print("delay %d ms per reply:" % delay)
    for name, runs in (("1 module", one), ("%d modules" % MODULES, tray)):
        wall = median(runs, "wall")
        print("  %-10s wall %6.2f s, transfer %6.2f s per module; CLI CPU %5.2f s (%3.0f %%), modsim CPU %5.2f s "
              "(%3.0f %%)" % (name, wall, median(runs, "transfer"), median(runs, "cli_cpu"),
                              100 * median(runs, "cli_cpu") / wall, median(runs, "sim_cpu"),
                              100 * median(runs, "sim_cpu") / wall))
    print("  ratio %d modules / 1 module: %.2f%s" % (MODULES, ratio, goal))
    print("  CLI peak RSS: 1 module %d KB, %d modules %d KB" % (max(r["rss"] for r in one), MODULES,
                                                             max(r["rss"] for r in tray)))
    sim_share = median(tray, "sim_cpu") / median(tray, "wall")
    if sim_share > 0.8:
        print("  modsim was busy %.0f %% of the 20-module wall time: the one process serving every module "
              "dominates the figure" % (100 * sim_share))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
