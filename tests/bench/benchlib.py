"""Shared pieces of the duoport benchmarks, on the harness of the GUI-peer measurements
(harness/perfmon.py: /proc sampling and idle detection; harness/xping.c: the responsiveness
probe that pings a window with _NET_WM_PING every 200 ms, answered by the app's own event loop).

Every figure is measured in one run against a baseline of the same run: compare ratios, not
absolute figures (run-to-run spread on a shared 2-core machine is 20-40 %)."""
import fcntl, json, os, random, select, socket, string, struct, subprocess, sys, tempfile, termios, time, tty

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "harness"))
from perfmon import Sampler, wait_idle, mem_kb  # noqa: E402

DUOPORT = os.path.join(REPO, "build", "bin", "duoport")
CHUNK = 65536


def log(*a):
    print(*a, flush=True)


def ensure_packages(packages):
    missing = [p for p in packages
               if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                                 text=True).stdout.find("install ok installed") < 0]
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    log("installing", " ".join(missing))
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True, env=env)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing,
                   check=True, env=env, stdout=subprocess.DEVNULL)


class Workdir:
    """A private folder of this run (mkdtemp: unique, mode 0700) for helpers, runtime files and results."""
    def __init__(self, name):
        self.path = tempfile.mkdtemp(prefix=name + ".")
        os.makedirs(os.path.join(self.path, "results"))
        self.runtime = os.path.join(self.path, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.xping = os.path.join(self.path, "xping")
        subprocess.run(["gcc", "-O2", "-o", self.xping, os.path.join(HERE, "harness", "xping.c"), "-lX11"],
                       check=True)

    def file(self, name):
        return os.path.join(self.path, name)

    def shim(self, name):
        """The LD_PRELOAD shims the GUI peers need on a pty (harness/fake*.c)."""
        so = os.path.join(self.path, name + ".so")
        if not os.path.exists(so):
            subprocess.run(["gcc", "-shared", "-fPIC", "-O2", "-o", so, os.path.join(HERE, "harness", name + ".c"),
                            "-ldl"], check=True)
        return so


def text_payload(n):
    """Printable ASCII lines of 80 bytes ("%08d " + 69 printable + CR LF), as the peers were fed."""
    printable = string.ascii_letters + string.digits + "-_=+.,:;!?#*/()[]{}<>@$%&"
    pattern = printable * 10
    lines = [("%08d " % i + pattern[i % len(printable):i % len(printable) + 69] + "\r\n").encode()
             for i in range(len(printable))]
    block = b"".join(lines[i % len(lines)] for i in range(1000))  # 80 000 bytes
    out = bytearray()
    while len(out) < n:
        out += block
    return bytes(out[:n])


def binary_payload(n, seed=1234):
    return random.Random(seed + n).randbytes(n)


class Xvfb:
    """Xvfb on the given display, started here unless it already runs."""
    def __init__(self, display):
        self.display = display
        self.proc = None
        if subprocess.run(["xdpyinfo", "-display", display], capture_output=True).returncode != 0:
            self.proc = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(50):
                if subprocess.run(["xdpyinfo", "-display", display], capture_output=True).returncode == 0:
                    break
                time.sleep(0.1)
        self.pid = self.proc.pid if self.proc else int(subprocess.run(
            ["pgrep", "-f", f"Xvfb {display}"], capture_output=True, text=True).stdout.split()[0])
        os.environ["DISPLAY"] = display

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait()


def xdo(*args):
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True).stdout.strip()


def window_of(pid, timeout=15):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        w = xdo("search", "--onlyvisible", "--pid", pid).split()
        if w:
            return w[0]
        time.sleep(0.2)
    raise RuntimeError(f"no window of process {pid}")


def click(win, x, y):
    xdo("mousemove", "--window", win, x, y, "click", 1)


def type_into(win, x, y, text):
    xdo("mousemove", "--window", win, x, y, "click", 1, "key", "ctrl+a", "type", text)


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], capture_output=True)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_listening(port, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if f":{port} " in subprocess.run(["ss", "-Hltn"], capture_output=True, text=True).stdout:
            return
        time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


def tcp_drained(port):
    """Now, if the server on port has read everything sent to it (its Recv-Q is empty), else None."""
    t = time.monotonic()
    out = subprocess.run(["ss", "-Htn", "state", "established", f"( sport = :{port} )"],
                         capture_output=True, text=True).stdout.split("\n")
    queues = [int(line.split()[0]) for line in out if line.strip()]
    return t if queues and sum(queues) == 0 else None


class Measurement:
    """One transfer into a reader, as the harness measures it: the writer (select + non-blocking
    writes), /proc samples every 50 ms, _NET_WM_PING every 200 ms, then the time until the reader
    has read everything (`done()` gives that moment, or None while it has not) and until reader
    and Xvfb are idle (the display has caught up)."""
    def __init__(self, work, label, reader_pid, xvfb_pid, win=None):
        self.work, self.label, self.pid, self.win = work, label, reader_pid, win
        self.sampler = Sampler({"reader": reader_pid, "xvfb": xvfb_pid})

    def run(self, fd, data, done, timeout=600, idlecap=120, chunk=CHUNK):
        stop = self.work.file(f"results/{self.label}.stop")
        if os.path.exists(stop):
            os.unlink(stop)
        ping = None
        if self.win:
            pingf = open(self.work.file(f"results/{self.label}.ping.txt"), "w")
            ping = subprocess.Popen([self.work.xping, self.win, "200", str(timeout + idlecap), "60000", stop],
                                    stdout=pingf)
        self.sampler.start()
        time.sleep(0.3)
        t0 = time.monotonic()
        off, n = 0, len(data)
        deadline = t0 + timeout
        view = memoryview(data)
        while off < n and time.monotonic() < deadline:
            if not select.select([], [fd], [], 0.5)[1]:
                continue
            try:
                off += os.write(fd, view[off:off + chunk])
            except BlockingIOError:
                continue
        t_written = time.monotonic()
        t_done = None
        while time.monotonic() < deadline:
            t_done = done()
            if t_done:
                break
            time.sleep(0.005)
        t_idle = wait_idle(self.sampler, ["reader", "xvfb"], cap=idlecap, t_from=t_written)
        self.sampler.stop()
        if ping:
            open(stop, "w").close()
            ping.wait(timeout=120)
            pingf.close()
        res = dict(label=self.label, bytes=n, written=off, writer_s=round(t_written - t0, 3),
                   done_s=round(t_done - t0, 3) if t_done else None,
                   done_MBps=round(n / 1e6 / (t_done - t0), 2) if t_done else None,
                   idle_s=round(t_idle - t0, 3) if t_idle else None,
                   idle_MBps=round(n / 1e6 / (t_idle - t0), 2) if t_idle else None,
                   rss_kB=mem_kb(self.pid)[0])
        if ping:
            t_end = (t_idle or t_done or t_written) - t0
            lat = []
            for line in open(self.work.file(f"results/{self.label}.ping.txt")):
                if line.startswith("#"):
                    continue
                t, v = map(float, line.split())
                if t <= t_end + 0.3:
                    lat.append(v)
            ok = [v for v in lat if v >= 0]
            res.update(pings=len(lat), ping_timeouts=len(lat) - len(ok),
                       ping_max_ms=max(ok) if ok else None,
                       ping_mean_ms=round(sum(ok) / len(ok), 2) if ok else None)
        with open(self.work.file(f"results/{self.label}.samples.csv"), "w") as f:
            f.write("t_rel,reader_ticks,reader_rss_kB,xvfb_ticks\n")
            for t, d in self.sampler.samples:
                f.write(f"{t - t0:.3f},{d['reader'][0]},{d['reader'][1]},{d['xvfb'][0]}\n")
        json.dump(res, open(self.work.file(f"results/{self.label}.json"), "w"), indent=1)
        log(json.dumps(res))
        return res


class PtyPair:
    """A socat pty pair: the reader under test opens a_end, the writer writes into b_end."""
    def __init__(self, work):
        self.a_end, self.b_end = work.file("ttyA"), work.file("ttyB")
        self.proc = subprocess.Popen(["socat", f"pty,raw,echo=0,link={self.a_end}", f"pty,raw,echo=0,link={self.b_end}"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(self.a_end) and os.path.exists(self.b_end):
                break
            time.sleep(0.05)
        # Watches the reader's input queue without reading from it.
        self.probe = os.open(self.a_end, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)

    def writer(self):
        fd = os.open(self.b_end, os.O_WRONLY | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(fd)  # no output processing: bytes go through unchanged
        return fd

    def waiting(self):
        """Bytes that arrived at the reader's end and are not read yet."""
        return struct.unpack("i", fcntl.ioctl(self.probe, termios.FIONREAD, b"\0\0\0\0"))[0]

    def drained(self):
        """When the reader had taken everything (the queue then stayed empty for 50 ms), or None."""
        start = time.monotonic()
        for _ in range(10):
            if self.waiting():
                return None
            time.sleep(0.005)
        return start

    def flush(self):
        """Throws away what an earlier reader left behind."""
        fd = os.open(self.a_end, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            while True:
                if not os.read(fd, 65536):
                    break
        except BlockingIOError:
            pass
        os.close(fd)

    def stop(self):
        os.close(self.probe)
        self.proc.terminate()
        self.proc.wait()
