// Starts the camera simulator lxcamsim on a free loopback port and stops it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TLxCamSimProcess {
 public:
  TLxCamSimProcess() = default;
  ~TLxCamSimProcess();
  TLxCamSimProcess(const TLxCamSimProcess&) = delete;
  TLxCamSimProcess& operator=(const TLxCamSimProcess&) = delete;

  // The built simulator: $LXCAMSIM when set, else the build tree's.
  static std::string BinaryPath();

  // Starts lxcamsim with the given options (--port and --bind are added) and
  // waits up to 10 s for it to listen. False when it did not start. bind is an
  // IPv4 or bare IPv6 loopback address.
  bool Start(const std::vector<std::string>& options = {}, const std::string& bind = "127.0.0.1");
  // SIGTERM, then SIGKILL when it has not ended within 5 s.
  void Stop();
  bool Running() const { return FPid > 0; }
  // The simulator's process id, -1 when it does not run.
  pid_t Pid() const { return FPid; }

  uint16_t Port() const { return FPort; }
  // As an address writes it: "127.0.0.1", "[::1]".
  std::string Host() const { return FHost; }
  // http://HOST:PORT + path (default: the stream path)
  std::string Url(const std::string& path = "/mjpg/video.mjpg") const;

  // The counters of the simulator's /stats page (connections, requests,
  // stream_clients, auth_basic, auth_digest, auth_fail, busy, frame), read
  // with a plain socket of its own; empty when unreachable.
  std::map<std::string, long> Stats() const;

 private:
  pid_t FPid = -1;
  uint16_t FPort = 0;
  std::string FBind = "127.0.0.1";
  std::string FHost = "127.0.0.1";
};
