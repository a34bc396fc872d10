/*
 * Runs real media servers as child processes: nginx with its RTMP module fed by ffmpeg, ffmpeg
 * itself as an MJPEG server over HTTP, and a Python script for RTSP. Spawn puts each child into a
 * process group of its own, and signals go to the group, so helpers a server forks are reached
 * too. TLxServerProcess holds one such child, and the three server classes build on it with a port
 * from FreeLoopbackPort, a wait for the listener and files in a temporary directory. Picking a
 * port and binding it are separate steps, so their Start methods try up to three ports.
 */
#include "support/LxTestServers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lxtest {

namespace {

using Clock = std::chrono::steady_clock;

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A file that is missing or empty gives an empty string, so a log can be asked for before its
// server has written it.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Forks and execs argv in a new process group, output appended to logFile.
// Everything the child needs is prepared before the fork.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& logFile)
{
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* log = logFile.empty() ? "/dev/null" : logFile.c_str();
    // Taken before the fork, so that the child can tell whether its parent is still the same
    // process.
    const pid_t parent = getpid();

    pid_t pid = fork();
    if (pid != 0) {
        if (pid > 0) setpgid(pid, pid); // also in the parent: no race with a quick kill
        return pid;
    }
    // Child: only async-signal-safe calls from here on.
    setpgid(0, 0);
    // Linux ties this signal to the thread that forked, not to the whole process: a server started
    // from a short-lived thread dies with that thread.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended before prctl took effect, the signal would never come. The child has a
    // new parent by then, and this check ends it.
    if (getppid() != parent) _exit(127);
    // Appending keeps the output of earlier runs when a server is started again with the same log.
    // The dup2 copies below lose O_CLOEXEC and so survive the exec.
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
    }
    if (null >= 0) dup2(null, 0);
    execvp(args[0], args.data());
    // A program that cannot be run shows up as exit code 127, not as a failed Spawn.
    _exit(127);
}

// Waits for the child; true when it ended (status set), false on time-out.
bool WaitChild(pid_t pid, int timeoutMs, int& status)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        // With no such child left to wait for, the wait counts as over. A status of -1 does not
        // read as a normal exit, so RunProgram returns -1 for it.
        if (r < 0 && errno != EINTR) {
            status = -1;
            return true;
        }
        // Tested after waitpid, so even a time-out of 0 looks at the child once.
        if (Clock::now() >= deadline) return false;
        SleepMs(10);
    }
}

// Relies on Spawn having made pid the leader of its group, which is what the negative pid
// addresses. The leader gets 3 s to end on SIGTERM before SIGKILL follows, and waiting for it also
// reaps it.
void KillGroup(pid_t pid)
{
    int status = 0;
    kill(-pid, SIGTERM);
    kill(-pid, SIGCONT); // a frozen server takes the SIGTERM once it runs
    if (!WaitChild(pid, 3000, status)) {
        kill(-pid, SIGKILL);
        WaitChild(pid, 5000, status);
    }
    kill(-pid, SIGKILL); // anything the leader left behind in its group
}

// Keeps the end, where the latest messages are: of 10000 bytes with max 4000, those from offset
// 6000 on. The cut can fall in the middle of a line.
std::string Tail(const std::string& text, size_t max = 4000)
{
    return text.size() > max ? text.substr(text.size() - max) : text;
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". The search moves on by the
// length of what, so what must not be empty.
size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
        ++n;
    return n;
}

} // namespace

// ---------------------------------------------------------------------------

TLxTempDir::TLxTempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "lxtest-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated buffer.
    // When it fails FPath stays empty, which the servers' Start methods test for.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) FPath = buf.data();
}

TLxTempDir::~TLxTempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ec);
}

std::string TLxTempDir::File(const std::string& name) const
{
    return FPath + "/" + name;
}

// Gives the program's exit code, or -1 when the fork failed, the time ran out or a signal ended
// it. After a time-out the whole group is killed before the return.
int RunProgram(const std::vector<std::string>& argv, const std::string& logFile, int timeoutMs)
{
    pid_t pid = Spawn(argv, logFile);
    if (pid < 0) return -1;
    int status = 0;
    if (!WaitChild(pid, timeoutMs, status)) {
        KillGroup(pid);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool RunFFmpeg(const std::vector<std::string>& args, const std::string& logFile)
{
    std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, logFile) == 0;
}

// Binds to port 0 so that the kernel picks a free port, then reads it back with getsockname. The
// socket is closed before the return, so the port is free but not reserved, and callers must be
// ready to try another. 0 means failure.
int FreeLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

bool WaitForListen(int port, int timeoutMs)
{
    // /proc/net/tcp: "sl local_address rem_address st ...", 127.0.0.1 is 0100007F, LISTEN is 0A.
    // A single-client server (ffmpeg -listen 1) closes its listening socket once it
    // accepts, so a client that retries fast can take it between two polls: an
    // established connection on the port counts as listening too (01).
    char local[32];
    // The table shows ports as four upper-case hex digits: port 8080 becomes "0100007F:1F90".
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Opened anew in each round to get a current table. The heading line needs no special
        // care, as its second word never equals an address.
        std::ifstream in("/proc/net/tcp");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string sl, addr, rem, st;
            fields >> sl >> addr >> rem >> st;
            if (addr == local && (st == "0A" || st == "01")) return true;
        }
        if (Clock::now() >= deadline) return false;
        SleepMs(20);
    }
}

// ---------------------------------------------------------------------------

bool TLxServerProcess::Start(const std::vector<std::string>& argv, const std::string& logFile)
{
    Stop();
    FPid = Spawn(argv, logFile);
    // True says only that the fork worked. Whether the program runs and serves is for the caller
    // to find out, here through WaitForListen.
    return FPid > 0;
}

void TLxServerProcess::Stop()
{
    if (FPid <= 0) return;
    KillGroup(FPid);
    FPid = -1;
}

// Not a pure query: when the child has ended, this call reaps it. A frozen child still counts as
// running, since waitpid reports stopped children only when asked to.
bool TLxServerProcess::Running()
{
    if (FPid <= 0) return false;
    int status = 0;
    if (waitpid(FPid, &status, WNOHANG) == FPid) {
        // Helpers may outlive their leader, so the rest of the group goes too. FPid is then
        // cleared, because the system may give a reaped pid to another process and a later Stop
        // must not signal that one.
        kill(-FPid, SIGKILL);
        FPid = -1;
        return false;
    }
    return true;
}

// SIGSTOP halts the group but leaves its sockets open, so clients meet silence instead of a closed
// connection.
void TLxServerProcess::Freeze(bool Frozen)
{
    if (FPid > 0) kill(-FPid, Frozen ? SIGSTOP : SIGCONT);
}

// ---------------------------------------------------------------------------

TLxRtmpServer::TLxRtmpServer() : TLxRtmpServer(TOptions{}) {}

TLxRtmpServer::TLxRtmpServer(TOptions options) : FOptions(std::move(options)) {}

std::string TLxRtmpServer::Url() const
{
    return "rtmp://127.0.0.1:" + std::to_string(FPort) + "/live/" + FOptions.Name;
}

std::string TLxRtmpServer::Log() const
{
    return "nginx:\n" + Tail(ReadFile(FDir.File("error.log"))) + "\npublisher:\n" +
           Tail(ReadFile(FDir.File("feed.log")));
}

bool TLxRtmpServer::Start()
{
    Stop();
    if (FDir.Path().empty()) return false;
    std::filesystem::create_directories(FDir.File("logs"));
    for (int attempt = 0; attempt < 3; ++attempt) {
        FPort = FreeLoopbackPort();
        // Without daemon mode and a master process, nginx stays in the very process that was
        // spawned, so FNginx holds the right pid. The log level must remain info, as
        // WaitForPublish looks for messages of that level. The text is built anew for each attempt
        // because it contains the port.
        const std::string conf = "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
                                 "daemon off;\n"
                                 "master_process off;\n"
                                 "pid " +
                                 FDir.File("nginx.pid") +
                                 ";\n"
                                 "error_log " +
                                 FDir.File("error.log") +
                                 " info;\n"
                                 "events { worker_connections 256; }\n"
                                 "rtmp {\n"
                                 "  server {\n"
                                 "    listen 127.0.0.1:" +
                                 std::to_string(FPort) +
                                 ";\n"
                                 "    application live { live on; idle_streams off; }\n"
                                 "  }\n"
                                 "}\n";
        if (!WriteFile(FDir.File("nginx.conf"), conf)) return false;
        if (!FNginx.Start({"nginx", "-p", FDir.Path() + "/", "-c", FDir.File("nginx.conf"), "-e",
                           FDir.File("error.log")},
                          FDir.File("nginx.out")))
            return false;
        if (WaitForListen(FPort, 5000)) break;
        FNginx.Stop();
        if (attempt == 2) return false;
    }
    FPublishes = 0;
    return StartFeed();
}

bool TLxRtmpServer::StartFeed()
{
    FFeed.Stop();
    // The -re option makes ffmpeg read the generated source at its own frame rate; otherwise it
    // would push pictures as fast as it can encode them.
    std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error",
                                  "-re",    "-f",           "lavfi",    "-i",        FOptions.Source};
    // The silent track is a second input, and ffmpeg wants inputs ahead of the output options.
    // That is why WithAudio is tested twice, here for the input and below for its encoder.
    if (FOptions.WithAudio) {
        argv.insert(argv.end(), {"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono"});
    }
    argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-pix_fmt",
                             "yuv420p", "-g", std::to_string(FOptions.Gop)});
    if (FOptions.WithAudio) argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "32k"});
    argv.insert(argv.end(), {"-f", "flv", Url()});
    if (!FFeed.Start(argv, FDir.File("feed.log"))) return false;
    // Lines of earlier feeds stay in the log, so the wait is for one more: a second feed needs two
    // of them.
    return WaitForPublish(++FPublishes, 10000);
}

bool TLxRtmpServer::WaitForPublish(size_t count, int timeoutMs)
{
    // nginx-rtmp logs each accepted publisher at level info.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        // The closing quote belongs to the searched text, so a stream "cam" is not confused with
        // "cam2".
        if (CountOf(ReadFile(FDir.File("error.log")), "publish: name='" + FOptions.Name + "'") >= count)
            return true;
        // A feed that has ended will not publish any more, so the wait stops early.
        if (!FFeed.Running()) return false;
        SleepMs(20);
    }
    return false;
}

void TLxRtmpServer::StopFeed()
{
    FFeed.Stop();
}

// Halts nginx alone; the feeding ffmpeg has a group of its own and keeps running.
void TLxRtmpServer::Freeze(bool Frozen)
{
    FNginx.Freeze(Frozen);
}

void TLxRtmpServer::Stop()
{
    // The feed is a client of nginx, so it ends first.
    FFeed.Stop();
    FNginx.Stop();
}

// ---------------------------------------------------------------------------

TLxMjpegHttpServer::TLxMjpegHttpServer() : TLxMjpegHttpServer(TOptions{}) {}

TLxMjpegHttpServer::TLxMjpegHttpServer(TOptions options) : FOptions(std::move(options)) {}

std::string TLxMjpegHttpServer::Url() const
{
    return "http://127.0.0.1:" + std::to_string(FPort) + FOptions.Path;
}

std::string TLxMjpegHttpServer::Log() const
{
    return Tail(ReadFile(FDir.File("server.log")));
}

bool TLxMjpegHttpServer::Start()
{
    Stop();
    if (FDir.Path().empty()) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        FPort = FreeLoopbackPort();
        if (Launch()) return true;
    }
    return false;
}

// Keeps the port of the last Start, so a client that holds the old Url can connect again. For that
// reason there is one attempt and no search for another port; 0 means no port was ever obtained.
bool TLxMjpegHttpServer::Restart()
{
    Stop();
    return FPort != 0 && Launch();
}

// Url serves here as ffmpeg's output address, and "-listen 1" makes ffmpeg the HTTP server on it,
// for a single client.
bool TLxMjpegHttpServer::Launch()
{
    if (!FServer.Start({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                        "-i", FOptions.Source, "-c:v", "mjpeg", "-q:v", std::to_string(FOptions.Quality),
                        "-f", "mpjpeg", "-listen", "1", Url()},
                       FDir.File("server.log")))
        return false;
    if (WaitForListen(FPort, 5000)) return true;
    // A process that runs without listening in time is stopped, so a failed Launch leaves no child
    // behind and Start can go on to the next port.
    FServer.Stop();
    return false;
}

void TLxMjpegHttpServer::Stop()
{
    FServer.Stop();
}

// ---------------------------------------------------------------------------

const char* const cLxRtspLaunchMjpeg =
    "( videotestsrc is-live=true ! video/x-raw,format=I420,width=640,height=480,"
    "framerate=25/1 ! jpegenc ! rtpjpegpay name=pay0 pt=26 )";
// gst-rtsp-server finds a pipeline's first stream by the name pay0, so that name must stay.
// Payload type 96 is from the dynamic range, while JPEG has the fixed type 26.
const char* const cLxRtspLaunchH264 =
    "( videotestsrc is-live=true ! video/x-raw,width=1280,height=720,framerate=25/1 ! "
    "x264enc tune=zerolatency speed-preset=ultrafast ! rtph264pay name=pay0 pt=96 )";

TLxRtspServer::TLxRtspServer() : TLxRtspServer(TOptions{}) {}

TLxRtspServer::TLxRtspServer(TOptions options) : FOptions(std::move(options)) {}

std::string TLxRtspServer::Url() const
{
    return "rtsp://127.0.0.1:" + std::to_string(FPort) + FOptions.Mount;
}

std::string TLxRtspServer::Log() const
{
    return Tail(ReadFile(FDir.File("server.log")));
}

bool TLxRtspServer::Start()
{
    Stop();
    if (FDir.Path().empty()) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        FPort = FreeLoopbackPort();
        if (Launch()) return true;
    }
    return false;
}

// Needs an earlier Start for its port and reuses it, so Url stays the same for clients that
// reconnect.
bool TLxRtspServer::Restart()
{
    Stop();
    return FPort != 0 && Launch();
}

void TLxRtspServer::Freeze(bool Frozen)
{
    FServer.Freeze(Frozen);
}

bool TLxRtspServer::Launch()
{
    const std::string script = std::string(LX_SOURCE_DIR) + "/tests/support/rtsp_server.py";
    // The script takes its arguments by position. Credentials come last so that they can be left
    // out when empty.
    std::vector<std::string> args = {"/usr/bin/python3", script, std::to_string(FPort), FOptions.Mount,
                                     FOptions.Launch};
    if (!FOptions.Credentials.empty()) args.push_back(FOptions.Credentials);
    if (!FServer.Start(args, FDir.File("server.log")))
        return false;
    if (WaitForListen(FPort, 10000)) return true;
    FServer.Stop();
    return false;
}

// FPort is left as it is, which Restart depends on.
void TLxRtspServer::Stop()
{
    FServer.Stop();
}

} // namespace lxtest
