// Real stream servers for tests, each on a free 127.0.0.1 port, started and stopped
// by the test itself:
//   - TLxRtmpServer: nginx with the RTMP module, fed by an ffmpeg publisher (H.264);
//   - TLxMjpegHttpServer: ffmpeg's own HTTP Motion-JPEG server (serves one client);
//   - TLxRtspServer: the GStreamer RTSP server (tests/support/rtsp_server.py).
// Every server process runs in its own process group; Stop (and the destructor)
// kills the group and reaps it. Children die with the thread that started them, so
// start servers from the test's main thread (or a fixture's SetUp).
//
//   lxtest::TLxRtmpServer rtmp;               // testsrc2 640x480 at 25 pictures/s
//   ASSERT_TRUE(rtmp.Start()) << rtmp.Log();
//   player.filename = rtmp.Url();             // rtmp://127.0.0.1:PORT/live/stream
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace lxtest {

// A fresh directory under /tmp, removed with its contents when destroyed.
class TLxTempDir
{
  public:
    TLxTempDir();
    ~TLxTempDir();
    TLxTempDir(const TLxTempDir&) = delete;
    TLxTempDir& operator=(const TLxTempDir&) = delete;

    const std::string& Path() const { return FPath; }
    // Path() + "/" + name.
    std::string File(const std::string& name) const;

  private:
    std::string FPath;
};

// Runs a program (argv[0] looked up in PATH, no shell) to its end and returns its
// exit status; -1 when it cannot start, crashes or exceeds timeoutMs (then it is
// killed). Output goes to logFile, or nowhere when empty.
int RunProgram(const std::vector<std::string>& argv, const std::string& logFile = {}, int timeoutMs = 120000);

// ffmpeg with "-hide_banner -loglevel error -y" in front of args; true on success.
// For clips: RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "2",
//                       "-c:v", "libx264", dir.File("clip.mp4")}).
bool RunFFmpeg(const std::vector<std::string>& args, const std::string& logFile = {});

// A port that was free on 127.0.0.1 a moment ago.
int FreeLoopbackPort();
// True once something listens on 127.0.0.1:port (read from /proc/net/tcp, so no
// connection is made: ffmpeg's one-client server stays untouched).
bool WaitForListen(int port, int timeoutMs);

// One child process in its own process group.
class TLxServerProcess
{
  public:
    TLxServerProcess() = default;
    ~TLxServerProcess() { Stop(); }
    TLxServerProcess(const TLxServerProcess&) = delete;
    TLxServerProcess& operator=(const TLxServerProcess&) = delete;

    // Starts argv with stdout and stderr appended to logFile (nowhere when empty).
    bool Start(const std::vector<std::string>& argv, const std::string& logFile = {});
    // SIGTERM to the group, up to 3 s grace, then SIGKILL; reaps the child.
    void Stop();
    // False once the child has ended (it is reaped then).
    bool Running();
    // SIGSTOP (true) or SIGCONT (false) to the group.
    void Freeze(bool Frozen);
    pid_t Pid() const { return FPid; }

  private:
    pid_t FPid = -1;
};

// nginx with the RTMP module, its own prefix, pid file and configuration in a temp
// directory, plus an ffmpeg publisher that pushes a lavfi source as H.264 in FLV to
// rtmp://127.0.0.1:PORT/live/NAME in real time. When the publisher ends, nginx
// disconnects the stream's players (idle_streams off), so they see the stream end.
class TLxRtmpServer
{
  public:
    struct TOptions
    {
        std::string Source = "testsrc2=size=640x480:rate=25"; // lavfi video source
        std::string Name = "stream";
        int Gop = 25;          // key-frame interval: a new player starts at the next one
        bool WithAudio = true; // a silent AAC track lets stream probing end quickly
    };

    TLxRtmpServer();
    explicit TLxRtmpServer(TOptions options);
    ~TLxRtmpServer() { Stop(); }

    // nginx listening and the publisher's stream announced by nginx; false on failure
    // (see Log()).
    bool Start();
    void Stop();
    // Ends the publisher only: nginx then closes the stream's players.
    void StopFeed();
    // Starts the publisher again (after StopFeed) and waits until it publishes.
    bool StartFeed();
    // Stops or resumes nginx (SIGSTOP/SIGCONT): a server that hangs with its
    // connections open.
    void Freeze(bool Frozen);

    int Port() const { return FPort; }
    std::string Url() const;
    // nginx's error log and the publisher's output, for failure messages.
    std::string Log() const;

  private:
    bool WaitForPublish(size_t count, int timeoutMs);

    TOptions FOptions;
    TLxTempDir FDir;
    int FPort = 0;
    size_t FPublishes = 0;
    TLxServerProcess FNginx;
    TLxServerProcess FFeed;
};

// ffmpeg -re -f lavfi -i SOURCE -c:v mjpeg -f mpjpeg -listen 1 http://127.0.0.1:PORT/PATH:
// multipart Motion-JPEG over HTTP (chunked), one client; ffmpeg ends after it.
class TLxMjpegHttpServer
{
  public:
    struct TOptions
    {
        std::string Source = "testsrc2=size=640x480:rate=25";
        std::string Path = "/mjpg/video.mjpg";
        int Quality = 5; // -q:v, 2 (best) .. 31
    };

    TLxMjpegHttpServer();
    explicit TLxMjpegHttpServer(TOptions options);
    ~TLxMjpegHttpServer() { Stop(); }

    bool Start(); // listening, ready for its one client
    void Stop();
    // After Stop: starts again on the same port, as a camera that rebooted.
    bool Restart();
    int Port() const { return FPort; }
    std::string Url() const;
    std::string Log() const;

  private:
    bool Launch();

    TOptions FOptions;
    TLxTempDir FDir;
    int FPort = 0;
    TLxServerProcess FServer;
};

// GStreamer launch lines that the RTSP server serves well.
extern const char* const cLxRtspLaunchMjpeg; // 640x480 JPEG at 25/s, RTP payload 26
extern const char* const cLxRtspLaunchH264;  // 1280x720 H.264 at 25/s, RTP payload 96

// The GStreamer RTSP server (through /usr/bin/python3) serving one launch line at
// rtsp://127.0.0.1:PORT/MOUNT; each client gets a pipeline of its own.
class TLxRtspServer
{
  public:
    struct TOptions
    {
        std::string Launch = cLxRtspLaunchMjpeg;
        std::string Mount = "/test";
        // "user:password": the server asks for Digest credentials.
        std::string Credentials;
    };

    TLxRtspServer();
    explicit TLxRtspServer(TOptions options);
    ~TLxRtspServer() { Stop(); }

    bool Start();
    void Stop();
    // After Stop: starts again on the same port, as a camera that rebooted.
    bool Restart();
    // Stops or resumes the server (SIGSTOP/SIGCONT): a camera that hangs with
    // its connections open.
    void Freeze(bool Frozen);
    int Port() const { return FPort; }
    std::string Url() const;
    std::string Log() const;

  private:
    bool Launch();

    TOptions FOptions;
    TLxTempDir FDir;
    int FPort = 0;
    TLxServerProcess FServer;
};

} // namespace lxtest
