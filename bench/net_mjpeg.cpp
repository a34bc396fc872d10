// Sustained Motion-JPEG throughput through InetReadFile from lxcamsim over
// loopback, next to curl reading the same stream in the same run.
// Counters: MB/s of each reader, their ratio (client / curl) and the CPU
// milliseconds each spends per MB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "lx/core/LxType.h"
#include "lx/net/LxInet.h"

// Measures two readers of one endless picture stream in turn: an in-process loop on the client
// library, then a spawned curl, three seconds each. The benchmark function owns the simulator
// process as a local object, so the child serves both reads and is ended when the function
// returns. Both readers fill the same kind of record, bytes, seconds and CPU time, and a failure
// on the way leaves zeros in it. The counters are worked out from those records after the loop.
extern char** environ;

namespace {

// LXCAMSIM overrides the search. Otherwise two path parts are cut off this program's own path:
// /b/bench/prog becomes /b, giving /b/tools/lxcamsim/lxcamsim.
std::string SimPath() {
  if (const char* env = std::getenv("LXCAMSIM")) return env;
  char exe[PATH_MAX] = {};
  // readlink adds no terminator, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
  dir = dir.substr(0, dir.rfind('/'));  // .../bench
  dir = dir.substr(0, dir.rfind('/'));  // the build tree
  return dir + "/tools/lxcamsim/lxcamsim";
}

// lxcamsim on a free port; the port is read from its first line.
struct TSim {
  pid_t Pid = -1;
  uint16_t Port = 0;
  // Throws nothing on a failed start: Port stays 0, which the caller must test before reading.
  explicit TSim(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {SimPath(), "--port", "0", "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change or go away before the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (posix_spawn(&Pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) Pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The parent's write end is closed by now, so a child that exits without printing a line ends
    // the read instead of blocking it.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    const size_t p = line.find("127.0.0.1:");
    if (p != std::string::npos) Port = static_cast<uint16_t>(std::atoi(line.c_str() + p + 10));
  }
  ~TSim() {
    // The guard matters: kill with -1 would signal every process this user may signal.
    if (Pid > 0) {
      ::kill(Pid, SIGTERM);
      int st = 0;
      ::waitpid(Pid, &st, 0);
    }
  }
};

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct TResult {
  double Bytes = 0, Seconds = 0, CpuMs = 0;
};

TResult ReadWithClient(uint16_t port, double seconds) {
  TResult r;
  PInet s = InetOpen("");
  PInet c = InetConnect(s, "127.0.0.1", port, "", "", cLxInetServiceHttp);
  if (!c) {
    InetCloseHandle(s);
    return r;
  }
  PInet q = InetOpenRequest(c, "GET", "/mjpg/video.mjpg");
  uint32_t st = 0;
  if (InetSendRequest(q) && InetQueryInfo(q, cLxInetQueryStatusCode, st) && st == 200) {
    std::vector<char> buf(8192);
    const double cpu0 = ThreadCpuMs();
    // The clocks start after the response header, so connecting is not counted.
    const auto t0 = std::chrono::steady_clock::now();
    uint32_t n = 0;
    while (InetReadFile(q, buf.data(), static_cast<uint32_t>(buf.size()), n) && n > 0) {
      r.Bytes += n;
      r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      // Checked only after a read returns, so the run may last slightly longer than asked.
      if (r.Seconds >= seconds) break;
    }
    r.CpuMs = ThreadCpuMs() - cpu0;
  }
  InetCloseHandle(q);
  InetCloseHandle(c);
  InetCloseHandle(s);
  return r;
}

TResult ReadWithCurl(uint16_t port, double seconds) {
  TResult r;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mjpg/video.mjpg";
  char tmpl[] = "/tmp/lxbench-curl-XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd < 0) return r;
  // The time limit is what ends curl, with a non-zero exit code, so its status is not examined;
  // the -w figures are printed all the same.
  std::vector<std::string> args = {"curl", "-s", "-o", "/dev/null", "--max-time", std::to_string(seconds),
                                   "-w", "%{size_download} %{time_total}", url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fd, STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "curl", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc == 0) {
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    r.CpuMs = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
              static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
    // Curl's writes moved the file offset it shares with fd, hence a read at position 0. The last
    // byte stays zero to end the string.
    char text[128] = {};
    ::pread(fd, text, sizeof(text) - 1, 0);
    std::sscanf(text, "%lf %lf", &r.Bytes, &r.Seconds);
  }
  ::close(fd);
  ::unlink(tmpl);
  return r;
}

void BM_MjpegThroughputVsCurl(benchmark::State& state) {
  const std::string size = state.range(0) == 0 ? "640x480" : "1280x720";
  TSim sim({"--size", size, "--fps", std::to_string(state.range(1))});
  if (sim.Port == 0) {
    state.SkipWithError("lxcamsim did not start");
    return;
  }
  TResult client, curl;
  for (auto _ : state) {
    client = ReadWithClient(sim.Port, 3.0);
    curl = ReadWithCurl(sim.Port, 3.0);
  }
  const double mb = 1024.0 * 1024.0;
  // 31457280 bytes in 3 s are 30 MB, so 10 MB/s.
  const double clientRate = client.Seconds > 0 ? client.Bytes / mb / client.Seconds : 0;
  const double curlRate = curl.Seconds > 0 ? curl.Bytes / mb / curl.Seconds : 0;
  state.counters["client_MBps"] = clientRate;
  state.counters["curl_MBps"] = curlRate;
  // A ratio of 0 means that one of the readers got nothing.
  state.counters["ratio"] = curlRate > 0 ? clientRate / curlRate : 0;
  state.counters["client_cpu_ms_per_MB"] = client.Bytes > 0 ? client.CpuMs / (client.Bytes / mb) : 0;
  state.counters["curl_cpu_ms_per_MB"] = curl.Bytes > 0 ? curl.CpuMs / (curl.Bytes / mb) : 0;
}
// Picture size (0: 640x480, 1: 1280x720) and pictures per second.
BENCHMARK(BM_MjpegThroughputVsCurl)->Args({0, 100})->Args({1, 25})->Args({1, 100})->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
