#include "lx/capture/LxX11Funcs.h"

#include "lx/core/LxType.h"

#include <map>
#include <mutex>

namespace {

TLxX11Funcs gFuncs;

enum class TLxX11Lib
{
    X11,
    Xext
};

#define LX_X11_ENTRY(lib, name, rule) LX_LIBRARY_ENTRY(TLxX11Lib, gFuncs, lib, name, rule)

const TLxLibraryEntry<TLxX11Lib> cEntries[] = {
    LX_X11_ENTRY(X11, XOpenDisplay, Required),
    LX_X11_ENTRY(X11, XCloseDisplay, Required),
    LX_X11_ENTRY(X11, XDisplayString, Required),
    LX_X11_ENTRY(X11, XSetErrorHandler, Required),
    LX_X11_ENTRY(X11, XSetIOErrorHandler, Required),
    LX_X11_ENTRY(X11, XSync, Required),
    LX_X11_ENTRY(X11, XFlush, Required),
    LX_X11_ENTRY(X11, XPending, Required),
    LX_X11_ENTRY(X11, XNextEvent, Required),
    LX_X11_ENTRY(X11, XSelectInput, Required),
    LX_X11_ENTRY(X11, XGetWindowAttributes, Required),
    LX_X11_ENTRY(X11, XTranslateCoordinates, Required),
    LX_X11_ENTRY(X11, XGetImage, Required),
    LX_X11_ENTRY(X11, XCreateSimpleWindow, Required),
    LX_X11_ENTRY(X11, XMapWindow, Required),
    LX_X11_ENTRY(X11, XDestroyWindow, Required),
    LX_X11_ENTRY(X11, XSetIOErrorExitHandler, Optional),
    LX_X11_ENTRY(Xext, XShmQueryExtension, Required),
    LX_X11_ENTRY(Xext, XShmCreateImage, Required),
    LX_X11_ENTRY(Xext, XShmAttach, Required),
    LX_X11_ENTRY(Xext, XShmDetach, Required),
    LX_X11_ENTRY(Xext, XShmGetImage, Required),
};

#undef LX_X11_ENTRY

struct TLxX11DisplayState
{
    TLxX11Error First;
    bool Lost = false;
};

// Process-wide state of the binding.
struct TLxX11Binding
{
    // Guards the load, HandlerInstalled, and serialises opening and closing
    // connections and setting up extensions on them. The slots of gFuncs are
    // written under it once, before Loaded publishes them.
    std::mutex Lock;
    TLxLibrary X11;
    TLxLibrary Xext;
    std::string LoadError;
    bool Tried = false;
    bool Loaded = false;
    bool ShmLoaded = false;
    bool HandlerInstalled = false;
    // Guards Previous and Displays; the error handlers take only this one, so an
    // error raised while Lock is held cannot deadlock.
    std::mutex StateLock;
    // The handler that was installed before ours; errors of other connections go to it.
    XErrorHandler Previous = nullptr;
    XIOErrorHandler PreviousIO = nullptr;
    std::map<Display*, TLxX11DisplayState> Displays;

    void LoadLocked();
};

TLxX11Binding& Binding()
{
    static TLxX11Binding binding;
    return binding;
}

void TLxX11Binding::LoadLocked()
{
    Tried = true;
    if (!X11.Load("libX11.so.6")) {
        LoadError = "Library not found libX11.so.6";
        return;
    }
    Xext.Load("libXext.so.6");
    bool ok = true;
    bool shm = Xext.Loaded();
    for (const auto& e : cEntries) {
        const TLxLibrary& lib = e.Lib == TLxX11Lib::X11 ? X11 : Xext;
        if (!lib.Loaded()) continue;
        void* address = lib.Proc(e.Name);
        if (address) {
            e.Bind(address);
            continue;
        }
        if (e.Rule == TLxEntryRule::Optional) continue;
        if (e.Lib == TLxX11Lib::Xext) {
            shm = false;
            continue;
        }
        LoadError = std::string("Procedure \"") + e.Name + "\" not found!";
        ok = false;
    }
    if (!shm) {
        gFuncs.XShmQueryExtension = nullptr;
        gFuncs.XShmCreateImage = nullptr;
        gFuncs.XShmAttach = nullptr;
        gFuncs.XShmDetach = nullptr;
        gFuncs.XShmGetImage = nullptr;
    }
    if (!ok) {
        gFuncs = TLxX11Funcs{};
        return;
    }
    Loaded = true;
    ShmLoaded = shm;
}

// Runs on the thread whose request failed, inside Xlib.
int RecordingErrorHandler(Display* dpy, XErrorEvent* ev)
{
    TLxX11Binding& b = Binding();
    XErrorHandler previous = nullptr;
    {
        std::lock_guard guard(b.StateLock);
        const auto it = b.Displays.find(dpy);
        if (it != b.Displays.end()) {
            if (it->second.First.Code == Success)
                it->second.First = TLxX11Error{ev->error_code, ev->resourceid, ev->request_code};
            return 0;
        }
        previous = b.Previous;
    }
    return previous ? previous(dpy, ev) : 0;
}

// The default I/O error handler ends the process; for our connections this one
// returns, so that libX11 goes on to the exit handler below.
int RecordingIOErrorHandler(Display* dpy)
{
    TLxX11Binding& b = Binding();
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard guard(b.StateLock);
        const auto it = b.Displays.find(dpy);
        if (it != b.Displays.end()) {
            it->second.Lost = true;
            return 0;
        }
        previous = b.PreviousIO;
    }
    return previous ? previous(dpy) : 0;
}

// libX11 calls exit() after the I/O error handler unless this replaces it; the
// connection is marked dead and every later call on it returns at once.
void RecordingIOExit(Display* dpy, void*)
{
    TLxX11Binding& b = Binding();
    std::lock_guard guard(b.StateLock);
    const auto it = b.Displays.find(dpy);
    if (it != b.Displays.end()) it->second.Lost = true;
}

} // namespace

const TLxX11Funcs& LxX11 = gFuncs;

bool LxX11Available()
{
    TLxX11Binding& b = Binding();
    std::lock_guard guard(b.Lock);
    if (!b.Tried) b.LoadLocked();
    return b.Loaded;
}

bool LxXShmLoaded()
{
    TLxX11Binding& b = Binding();
    std::lock_guard guard(b.Lock);
    return b.Loaded && b.ShmLoaded;
}

std::string LxX11LoadError()
{
    TLxX11Binding& b = Binding();
    std::lock_guard guard(b.Lock);
    return b.LoadError;
}

Display* LxX11OpenDisplay(const char* Name)
{
    if (!LxX11Available()) return nullptr;
    TLxX11Binding& b = Binding();
    std::lock_guard guard(b.Lock);
    if (!b.HandlerInstalled) {
        const XErrorHandler previous = gFuncs.XSetErrorHandler(RecordingErrorHandler);
        const XIOErrorHandler previousIO = gFuncs.XSetIOErrorHandler(RecordingIOErrorHandler);
        std::lock_guard state(b.StateLock);
        b.Previous = previous;
        b.PreviousIO = previousIO;
        b.HandlerInstalled = true;
    }
    Display* dpy = gFuncs.XOpenDisplay(Name && *Name ? Name : nullptr);
    if (!dpy) return nullptr;
    {
        std::lock_guard state(b.StateLock);
        b.Displays[dpy] = {};
    }
    if (gFuncs.XSetIOErrorExitHandler) gFuncs.XSetIOErrorExitHandler(dpy, RecordingIOExit, nullptr);
    return dpy;
}

bool LxX11QueryShm(Display* Dpy)
{
    if (!Dpy || !LxXShmLoaded()) return false;
    TLxX11Binding& b = Binding();
    std::lock_guard guard(b.Lock);
    return gFuncs.XShmQueryExtension(Dpy) == True;
}

void LxX11CloseDisplay(Display* Dpy)
{
    if (!Dpy) return;
    TLxX11Binding& b = Binding();
    {
        // Errors raised while closing must still find the display.
        std::lock_guard guard(b.Lock);
        gFuncs.XCloseDisplay(Dpy);
    }
    std::lock_guard state(b.StateLock);
    b.Displays.erase(Dpy);
}

TLxX11Error LxX11TakeError(Display* Dpy)
{
    TLxX11Binding& b = Binding();
    std::lock_guard guard(b.StateLock);
    const auto it = b.Displays.find(Dpy);
    if (it == b.Displays.end()) return {};
    const TLxX11Error e = it->second.First;
    it->second.First = {};
    return e;
}

bool LxX11ConnectionLost(Display* Dpy)
{
    TLxX11Binding& b = Binding();
    std::lock_guard guard(b.StateLock);
    const auto it = b.Displays.find(Dpy);
    return it != b.Displays.end() && it->second.Lost;
}
