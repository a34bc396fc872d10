/*
 * Runs the camera simulator as a child process and talks to it over loopback. Start spawns the
 * binary, learns the port from the first line of its output and keeps it with the pid; Url and
 * Stats build on that port. Stop ends and reaps the child, and since the destructor and a new
 * Start both go through it, an object holds one child at most. The address is kept twice: bare for
 * the socket calls, and in URL form for links and for parsing the output.
 */
#include "support/LxCamSimProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// Reads a line from fd within timeoutMs.
bool ReadLine(int fd, std::string& line, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  line.clear();
  while (std::chrono::steady_clock::now() < end) {
    // Waiting in slices of 100 ms brings the loop back to its deadline check even when the child
    // stays silent.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return false;
    if (c == '\n') return true;
    line.push_back(c);
  }
  return false;
}

}  // namespace

TLxCamSimProcess::~TLxCamSimProcess() { Stop(); }

std::string TLxCamSimProcess::BinaryPath() {
  if (const char* env = std::getenv("LXCAMSIM")) return env;
  return std::string(LX_BINARY_DIR) + "/tools/lxcamsim/lxcamsim";
}

bool TLxCamSimProcess::Start(const std::vector<std::string>& options, const std::string& bind) {
  Stop();
  FBind = bind;
  FHost = bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
  std::vector<std::string> args = {BinaryPath(), "--bind", bind, "--port", "0", "--exit-with-parent"};
  args.insert(args.end(), options.begin(), options.end());
  // These pointers lead into the strings of args, so args must be complete by now and stay
  // unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // O_CLOEXEC closes both pipe ends in the child at exec. The dup2 copy on its standard output
  // does not carry the flag and stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return false;
  }
  FPid = pid;
  std::string line;
  // The parent's write end is closed by now, so a simulator that dies early ends the read at once
  // instead of using up the 10 s.
  const bool got = ReadLine(out[0], line, 10000);
  ::close(out[0]);
  // "lxcamsim: serving http://HOST:PORT/path"
  const std::string prefix = "://" + FHost + ":";
  const size_t host = line.find(prefix);
  if (!got || host == std::string::npos) {
    Stop();
    return false;
  }
  FPort = static_cast<uint16_t>(std::atoi(line.c_str() + host + prefix.size()));
  return FPort != 0;
}

void TLxCamSimProcess::Stop() {
  // The guard matters beyond saving work: kill with -1 would signal every process the user may
  // signal.
  if (FPid <= 0) return;
  ::kill(FPid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(FPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FPid = -1;
  FPort = 0;
}

std::string TLxCamSimProcess::Url(const std::string& path) const {
  return "http://" + FHost + ":" + std::to_string(FPort) + path;
}

std::map<std::string, long> TLxCamSimProcess::Stats() const {
  std::map<std::string, long> out;
  sockaddr_storage a{};
  socklen_t len = 0;
  if (auto* a4 = reinterpret_cast<sockaddr_in*>(&a); ::inet_pton(AF_INET, FBind.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(FPort);
    len = sizeof(*a4);
  } else if (auto* a6 = reinterpret_cast<sockaddr_in6*>(&a); ::inet_pton(AF_INET6, FBind.c_str(), &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(FPort);
    len = sizeof(*a6);
  } else {
    return out;
  }
  int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  // The 5 s limit each single recv, not the whole exchange.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::string text;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0) {
    const std::string req = "GET /stats HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof(buf), 0)) > 0) text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  const size_t body = text.find("\r\n\r\n");
  if (body == std::string::npos) return out;
  std::istringstream in(text.substr(body + 4));
  std::string line;
  // Each line is split at its first equals sign, so "frame=120" gives out["frame"] = 120; lines
  // without one are passed over.
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = std::atol(line.c_str() + eq + 1);
  }
  return out;
}
