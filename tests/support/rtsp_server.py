#!/usr/bin/python3
"""Loopback RTSP server for tests: serves one GStreamer launch line at one mount.

usage: rtsp_server.py PORT MOUNT LAUNCH
Prints "READY <port>" on stdout once the server listens; runs until SIGTERM/SIGINT.
"""
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402


def main():
    if len(sys.argv) != 4:
        print("usage: rtsp_server.py PORT MOUNT LAUNCH", file=sys.stderr)
        return 2
    port, mount, launch = sys.argv[1], sys.argv[2], sys.argv[3]
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(port)
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    factory.set_shared(False)  # a pipeline per client: one failing client spoils no other
    server.get_mount_points().add_factory(mount, factory)
    if server.attach(None) == 0:
        print("cannot listen on 127.0.0.1:%s" % port, file=sys.stderr)
        return 1
    loop = GLib.MainLoop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    print("READY %s" % port, flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
