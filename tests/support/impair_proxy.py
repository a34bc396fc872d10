#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that makes a loopback camera look like an uneven network.

Bytes from the server to the client are held back as asked; bytes from the client to
the server (requests) pass with the fixed delay only. Every impairment keeps the order
of the bytes, as TCP does:

  --delay MS          fixed delay added to every chunk
  --jitter MS         a random extra delay of 0..MS per chunk
  --burst MS          hold everything, release it all every MS (bursty sender)
  --rate BYTES        bandwidth cap in bytes per second
  --stall AT:LEN      no byte passes from AT s to AT+LEN s after the connection began
                      (repeatable); what came meanwhile goes at the end of the stall
  --stall-every P:LEN a stall of LEN s every P s, the first at P s

It prints "listening PORT" once it accepts connections, and logs to --log (default
stderr) what it did: each connection, each stall with the bytes it held, and per
connection the chunks, bytes and the added delay (mean and most). Times in the log are
wall-clock milliseconds, so a measurement can line up its own clock with them.
"""

import argparse
import asyncio
import random
import sys
import time


def wall_ms():
    return int(time.time() * 1000)


class Impairment:
    """Release times of one direction's chunks (seconds on the loop's clock)."""

    def __init__(self, args, start, log, name, full):
        self.delay = args.delay / 1000.0
        self.jitter = args.jitter / 1000.0 if full else 0.0
        self.burst = args.burst / 1000.0 if full else 0.0
        self.rate = float(args.rate) if full else 0.0
        self.stalls = list(args.stall) if full else []
        self.stall_every = args.stall_every if full else None
        self.start = start
        self.log = log
        self.name = name
        self.last = start  # release time of the previous chunk
        self.rng = random.Random(args.seed)
        self.chunks = 0
        self.bytes = 0
        self.added_sum = 0.0
        self.added_max = 0.0
        self.held = {}  # stall end -> bytes held by it

    def stall_end(self, t):
        rel = t - self.start
        for at, length in self.stalls:
            if at <= rel < at + length:
                return self.start + at + length
        if self.stall_every:
            period, length = self.stall_every
            if rel >= period:
                k = int(rel // period)
                if rel < k * period + length:
                    return self.start + k * period + length
        return None

    def release(self, now, size):
        t = now + self.delay
        if self.jitter > 0:
            t += self.rng.uniform(0.0, self.jitter)
        t = max(t, self.last)
        if self.burst > 0:
            k = -(-(t - self.start) // self.burst)
            t = self.start + k * self.burst
        end = self.stall_end(t)
        if end is not None:
            if end not in self.held:
                self.log(f"{self.name} stall from {wall_ms()} until +{int((end - now) * 1000)} ms")
                self.held[end] = 0
            self.held[end] += size
            t = end
        if self.rate > 0:
            t = max(t, self.last) + size / self.rate
        self.last = t
        self.chunks += 1
        self.bytes += size
        added = t - now
        self.added_sum += added
        self.added_max = max(self.added_max, added)
        return t

    def summary(self):
        mean = self.added_sum / self.chunks * 1000 if self.chunks else 0
        return (f"{self.name} chunks {self.chunks} bytes {self.bytes} added mean {mean:.1f} ms "
                f"max {self.added_max * 1000:.1f} ms stalls {len(self.held)} held {sum(self.held.values())} bytes")


async def pump(reader, writer, impair, log, chunk):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def read_side():
        try:
            while True:
                data = await reader.read(chunk)
                if not data:
                    break
                queue.put_nowait((impair.release(loop.time(), len(data)), data))
        except (ConnectionError, OSError):
            pass
        queue.put_nowait((None, b""))

    async def write_side():
        stall_logged = set()
        try:
            while True:
                at, data = await queue.get()
                if at is None:
                    break
                wait = at - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                for end in impair.held:
                    if end <= at and end not in stall_logged:
                        stall_logged.add(end)
                        log(f"{impair.name} stall released at {wall_ms()}: {impair.held[end]} bytes")
                writer.write(data)
                await writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()

    await asyncio.gather(read_side(), write_side())


async def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, default=0, help="port to listen on (0: a free one)")
    p.add_argument("--target", required=True, help="HOST:PORT of the server")
    p.add_argument("--delay", type=float, default=0.0)
    p.add_argument("--jitter", type=float, default=0.0)
    p.add_argument("--burst", type=float, default=0.0)
    p.add_argument("--rate", type=float, default=0.0)
    p.add_argument("--stall", action="append", default=[], type=lambda s: tuple(float(x) for x in s.split(":")))
    p.add_argument("--stall-every", type=lambda s: tuple(float(x) for x in s.split(":")))
    p.add_argument("--chunk", type=int, default=16384, help="largest chunk read at once")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--log", help="log file (default stderr)")
    args = p.parse_args()
    for s in args.stall + ([args.stall_every] if args.stall_every else []):
        if len(s) != 2 or s[1] <= 0:
            p.error("a stall is AT:LEN (or P:LEN) with LEN > 0")
    host, _, port = args.target.rpartition(":")
    out = open(args.log, "a", buffering=1) if args.log else sys.stderr

    def log(text):
        print(f"{wall_ms()} {text}", file=out, flush=True)

    log(f"relay to {args.target}: delay {args.delay} ms, jitter {args.jitter} ms, burst {args.burst} ms, "
        f"rate {args.rate} B/s, stalls {args.stall} every {args.stall_every}")

    async def serve(creader, cwriter):
        loop = asyncio.get_running_loop()
        start = loop.time()
        peer = cwriter.get_extra_info("peername")
        try:
            sreader, swriter = await asyncio.open_connection(host, int(port))
        except OSError as e:
            log(f"connection from {peer}: server unreachable ({e})")
            cwriter.close()
            return
        log(f"connection from {peer} began at {wall_ms()}")
        down = Impairment(args, start, log, "down", True)
        up = Impairment(args, start, log, "up", False)
        await asyncio.gather(pump(sreader, cwriter, down, log, args.chunk),
                             pump(creader, swriter, up, log, args.chunk))
        log(f"connection from {peer} ended: {down.summary()}; {up.summary()}")

    server = await asyncio.start_server(serve, "127.0.0.1", args.port)
    print(f"listening {server.sockets[0].getsockname()[1]}", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
