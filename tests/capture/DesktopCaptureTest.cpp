// Desktop capture through a camera on real X servers (two Xvfb, one with MIT-SHM
// and one without, started here) showing windows of known solid colours: the
// pictures are compared pixel for pixel with the colours that were drawn.
#include "lx/capture/LxDesktopCapture.h"
#include "lx/graphics/LxBitmap.h"
#include "lx/platform/LxMainThread.h"
#include "lx/source/LxCamera.h"
#include "support/LxXvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Last: X11's macros (Status, None) would clash with the names above.
#include "lx/capture/LxX11Funcs.h"

namespace {

constexpr int cScreenW = 320;
constexpr int cScreenH = 240;

// One Xvfb of the test's screen size, with or without MIT-SHM; -br gives a black root.
class TXvfb : public lxtest::TLxXvfb
{
  public:
    explicit TXvfb(bool Shm)
        : TLxXvfb(std::to_string(cScreenW) + "x" + std::to_string(cScreenH) + "x24",
                  Shm ? std::vector<std::string>{"-br"}
                      : std::vector<std::string>{"-br", "-extension", "MIT-SHM"}),
          FShm(Shm)
    {
    }
    bool Shm() const { return FShm; }

  private:
    bool FShm;
};

// A window of one colour, at a position relative to its parent's.
struct TPane
{
    int X, Y, W, H;
    uint32_t Rgb;
    int Parent = -1; // index of the parent pane; -1: the root
};

// Later panes lie on top of earlier ones; pane 3 is a child of pane 2.
const std::vector<TPane> cPanes = {
    {20, 20, 100, 80, 0xFF0000},
    {80, 60, 120, 100, 0x00FF00},
    {200, 140, 80, 60, 0x0000FF},
    {10, 10, 30, 20, 0xFFFF00, 2},
};

TRect OnScreen(size_t I)
{
    const TPane& p = cPanes[I];
    TRect r{p.X, p.Y, p.X + p.W, p.Y + p.H};
    if (p.Parent >= 0) {
        const TRect parent = OnScreen(static_cast<size_t>(p.Parent));
        r = TRect{r.Left + parent.Left, r.Top + parent.Top, r.Right + parent.Left, r.Bottom + parent.Top};
    }
    return r;
}

// The opaque colour the screen shows at (X, Y).
uint32_t ScreenPixel(int X, int Y)
{
    uint32_t c = 0;
    for (size_t i = 0; i < cPanes.size(); ++i) {
        const TRect r = OnScreen(i);
        if (X >= r.Left && X < r.Right && Y >= r.Top && Y < r.Bottom) c = cPanes[i].Rgb;
    }
    return 0xFF000000u | c;
}

// Pixels of Got that differ from the screen's area R scaled by 1/Scale.
int Differing(const TLxMBitmap& Got, const TRect& R, int Scale = 1)
{
    int bad = 0;
    for (int y = 0; y < Got.Height(); ++y)
        for (int x = 0; x < Got.Width(); ++x)
            if (Got.Pixel(x, y) != ScreenPixel(R.Left + x * Scale, R.Top + y * Scale)) ++bad;
    return bad;
}

// A server with the panes shown, through a connection of the test's own.
struct TServer
{
    std::unique_ptr<TXvfb> X;
    Display* Dpy = nullptr;
    std::vector<Window> Windows;

    explicit TServer(bool Shm) : X(std::make_unique<TXvfb>(Shm))
    {
        if (X->Name().empty()) return;
        Dpy = LxX11OpenDisplay(X->Name().c_str());
        if (!Dpy) return;
        for (const TPane& p : cPanes)
            Windows.push_back(MakeWindow(
                p.Parent >= 0 ? Windows[static_cast<size_t>(p.Parent)] : DefaultRootWindow(Dpy), p));
    }
    ~TServer()
    {
        if (Dpy) LxX11CloseDisplay(Dpy);
    }
    Window MakeWindow(Window Parent, const TPane& P)
    {
        const Window w = LxX11.XCreateSimpleWindow(Dpy, Parent, P.X, P.Y, static_cast<unsigned>(P.W),
                                                   static_cast<unsigned>(P.H), 0, 0, P.Rgb);
        LxX11.XMapWindow(Dpy, w);
        // The server paints the background when it maps the window.
        LxX11.XSync(Dpy, False);
        return w;
    }
};

// A camera of device type lxdtDesktop that keeps its newest picture.
class TDesktopCamera
{
    // Declared before the camera: its draw thread writes them until the camera
    // is destroyed.
    std::mutex FLock; // guards FLast and FCount (draw thread and test thread)
    TLxMBitmap FLast;
    int FCount = 0;

  public:
    explicit TDesktopCamera(const std::string& DisplayName)
    {
        if (DisplayName.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", DisplayName.c_str(), 1);
        Cam.SetFramePerSec(50);
        Cam.OnGetImage = [this](TObject*, TLxMBitmap* img) {
            std::lock_guard<std::mutex> lock(FLock);
            FLast = *img;
            ++FCount;
        };
        Cam.OnStartVideoStream = [this](TObject*) { ++Starts; };
        Cam.OnEndVideoStream = [this](TObject*, int32_t s) { Ends.push_back(s); };
        Cam.SetDeviceType(TLxDeviceType::lxdtDesktop);
    }
    ~TDesktopCamera() { Cam.Abort(); }

    TLxDesktopCapture* Source() const { return dynamic_cast<TLxDesktopCapture*>(Cam.LocalSource()); }
    int Count()
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FCount;
    }
    // A picture taken after the call (so after any change made before it).
    bool Next(TLxMBitmap& Out)
    {
        const int seen = Count();
        if (!RunMainLoopUntil([&] { return Count() >= seen + 2; }, 10000)) return false;
        std::lock_guard<std::mutex> lock(FLock);
        Out = FLast;
        return true;
    }

    int Starts = 0;
    std::vector<int32_t> Ends;
    TLxCamera Cam;
};

class DesktopCaptureTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        if (!LxX11Available()) return;
        servers = new std::vector<std::unique_ptr<TServer>>;
        for (bool shm : {true, false})
            servers->push_back(std::make_unique<TServer>(shm));
    }
    static void TearDownTestSuite()
    {
        delete servers;
        servers = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(LxX11Available()) << LxX11LoadError();
        for (const auto& s : *servers)
            ASSERT_NE(s->Dpy, nullptr) << "Xvfb did not start";
    }
    // Every test runs on both servers.
    static inline std::vector<std::unique_ptr<TServer>>* servers = nullptr;
};

#define FOR_EACH_SERVER(s)                                                                                   \
    for (const auto& s : *servers)                                                                           \
        if (SCOPED_TRACE(s->X->Shm() ? "with MIT-SHM" : "without MIT-SHM"); true)

TEST_F(DesktopCaptureTest, RectangleAndWindowMatchTheDrawnColours)
{
    struct TCase
    {
        const char* Name;
        TLxDesktopMode Mode;
        TRect Rect;     // lxdmRect: the rectangle asked for
        int Pane;       // lxdmWindow: the captured pane
        TRect Expected; // the screen area the picture shows
    };
    const TCase cases[] = {
        {"rectangle over three windows",
         TLxDesktopMode::lxdmRect,
         {10, 10, 290, 230},
         -1,
         {10, 10, 290, 230}},
        {"rectangle partly off the screen",
         TLxDesktopMode::lxdmRect,
         {-40, -30, 100, 70},
         -1,
         {0, 0, 100, 70}},
        {"rectangle past the far corner",
         TLxDesktopMode::lxdmRect,
         {250, 200, 400, 300},
         -1,
         {250, 200, 320, 240}},
        {"whole screen", TLxDesktopMode::lxdmFull, {}, -1, {0, 0, cScreenW, cScreenH}},
        {"window with a child", TLxDesktopMode::lxdmWindow, {}, 2, OnScreen(2)},
        {"window partly under another", TLxDesktopMode::lxdmWindow, {}, 0, OnScreen(0)},
    };
    FOR_EACH_SERVER(s)
    {
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            TDesktopCamera cam(s->X->Name());
            cam.Cam.SetDesktopMode(c.Mode);
            cam.Cam.SetDesktopRect(c.Rect);
            if (c.Pane >= 0) cam.Cam.SetDesktopWindow(s->Windows[static_cast<size_t>(c.Pane)]);
            cam.Cam.PlayVideoStream();
            ASSERT_TRUE(cam.Cam.IsVideoPlaying()) << cam.Cam.LastError();
            TLxMBitmap got;
            ASSERT_TRUE(cam.Next(got));
            ASSERT_EQ(got.Width(), c.Expected.Width());
            ASSERT_EQ(got.Height(), c.Expected.Height());
            if (c.Mode == TLxDesktopMode::lxdmWindow && c.Pane == 0) {
                // The part of a window under another is undefined without backing
                // store; the uncovered part must match.
                const TRect top = OnScreen(1);
                int bad = 0;
                for (int y = 0; y < got.Height(); ++y)
                    for (int x = 0; x < got.Width(); ++x) {
                        const int sx = c.Expected.Left + x, sy = c.Expected.Top + y;
                        if (sx >= top.Left && sy >= top.Top) continue;
                        if (got.Pixel(x, y) != ScreenPixel(sx, sy)) ++bad;
                    }
                EXPECT_EQ(bad, 0);
            } else {
                EXPECT_EQ(Differing(got, c.Expected), 0);
            }
            EXPECT_EQ(cam.Source()->UsedSharedMemory(), s->X->Shm());
            EXPECT_EQ(cam.Starts, 1);
        }
    }
}

TEST_F(DesktopCaptureTest, ZoomOfHalfHalvesTheSize)
{
    FOR_EACH_SERVER(s)
    {
        TDesktopCamera cam(s->X->Name());
        cam.Cam.SetDesktopMode(TLxDesktopMode::lxdmFull);
        cam.Cam.SetDesktopZoomPercent(50);
        cam.Cam.PlayVideoStream();
        TLxMBitmap got;
        ASSERT_TRUE(cam.Next(got)) << cam.Cam.LastError();
        ASSERT_EQ(got.Width(), cScreenW / 2);
        ASSERT_EQ(got.Height(), cScreenH / 2);
        // Every pane edge is at an even coordinate: each picture pixel covers one colour.
        EXPECT_EQ(Differing(got, TRect{0, 0, cScreenW, cScreenH}, 2), 0);
    }
}

TEST_F(DesktopCaptureTest, ClosingTheCapturedWindowEndsWithStatusOne)
{
    FOR_EACH_SERVER(s)
    {
        const Window w = s->MakeWindow(DefaultRootWindow(s->Dpy), TPane{0, 180, 40, 40, 0xFF00FF});
        TDesktopCamera cam(s->X->Name());
        cam.Cam.SetDesktopMode(TLxDesktopMode::lxdmWindow);
        cam.Cam.SetDesktopWindow(w);
        cam.Cam.PlayVideoStream();
        TLxMBitmap got;
        ASSERT_TRUE(cam.Next(got)) << cam.Cam.LastError();
        EXPECT_EQ(got.Pixel(5, 5), 0xFFFF00FFu);
        LxX11.XDestroyWindow(s->Dpy, w);
        LxX11.XSync(s->Dpy, False);
        ASSERT_TRUE(RunMainLoopUntil([&] { return !cam.Ends.empty(); }, 10000));
        EXPECT_EQ(cam.Ends, std::vector<int32_t>{1});
        EXPECT_FALSE(cam.Cam.IsVideoPlaying());
        EXPECT_NE(cam.Cam.LastError().find("closed"), std::string::npos) << cam.Cam.LastError();
        // Nothing more comes after the end.
        const int after = cam.Count();
        ProcessMainLoop(100);
        EXPECT_EQ(cam.Count(), after);
    }
}

TEST_F(DesktopCaptureTest, RateChangeKeepsPlayingAbortStopsAndPlayAgainRestarts)
{
    FOR_EACH_SERVER(s)
    {
        TDesktopCamera cam(s->X->Name());
        cam.Cam.SetDesktopMode(TLxDesktopMode::lxdmRect);
        cam.Cam.SetDesktopRect(TRect{0, 0, 64, 48});
        cam.Cam.PlayVideoStream();
        TLxMBitmap got;
        ASSERT_TRUE(cam.Next(got)) << cam.Cam.LastError();
        cam.Cam.SetFramePerSec(100);
        EXPECT_TRUE(cam.Cam.IsVideoPlaying());
        ASSERT_TRUE(cam.Next(got));
        EXPECT_EQ(cam.Source()->Interval.load(), 10);

        cam.Cam.Abort();
        EXPECT_EQ(cam.Ends, std::vector<int32_t>{0});
        EXPECT_FALSE(cam.Cam.IsVideoPlaying());
        // At most the picture being read when the abort came.
        const uint64_t captured = cam.Source()->Captured();
        ProcessMainLoop(100);
        EXPECT_LE(cam.Source()->Captured(), captured + 1);

        cam.Cam.PlayVideoStream();
        EXPECT_EQ(cam.Starts, 2);
        ASSERT_TRUE(cam.Next(got)) << cam.Cam.LastError();
        EXPECT_EQ(Differing(got, TRect{0, 0, 64, 48}), 0);
    }
}

TEST_F(DesktopCaptureTest, LostServerEndsWithStatusOneInsteadOfTheProcess)
{
    auto x = std::make_unique<TXvfb>(true);
    ASSERT_FALSE(x->Name().empty()) << "Xvfb did not start";
    TDesktopCamera cam(x->Name());
    cam.Cam.PlayVideoStream();
    TLxMBitmap got;
    ASSERT_TRUE(cam.Next(got)) << cam.Cam.LastError();
    EXPECT_EQ(got.Width(), cScreenW);
    x.reset();
    ASSERT_TRUE(RunMainLoopUntil([&] { return !cam.Ends.empty(); }, 10000));
    EXPECT_EQ(cam.Ends, std::vector<int32_t>{1});
    EXPECT_FALSE(cam.Cam.IsVideoPlaying());
    EXPECT_NE(cam.Cam.LastError().find("lost"), std::string::npos) << cam.Cam.LastError();
}

TEST_F(DesktopCaptureTest, WithoutDisplayOrTargetNothingStarts)
{
    struct TCase
    {
        const char* Name;
        std::string Display;
        TLxDesktopMode Mode;
        TRect Rect;
        uint64_t Window;
        const char* Error; // part of LastError
    };
    const std::string good = (*servers)[0]->X->Name();
    const TCase cases[] = {
        {"DISPLAY not set", "", TLxDesktopMode::lxdmFull, {}, 0, "not available"},
        {"no server on the display", ":4999", TLxDesktopMode::lxdmFull, {}, 0, "not available"},
        {"rectangle off the screen", good, TLxDesktopMode::lxdmRect, {400, 300, 500, 400}, 0, "outside"},
        {"empty rectangle", good, TLxDesktopMode::lxdmRect, {10, 10, 10, 50}, 0, "outside"},
        {"no such window", good, TLxDesktopMode::lxdmWindow, {}, 0x7fffff0, "no window"},
        {"window 0", good, TLxDesktopMode::lxdmWindow, {}, 0, "no window"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDesktopCamera cam(c.Display);
        cam.Cam.SetDesktopMode(c.Mode);
        cam.Cam.SetDesktopRect(c.Rect);
        cam.Cam.SetDesktopWindow(c.Window);
        cam.Cam.PlayVideoStream();
        EXPECT_FALSE(cam.Cam.IsVideoPlaying());
        EXPECT_EQ(cam.Starts, 0);
        EXPECT_NE(cam.Cam.LastError().find(c.Error), std::string::npos) << cam.Cam.LastError();
        ProcessMainLoop(60);
        EXPECT_EQ(cam.Count(), 0);
        EXPECT_TRUE(cam.Ends.empty());
    }
}

} // namespace
