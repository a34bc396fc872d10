#!/usr/bin/python3
"""Loopback RTSP server for tests: serves one GStreamer launch line at one mount.

usage: rtsp_server.py PORT MOUNT LAUNCH [USER:PASSWORD]
With USER:PASSWORD it asks for Digest credentials.
Prints "READY <port>" on stdout once the server listens; runs until SIGTERM/SIGINT.
"""
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def require_digest(server, factory, credentials):
    user, password = credentials.split(":", 1)
    auth = GstRtspServer.RTSPAuth()
    auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
    token = GstRtspServer.RTSPToken.new()
    token.set_string("media.factory.role", "viewer")
    auth.add_digest(user, password, token)
    server.set_auth(auth)
    permissions = GstRtspServer.RTSPPermissions()
    permissions.add_permission_for_role("viewer", "media.factory.access", True)
    permissions.add_permission_for_role("viewer", "media.factory.construct", True)
    factory.set_permissions(permissions)


def main():
    if len(sys.argv) not in (4, 5):
        print("usage: rtsp_server.py PORT MOUNT LAUNCH [USER:PASSWORD]", file=sys.stderr)
        return 2
    port, mount, launch = sys.argv[1], sys.argv[2], sys.argv[3]
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(port)
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    factory.set_shared(False)  # a pipeline per client: one failing client spoils no other
    if len(sys.argv) == 5:
        require_digest(server, factory, sys.argv[4])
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
