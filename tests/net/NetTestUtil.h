// Helpers of the network tests: a loopback listener that records what a
// client sends and answers with a script, and a multipart stream splitter.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Listens on 127.0.0.1 (free port). For each accepted connection it calls the
// handler on its own thread with the socket; the handler returns when done.
class TTestServer {
 public:
  using THandler = std::function<void(int fd, TTestServer& server)>;
  explicit TTestServer(THandler handler);
  ~TTestServer();
  uint16_t Port() const { return FPort; }
  int Accepted() const { return FAccepted.load(); }
  bool Stopping() const { return FStop.load(); }

  // Reads one request head (up to the blank line) within timeoutMs; gives up
  // early when the server (if given) is stopping.
  static std::string ReadHead(int fd, int timeoutMs = 5000, const TTestServer* server = nullptr);
  static bool SendAll(int fd, const std::string& text);

  // Everything read with ReadHead, in order (guarded by Lock).
  std::mutex Lock;
  std::vector<std::string> Heads;

 private:
  THandler FHandler;
  int FListen = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FAccepted{0};
  std::thread FAcceptThread;
  std::vector<std::thread> FThreads;  // accept thread only
};

// One picture of a multipart stream with the simulator's part fields.
struct TPart {
  std::string Jpeg;
  std::string Md5Field;
  long long Frame = -1;
  long long SendTimeMs = 0;
};

// Splits complete parts off the front of a multipart body; keeps the rest.
std::vector<TPart> TakeParts(std::string& body);

// A child process of a test (ffmpeg, python3), stopped with SIGINT, then
// SIGKILL, when it goes out of scope. Output goes to /dev/null.
class TChildProcess {
 public:
  explicit TChildProcess(const std::vector<std::string>& args);
  ~TChildProcess();
  bool Started() const { return FPid > 0; }
  bool Exited();

 private:
  int FPid = -1;
};

// A port that was free a moment ago on 127.0.0.1.
uint16_t FreeLoopbackPort();
