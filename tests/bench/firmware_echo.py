#!/usr/bin/env python3
"""Echo path of the host firmware on the simulated MCU, at 115200 baud.

Runs build/bin/hostfw-sim on a pty whose other end plays the module (answers the configuration
commands, reports the link up), then measures in data mode:
  - throughput: a continuous stream sent as fast as the line takes it; bytes per second echoed,
    against the line rate of 11520 bytes/s each way (8N1: 10 bits a byte);
  - latency: one byte at a time; time from the byte's arrival at the firmware to the first byte
    of its echo leaving, against the driver's frame gap.
The simulator keeps the line rate and never runs ahead of it: the throughput ratio is 1.000 at
best, and the latency at least the frame gap's 2 ms plus the echo's own character time. A busy
host runs the simulated MCU slower than the chip (ratios below 1), never faster.
Usage: tests/bench/firmware_echo.py [--bytes N] [--samples N] [HOSTFW_SIM | build/bin/hostfw-emu]
hostfw-emu takes the same command line: the same figures for the image on the emulated chip.
"""
import argparse, os, pty, random, re, resource, select, subprocess, sys, time, tty

GREETING = b"\r\nWelcome To TalvoElec!"
LINE_RATE = 115200 / 10          # bytes per second, 8N1
CHAR_TIME = 1 / LINE_RATE
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def frame_gap_ms():
    text = open(os.path.join(ROOT, "firmware/BSP/USART/usart.h")).read()
    return int(re.search(r"#define USART1_FRAME_GAP_MS (\d+)u", text).group(1))


class Module:
    def __init__(self, sim):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        tty.setraw(self.master)
        # The slave stays open here too: a pty whose slave nobody holds fails reads on the master.
        self.proc = subprocess.Popen([sim, "--serial", os.ttyname(self.slave)])

    def read(self, timeout):
        r, _, _ = select.select([self.master], [], [], timeout)
        return os.read(self.master, 65536) if r else b""

    def configure(self):
        """Answers the configuration; returns once data mode has begun (the first greeting)."""
        pending = b""
        deadline = time.monotonic() + 60  # the internal clock makes the configuration nine times slower
        while time.monotonic() < deadline:
            pending += self.read(0.1)
            while b"\r\n" in pending and not pending.startswith(b"\r\n"):
                line, pending = pending.split(b"\r\n", 1)
                reply = b"+LINKSTAT:3\r\nOK\r\n" if line == b"AT+LINKSTAT=?" else b"OK\r\n"
                os.write(self.master, reply)
            if GREETING in pending:
                return
        sys.exit("no data mode within 60 s")

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        os.close(self.master)
        os.close(self.slave)


def letters(n):
    return bytes(ord("a") + i % 26 for i in range(n))


def data_of(back):
    """The echoed bytes: greetings taken out, also the end of one that began before `back` and the
    start of one whose tail has not arrived yet (the data holds no CR and no "!")."""
    data = back.replace(GREETING, b"")
    bang = data.find(b"!")
    if bang >= 0 and GREETING.endswith(data[:bang + 1]):
        data = data[bang + 1:]
    cr = data.rfind(b"\r")
    if cr >= 0 and GREETING.startswith(data[cr:]):
        data = data[:cr]
    return data


def throughput(module, count):
    # Writes must not block: the echo has to be read while the stream goes in.
    os.set_blocking(module.master, False)
    sent = letters(count)
    back = b""
    first = last = None
    offset = 0
    started = time.monotonic()
    while len(data_of(back)) < count and time.monotonic() - started < count / LINE_RATE * 3 + 10:
        wlist = [module.master] if offset < count else []
        r, w, _ = select.select([module.master], wlist, [], 0.1)
        if w:
            try:
                offset += os.write(module.master, sent[offset:offset + 4096])
            except BlockingIOError:
                pass
        if r:
            chunk = os.read(module.master, 65536)
            now = time.monotonic()
            back += chunk
            if data_of(back) and first is None:
                first = now
            last = now
    os.set_blocking(module.master, True)
    data = data_of(back)
    if data != sent:
        sys.exit("echo differs from what was sent (%d of %d bytes back)" % (len(data), count))
    # The first echo byte leaves one frame after the first byte went in; from then on the rate is
    # that of the echo.
    return (count - 1) / (last - first)


def latency(module, samples):
    times = []
    carry = b""  # what came after the last sample's echo: the start of a greeting, say
    for i in range(samples):
        time.sleep(random.uniform(0.02, 0.05))  # spread over the tick's phase
        # A digit: the greeting has none, so its echo is told apart even from a greeting in pieces.
        byte = bytes([ord("0") + i % 10])
        # Taken before the write: a bench delayed in between makes the figure longer, never shorter.
        sent = time.monotonic()
        os.write(module.master, byte)
        got = carry
        while byte not in got:
            chunk = module.read(1.0)
            if not chunk:
                sys.exit("latency sample %d: no echo within a second" % i)
            got += chunk
        # The byte reaches the firmware one character time after it was written.
        times.append(time.monotonic() - sent - CHAR_TIME)
        end = got.index(byte) + 1
        got, carry = got[:end], got[end:]
        if data_of(got) != byte:
            sys.exit("latency sample %d: got %r back" % (i, got))
    return sorted(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sim", nargs="?", default=os.path.join(ROOT, "build/bin/hostfw-sim"))
    parser.add_argument("--bytes", type=int, default=50000)
    parser.add_argument("--samples", type=int, default=60)
    args = parser.parse_args()

    started = time.monotonic()
    module = Module(args.sim)
    try:
        module.configure()
        time.sleep(0.2)
        module.read(0)
        rate = throughput(module, args.bytes)
        time.sleep(0.3)
        lat = latency(module, args.samples)
    finally:
        module.close()

    cpu = resource.getrusage(resource.RUSAGE_CHILDREN)
    wall = time.monotonic() - started
    print("%s used %.1f s of CPU in %.1f s (%.0f %% of a core)"
          % (os.path.basename(args.sim), cpu.ru_utime + cpu.ru_stime, wall, 100 * (cpu.ru_utime + cpu.ru_stime) / wall))
    print("host load average at the end: %.2f (the simulated MCU's timing needs free cores)" % os.getloadavg()[0])
    gap = frame_gap_ms() / 1000
    mean = sum(lat) / len(lat)
    median = lat[len(lat) // 2]
    print("echo throughput: %.0f bytes/s for a %d-byte stream; line rate %.0f bytes/s; ratio %.3f"
          % (rate, args.bytes, LINE_RATE, rate / LINE_RATE))
    print("echo latency (last byte in -> first byte out), %d samples: min %.2f ms, median %.2f ms, "
          "mean %.2f ms, max %.2f ms" % (len(lat), lat[0] * 1e3, median * 1e3, mean * 1e3, lat[-1] * 1e3))
    print("frame gap %d ms (countdown of %d ticks: %d to %d ms of quiet); median latency / gap %.2f, "
          "max / gap %.2f" % (gap * 1e3, gap * 1e3, gap * 1e3 - 1, gap * 1e3, median / gap, lat[-1] / gap))


if __name__ == "__main__":
    main()
