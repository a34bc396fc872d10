/*
 * Plays the far side of the network tests: a loopback listener with one thread per connection, a
 * splitter for multipart bodies and a guard for child processes. The accept thread polls the
 * listener and starts a thread that runs the handler and then closes its socket. The stop flag is
 * shared: the destructor sets it, the accept loop checks it between polls and handlers can ask for
 * it through Stopping. The destructor joins the handler threads, so a handler that does not return
 * blocks it.
 */
#include "NetTestUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "lx/net/LxInetUtils.h"

TTestServer::TTestServer(THandler handler) : FHandler(std::move(handler)) {
  FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::listen(FListen, 64);
  // The port was left 0, so the system chose one; it is read back here. The socket already
  // listens, so clients can connect once the constructor returns.
  socklen_t len = sizeof(a);
  ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
  FPort = ntohs(a.sin_port);
  FAcceptThread = std::thread([this] {
    while (!FStop) {
      pollfd p{FListen, POLLIN, 0};
      // The 50 ms limit bounds how long the loop takes to notice the stop flag.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++FAccepted;
      FThreads.emplace_back([this, fd] {
        FHandler(fd, *this);
        ::close(fd);
      });
    }
  });
}

TTestServer::~TTestServer() {
  FStop = true;
  // Joined first: after this nothing adds to FThreads, so the loop below can walk it without a
  // lock.
  FAcceptThread.join();
  for (auto& t : FThreads) t.join();
  ::close(FListen);
}

// On time-out, stop or a closed peer it returns what has come so far, so a result without a blank
// line is an incomplete head.
std::string TTestServer::ReadHead(int fd, int timeoutMs, const TTestServer* server) {
  std::string head;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end &&
         !(server && server->Stopping())) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char c;
    // One byte at a time: what follows the head stays in the socket.
    if (::recv(fd, &c, 1, 0) <= 0) break;
    head.push_back(c);
  }
  return head;
}

bool TTestServer::SendAll(int fd, const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test program. A send may take part of the text, hence the offset.
    ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

std::vector<TPart> TakeParts(std::string& body) {
  std::vector<TPart> out;
  while (true) {
    size_t b = body.find("--lxcamsimboundary\r\n");
    if (b == std::string::npos) break;
    size_t headEnd = body.find("\r\n\r\n", b);
    if (headEnd == std::string::npos) break;
    const std::string head = body.substr(b, headEnd + 4 - b);
    const long long len = std::atoll(GetHeaderValue(head, "Content-Length").c_str());
    // The picture is not complete yet: the part stays in body for a later call with more data.
    if (body.size() < headEnd + 4 + static_cast<size_t>(len)) break;
    TPart p;
    p.Jpeg = body.substr(headEnd + 4, static_cast<size_t>(len));
    p.Md5Field = GetHeaderValue(head, "X-Frame-MD5");
    p.Frame = std::atoll(GetHeaderValue(head, "X-Frame-Number").c_str());
    p.SendTimeMs = std::atoll(GetHeaderValue(head, "X-Send-Time-Ms").c_str());
    out.push_back(std::move(p));
    // Erasing from 0 also removes whatever stood before the boundary, such as the line break
    // behind the previous picture.
    body.erase(0, headEnd + 4 + static_cast<size_t>(len));
  }
  return out;
}

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

TChildProcess::TChildProcess(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // posix_spawnp takes non-const char pointers; argv points into these copies, which must live
  // until the call returns.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) FPid = pid;
  posix_spawn_file_actions_destroy(&fa);
}

bool TChildProcess::Exited() {
  if (FPid <= 0) return true;
  int status = 0;
  if (::waitpid(FPid, &status, WNOHANG) == FPid) {
    // The child is reaped and its pid may be reused, so it is forgotten and not signalled or
    // waited for again.
    FPid = -1;
    return true;
  }
  return false;
}

TChildProcess::~TChildProcess() {
  if (FPid <= 0) return;
  ::kill(FPid, SIGINT);
  // Up to 300 rounds of 10 ms, about 3 s, for the child to end by itself.
  for (int i = 0; i < 300 && !Exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (FPid > 0) {
    ::kill(FPid, SIGKILL);
    int status = 0;
    ::waitpid(FPid, &status, 0);
  }
}

uint16_t FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}
