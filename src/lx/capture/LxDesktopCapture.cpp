#include "lx/capture/LxDesktopCapture.h"

#include "lx/graphics/LxPictureLimits.h"
#include "lx/source/LxCamera.h"

// After the library's headers: X11 defines macros (Status, None, Bool) that
// would clash with their names.
#include "lx/capture/LxX11Funcs.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <thread>

namespace {

// Opening a display again after a failed open: the pause on the main thread, and
// the worker's tries in a row (one per picture interval) before it gives up.
constexpr int cReopenPauseMs = 100;
constexpr int cOpenTries = 3;

std::string WindowText(uint64_t Id)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(Id));
    return text;
}

std::string RectText(const TRect& R)
{
    return "(" + std::to_string(R.Left) + "," + std::to_string(R.Top) + ")-(" + std::to_string(R.Right) +
           "," + std::to_string(R.Bottom) + ")";
}

bool FitsBound(int64_t W, int64_t H, uint64_t MaxPixels)
{
    return TLxPictureLimits{MaxPixels, nullptr}.Fits(W, H);
}

int ZoomedSide(int Side, int Zoom)
{
    const int64_t z = (static_cast<int64_t>(Side) * Zoom + 50) / 100;
    return z < 1 ? 1 : static_cast<int>(z > cLxMaxImageSide + 1 ? cLxMaxImageSide + 1 : z);
}

// Position and width of a channel mask; 0 width for an empty mask.
struct TLxChannel
{
    int Shift = 0;
    int Bits = 0;

    explicit TLxChannel(unsigned long Mask)
    {
        if (!Mask) return;
        while (!(Mask & 1)) {
            Mask >>= 1;
            ++Shift;
        }
        while (Mask & 1) {
            Mask >>= 1;
            ++Bits;
        }
    }
    uint32_t Get(uint32_t Pixel) const
    {
        const uint32_t max = (Bits >= 32) ? 0xFFFFFFFFu : ((1u << Bits) - 1);
        const uint32_t v = (Pixel >> Shift) & max;
        if (Bits == 8) return v;
        if (Bits > 8) return v >> (Bits - 8);
        return max ? v * 255u / max : 0;
    }
};

// ZPixmap of 16, 24 or 32 bits per pixel with colour masks (TrueColor or
// DirectColor) into opaque BGRA; false for any other layout.
bool ToBitmap(const XImage& Img, TLxMBitmap& Out)
{
    const int bpp = Img.bits_per_pixel;
    if (Img.format != ZPixmap || (bpp != 16 && bpp != 24 && bpp != 32)) return false;
    if (!Img.red_mask || !Img.green_mask || !Img.blue_mask) return false;
    const int w = Img.width;
    const int h = Img.height;
    if (Img.bytes_per_line < w * (bpp / 8)) return false;
    Out.SetSize(w, h);
    const bool lsb = Img.byte_order == LSBFirst;
    if (bpp == 32 && lsb && Img.red_mask == 0xFF0000 && Img.green_mask == 0xFF00 && Img.blue_mask == 0xFF) {
        for (int y = 0; y < h; ++y) {
            const auto* src =
                reinterpret_cast<const uint8_t*>(Img.data) + static_cast<size_t>(y) * Img.bytes_per_line;
            uint32_t* dst = Out.ScanLine(y);
            std::memcpy(dst, src, static_cast<size_t>(w) * 4);
            for (int x = 0; x < w; ++x)
                dst[x] |= 0xFF000000u;
        }
        return true;
    }
    const TLxChannel r(Img.red_mask), g(Img.green_mask), b(Img.blue_mask);
    const int bytes = bpp / 8;
    for (int y = 0; y < h; ++y) {
        const auto* src =
            reinterpret_cast<const uint8_t*>(Img.data) + static_cast<size_t>(y) * Img.bytes_per_line;
        uint32_t* dst = Out.ScanLine(y);
        for (int x = 0; x < w; ++x, src += bytes) {
            uint32_t p = 0;
            for (int i = 0; i < bytes; ++i)
                p |= static_cast<uint32_t>(src[i]) << (8 * (lsb ? i : bytes - 1 - i));
            dst[x] = LxPixel(static_cast<uint8_t>(b.Get(p)), static_cast<uint8_t>(g.Get(p)),
                             static_cast<uint8_t>(r.Get(p)));
        }
    }
    return true;
}

// Each target pixel is the mean of the source pixels it covers (at least one),
// so a zoom out keeps thin lines and text readable.
void Zoom(const TLxMBitmap& Src, TLxMBitmap& Dst, int DW, int DH)
{
    const int sw = Src.Width();
    const int sh = Src.Height();
    Dst.SetSize(DW, DH);
    for (int y = 0; y < DH; ++y) {
        const int y0 = static_cast<int>(static_cast<int64_t>(y) * sh / DH);
        int y1 = static_cast<int>(static_cast<int64_t>(y + 1) * sh / DH);
        if (y1 <= y0) y1 = y0 + 1;
        uint32_t* dst = Dst.ScanLine(y);
        for (int x = 0; x < DW; ++x) {
            const int x0 = static_cast<int>(static_cast<int64_t>(x) * sw / DW);
            int x1 = static_cast<int>(static_cast<int64_t>(x + 1) * sw / DW);
            if (x1 <= x0) x1 = x0 + 1;
            uint32_t sb = 0, sg = 0, sr = 0;
            for (int yy = y0; yy < y1; ++yy) {
                const uint32_t* row = Src.ScanLine(yy);
                for (int xx = x0; xx < x1; ++xx) {
                    sb += row[xx] & 0xFF;
                    sg += (row[xx] >> 8) & 0xFF;
                    sr += (row[xx] >> 16) & 0xFF;
                }
            }
            const uint32_t n = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
            dst[x] = LxPixel(static_cast<uint8_t>((sb + n / 2) / n), static_cast<uint8_t>((sg + n / 2) / n),
                             static_cast<uint8_t>((sr + n / 2) / n));
        }
    }
}

} // namespace

// The capture connection and its working pictures. Worker thread only.
struct TLxDesktopCapture::TWorker
{
    Display* Dpy = nullptr;
    TTarget Target;
    bool Ready = false; // set up for Target.Generation
    bool Ended = false; // failed or the window closed: nothing more until a new start
    bool Shm = false;   // MIT-SHM still usable on this connection
    XImage* ShmImage = nullptr;
    XShmSegmentInfo Segment{};
    Visual* ShmVisual = nullptr;
    int ShmDepth = 0;
    TLxMBitmap Picture;
    TLxMBitmap Zoomed;
    int OpenFailures = 0; // in a row, for Target.Generation

    void FreeShmImage()
    {
        if (!ShmImage) return;
        if (Dpy && !LxX11ConnectionLost(Dpy)) {
            LxX11.XShmDetach(Dpy, &Segment);
            LxX11.XSync(Dpy, False);
            LxX11TakeError(Dpy);
        }
        shmdt(Segment.shmaddr);
        ShmImage->data = nullptr;
        XDestroyImage(ShmImage);
        ShmImage = nullptr;
        Segment = {};
    }

    // A shared image of exactly W x H for this visual, or false (then the plain
    // read is used from now on).
    bool EnsureShmImage(Visual* V, int Depth, int W, int H)
    {
        if (ShmImage && ShmVisual == V && ShmDepth == Depth && ShmImage->width == W && ShmImage->height == H)
            return true;
        FreeShmImage();
        // The image keeps a pointer to the segment record: it must be the member.
        Segment = {};
        XImage* img = LxX11.XShmCreateImage(Dpy, V, static_cast<unsigned>(Depth), ZPixmap, nullptr, &Segment,
                                            static_cast<unsigned>(W), static_cast<unsigned>(H));
        if (!img) return false;
        const size_t size = static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(img->height);
        Segment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        void* addr = Segment.shmid < 0 ? reinterpret_cast<void*>(-1) : shmat(Segment.shmid, nullptr, 0);
        bool attached = false;
        if (addr != reinterpret_cast<void*>(-1)) {
            Segment.shmaddr = static_cast<char*>(addr);
            Segment.readOnly = False;
            img->data = Segment.shmaddr;
            attached = LxX11.XShmAttach(Dpy, &Segment) && LxX11.XSync(Dpy, False) >= 0 &&
                       LxX11TakeError(Dpy).Code == Success && !LxX11ConnectionLost(Dpy);
        }
        // Marked for removal at once: it goes when both sides detach, even if we crash.
        if (Segment.shmid >= 0) shmctl(Segment.shmid, IPC_RMID, nullptr);
        if (!attached) {
            // Not attached on the server: only our side to release.
            if (Segment.shmaddr) shmdt(Segment.shmaddr);
            img->data = nullptr;
            XDestroyImage(img);
            Segment = {};
            return false;
        }
        ShmImage = img;
        ShmVisual = V;
        ShmDepth = Depth;
        return true;
    }

    void Close()
    {
        FreeShmImage();
        if (Dpy) LxX11CloseDisplay(Dpy);
        Dpy = nullptr;
        Ready = false;
        Shm = false;
    }
};

TLxDesktopCapture::TLxDesktopCapture(TLxCamera* ALxCamera)
    : TLxCustomBase(true, {}, ALxCamera), FCamera(ALxCamera), FWorker(std::make_unique<TWorker>())
{
}

TLxDesktopCapture::~TLxDesktopCapture()
{
    // The capture uses the worker's members: end the loop before they go.
    if (!Suspended() && !Ended()) {
        Terminate();
        Event->SetEvent();
        WaitFor(LxInfinite);
    }
    // Only when the thread never ran its loop to the end.
    TearDown();
    if (FHanded) LxX11CloseDisplay(FHanded);
}

void TLxDesktopCapture::Execute()
{
    TLxCustomBase::Execute();
    TearDown();
}

bool TLxDesktopCapture::Probe(TTarget& Target, Display*& Dpy, std::string& Error) const
{
    Dpy = nullptr;
    if (!LxX11Available()) {
        Error = "Desktop capture is not available: " + LxX11LoadError();
        return false;
    }
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        Error = "Desktop capture is not available: no display (DISPLAY is not set)";
        return false;
    }
    Target.DisplayName = name;
    Target.Mode = FCamera->DesktopMode();
    Target.Zoom = FCamera->DesktopZoomPercent();
    Target.MaxPixels = FCamera->MaxPicturePixels();
    Display* dpy = LxX11OpenDisplay(name);
    if (!dpy) {
        // A server whose last client just left resets and drops who connects
        // meanwhile: one more try after the reset.
        std::this_thread::sleep_for(std::chrono::milliseconds(cReopenPauseMs));
        dpy = LxX11OpenDisplay(name);
    }
    if (!dpy) {
        Error = "Desktop capture is not available: cannot open display \"" + Target.DisplayName + "\"";
        return false;
    }
    const Screen* screen = DefaultScreenOfDisplay(dpy);
    const TRect whole{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
    bool ok = true;
    if (!FitsBound(whole.Width(), whole.Height(), Target.MaxPixels)) {
        Error = "Desktop capture: the screen of " + std::to_string(whole.Width()) + "x" +
                std::to_string(whole.Height()) + " exceeds the picture bound";
        ok = false;
    } else if (Target.Mode == TLxDesktopMode::lxdmRect) {
        Target.Rect = IntersectRect(FCamera->DesktopRect(), whole);
        if (Target.Rect.IsEmpty()) {
            Error = "Desktop capture: the rectangle " + RectText(FCamera->DesktopRect()) +
                    " lies outside the " + std::to_string(whole.Width()) + "x" +
                    std::to_string(whole.Height()) + " screen";
            ok = false;
        }
    } else if (Target.Mode == TLxDesktopMode::lxdmWindow) {
        Target.Window = FCamera->DesktopWindow();
        XWindowAttributes a{};
        const bool exists = Target.Window != 0 &&
                            LxX11.XGetWindowAttributes(dpy, static_cast<Window>(Target.Window), &a) != 0 &&
                            LxX11TakeError(dpy).Code == Success;
        if (!exists) {
            Error = "Desktop capture: there is no window " + WindowText(Target.Window);
            ok = false;
        }
    } else {
        Target.Rect = whole;
    }
    if (ok && Target.Mode != TLxDesktopMode::lxdmWindow &&
        !FitsBound(ZoomedSide(Target.Rect.Width(), Target.Zoom),
                   ZoomedSide(Target.Rect.Height(), Target.Zoom), Target.MaxPixels)) {
        Error = "Desktop capture: the zoomed picture exceeds the picture bound";
        ok = false;
    }
    if (ok)
        Dpy = dpy;
    else
        LxX11CloseDisplay(dpy);
    return ok;
}

void TLxDesktopCapture::PlayVideoStream()
{
    if (isStartVideo.load() || FAborting || !FCamera) {
        TLxCustomBase::PlayVideoStream();
        return;
    }
    TTarget target;
    Display* dpy = nullptr;
    std::string error;
    if (!Probe(target, dpy, error)) {
        FCamera->SetLastError(error);
        return;
    }
    Display* untaken = nullptr;
    {
        std::lock_guard<std::mutex> lock(FTargetLock);
        target.Generation = FTarget.Generation + 1;
        FTarget = target;
        untaken = FHanded;
        FHanded = dpy;
    }
    if (untaken) LxX11CloseDisplay(untaken);
    FCamera->SetLastError({});
    TLxCustomBase::PlayVideoStream();
    // Started from here, so that an abort right away is reported as an end.
    isStartVideo.store(true);
}

void TLxDesktopCapture::SetFramePerSec(double Value)
{
    // The base stops and runs the loop again, which clears the playing flag that
    // only PlayVideoStream sets here.
    const bool playing = isStartVideo.load();
    TLxCustomBase::SetFramePerSec(Value);
    if (playing) isStartVideo.store(true);
}

bool TLxDesktopCapture::SetUp(const TTarget& Target, Display* Handed, std::string& Error)
{
    TWorker& w = *FWorker;
    w.Close();
    if (w.Target.Generation != Target.Generation) w.OpenFailures = 0;
    w.Target = Target;
    w.Ended = false;
    w.Dpy = Handed ? Handed : LxX11OpenDisplay(Target.DisplayName.c_str());
    if (!w.Dpy) {
        // Tried again at the next pictures: the server may have been resetting.
        if (++w.OpenFailures < cOpenTries) return false;
        Error = "Desktop capture: cannot open display \"" + Target.DisplayName + "\"";
        return false;
    }
    w.OpenFailures = 0;
    w.Shm = LxX11QueryShm(w.Dpy);
    if (Target.Mode == TLxDesktopMode::lxdmWindow) {
        // DestroyNotify tells us the window closed without a failing request.
        LxX11.XSelectInput(w.Dpy, static_cast<Window>(Target.Window), StructureNotifyMask);
        LxX11.XSync(w.Dpy, False);
        if (LxX11TakeError(w.Dpy).Code != Success) {
            Error = "Desktop capture: the window " + WindowText(Target.Window) + " closed";
            return false;
        }
    }
    w.Ready = true;
    return true;
}

void TLxDesktopCapture::TearDown()
{
    if (FWorker) FWorker->Close();
}

void TLxDesktopCapture::Fail(const std::string& Error)
{
    FWorker->Ended = true;
    FWorker->Close();
    if (FCamera) FCamera->SetLastError(Error);
    EndVideo(1);
}

void TLxDesktopCapture::CaptureFrame()
{
    TWorker& w = *FWorker;
    TTarget target;
    Display* handed = nullptr;
    bool setUp = false;
    {
        std::lock_guard<std::mutex> lock(FTargetLock);
        target = FTarget;
        setUp = target.Generation != w.Target.Generation || (!w.Ready && !w.Ended);
        if (setUp) {
            handed = FHanded;
            FHanded = nullptr;
        }
    }
    if (setUp) {
        std::string error;
        if (!SetUp(target, handed, error)) {
            if (!error.empty()) Fail(error);
            return;
        }
    }
    if (w.Ended || !w.Dpy) return;
    Display* dpy = w.Dpy;
    if (LxX11ConnectionLost(dpy)) {
        Fail("Desktop capture: the connection to display \"" + target.DisplayName + "\" was lost");
        return;
    }

    const Screen* screen = DefaultScreenOfDisplay(dpy);
    const TRect whole{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
    Drawable drawable = RootWindowOfScreen(screen);
    Visual* visual = DefaultVisualOfScreen(screen);
    int depth = DefaultDepthOfScreen(screen);
    TRect area = IntersectRect(target.Rect, whole);
    const std::string closed = "Desktop capture: the window " + WindowText(target.Window) + " closed";
    if (target.Mode == TLxDesktopMode::lxdmWindow) {
        const Window win = static_cast<Window>(target.Window);
        while (LxX11.XPending(dpy) > 0) {
            XEvent ev;
            LxX11.XNextEvent(dpy, &ev);
            if (ev.type == DestroyNotify && ev.xdestroywindow.window == win) {
                Fail(closed);
                return;
            }
        }
        XWindowAttributes a{};
        const int got = LxX11.XGetWindowAttributes(dpy, win, &a);
        const TLxX11Error e = LxX11TakeError(dpy);
        if (!got || e.Code == BadWindow) {
            Fail(LxX11ConnectionLost(dpy) ? "Desktop capture: the connection to the display was lost"
                                          : closed);
            return;
        }
        // An unmapped (minimised) window has nothing to show until it returns.
        if (a.map_state != IsViewable) return;
        int rx = 0, ry = 0;
        Window child = 0;
        LxX11.XTranslateCoordinates(dpy, win, RootWindowOfScreen(screen), 0, 0, &rx, &ry, &child);
        // Only the part on the screen can be read.
        const TRect onScreen = IntersectRect(TRect{rx, ry, rx + a.width, ry + a.height}, whole);
        area = TRect{onScreen.Left - rx, onScreen.Top - ry, onScreen.Right - rx, onScreen.Bottom - ry};
        drawable = win;
        visual = a.visual;
        depth = a.depth;
    }
    if (area.IsEmpty()) return;
    const int aw = area.Width();
    const int ah = area.Height();
    const int zw = ZoomedSide(aw, target.Zoom);
    const int zh = ZoomedSide(ah, target.Zoom);
    if (!FitsBound(aw, ah, target.MaxPixels) || !FitsBound(zw, zh, target.MaxPixels)) {
        Fail("Desktop capture: a picture of " + std::to_string(aw) + "x" + std::to_string(ah) + " at zoom " +
             std::to_string(target.Zoom) + "% exceeds the picture bound");
        return;
    }

    bool viaShm = false;
    bool converted = false;
    if (w.Shm && w.EnsureShmImage(visual, depth, aw, ah)) {
        const Bool ok = LxX11.XShmGetImage(dpy, drawable, w.ShmImage, area.Left, area.Top, AllPlanes);
        LxX11.XSync(dpy, False);
        const TLxX11Error e = LxX11TakeError(dpy);
        if (ok && e.Code == Success) {
            converted = ToBitmap(*w.ShmImage, w.Picture);
            viaShm = true;
        } else if (target.Mode == TLxDesktopMode::lxdmWindow && e.Code == BadWindow) {
            Fail(closed);
            return;
        } else if (e.Code != BadMatch) {
            // The server refuses shared reads of this drawable: plain reads from now on.
            w.FreeShmImage();
            w.Shm = false;
        }
    } else if (w.Shm) {
        w.Shm = false;
    }
    if (!viaShm) {
        XImage* img = LxX11.XGetImage(dpy, drawable, area.Left, area.Top, static_cast<unsigned>(aw),
                                      static_cast<unsigned>(ah), AllPlanes, ZPixmap);
        const TLxX11Error e = LxX11TakeError(dpy);
        if (!img) {
            // BadMatch: the window was unmapped or moved between the two requests.
            if (target.Mode == TLxDesktopMode::lxdmWindow && (e.Code == BadWindow || e.Code == BadDrawable))
                Fail(closed);
            else if (LxX11ConnectionLost(dpy))
                Fail("Desktop capture: the connection to display \"" + target.DisplayName + "\" was lost");
            return;
        }
        converted = ToBitmap(*img, w.Picture);
        XDestroyImage(img);
    }
    if (!converted) {
        Fail("Desktop capture: the display's pixel format (depth " + std::to_string(depth) +
             ") is not supported");
        return;
    }
    const TLxMBitmap* out = &w.Picture;
    if (zw != aw || zh != ah) {
        Zoom(w.Picture, w.Zoomed, zw, zh);
        out = &w.Zoomed;
    }
    FUsedShm.store(viaShm);
    FCamera->CamDrawImage(*out);
    FCaptured.fetch_add(1);
}
