#!/usr/bin/env python3
"""Serial receive benchmark of duoport's serial pane, in a real window under Xvfb.

A writer feeds a socat pty pair (the harness's way: ttyB -> socat -> ttyA, the reader on ttyA):
2 MB, then 10 MB more (10^6 bytes), as text lines with text display and as random bytes with
hexadecimal display. Measured: MB/s until the reader has read every byte (duoport's receive
counter is then at the total: nothing waits in ttyA's input queue) and until reader and Xvfb are
idle (the display has caught up), the worst responsiveness stall (_NET_WM_PING), RSS. In the same
run: `cat ttyA > /dev/null` as the limit, and CuteCom and gtkterm fed the same way (--no-peers
skips them; they run with the harness's pty shims).

usage: tests/bench/duoport_serial.py [--display :94] [--no-peers]"""
import argparse, os, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402

# Places in duoport's window (its layout is fixed): the port list, the baud rate list, "打开串口"
# and the serial pane's "十六进制显示".
CMB_PORT_NO = (105, 31)
CMB_BAUD_RATE = (105, 55)
BUT_PORT_CTL = (55, 181)
CB_PORT_HEX_DIS = (22, 254)
MEMO_PORT_REC = (280, 180)
SERIAL_CHUNK = 4096


def feed(work, xvfb, pty, label, pid, win, payloads):
    res = {}
    for part, data in payloads:
        fd = pty.writer()
        try:
            m = b.Measurement(work, f"{label}_{part}", pid, xvfb.pid, win)
            res[part] = m.run(fd, data, pty.drained, chunk=SERIAL_CHUNK)
        finally:
            os.close(fd)
    return res


def payloads(mode, data):
    text, binary = data
    source = text if mode == "text" else binary
    return [("2M", source[:2_000_000]), ("10M", source[2_000_000:12_000_000])]


def limit(work, xvfb, pty, data):
    pty.flush()
    cat = subprocess.Popen(["cat", pty.a_end], stdout=subprocess.DEVNULL)
    try:
        time.sleep(0.3)
        return feed(work, xvfb, pty, "limit_cat_text", cat.pid, None, payloads("text", data))
    finally:
        cat.kill()
        cat.wait()


def duoport(work, xvfb, pty, mode, data):
    pty.flush()
    env = dict(os.environ, XDG_RUNTIME_DIR=work.runtime)
    app = subprocess.Popen([b.DUOPORT], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        win = b.window_of(app.pid)
        time.sleep(1)
        b.click(win, *CMB_PORT_NO)
        b.xdo("key", "End", "Return")
        time.sleep(0.5)
        b.xdo("key", "ctrl+a")
        b.xdo("type", pty.a_end)
        b.xdo("key", "Return")
        time.sleep(0.3)
        b.click(win, *CMB_BAUD_RATE)
        b.xdo("key", "Home", *["Down"] * 13, "Return")  # 115200
        time.sleep(0.3)
        if mode == "hex":
            b.click(win, *CB_PORT_HEX_DIS)
        b.click(win, *BUT_PORT_CTL)
        # The focus goes to the receive display, as when a person watches it: no text cursor
        # blinks meanwhile, which would make the window look busy to the idle detection.
        b.click(win, *MEMO_PORT_REC)
        time.sleep(0.5)
        if not any(os.path.realpath(pty.a_end) == os.path.realpath(f"/proc/{app.pid}/fd/{fd}")
                   for fd in os.listdir(f"/proc/{app.pid}/fd")):
            raise RuntimeError("duoport did not open the pty")
        b.screenshot(work.file(f"results/duoport_serial_{mode}_0start.png"))
        res = feed(work, xvfb, pty, f"duoport_serial_{mode}", app.pid, win, payloads(mode, data))
        b.screenshot(work.file(f"results/duoport_serial_{mode}_end.png"))
        # Memory as data keeps coming: 36 MB more (three times the 12 MB).
        more = feed(work, xvfb, pty, f"duoport_serial_{mode}_more", app.pid, win,
                    [("36M", (data[0] if mode == "text" else data[1]) * 3)])
        res["rss_48M_kB"] = more["36M"]["rss_kB"]
        return res
    finally:
        app.terminate()
        app.wait()


def holds_pty(pid, pty):
    target = os.path.realpath(pty.a_end)
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == target:
                return True
        except OSError:
            pass
    return False


def cutecom(work, xvfb, pty, mode, data):
    """CuteCom as the harness runs it: its device set in its configuration, "Open" clicked, hex
    display ticked (window at 0,0 without a window manager)."""
    conf = os.path.expanduser("~/.config/CuteCom/CuteCom5.conf")
    env = dict(os.environ, XDG_RUNTIME_DIR=work.runtime, LD_PRELOAD=work.shim("fakemodem"))
    if not os.path.exists(conf):  # the first start writes the configuration
        first = subprocess.Popen(["cutecom"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        b.window_of(first.pid)
        time.sleep(1.5)
        first.terminate()
        first.wait()
    lines = open(conf).read().splitlines()
    lines = [f"1\\Device={pty.a_end}" if line.startswith("1\\Device=") else line for line in lines]
    open(conf, "w").write("\n".join(lines) + "\n")
    pty.flush()
    app = subprocess.Popen(["cutecom"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        win = b.window_of(app.pid)
        time.sleep(1)
        b.xdo("mousemove", 50, 43, "click", 1)
        time.sleep(1)
        if not holds_pty(app.pid, pty):
            raise RuntimeError("CuteCom did not open the pty")
        if mode == "hex":
            b.xdo("mousemove", 101, 639, "click", 1)
            time.sleep(0.5)
        return feed(work, xvfb, pty, f"cutecom_{mode}", app.pid, win, payloads(mode, data))
    finally:
        app.terminate()
        app.wait()


def gtkterm(work, xvfb, pty, mode, data):
    """gtkterm as the harness runs it: port and speed on its command line, hex view through its menu."""
    env = dict(os.environ, LD_PRELOAD=f"{work.shim('fakemodem')} {work.shim('fakeudev')}")
    pty.flush()
    app = subprocess.Popen(["gtkterm", "--port", pty.a_end, "--speed", "115200"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        win = b.window_of(app.pid)
        time.sleep(1.5)
        # A first start shows a one-time notice about the configuration it made: its OK button
        # (bottom middle of the notice) confirms it.
        for w in b.xdo("search", "--onlyvisible", "--pid", app.pid).split():
            if w != win:
                b.xdo("mousemove", "--window", w, 188, 97, "click", 1)
        for _ in range(30):
            if holds_pty(app.pid, pty):
                break
            time.sleep(0.1)
        else:
            raise RuntimeError("gtkterm did not open the pty")
        if mode == "hex":
            b.xdo("mousemove", 357, 12, "click", 1)
            time.sleep(0.7)
            b.xdo("mousemove", 406, 62, "click", 1)
            time.sleep(0.5)
        b.xdo("mousemove", 300, 250)
        return feed(work, xvfb, pty, f"gtkterm_{mode}", app.pid, win, payloads(mode, data))
    finally:
        app.terminate()
        app.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--display", default=":94")
    ap.add_argument("--no-peers", action="store_true")
    a = ap.parse_args()
    packages = ["xvfb", "xdotool", "x11-utils", "imagemagick", "socat", "gcc", "libx11-dev"]
    if not a.no_peers:
        packages += ["cutecom", "gtkterm"]
    b.ensure_packages(packages)
    if not os.access(b.DUOPORT, os.X_OK):
        sys.exit(f"{b.DUOPORT} is not built")
    work = b.Workdir("dpbench-serial")
    data = (b.text_payload(12_000_000), b.binary_payload(12_000_000))
    load = open("/proc/loadavg").read().split()[:3]
    xvfb = b.Xvfb(a.display)
    pty = b.PtyPair(work)
    results = {}
    try:
        results["limit"] = limit(work, xvfb, pty, data)
        for mode in ("text", "hex"):
            results[f"duoport {mode}"] = duoport(work, xvfb, pty, mode, data)
            if not a.no_peers:
                results[f"gtkterm {mode}"] = gtkterm(work, xvfb, pty, mode, data)
                results[f"CuteCom {mode}"] = cutecom(work, xvfb, pty, mode, data)
    finally:
        pty.stop()
        xvfb.stop()
    load_after = open("/proc/loadavg").read().split()[:3]

    def rate(r, key):
        parts = [r["2M"], r["10M"]]
        if any(p[key] is None for p in parts):
            return None
        return sum(p["bytes"] for p in parts) / 1e6 / sum(p[key] for p in parts)

    lim = rate(results["limit"], "done_s")
    peers = [rate(r, "idle_s") for name, r in results.items() if name.split()[0] in ("gtkterm", "CuteCom")]
    print()
    print(f"load average before {' '.join(load)}, after {' '.join(load_after)} (2 cores, shared)")
    print("MB/s over 2 MB + 10 MB: 'read' until the reader had read every byte (duoport's counter at the total),")
    print("'shown' until reader and Xvfb were idle (display caught up; +-1 tick of 10 ms per process: coarse for")
    print("fast readers). Ratios: duoport by 'read', the peers by 'shown', as the peers were measured before.")
    print(f"{'reader':<16}{'read MB/s':>10}{'shown MB/s':>11}{'of limit':>9}{'x best peer':>12}{'max stall ms':>13}"
          f"{'RSS 2MB MiB':>12}{'RSS 12MB MiB':>13}{'RSS 48MB MiB':>13}")
    print(f"{'cat (limit)':<16}{lim:>10.1f}")
    fmt = lambda v, d=2: f"{v:.{d}f}" if v is not None else "-"
    for name, r in results.items():
        if name == "limit":
            continue
        read, shown = rate(r, "done_s"), rate(r, "idle_s")
        mine = name.startswith("duoport")
        basis = read if mine else shown
        mode = name.split()[1]
        best = max((rate(results[p], "idle_s") or 0) for p in (f"gtkterm {mode}", f"CuteCom {mode}") if p in results) \
            if peers else None
        stall = max(r[p]["ping_max_ms"] or 0 for p in ("2M", "10M"))
        print(f"{name:<16}{fmt(read):>10}{fmt(shown):>11}{fmt(basis / lim if basis else None):>9}"
              f"{fmt(basis / best if mine and best else None, 1):>12}{stall:>13.0f}"
              f"{r['2M']['rss_kB'] / 1024:>12.1f}{r['10M']['rss_kB'] / 1024:>13.1f}"
              f"{fmt(r['rss_48M_kB'] / 1024 if 'rss_48M_kB' in r else None, 1):>13}")
    print(f"results in {work.path}/results")


if __name__ == "__main__":
    main()
