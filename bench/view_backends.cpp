// Camera view drawing back-ends: CPU time per painted picture for software, direct
// (shared memory and plain put) and OpenGL drawing, for a 1280 x 720 stream in the
// application's 560 x 393 view and a 1920 x 1080 stream full-screen in 1280 x 720,
// with the ratios to software.
//
//   bench_view_backends [PICTURES]      (default 200 pictures per case)
//
// It starts its own Xvfb (1280 x 720, GLX and MIT-SHM); OpenGL is Mesa's llvmpipe
// there. "client" is this process (all its threads, llvmpipe's included), "server"
// the X server's share of the work, read from its /proc entry.
#include "LxBenchLoop.h"
#include "lx/graphics/LxBitmap.h"
#include "lx/source/LxMediaSource.h"
#include "lx/ui/LxCamView.h"
#include "lx/ui/LxDX.h"
#include "lx/ui/LxQtMainLoop.h"
#include "lx/ui/LxViewBackend.h"

#include <QApplication>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Produces no pictures of its own: Measure pushes them into the view in this source's name, so
// Abort has nothing to stop.
class TBenchSource : public TLxVideoSource
{
  public:
    void Abort() override {}
};

// Moving colour ramps, so that no two pictures are the same.
TLxMBitmap Picture(int w, int h, int phase)
{
    // The casts keep the low eight bits, so the ramps wrap instead of saturating: with phase 40, x
    // = 230 gives 270, stored as 14.
    TLxMBitmap bmp(w, h);
    for (int y = 0; y < h; ++y) {
        std::uint32_t* row = bmp.ScanLine(y);
        for (int x = 0; x < w; ++x)
            row[x] = LxPixel(static_cast<std::uint8_t>(x + phase), static_cast<std::uint8_t>(y),
                             static_cast<std::uint8_t>((x ^ y) + phase));
    }
    return bmp;
}

double ProcessCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// utime + stime of another process in ms; 0 when unreadable.
double OtherCpuMs(qint64 pid)
{
    // Measure uses only the difference between two calls, so the total since the server's start
    // does not matter.
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return 0;
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    const std::size_t close = line.rfind(')');
    // The search runs from the right because the command name may itself contain spaces and
    // parentheses, which would shift every field after it.
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    // Skips the parenthesis and the space after it, so fields[0] is field 3. Field 14 is then
    // fields[11] and field 15 is fields[12], which is why at least 13 entries are required below.
    std::size_t at = close + 2;
    while (at < line.size()) {
        const std::size_t space = line.find(' ', at);
        fields.push_back(line.substr(at, space == std::string::npos ? std::string::npos : space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    if (fields.size() < 13) return 0;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    // The kernel counts in clock ticks: at 100 ticks a second, 30 + 20 ticks give 500 ms. One tick
    // is then 10 ms, far too coarse for a single picture, so the cost has to be averaged over
    // many.
    return (std::stod(fields[11]) + std::stod(fields[12])) * 1000.0 / ticks;
}

void SpinFor(int ms)
{
    lxbench::Serve(static_cast<uint32_t>(ms));
}

// Returns once the view reports no pending picture, or false when the wait gives up. Measure calls
// it after each picture, so the next one is handed over only when nothing is left waiting.
bool WaitPainted(TLxCamView& view)
{
    return lxbench::ServeUntil(
        [&] {
            bool isImage = false;
            int count = 0;
            int pending = 0;
            int w = 0;
            int h = 0;
            view.GetLastImageInfo(isImage, count, pending, w, h);
            return pending == 0;
        },
        5000, 1);
}

// The times mean something only when Ran is true; Measure sets it last, so each early return
// leaves it false.
struct TResult
{
    bool Ran = false;
    std::string Drawing;
    double ClientMs = 0;
    double ServerMs = 0;
};

// Each call builds its own window and view, so no case inherits the drawing state of the one
// before. The view is a child of the window and is deleted with it.
TResult Measure(TLxMRenderMode mode, QSize viewSize, QSize pictureSize, int pictures, qint64 serverPid)
{
    TResult r;
    QWidget window;
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window.setGeometry(QRect(QPoint(0, 0), viewSize));
    TBenchSource source;
    auto* view = new TLxCamView(&window);
    view->setGeometry(QRect(QPoint(0, 0), viewSize));
    view->SetVideoSource(&source);
    window.show();
    SpinFor(300);
    view->SetRenderMode(mode);
    // A view that did not take the requested mode would be measured under the wrong name, so the
    // case is given up and main prints it as not available.
    if (view->CurRenderMode() != mode && mode != TLxMRenderMode::lxmrmSoftware) return r;
    r.Drawing = view->BackendDescription();
    SpinFor(200);
    // Built before the clocks are read, so that drawing the ramps is not counted. The phases 0,
    // 40, 80 and 120 make neighbouring pictures differ, also when the cycle restarts.
    std::vector<TLxMBitmap> frames;
    for (int i = 0; i < 4; ++i)
        frames.push_back(Picture(pictureSize.width(), pictureSize.height(), i * 40));
    // Keeps first-use costs out of the figures.
    for (int i = 0; i < 20; ++i) { // warm-up
        view->ViewerGetImageBMP(&source, frames[i % frames.size()], TGUID{}, 0, true);
        if (!WaitPainted(*view)) return r;
    }
    const double client0 = ProcessCpuMs();
    const double server0 = OtherCpuMs(serverPid);
    for (int i = 0; i < pictures; ++i) {
        view->ViewerGetImageBMP(&source, frames[i % frames.size()], TGUID{}, 0, true);
        if (!WaitPainted(*view)) return r;
    }
    // The server finishes what it was sent before its time is read.
    SpinFor(100);
    // The wait above lies inside the measured span, so its own cost is spread over the pictures
    // too; more pictures make that share smaller.
    r.ClientMs = (ProcessCpuMs() - client0) / pictures;
    r.ServerMs = (OtherCpuMs(serverPid) - server0) / pictures;
    r.Ran = true;
    // The source is declared after the window and so is destroyed before it, while the view lives
    // until the window goes: the view must let go of the source first.
    view->SetVideoSource(nullptr);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number reads as 0 and becomes 10, so the divisions by the picture count
    // never see zero.
    const int pictures = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    QProcess xvfb;
    // With -displayfd 1 the server picks a free display number itself and writes it to standard
    // output once it accepts connections; waiting for that output is therefore also waiting for
    // readiness.
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("1280x720x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp")});
    if (!xvfb.waitForStarted(10000) || !xvfb.waitForReadyRead(15000)) {
        std::fprintf(stderr, "bench_view_backends: Xvfb did not start\n");
        return 1;
    }
    // An output of "99" and a newline becomes ":99".
    const QByteArray display = ":" + xvfb.readAllStandardOutput().trimmed();
    // Both variables must be set before QApplication is constructed, because it chooses its
    // platform and connects to the display there.
    setenv("DISPLAY", display.constData(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int rc = 0;
    {
        // The enclosing block destroys the application, and with it the display connection, before
        // the server is terminated below.
        QApplication app(argc, argv);
        TLxQtMainLoop loop;
        SetViewBackendLog([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });

        // Software has to stay first: its times are the divisors for the ratios of the cases after
        // it.
        struct TCase
        {
            const char* Name;
            TLxMRenderMode Mode;
            bool Shm;
        } cases[] = {
            {"software", TLxMRenderMode::lxmrmSoftware, true},
            {"direct, shared memory", TLxMRenderMode::lxmrmDirectX, true},
            {"direct, plain put", TLxMRenderMode::lxmrmDirectX, false},
            {"OpenGL", TLxMRenderMode::lxmrmOpenGL, true},
        };
        struct TScenario
        {
            const char* Name;
            QSize View;
            QSize Picture;
        } scenarios[] = {
            {"1280x720 stream in the 560x393 view", QSize(560, 413), QSize(1280, 720)},
            {"1920x1080 stream full-screen in 1280x720", QSize(1280, 720), QSize(1920, 1080)},
        };
        std::printf("CPU per painted picture, %d pictures per case (ms; ratio to software)\n", pictures);
        for (const TScenario& s : scenarios) {
            std::printf("\n%s\n", s.Name);
            std::printf("  %-24s %10s %10s %10s %8s %8s\n", "back-end", "client", "X server", "total",
                        "client", "total");
            // Reset for each scenario. Zero means there is no software figure, and the ratios then
            // print as 0 instead of dividing by zero.
            double softClient = 0;
            double softTotal = 0;
            for (const TCase& c : cases) {
                SetDirectBackendSharedMemory(c.Shm);
                const TResult r = Measure(c.Mode, s.View, s.Picture, pictures, xvfb.processId());
                SetDirectBackendSharedMemory(true);
                if (!r.Ran) {
                    std::printf("  %-24s not available\n", c.Name);
                    // A missing back-end makes the exit status 1, but the remaining cases still
                    // run.
                    rc = 1;
                    continue;
                }
                // If software took 2.00 + 1.00 ms and another case 0.50 + 0.40 ms, that case
                // prints a total of 0.90 and the ratios 0.25 and 0.30.
                const double total = r.ClientMs + r.ServerMs;
                if (c.Mode == TLxMRenderMode::lxmrmSoftware) {
                    softClient = r.ClientMs;
                    softTotal = total;
                }
                std::printf("  %-24s %10.2f %10.2f %10.2f %8.2f %8.2f\n", c.Name, r.ClientMs, r.ServerMs,
                            total, softClient > 0 ? r.ClientMs / softClient : 0,
                            softTotal > 0 ? total / softTotal : 0);
                std::fflush(stdout);
            }
        }
        SetViewBackendLog({});
    }
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return rc;
}
