#include "lx/ui/LxDX.h"

#include "lx/ui/LxCamView.h"
#include "lx/ui/LxViewSurface.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPointer>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <poll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace {

std::atomic<bool> gAllowSharedMemory{true};

// The longest the X server may take to finish reading a shared image before the
// back-end gives up on it.
constexpr auto cCompletionWait = std::chrono::seconds(2);

// X errors are reported through one process-wide handler. Errors on our own
// connections are recorded for the call that caused them; all others go to the
// handler that was there before (the toolkit's).
// The first X error on a connection since it was last taken; Code 0: none.
struct TXError
{
    int Code = 0;
    int Major = 0; // the request that failed
    int Minor = 0;
};

std::mutex gErrorLock;                 // guards gDisplays and their errors
std::map<Display*, TXError> gDisplays; // own connections
XErrorHandler gPreviousHandler = nullptr;

int OnXError(Display* display, XErrorEvent* event)
{
    {
        std::lock_guard lock(gErrorLock);
        if (const auto it = gDisplays.find(display); it != gDisplays.end()) {
            if (it->second.Code == 0)
                it->second = {event->error_code, event->request_code, event->minor_code};
            return 0;
        }
    }
    return gPreviousHandler != nullptr ? gPreviousHandler(display, event) : 0;
}

// Errors arrive when Xlib next reads the connection, so one found after a request
// may belong to an earlier one: the failed request tells them apart.
TXError TakeXError(Display* display)
{
    std::lock_guard lock(gErrorLock);
    const auto it = gDisplays.find(display);
    if (it == gDisplays.end()) return {};
    return std::exchange(it->second, TXError{});
}

std::string DescribeXError(const TXError& e)
{
    return "X error " + std::to_string(e.Code) + " on request " + std::to_string(e.Major) + "." +
           std::to_string(e.Minor);
}

// An own connection to the toolkit's X server, closed on destruction.
class TXConnection
{
  public:
    explicit TXConnection(const char* name) : FDisplay(XOpenDisplay(name))
    {
        if (FDisplay == nullptr) return;
        std::lock_guard lock(gErrorLock);
        if (gDisplays.empty()) {
            const XErrorHandler previous = XSetErrorHandler(OnXError);
            if (previous != OnXError) gPreviousHandler = previous;
        }
        gDisplays.emplace(FDisplay, TXError{});
    }
    ~TXConnection()
    {
        if (FDisplay == nullptr) return;
        XCloseDisplay(FDisplay);
        std::lock_guard lock(gErrorLock);
        gDisplays.erase(FDisplay);
    }
    TXConnection(const TXConnection&) = delete;
    TXConnection& operator=(const TXConnection&) = delete;

    Display* Get() const { return FDisplay; }

    // Waits for the server to handle everything sent so far; the X error code it
    // reported meanwhile, 0 when none.
    int Sync()
    {
        TakeXError(FDisplay);
        XSync(FDisplay, False);
        return TakeXError(FDisplay).Code;
    }

  private:
    Display* FDisplay;
};

// One shared-memory image: the segment, the server's attachment and the XImage over
// it. Busy from its put until the server's completion event.
struct TShmImage
{
    XShmSegmentInfo Info{};
    XImage* Image = nullptr;
    bool Attached = false;
    bool Busy = false;

    // Detaching makes the server drop the segment; the caller waits for Busy first.
    void Free(Display* display)
    {
        if (Attached) XShmDetach(display, &Info);
        Attached = false;
        if (Image != nullptr) {
            Image->data = nullptr; // the segment's memory, not Xlib's
            XDestroyImage(Image);
            Image = nullptr;
        }
        if (Info.shmaddr != nullptr && Info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(Info.shmaddr);
        Info = {};
        Busy = false;
    }
};

// All fields: GUI thread only, used under the view's lock (the view calls in with it).
class TLxDirectBackend : public TLxViewBackend
{
  public:
    ~TLxDirectBackend() override { Quit(); }

    TLxViewBackendStart Start(TLxCamView& view);
    bool DrawFrame(TLxCamView& view) override;
    void Resize(TLxCamView& view) override;
    void ClearBackground(TLxCamView& view) override;
    std::string Description() const override
    {
        return FUseShm ? "direct X11, shared memory" : "direct X11, plain put";
    }

  private:
    // QuitDirectX: waits for the server, frees the images, the window and the
    // connection.
    void Quit();
    void FreeImages();
    bool AllocShm(TShmImage& img, int w, int h);
    // Reads completion events; with wait, until img is no longer busy (bounded).
    bool DrainCompletions(TShmImage* img, bool wait);
    bool Put(const QImage& composed, TShmImage* shm);
    // Draws into the surface's current native window after the toolkit made the
    // top-level's again (ours is made again here); false when the server does not
    // know it or its visual changed.
    bool FollowWindow();
    // Puts a small known picture into a pixmap and reads it back.
    bool ProveOnTestPicture(std::string& why);

    std::unique_ptr<TXConnection> FConn;
    // Owned here, but a child of the top-level window, which deletes it when its own
    // native window goes: hence the guarded pointer.
    QPointer<TLxViewSurface> FSurface;
    Window FWindow = 0;
    GC FGC = nullptr;
    Visual* FVisual = nullptr;
    int FDepth = 0;
    bool FUseShm = false;
    int FCompletionType = -1;
    int FShmOpcode = 0; // MIT-SHM's major request code; 0: no extension
    std::array<TShmImage, 2> FShm;
    int FNext = 0; // the shared image written next
    QImage FPlain; // composition buffer of the plain put
};

// A 32-bit TrueColor visual whose pixels are Qt's RGB32 in memory.
bool MatchesRgb32(Display* display, Visual* visual, int depth)
{
    if (visual == nullptr || visual->c_class != TrueColor || (depth != 24 && depth != 32)) return false;
    if (visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF)
        return false;
    if (ImageByteOrder(display) != LSBFirst) return false;
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    bool ok = false;
    for (int i = 0; i < count; ++i)
        if (formats[i].depth == depth) ok = formats[i].bits_per_pixel == 32;
    if (formats != nullptr) XFree(formats);
    return ok;
}

TLxViewBackendStart TLxDirectBackend::Start(TLxCamView& view)
{
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb"))
        return TLxViewBackendStart::NotAvailable("no X11 display on platform " + platform.toStdString());
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->display() == nullptr)
        return TLxViewBackendStart::NotAvailable("no X11 display");
    FConn = std::make_unique<TXConnection>(DisplayString(x11->display()));
    Display* d = FConn->Get();
    if (d == nullptr) return TLxViewBackendStart::Failed("cannot open the X display");

    FSurface = new TLxViewSurface(view, QSurface::RasterSurface);
    FWindow = static_cast<Window>(FSurface->winId());
    XWindowAttributes attrs{};
    if (FConn->Sync() != 0 || !XGetWindowAttributes(d, FWindow, &attrs))
        return TLxViewBackendStart::Failed("the view's window is unknown to the X server");
    FVisual = attrs.visual;
    FDepth = attrs.depth;
    if (!MatchesRgb32(d, FVisual, FDepth))
        return TLxViewBackendStart::NotAvailable("the window's visual is not 32-bit TrueColor");
    FGC = XCreateGC(d, FWindow, 0, nullptr);

    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    FUseShm = gAllowSharedMemory && XShmQueryVersion(d, &major, &minor, &pixmaps);
    int firstEvent = 0;
    int firstError = 0;
    if (!XQueryExtension(d, "MIT-SHM", &FShmOpcode, &firstEvent, &firstError)) FShmOpcode = 0;
    if (FUseShm) FCompletionType = XShmGetEventBase(d) + ShmCompletion;
    std::string why;
    if (!ProveOnTestPicture(why)) {
        if (!FUseShm) return TLxViewBackendStart::Failed(why);
        // Shared memory refused (another host, another namespace): the plain put.
        ViewBackendLog("view: direct drawing without shared memory (" + why + ")");
        FUseShm = false;
        if (!ProveOnTestPicture(why)) return TLxViewBackendStart::Failed(why);
    }
    TLxCamView* target = &view;
    FSurface->OnExposed = [target] { target->RedrawBackend(); };
    TLxViewBackendStart ok;
    ok.Kind = TLxViewBackendStart::TKind::Started;
    return ok;
}

bool TLxDirectBackend::ProveOnTestPicture(std::string& why)
{
    Display* d = FConn->Get();
    constexpr int w = 16;
    constexpr int h = 8;
    QImage test(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            test.setPixel(x, y, qRgb(x * 16, y * 32, 255 - x * 8));
    const Pixmap pixmap = XCreatePixmap(d, FWindow, w, h, FDepth);
    bool ok = false;
    if (FUseShm) {
        TShmImage img;
        if (!AllocShm(img, w, h)) {
            why = "the X server cannot attach shared memory";
        } else {
            std::memcpy(img.Image->data, test.constBits(), static_cast<std::size_t>(test.sizeInBytes()));
            XShmPutImage(d, pixmap, FGC, img.Image, 0, 0, 0, 0, w, h, False);
            ok = FConn->Sync() == 0;
            if (!ok) why = "a shared-memory put failed";
        }
        img.Free(d);
        FConn->Sync();
    } else {
        XImage* img = XCreateImage(d, FVisual, FDepth, ZPixmap, 0,
                                   const_cast<char*>(reinterpret_cast<const char*>(test.constBits())), w, h,
                                   32, static_cast<int>(test.bytesPerLine()));
        if (img != nullptr) {
            XPutImage(d, pixmap, FGC, img, 0, 0, 0, 0, w, h);
            ok = FConn->Sync() == 0;
            img->data = nullptr;
            XDestroyImage(img);
        }
        if (!ok) why = "a put failed";
    }
    if (ok) {
        XImage* back = XGetImage(d, pixmap, 0, 0, w, h, AllPlanes, ZPixmap);
        ok = back != nullptr && FConn->Sync() == 0;
        for (int y = 0; ok && y < h; ++y)
            for (int x = 0; ok && x < w; ++x)
                ok = (XGetPixel(back, x, y) & 0xFFFFFF) == (test.pixel(x, y) & 0xFFFFFF);
        if (back != nullptr) XDestroyImage(back);
        if (!ok) why = "the test picture came back different";
    }
    XFreePixmap(d, pixmap);
    FConn->Sync();
    return ok;
}

bool TLxDirectBackend::AllocShm(TShmImage& img, int w, int h)
{
    Display* d = FConn->Get();
    img.Image = XShmCreateImage(d, FVisual, FDepth, ZPixmap, nullptr, &img.Info, w, h);
    if (img.Image == nullptr) return false;
    const std::size_t bytes = static_cast<std::size_t>(img.Image->bytes_per_line) * h;
    img.Info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (img.Info.shmid < 0) return false;
    img.Info.shmaddr = static_cast<char*>(shmat(img.Info.shmid, nullptr, 0));
    if (img.Info.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(img.Info.shmid, IPC_RMID, nullptr);
        img.Info.shmaddr = nullptr;
        return false;
    }
    img.Image->data = img.Info.shmaddr;
    img.Info.readOnly = False;
    XShmAttach(d, &img.Info);
    // The server's refusal comes back asynchronously: wait for it here.
    img.Attached = FConn->Sync() == 0;
    // Marked for removal now: it goes away with the last detach, even after a crash.
    shmctl(img.Info.shmid, IPC_RMID, nullptr);
    return img.Attached;
}

bool TLxDirectBackend::DrainCompletions(TShmImage* img, bool wait)
{
    Display* d = FConn->Get();
    const auto deadline = std::chrono::steady_clock::now() + cCompletionWait;
    for (;;) {
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type != FCompletionType) continue;
            const auto& done = reinterpret_cast<const XShmCompletionEvent&>(ev);
            for (TShmImage& s : FShm)
                if (s.Attached && s.Info.shmseg == done.shmseg) s.Busy = false;
        }
        if (!wait || img == nullptr || !img->Busy) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{ConnectionNumber(d), POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(left.count()));
    }
}

bool TLxDirectBackend::DrawFrame(TLxCamView& view)
{
    if (!FSurface) {
        FError = "the view's window is gone";
        return false;
    }
    if (!FollowWindow()) {
        FError = "the view's new window is unknown to the X server";
        return false;
    }
    if (!FSurface->isExposed()) return true; // hidden or minimised: nothing to show
    const QSize size = view.size();
    if (size.isEmpty()) return true;
    Display* d = FConn->Get();
    TShmImage* shm = nullptr;
    if (FUseShm) {
        DrainCompletions(nullptr, false);
        // Two images in turn; the one written now must be free of the server.
        shm = &FShm[FNext];
        if (shm->Busy && !DrainCompletions(shm, true)) {
            FError = "the X server did not finish a shared-memory put";
            return false;
        }
        if (shm->Image == nullptr || shm->Image->width != size.width() ||
            shm->Image->height != size.height()) {
            shm->Free(d);
            if (!AllocShm(*shm, size.width(), size.height())) {
                shm->Free(d);
                ViewBackendLog("view: direct drawing: shared memory refused, using the plain put");
                FreeImages();
                FUseShm = false;
                shm = nullptr;
            }
        }
    }
    // Composed in place: in the shared segment, or in the plain put's buffer.
    QImage shared;
    QImage* composed = &FPlain;
    if (shm != nullptr) {
        shared = QImage(reinterpret_cast<uchar*>(shm->Image->data), size.width(), size.height(),
                        shm->Image->bytes_per_line, QImage::Format_RGB32);
        composed = &shared;
    } else if (FPlain.size() != size) {
        FPlain = QImage(size, QImage::Format_RGB32);
    }
    {
        QPainter p(composed);
        view.PaintLayers(p);
    }
    return Put(*composed, shm);
}

bool TLxDirectBackend::Put(const QImage& composed, TShmImage* shm)
{
    Display* d = FConn->Get();
    const int w = composed.width();
    const int h = composed.height();
    if (shm != nullptr) {
        shm->Busy = true;
        XShmPutImage(d, FWindow, FGC, shm->Image, 0, 0, 0, 0, w, h, True);
        FNext = 1 - FNext;
    } else {
        XImage* img = XCreateImage(d, FVisual, FDepth, ZPixmap, 0,
                                   const_cast<char*>(reinterpret_cast<const char*>(composed.constBits())), w,
                                   h, 32, static_cast<int>(composed.bytesPerLine()));
        if (img == nullptr) {
            FError = "cannot describe the picture to the X server";
            return false;
        }
        XPutImage(d, FWindow, FGC, img, 0, 0, 0, 0, w, h);
        img->data = nullptr;
        XDestroyImage(img);
    }
    XFlush(d);
    const TXError e = TakeXError(d);
    if (e.Code == 0) return true;
    if (e.Code == BadWindow || e.Code == BadDrawable) {
        // The toolkit may have made the top-level's native window again: the
        // surface follows it, and only a surface the toolkit deleted is gone.
        if (shm != nullptr) shm->Busy = false;
        FWindow = 0;
        if (FSurface && FollowWindow()) return true;
        FError = "the view's window is gone (" + DescribeXError(e) + ")";
        return false;
    }
    if (shm != nullptr && FShmOpcode != 0 && e.Major == FShmOpcode) {
        // A put into a segment the server dropped: keep drawing with the plain put.
        ViewBackendLog("view: direct drawing: shared-memory put refused (" + DescribeXError(e) +
                       "), using the plain put");
        shm->Busy = false;
        FreeImages();
        FUseShm = false;
        return true;
    }
    if (e.Major == X_PutImage) {
        FError = "the X server refused a put (" + DescribeXError(e) + ")";
        return false;
    }
    // Another request's failure (a segment detached after the server dropped it,
    // say) says nothing about the puts: noted, and drawing goes on.
    ViewBackendLog("view: direct drawing: " + DescribeXError(e) + " ignored");
    return true;
}

void TLxDirectBackend::FreeImages()
{
    if (!FConn || FConn->Get() == nullptr) return;
    for (TShmImage& s : FShm)
        if (s.Busy) DrainCompletions(&s, true);
    for (TShmImage& s : FShm)
        s.Free(FConn->Get());
    FConn->Sync();
    FPlain = QImage();
    FNext = 0;
}

bool TLxDirectBackend::FollowWindow()
{
    switch (FSurface->FollowParent()) {
    case TLxViewSurface::TParentState::NoParent:
        return true;
    case TLxViewSurface::TParentState::Ready:
        if (static_cast<Window>(FSurface->winId()) == FWindow) return true;
        break;
    case TLxViewSurface::TParentState::Remade:
        // Made on the toolkit's connection: known to the server before ours asks.
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            if (x11->display() != nullptr) XSync(x11->display(), False);
        break;
    }
    Display* d = FConn->Get();
    FreeImages();
    if (FGC != nullptr) XFreeGC(d, FGC);
    FGC = nullptr;
    FWindow = static_cast<Window>(FSurface->winId());
    XWindowAttributes attrs{};
    if (FConn->Sync() != 0 || !XGetWindowAttributes(d, FWindow, &attrs) || attrs.visual != FVisual ||
        attrs.depth != FDepth)
        return false;
    FGC = XCreateGC(d, FWindow, 0, nullptr);
    return true;
}

void TLxDirectBackend::Resize(TLxCamView& view)
{
    // The images are made again at the new size by the next update.
    FreeImages();
    if (FSurface) FSurface->Follow();
    (void)view;
}

void TLxDirectBackend::ClearBackground(TLxCamView& view)
{
    FreeImages();
    DrawFrame(view);
}

void TLxDirectBackend::Quit()
{
    FreeImages();
    if (FConn && FConn->Get() != nullptr && FGC != nullptr) XFreeGC(FConn->Get(), FGC);
    FGC = nullptr;
    delete FSurface.data();
    FConn.reset();
}

} // namespace

TLxViewBackendStart StartDirectBackend(TLxCamView& view)
{
    auto backend = std::make_unique<TLxDirectBackend>();
    TLxViewBackendStart s = backend->Start(view);
    if (s.Kind != TLxViewBackendStart::TKind::Started) return s;
    return TLxViewBackendStart::Started(std::move(backend));
}

void SetDirectBackendSharedMemory(bool allowed)
{
    gAllowSharedMemory = allowed;
}
