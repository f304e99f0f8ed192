#!/usr/bin/env python3
"""TCP receive benchmark of duoport's network pane, in a real window under Xvfb.

A peer sends MB megabytes (10^6 bytes, default 200) over TCP to duoport's TCP server on 127.0.0.1,
first with text display (80-byte text lines), then with hexadecimal display (random bytes). The
first 10 MB go first; once duoport has them all the RSS is read, then the rest follows. Measured:
MB/s until duoport has read every byte (its receive counter is then at the total: the server's
Recv-Q is empty after the writer is done), the worst responsiveness stall (_NET_WM_PING), RSS after
10 MB and at the end. In the same run: socat into /dev/null as the limit, and Packet Sender
(persistent TCP server, traffic log on) fed 2 MB then 10 MB as the GUI peer (--no-peer skips it).

usage: tests/bench/duoport_tcp.py [--mb 200] [--display :94] [--no-peer]"""
import argparse, os, shutil, socket, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402

# Places in duoport's window (its size and layout are fixed): the local address and port fields,
# the open button and the hexadecimal display box of the network pane.
EDT_LOCAL_IP = (788, 52)
EDT_LOCAL_PORT = (788, 76)
BUT_TCP_CTL = (781, 151)
CB_TCP_HEX_DIS = (686, 231)
MEMO_TCP_REC = (530, 180)

PS_SETTINGS = """[General]
checkforUpdates=false
restoreSessionCheck=false
resolveDNSOnInputCheck=false
udpServerEnable=false
sslServerEnable=false
tcpServerEnable=true
tcpPort={port}
udpPort=0
sslPort=0
ipMode=4
sendReponse=false
rolling500entryCheck=false
persistentTCPCheck=true
"""


def connect(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.setblocking(False)
    return s


def measure(work, xvfb, label, pid, win, port, data):
    sock = connect(port)
    try:
        m = b.Measurement(work, label, pid, xvfb.pid, win)
        return m.run(sock.fileno(), data, lambda: b.tcp_drained(port))
    finally:
        sock.close()


def limit(work, xvfb, data, label):
    port = b.free_port()
    sink = subprocess.Popen(["socat", "-u", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr", "STDOUT"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        b.wait_listening(port)
        return measure(work, xvfb, label, sink.pid, None, port, data)
    finally:
        sink.kill()
        sink.wait()


def duoport(work, xvfb, mode, data):
    port = b.free_port()
    env = dict(os.environ, XDG_RUNTIME_DIR=work.runtime)
    app = subprocess.Popen([b.DUOPORT], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        win = b.window_of(app.pid)
        time.sleep(1)
        b.type_into(win, *EDT_LOCAL_IP, "127.0.0.1")
        b.type_into(win, *EDT_LOCAL_PORT, str(port))
        if mode == "hex":
            b.click(win, *CB_TCP_HEX_DIS)
        b.click(win, *BUT_TCP_CTL)
        b.wait_listening(port)
        b.click(win, *MEMO_TCP_REC)  # focus off the blinking text fields (see duoport_serial.py)
        b.screenshot(work.file(f"results/duoport_{mode}_0start.png"))
        sock = connect(port)
        first = 10_000_000
        res = {}
        for part, chunk in (("10M", data[:first]), ("rest", data[first:])):
            m = b.Measurement(work, f"duoport_{mode}_{part}", app.pid, xvfb.pid, win)
            res[part] = m.run(sock.fileno(), chunk, lambda: b.tcp_drained(port))
            b.screenshot(work.file(f"results/duoport_{mode}_{part}.png"))
        sock.close()
        return res
    finally:
        app.terminate()
        app.wait()


def packet_sender(work, xvfb, data):
    b.ensure_packages(["packetsender", "x11-xserver-utils"])
    port = b.free_port()
    home = os.path.expanduser("~/.local/share/PacketSender")
    os.makedirs(home, exist_ok=True)
    settings = os.path.join(home, "ps_settings.ini")
    saved = open(settings).read() if os.path.exists(settings) else None
    open(settings, "w").write(PS_SETTINGS.format(port=port))
    env = dict(os.environ, XDG_RUNTIME_DIR=work.runtime)
    app = subprocess.Popen(["packetsender"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        win = b.window_of(app.pid)
        b.wait_listening(port)
        time.sleep(1)
        res = {}
        for part, chunk in (("2M", data[:2_000_000]), ("10M", data[2_000_000:12_000_000])):
            res[part] = measure(work, xvfb, f"packetsender_{part}", app.pid, win, port, chunk)
        return res
    finally:
        app.terminate()
        app.wait()
        if saved is not None:
            open(settings, "w").write(saved)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=200)
    ap.add_argument("--display", default=":94")
    ap.add_argument("--no-peer", action="store_true")
    a = ap.parse_args()
    b.ensure_packages(["xvfb", "xdotool", "x11-utils", "imagemagick", "socat", "gcc", "libx11-dev", "iproute2"])
    if not os.access(b.DUOPORT, os.X_OK):
        sys.exit(f"{b.DUOPORT} is not built")
    work = b.Workdir("dpbench-tcp")
    n = a.mb * 1_000_000
    b.log(f"payloads: {a.mb} MB of text lines and of random bytes")
    text, binary = b.text_payload(n), b.binary_payload(n)
    load = open("/proc/loadavg").read().split()[:3]
    xvfb = b.Xvfb(a.display)
    try:
        lim = limit(work, xvfb, text, "limit_socat_text")
        dp_text = duoport(work, xvfb, "text", text)
        dp_hex = duoport(work, xvfb, "hex", binary)
        ps = None if a.no_peer else packet_sender(work, xvfb, text)
    finally:
        xvfb.stop()
    load_after = open("/proc/loadavg").read().split()[:3]

    def rate(parts):
        total = sum(p["bytes"] for p in parts)
        secs = sum(p["done_s"] for p in parts)
        return total / 1e6 / secs

    limit_rate = lim["done_MBps"]
    print()
    print(f"load average before {' '.join(load)}, after {' '.join(load_after)} (2 cores, shared)")
    print(f"{'reader':<28}{'MB/s':>9}{'of limit':>10}{'max stall ms':>14}{'RSS 10MB MiB':>14}{'RSS end MiB':>13}")
    print(f"{'socat > /dev/null (limit)':<28}{limit_rate:>9.1f}{1.0:>10.2f}")
    for name, r in (("duoport text display", dp_text), ("duoport hex display", dp_hex)):
        mbps = rate([r["10M"], r["rest"]])
        stall = max(r["10M"]["ping_max_ms"] or 0, r["rest"]["ping_max_ms"] or 0)
        print(f"{name:<28}{mbps:>9.1f}{mbps / limit_rate:>10.2f}{stall:>14.0f}"
              f"{r['10M']['rss_kB'] / 1024:>14.1f}{r['rest']['rss_kB'] / 1024:>13.1f}")
    if ps:
        parts = [ps["2M"], ps["10M"]]
        secs = sum(p["idle_s"] or p["done_s"] for p in parts)
        mbps = sum(p["bytes"] for p in parts) / 1e6 / secs
        stall = max(p["ping_max_ms"] or 0 for p in parts)
        print(f"{'Packet Sender (12 MB)':<28}{mbps:>9.2f}{mbps / limit_rate:>10.3f}{stall:>14.0f}"
              f"{ps['2M']['rss_kB'] / 1024:>14.1f}{ps['10M']['rss_kB'] / 1024:>13.1f}")
        print("  (Packet Sender: until its display caught up; RSS after 2 MB and after 12 MB)")
    print(f"results in {work.path}/results")


if __name__ == "__main__":
    main()
