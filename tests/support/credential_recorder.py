#!/usr/bin/python3
"""A peer that records where a client's requests arrive and the credentials they carry.

Listens on every --listen HOST:PORT[:tls] (TLS with --cert/--key). Each request head
(HTTP or RTSP) is written to --log as one JSON line: the listener it reached, its
first line and its Authorization value. A request without credentials gets a 401
with a Basic challenge on the same connection, one with credentials a 404, so that
every client that holds credentials sends them exactly once and then gives up.
Connections that speak neither (RTMP's handshake, say) are logged as "binary".
Prints "ready" once every listener is bound.
"""
import argparse
import json
import socket
import ssl
import sys
import threading

log_lock = threading.Lock()


def record(log, entry):
    with log_lock:
        log.write(json.dumps(entry) + "\n")
        log.flush()


def read_head(conn, pending):
    while b"\r\n\r\n" not in pending:
        if len(pending) > 65536:
            return None, b""
        chunk = conn.recv(4096)
        if not chunk:
            return None, b""
        pending += chunk
    head, rest = pending.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def serve(conn, name, log):
    conn.settimeout(10)
    pending = b""
    try:
        first = conn.recv(4096)
        if not first:
            return
        if not first[:1].isalpha():
            record(log, {"listen": name, "line": "binary", "auth": ""})
            return
        pending = first
        for _ in range(8):
            head, pending = read_head(conn, pending)
            if head is None:
                return
            lines = head.split("\r\n")
            fields = {}
            for line in lines[1:]:
                key, _, value = line.partition(":")
                fields[key.strip().lower()] = value.strip()
            auth = fields.get("authorization", "")
            record(log, {"listen": name, "line": lines[0], "auth": auth})
            rtsp = lines[0].endswith("RTSP/1.0")
            version = "RTSP/1.0" if rtsp else "HTTP/1.1"
            cseq = "CSeq: %s\r\n" % fields["cseq"] if "cseq" in fields else ""
            if auth:
                conn.sendall(("%s 404 Not Found\r\n%sContent-Length: 0\r\nConnection: close\r\n\r\n"
                              % (version, cseq)).encode())
                return
            conn.sendall(('%s 401 Unauthorized\r\n%sWWW-Authenticate: Basic realm="cam"\r\n'
                          "Content-Length: 0\r\n\r\n" % (version, cseq)).encode())
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def listen(where, context, log):
    parts = where.rsplit(":", 2) if where.endswith(":tls") else where.rsplit(":", 1)
    host, port = parts[0], int(parts[1])
    tls = where.endswith(":tls")
    host = host.strip("[]")
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    server = socket.socket(family, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, port))
    server.listen(16)
    name = ("[%s]" % host if family == socket.AF_INET6 else host) + ":%d" % port

    def loop():
        while True:
            conn, _ = server.accept()
            if tls:
                try:
                    conn.settimeout(10)
                    conn = context.wrap_socket(conn, server_side=True)
                except (OSError, ssl.SSLError):
                    record(log, {"listen": name, "line": "tls failed", "auth": ""})
                    continue
            threading.Thread(target=serve, args=(conn, name, log), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", action="append", required=True)
    # Listeners that may not bind here (ports below 1024 without root, say).
    parser.add_argument("--optional-listen", action="append", default=[])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    log = open(args.log, "a")
    for where in args.listen:
        listen(where, context, log)
    for where in args.optional_listen:
        try:
            listen(where, context, log)
        except OSError:
            pass
    print("ready", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
