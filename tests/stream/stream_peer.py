#!/usr/bin/python3
"""A scripted peer of the streaming protocol, written from the byte layouts alone.

usage: stream_peer.py send PORT SCENARIO   connects to a receiver and writes a script
       stream_peer.py stall PORT SECONDS   connects to a sender and reads nothing
       stream_peer.py flood PORT KIND CONNECTIONS SECONDS
                                           holds CONNECTIONS connections to a sender for
                                           SECONDS (or until it closes them all), each
                                           doing KIND; prints one line of JSON: how many
                                           connected, and how many the sender closed
       stream_peer.py torn SECONDS         a sender that listens on a free port (printed as
                                           {"port":N}) and writes each receiver half a
                                           picture packet before it closes the connection
       stream_peer.py watch PORT SECONDS   connects as a receiver that knows no secret and
                                           says nothing; prints the bytes and the pictures
                                           it got and whether it was closed

Kinds of "flood":
  idle        sends nothing
  bombs       three fully compressed commands of ~366 KB that inflate to ~370 MB
  unfinished  a piece announced at 64 MiB, all of it but the last bytes

Scenarios of "send" (every good unit is a command "GOOD<n>", in order):
  junk    junk bytes and "CON_NULL" between good packets
  badlen  negative and huge data lengths, a two-bit media type and a misplaced part
          end between good packets
  bomb    a fully compressed piece that inflates to 80 MiB, and one in parts, between
          good packets
  torn    a good packet, then half a packet and a disconnect; then a new connection
          with a good packet
  burst   10000 commands in one write
"""
import socket
import struct
import sys
import time
import zlib

CMD = 8


def record(name, params=()):
    b = bytes([len(name)]) + name.encode() + bytes([len(params)])
    for pname, ptype, value in params:
        b += bytes([len(pname)]) + pname.encode() + bytes([ptype]) + struct.pack("<I", len(value)) + value
    return b


def header(flags, length, media_index=0, part=0):
    return b"mdBD" + struct.pack("<HHHq", flags, media_index, part, length)


def session(marker, key, length):
    return marker + struct.pack("<Iq", key, length)


def command(name, n=0, compress=0):
    """A whole send of one command: hmSB, hmHT, the packet, hmSE."""
    payload = b"\x01" + record(name, [("n", 2, struct.pack("<q", n))])
    if compress == 0x800:
        body = zlib.compress(payload, 9)
        pkt = header(CMD | 0x800, len(body)) + body
    elif compress == 0x1000:
        z = zlib.compress(payload, 9)
        part = (b"mcBD" + struct.pack("<h", len(z)) + z + b"mcED") if len(z) < len(payload) else (
            b"mcBD" + struct.pack("<h", -len(payload)) + payload + b"mcED")
        pkt = header(CMD | 0x1000, len(payload)) + part
    else:
        pkt = header(CMD, len(payload)) + payload
    hp = b"hmHT" + struct.pack("<q", len(payload)) + bytes(48)
    return session(b"hmSB", 1, len(payload) + 60) + hp + pkt + session(b"hmSE", 1, len(payload) + 60)


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), 5)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def big_bomb():
    c = zlib.compressobj(1)
    chunk = bytes(1 << 20)
    out = b"".join(c.compress(chunk) for _ in range(80))
    return out + c.flush()


def scenario(name):
    good = iter(range(1000000))
    g = lambda comp=0: command("GOOD%d" % next(good), 0, comp)
    if name == "junk":
        return [g(), b"CON_NULL", b"\x00\xffjunk hm mc md CON_", g(0x1000), b"CON_NULL" * 3, bytes(range(256)) * 4,
                g(0x800), b"mdB", g()]
    if name == "badlen":
        misplaced = header(CMD | 0x1000, 10) + b"mcBD" + struct.pack("<h", -10) + b"x" * 12 + b"mcED"
        return [g(), header(CMD, -5), g(), header(CMD, 1 << 40), g(), header(3, 4) + b"abcd", g(), misplaced, g(),
                header(CMD | 0x800, 7) + b"notzlib", g()]
    if name == "bomb":
        bomb = big_bomb()
        small = zlib.compress(b"A" * 30000, 9)
        part_bomb = header(CMD | 0x1000, 100) + b"mcBD" + struct.pack("<h", len(small)) + small + b"mcED"
        return [g(), header(CMD | 0x800, len(bomb)) + bomb, g(), part_bomb, g()]
    if name == "burst":
        return [b"".join(command("B%d" % i, i) for i in range(10000))]
    raise SystemExit("unknown scenario " + name)


def bomb_366k():
    c = zlib.compressobj(9)
    chunk = bytes(1 << 20)
    out = b"".join(c.compress(chunk) for _ in range(355))
    return out + c.flush()


def flood(port, kind, count, seconds):
    socks = []
    for _ in range(count):
        try:
            socks.append(connect(port))
        except OSError:
            pass
    if kind == "bombs":
        bomb = bomb_366k()
        unit = b"".join(session(b"hmSB", 1, 0) + header(CMD | 0x800, len(bomb)) + bomb + session(b"hmSE", 1, 0)
                        for _ in range(3))
    elif kind == "unfinished":
        unit = header(CMD, 64 << 20) + bytes((64 << 20) - 100)
    else:
        unit = b""
    for s in socks:
        s.setblocking(False)
    pending = {s: memoryview(unit) for s in socks}
    closed = set()
    end = time.time() + seconds
    while time.time() < end and len(closed) < len(socks):
        busy = False
        for s in socks:
            if s in closed:
                continue
            if len(pending[s]):
                try:
                    n = s.send(pending[s][:1 << 20])
                    pending[s] = pending[s][n:]
                    busy = True
                except BlockingIOError:
                    pass
                except OSError:
                    closed.add(s)
                    continue
            try:
                if s.recv(65536) == b"":
                    closed.add(s)
            except BlockingIOError:
                pass
            except OSError:
                closed.add(s)
        if not busy:
            time.sleep(0.05)
    print('{"connected":%d,"closed":%d}' % (len(socks), len(closed)), flush=True)
    for s in socks:
        s.close()


def watch(port, seconds):
    s = connect(port)
    s.settimeout(0.2)
    got = b""
    closed = False
    end = time.time() + seconds
    while time.time() < end:
        try:
            b = s.recv(65536)
        except socket.timeout:
            continue
        except OSError:
            closed = True
            break
        if not b:
            closed = True
            break
        got += b
    pictures = sum(1 for i in range(len(got) - 5) if got[i:i + 4] == b"mdBD" and got[i + 4] & 0x1F == 1)
    print('{"bytes":%d,"pictures":%d,"closed":%s}' % (len(got), pictures, "true" if closed else "false"),
          flush=True)


def torn_sender(seconds):
    ls = socket.socket()
    ls.bind(("127.0.0.1", 0))
    ls.listen(8)
    ls.settimeout(0.2)
    print('{"port":%d}' % ls.getsockname()[1], flush=True)
    picture = bytes(range(256)) * 40
    pkt = header(1, len(picture)) + b"\x00" + picture
    unit = session(b"hmSB", 1, len(pkt) + 60) + b"hmHT" + struct.pack("<q", len(picture)) + bytes(48) + pkt
    end = time.time() + seconds
    while time.time() < end:
        try:
            c, _ = ls.accept()
        except socket.timeout:
            continue
        c.sendall(unit[: len(unit) // 2])
        c.close()


def main():
    if sys.argv[1] == "torn":
        torn_sender(float(sys.argv[2]))
        return
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "flood":
        flood(port, sys.argv[3], int(sys.argv[4]), float(sys.argv[5]))
        return
    if mode == "watch":
        watch(port, float(sys.argv[3]))
        return
    if mode == "stall":
        s = connect(port)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        time.sleep(float(sys.argv[3]))
        s.close()
        return
    name = sys.argv[3]
    if name == "torn":
        s = connect(port)
        half = command("TORN", 1)
        s.sendall(command("GOOD0") + half[: len(half) - 20])
        time.sleep(0.3)
        s.close()
        s = connect(port)
        s.sendall(command("GOOD1"))
        time.sleep(0.5)
        s.close()
        return
    s = connect(port)
    for unit in scenario(name):
        s.sendall(unit)
    # Stay until the receiver has read everything.
    s.shutdown(socket.SHUT_WR)
    s.settimeout(10)
    try:
        while s.recv(4096):
            pass
    except OSError:
        pass
    s.close()


if __name__ == "__main__":
    main()
