#!/usr/bin/python3
"""Captures the seed inputs of the fuzz targets from real peers and tools.

usage: make-seeds.py LXCAMSIM [CORPUS_DIR]

HTTP answers, challenges and chunked bodies come from lxcamsim (LXCAMSIM is its
binary) and from ffmpeg serving Motion-JPEG; RTSP answers and session
descriptions from the GStreamer RTSP server (tests/support/rtsp_server.py);
JPEG and BMP files from ImageMagick and ffmpeg. Files are written under
CORPUS_DIR (default: the corpus folder next to this script); the hand-written
seeds there (addresses, forms) are left alone.
"""
import os
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BODY_BYTES = 6000  # body bytes kept after an answer head


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        if proc.poll() is not None:
            raise RuntimeError("server ended early: %s" % proc.args)
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("server did not listen: %s" % proc.args)


def exchange(port, request, limit, seconds=1.5, until_blank=False):
    """Sends request and returns what came within seconds (at most limit bytes)."""
    data = b""
    with socket.create_connection(("127.0.0.1", port), 2) as s:
        s.sendall(request)
        s.settimeout(0.3)
        end = time.time() + seconds
        while len(data) < limit and time.time() < end:
            try:
                chunk = s.recv(limit - len(data))
            except socket.timeout:
                continue
            if not chunk:
                break
            data += chunk
            if until_blank and b"\r\n\r\n" in data:
                head, _, rest = data.partition(b"\r\n\r\n")
                length = 0
                for line in head.split(b"\r\n"):
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":", 1)[1])
                if len(rest) >= length:
                    break
    return data


def head_of(answer):
    return answer.split(b"\r\n\r\n", 1)[0] + b"\r\n\r\n"


def dechunk(body):
    out = b""
    while True:
        line, sep, body = body.partition(b"\r\n")
        if not sep:
            return out
        size = int(line.split(b";")[0], 16)
        if size == 0 or len(body) < size:
            return out + body[:size]
        out += body[:size]
        body = body[size + 2:]


def write(corpus, target, name, data):
    folder = os.path.join(corpus, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def get(path, port):
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (path, port)).encode()


def lxcamsim_seeds(lxcamsim, corpus):
    stream = "/mjpg/video.mjpg"
    modes = {
        "plain": [],
        "http10": ["--http10"],
        "close": ["--close"],
        "chunked": ["--chunked"],
        "chunked97": ["--chunked", "--chunk-size=97"],
        "basic": ["--auth=basic", "--user=admin", "--password=secret"],
        "digest": ["--auth=digest", "--user=admin", "--password=secret"],
        "digest_qop_list": ["--auth=digest", "--user=admin", "--password=secret", "--qop=auth,auth-int"],
        "digest_auth_int": ["--auth=digest", "--user=admin", "--password=secret", "--qop=auth-int"],
        "digest_no_qop": ["--auth=digest", "--user=admin", "--password=secret", "--qop=none"],
        "both": ["--auth=both", "--user=admin", "--password=secret", "--realm=Camera \"lobby\""],
        "redirect": ["--redirects=1"],
        "redirect_relative": ["--redirects=1", "--relative-location"],
        "busy": ["--busy-first=1"],
    }
    for name, args in modes.items():
        port = free_port()
        proc = subprocess.Popen([lxcamsim, "--port=%d" % port, "--size=64x48", "--fps=20", "--quality=60",
                                 "--quiet"] + args, stdout=subprocess.DEVNULL)
        try:
            wait_listening(port, proc)
            answer = exchange(port, get(stream, port), BODY_BYTES + 1024)
            head = head_of(answer)
            write(corpus, "http_head", "lxcamsim_" + name, answer)
            if b" 401 " in head.split(b"\r\n", 1)[0]:
                write(corpus, "auth", "lxcamsim_" + name, head)
                proxy = head.replace(b" 401 Unauthorized", b" 407 Proxy Authentication Required")
                write(corpus, "auth", "lxcamsim_proxy_" + name,
                      proxy.replace(b"WWW-Authenticate", b"Proxy-Authenticate"))
            if name.startswith("chunked"):
                body = answer[len(head):]
                write(corpus, "chunked", "lxcamsim_" + name, b"\x40" + body)
                write(corpus, "jpeg_cutter", "lxcamsim_" + name, dechunk(body))
            if name == "plain":
                write(corpus, "jpeg_cutter", "lxcamsim_multipart", answer[len(head):])
                snapshot = exchange(port, get("/snapshot.jpg", port), 65536, until_blank=True)
                write(corpus, "http_head", "lxcamsim_snapshot", snapshot)
                write(corpus, "jpeg", "lxcamsim_snapshot.jpg", snapshot[len(head_of(snapshot)):])
                write(corpus, "http_head", "lxcamsim_not_found", exchange(port, get("/nothing", port), 4096))
        finally:
            proc.terminate()
            proc.wait()


def ffmpeg_seeds(corpus):
    port = free_port()
    proc = subprocess.Popen(["ffmpeg", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                             "testsrc2=size=64x48:rate=20", "-c:v", "mjpeg", "-q:v", "8", "-f", "mpjpeg",
                             "-listen", "1", "http://127.0.0.1:%d/mjpg/video.mjpg" % port],
                            stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # ffmpeg serves one client: no probing connection before the real one.
        end = time.time() + 10
        while True:
            try:
                answer = exchange(port, get("/mjpg/video.mjpg", port), BODY_BYTES + 1024)
                break
            except ConnectionRefusedError:
                if time.time() > end or proc.poll() is not None:
                    raise
                time.sleep(0.05)
    finally:
        proc.terminate()
        proc.wait()
    head = head_of(answer)
    write(corpus, "http_head", "ffmpeg_mpjpeg", answer)
    write(corpus, "chunked", "ffmpeg_mpjpeg", b"\x40" + answer[len(head):])
    write(corpus, "jpeg_cutter", "ffmpeg_mpjpeg", dechunk(answer[len(head):]))


def rtsp_seeds(corpus):
    launches = {
        "mjpeg": "( videotestsrc is-live=true ! video/x-raw,format=I420,width=64,height=48,framerate=25/1 "
                 "! jpegenc ! rtpjpegpay name=pay0 pt=26 )",
        "h264": "( videotestsrc is-live=true ! video/x-raw,width=64,height=48,framerate=25/1 ! x264enc "
                "tune=zerolatency speed-preset=ultrafast ! rtph264pay name=pay0 pt=96 )",
    }
    server = os.path.join(ROOT, "tests", "support", "rtsp_server.py")
    for name, launch in launches.items():
        port = free_port()
        proc = subprocess.Popen(["/usr/bin/python3", server, str(port), "/test", launch],
                                stdout=subprocess.DEVNULL)
        try:
            wait_listening(port, proc)
            url = "rtsp://127.0.0.1:%d/test" % port
            with socket.create_connection(("127.0.0.1", port), 2) as s:
                s.settimeout(3)

                def ask(method, address, extra=""):
                    ask.cseq += 1
                    s.sendall(("%s %s RTSP/1.0\r\nCSeq: %d\r\nUser-Agent: LYXORA\r\n%s\r\n" %
                               (method, address, ask.cseq, extra)).encode())
                    data = b""
                    while b"\r\n\r\n" not in data:
                        data += s.recv(4096)
                    head = head_of(data)
                    length = 0
                    for line in head.split(b"\r\n"):
                        if line.lower().startswith(b"content-length:"):
                            length = int(line.split(b":", 1)[1])
                    while len(data) < len(head) + length:
                        data += s.recv(4096)
                    return data

                ask.cseq = 0
                write(corpus, "rtsp", name + "_options", ask("OPTIONS", url))
                describe = ask("DESCRIBE", url, "Accept: application/sdp\r\n")
                write(corpus, "rtsp", name + "_describe", describe)
                control = url + "/stream=0"
                for line in describe.split(b"\r\n"):
                    if line.startswith(b"a=control:") and b"stream" in line:
                        value = line[10:].decode()
                        control = value if value.startswith("rtsp://") else url + "/" + value
                setup = ask("SETUP", control, "Transport: RTP/AVP;unicast;client_port=50000-50001\r\n")
                write(corpus, "rtsp", name + "_setup", setup)
                session = b""
                for line in head_of(setup).split(b"\r\n"):
                    if line.lower().startswith(b"session:"):
                        session = line.split(b":", 1)[1].strip()
                play = ask("PLAY", url + "/", "Session: %s\r\nRange: npt=0.000-\r\n" % session.decode())
                write(corpus, "rtsp", name + "_play", head_of(play))
        finally:
            proc.terminate()
            proc.wait()


def picture_seeds(corpus):
    tmp = os.path.join(corpus, ".tmp")
    os.makedirs(tmp, exist_ok=True)
    src = os.path.join(tmp, "source.png")
    subprocess.run(["convert", "-size", "33x19", "plasma:fractal", "-seed", "7", src], check=True)
    jpegs = {
        "420.jpg": ["-sampling-factor", "2x2,1x1,1x1"],
        "422.jpg": ["-sampling-factor", "2x1,1x1,1x1"],
        "444.jpg": ["-sampling-factor", "1x1,1x1,1x1"],
        "411.jpg": ["-sampling-factor", "4x1,1x1,1x1"],
        "440.jpg": ["-sampling-factor", "1x2,1x1,1x1"],
        "grey.jpg": ["-colorspace", "Gray"],
        "progressive.jpg": ["-interlace", "JPEG"],
        "progressive_grey.jpg": ["-interlace", "JPEG", "-colorspace", "Gray"],
        "restart.jpg": ["-define", "jpeg:restart-interval=1"],
        "optimized.jpg": ["-define", "jpeg:optimize-coding=true", "-quality", "30"],
        "cmyk.jpg": ["-colorspace", "CMYK"],
    }
    for name, args in jpegs.items():
        out = os.path.join(corpus, "jpeg", "magick_" + name)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        subprocess.run(["convert", src, "-strip", "-quality", "70"] + args + [out], check=True)
    frame = os.path.join(corpus, "jpeg", "ffmpeg_yuvj422p.jpg")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=48x32",
                    "-frames:v", "1", "-pix_fmt", "yuvj422p", "-q:v", "6", frame], check=True)
    # The frame bitmap reads 24-bit files with the 40-byte header and 32-bit ones
    # with the 124-byte one; an odd width exercises the row padding.
    bmps = {
        "24bit_odd_width.bmp": ["-resize", "7x5!", "-type", "TrueColor", "BMP3:"],
        "24bit.bmp": ["-resize", "8x4!", "-type", "TrueColor", "BMP3:"],
        "32bit_v5.bmp": ["-resize", "5x3!", "-alpha", "set", "-define", "bmp:format=bmp5", "BMP:"],
    }
    for name, args in bmps.items():
        out = os.path.join(corpus, "bmp", "magick_" + name)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        subprocess.run(["convert", src] + args[:-1] + [args[-1] + out], check=True)
    for f in os.listdir(tmp):
        os.remove(os.path.join(tmp, f))
    os.rmdir(tmp)


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    corpus = sys.argv[2] if len(sys.argv) == 3 else os.path.join(HERE, "corpus")
    lxcamsim_seeds(sys.argv[1], corpus)
    ffmpeg_seeds(corpus)
    rtsp_seeds(corpus)
    picture_seeds(corpus)
    return 0


if __name__ == "__main__":
    sys.exit(main())
