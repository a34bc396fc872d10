// FeedToggle: a window that shows live video and switches it between two
// stream addresses, and a headless probe of one address.
#include "AppOptions.h"
#include "MainFrm.h"
#include "Probe.h"

#include "lx/codec/LxFFMpeg.h"
#include "lx/net/LxInetUtils.h"
#include "lx/platform/LxMainThread.h"
#include "lx/ui/LxCamView.h"
#include "lx/ui/LxQtMainLoop.h"
#include "lx/ui/LxViewColor.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

TLxMRenderMode RenderModeOf(const std::string& name)
{
    if (name == "software") return TLxMRenderMode::lxmrmSoftware;
    if (name == "opengl") return TLxMRenderMode::lxmrmOpenGL;
    if (name == "direct") return TLxMRenderMode::lxmrmDirectX;
    return TLxMRenderMode::lxmrmAuto;
}

int RunWindow(int argc, char** argv, const TAppOptions& o)
{
    QApplication app(argc, argv);
    TLxQtMainLoop loop;
    InstallQtStyledColors();

    const std::string cam1 = o.Cam1.empty() ? DefaultCam1 : o.Cam1;
    const std::string cam2 = o.Cam2.empty() ? DefaultCam2 : o.Cam2;
    std::printf("Cam 1: %s\nCam 2: %s\n", MaskURLPassword(cam1).c_str(), MaskURLPassword(cam2).c_str());
    std::fflush(stdout);

    TForm16 form(cam1, cam2);
    form.LxCamView1->SetRenderMode(RenderModeOf(o.Render));
    if (o.Verbose) {
        form.OnFirstPicture = [](uint32_t ms, int w, int h) {
            std::printf("first picture %dx%d after %u ms\n", w, h, ms);
            std::fflush(stdout);
        };
    }
    form.show();
    const int rc = app.exec();
    SetApplicationTerminated();
    return rc;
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
    if (options.NoFFMpeg) DisableFFMpeg();

    try {
        if (options.Probe) {
            TProbeSettings s;
            s.URL = options.ProbeURL;
            s.User = options.User;
            s.Password = options.Password;
            s.Seconds = options.Seconds;
            s.Snapshot = options.Snapshot;
            const TProbeResult r = RunProbe(s);
            std::printf("%s\n", ProbeResultJson(r).c_str());
            return r.Frames > 0 ? 0 : 1;
        }
        return RunWindow(argc, argv, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
        return 1;
    }
}
