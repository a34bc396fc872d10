// FeedToggle: a window that shows live video and switches it between two
// stream addresses, and a headless probe of one address.
#include "AppOptions.h"
#include "CameraSettings.h"
#include "Detect.h"
#include "MainFrm.h"
#include "LocalAddress.h"
#include "Probe.h"
#include "StreamServe.h"

#include "lx/codec/LxFFMpeg.h"
#include "lx/net/LxInetUtils.h"
#include "lx/platform/LxMainThread.h"
#include "lx/source/LxCamera.h"
#include "lx/ui/LxCamView.h"
#include "lx/ui/LxQtMainLoop.h"
#include "lx/ui/LxViewColor.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// SIGINT and SIGTERM close the window like its close box does, so the camera
// stops and waits for its reader before the program ends.
int SignalPipe[2] = {-1, -1};

void OnQuitSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(SignalPipe[1], &c, 1);
}

void InstallQuitSignals(QWidget& window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window, notifier] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(SignalPipe[0], &c, 1);
        notifier->setEnabled(false);
        window.close();
    });
    struct sigaction sa = {};
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

TLxMRenderMode RenderModeOf(const std::string& name)
{
    if (name == "software") return TLxMRenderMode::lxmrmSoftware;
    if (name == "opengl") return TLxMRenderMode::lxmrmOpenGL;
    if (name == "direct") return TLxMRenderMode::lxmrmDirectX;
    return TLxMRenderMode::lxmrmAuto;
}

int RunWindow(int argc, char** argv, const TAppOptions& o)
{
    std::string secret, secretError;
    if (!o.SecretFile.empty() && !ReadSecretFile(o.SecretFile, secret, secretError)) {
        std::fprintf(stderr, "feedtoggle: %s\n", secretError.c_str());
        return 2;
    }
    QApplication app(argc, argv);
    TLxQtMainLoop loop;
    InstallQtStyledColors();

    // FFmpeg's own lines only on request: a menu user reads the cause in the view.
    SetFFMpegLogToStderr(o.Verbose);
    // The command line's addresses win for this run; else the ones set in the window.
    TCameraSettings settings(TCameraSettings::DefaultFile());
    TForm16 form(o.Cam1, o.Cam2);
    form.SetSettings(&settings);
    std::printf("Cam 1: %s\nCam 2: %s\n", MaskURLPassword(form.Address1()).c_str(),
                MaskURLPassword(form.Address2()).c_str());
    std::fflush(stdout);
    form.UseGStreamer = o.GStreamer;
    form.StreamSecret = secret;
    form.LxCamView1->SetRenderMode(RenderModeOf(o.Render));
    if (o.Verbose) {
        std::printf("drawing: %s\n", form.LxCamView1->BackendDescription().c_str());
        std::fflush(stdout);
        form.OnFirstPicture = [](uint32_t ms, int w, int h) {
            std::printf("first picture %dx%d after %u ms\n", w, h, ms);
            std::fflush(stdout);
        };
    }
    InstallQuitSignals(form);
    form.show();
    const int rc = app.exec();
    SetApplicationTerminated();
    return rc;
}

// The folder prefix of a private FFmpeg, "" when there is none: ffmpeg/ beside the
// program, which only an opt-in build tree has (LX_OWN_FFMPEG=1 scripts/build.sh,
// for measurement). Nothing installs one: an installed program plays through the
// system's FFmpeg, which the distribution's security updates reach.
std::string OwnFFMpegFolder()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const std::filesystem::path dir = self.parent_path() / "ffmpeg";
    if (std::filesystem::is_directory(dir, ec)) return dir.lexically_normal().string() + "/";
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    const std::string program = "feedtoggle";
    std::vector<std::string> args(argv, argv + argc);
    TAppOptions options;
    std::string error;
    if (!ParseAppOptions(args, options, error)) {
        std::fprintf(stderr, "%s: %s\n\n%s", program.c_str(), error.c_str(), AppUsage(program).c_str());
        return 2;
    }
    if (options.Help) {
        std::printf("%s", AppUsage(program).c_str());
        return 0;
    }
    if (options.Version) {
        std::printf("FeedToggle %s\n", FEEDTOGGLE_VERSION);
        return 0;
    }
    if (options.GStreamer && !TLxCamera::IsSupportedGStreamer()) {
        std::fprintf(stderr, "%s: --gstreamer: GStreamer 1.x is not available here\n", program.c_str());
        return 1;
    }
    if (options.NoFFMpeg)
        DisableFFMpeg();
    else
        // GStreamer's FFmpeg plugin binds to the FFmpeg in the process and needs the
        // system's whole set.
        PreloadFFMpeg(options.SystemFFMpeg || options.GStreamer ? std::string() : OwnFFMpegFolder());

    // A scheme no reader knows, or an address without its host, is a usage error
    // found before anything connects.
    for (const std::string* address : {&options.Cam1, &options.Cam2, &options.ProbeURL, &options.ServeCam}) {
        if (!CheckNetworkAddress(*address, error)) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
            return 2;
        }
    }

    // A secret that cannot be read is a usage error in every mode, found before
    // anything connects.
    if (std::string secret, secretError;
        !options.SecretFile.empty() && !ReadSecretFile(options.SecretFile, secret, secretError)) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), secretError.c_str());
        return 2;
    }

    try {
        if (!options.Serve.empty()) {
            static std::atomic<bool> stop{false};
            struct sigaction sa = {};
            sa.sa_handler = [](int) { stop = true; };
            sigemptyset(&sa.sa_mask);
            sigaction(SIGINT, &sa, nullptr);
            sigaction(SIGTERM, &sa, nullptr);
            return RunServe(options.Serve, options.ServeCam, options.SecretFile, stop);
        }
        // make://HOST addresses are composed or detected before anything plays them.
        if (!ResolveCamOptions(options, error)) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
            return 1;
        }
        if (options.Probe) {
            TProbeSettings s;
            s.URL = options.ProbeURL;
            s.User = options.User;
            s.Password = options.Password;
            s.Seconds = options.Seconds;
            s.Snapshot = options.Snapshot;
            s.GStreamer = options.GStreamer;
            s.SecretFile = options.SecretFile;
            TProbeResult r = RunProbe(s);
            if (IsFFMpegAvailable()) r.FFMpeg = FFMpegFolder().empty() ? "system" : FFMpegFolder();
            std::printf("%s\n", ProbeResultJson(r).c_str());
            return r.Status == 0 ? 0 : 1;
        }
        if (options.Detect) return RunDetectCommand(options);
        return RunWindow(argc, argv, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
        return 1;
    }
}
