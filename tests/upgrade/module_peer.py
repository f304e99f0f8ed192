#!/usr/bin/env python3
"""A module of the network as the tests need one to misbehave, written apart from modsim.

It answers the module command protocol on UDP port 5000 (search, version query, upgrade start,
firmware packets, set MAC) for one identifier, and can be told to be a bad neighbour:

  --neighbour ID     a second module on the same address: it answers searches too, and right
                     before every reply of the first module its own late search reply ("OK")
                     goes out, as a module that answers slowly does
  --no-search        answer no search: a station that only answers requests naming ID, from
                     another address than the module the search found
  --version TEXT     the version text (default "APP 1.0"); the bootloader's is "BOOT 9"
  --mac-reply WORD   the word of the set-MAC reply (default OK)
  --mac-silent       take set-MAC requests and answer nothing
  --dead-firmware    after the last packet's OK nothing more is answered
  --after-upgrade WHAT   what the module answers version queries with after the last packet:
                     version (its new version, "APP new"; the default), boot (it stays in its
                     bootloader: "BOOT 9"), ok (a late "OK", as a duplicated last reply), error
  --duplicate-ok     every "OK" goes out twice, back to back (a network that duplicates frames)
  --image FILE       write the received image to FILE
  --broadcast-every MS   be no module at all: broadcast a datagram holding "OK" to port 5000
                     every MS milliseconds, answering nothing
  --id-hex HEX       the identifier given as hexadecimal bytes (any bytes)

Every request and what came of it is one line on stderr; "peer: ready" ends the start-up.
"""
import argparse
import socket
import sys
import time

PORT = 5000


def log(text):
    sys.stderr.write("peer: " + text + "\n")
    sys.stderr.flush()


def parse_frame(data):
    """(target, host MAC, command) of a request, or None."""
    if not data.startswith(b"<"):
        return None
    end = data.find(b">,<", 1)
    if end < 0:
        return None
    host_end = data.find(b">,", end + 3)
    if host_end < 0:
        return None
    return data[1:end], data[end + 3:host_end], data[host_end + 2:]


class Module:
    def __init__(self, args):
        self.id = bytes.fromhex(args.id_hex) if args.id_hex else args.id.encode()
        self.neighbour = args.neighbour.encode() if args.neighbour else None
        self.args = args
        self.version = args.version.encode()
        self.booted = False
        self.dead = False
        self.image = bytearray()
        self.expected = None  # packets still to follow, as the last packet announced
        self.upgraded = False  # the last packet came

    def reply(self, host, word):
        return b"<" + self.id + b">,<" + host + b">," + word + b"\r\n"

    def handle(self, data, target, host, command):
        """The replies to one request, in the order they leave."""
        if command == b"AT\r\n":
            if self.args.no_search:
                return []
            replies = [self.reply(host, b"OK")]
            if self.neighbour:
                replies.append(b"<" + self.neighbour + b">,<" + host + b">,OK\r\n")
            return replies
        if target != self.id or self.dead:
            return []
        answer = self.answer(data, host, command)
        if answer is None:
            return []
        late = [b"<" + self.neighbour + b">,<" + host + b">,OK\r\n"] if self.neighbour else []
        twice = self.args.duplicate_ok and answer.endswith(b",OK\r\n")
        return late + [answer] * (2 if twice else 1)

    def answer(self, data, host, command):
        if command == b"AT+VER=?\r\n":
            if self.upgraded and self.args.after_upgrade != "version":
                return {"boot": b"<" + self.id + b">,+VER:BOOT 9", "ok": self.reply(host, b"OK"),
                        "error": self.reply(host, b"ERROR")}[self.args.after_upgrade]
            return b"<" + self.id + b">,+VER:" + (b"BOOT 9" if self.booted else self.version)
        if command == b"AT+PROST\r\n":
            self.booted, self.image, self.expected, self.upgraded = True, bytearray(), None, False
            return self.reply(host, b"OK")
        if command.startswith(b"AT+MAC="):
            return None if self.args.mac_silent else self.reply(host, self.args.mac_reply.encode())
        if command.startswith(b"AT+PRO="):
            return self.packet(data, host, command[len(b"AT+PRO="):])
        return None

    def packet(self, data, host, fields):
        if not self.booted or len(fields) < 4:
            return self.reply(host, b"ERROR")
        first, count, length = fields[0], fields[1] << 8 | fields[2], fields[3]
        chunk = fields[4:4 + length]
        whole = len(chunk) == length and fields[4 + length:6 + length] == b"\r\n"
        last = len(data) != 113
        if not whole or (last and len(data) != length + 53) or (first == 1) == (self.expected is not None):
            log("packet refused: %d bytes, length %d, count %d" % (len(data), length, count))
            self.booted = False
            return self.reply(host, b"ERROR")
        if self.expected is not None and count != self.expected:
            log("packet refused: count %d, expected %d" % (count, self.expected))
            self.booted = False
            return self.reply(host, b"ERROR")
        self.image += chunk
        self.expected = count - 1
        if last:
            if self.args.image:
                with open(self.args.image, "wb") as f:
                    f.write(self.image)
            log("image of %d bytes complete" % len(self.image))
            self.booted, self.version, self.expected, self.upgraded = False, b"APP new", None, True
            self.dead = self.args.dead_firmware
        return self.reply(host, b"OK")


def broadcast(every_ms):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", PORT))
    log("ready")
    while True:
        s.sendto(b"<stranger>,<>,OK\r\n", ("255.255.255.255", PORT))
        time.sleep(every_ms / 1000.0)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--id", default="02:00:00:00:00:01")
    p.add_argument("--id-hex")
    p.add_argument("--neighbour")
    p.add_argument("--no-search", action="store_true")
    p.add_argument("--version", default="APP 1.0")
    p.add_argument("--mac-reply", default="OK")
    p.add_argument("--mac-silent", action="store_true")
    p.add_argument("--dead-firmware", action="store_true")
    p.add_argument("--after-upgrade", choices=["version", "boot", "ok", "error"], default="version")
    p.add_argument("--duplicate-ok", action="store_true")
    p.add_argument("--image")
    p.add_argument("--broadcast-every", type=int)
    args = p.parse_args()
    if args.broadcast_every:
        broadcast(args.broadcast_every)
        return
    module = Module(args)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind(("", PORT))
    log("ready")
    while True:
        data, sender = s.recvfrom(2048)
        frame = parse_frame(data)
        if frame is None:
            continue
        target, host, command = frame
        replies = module.handle(data, target, host, command)
        log("%r for %r from %s: %d replies" % (command[:8], target, sender[0], len(replies)))
        for r in replies:
            s.sendto(r, sender)


if __name__ == "__main__":
    main()
