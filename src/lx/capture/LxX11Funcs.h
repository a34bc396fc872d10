// The table of libX11 and libXext entry points bound at run time, so that the
// library runs on machines without X. Each slot has the exact type that X11's own
// headers declare; the libraries are never linked. A slot is nullptr until
// LxX11Available binds it; the MIT-SHM slots are filled only when libXext has all
// of them, and the optional slots may stay nullptr: callers test them.
//
// Threads: no XInitThreads here. It must come before every other Xlib call of the
// process, which a library loaded on demand cannot promise (a toolkit may have
// opened its displays already); libX11 1.8 and later initialise it on their own.
// Instead every connection opened through LxX11OpenDisplay is used by one thread
// only, and the calls that touch process-wide Xlib state (open, close, the error
// handlers, extension set-up) are serialised by this unit.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <string>

#define LX_X11_SLOT(name) decltype(&::name) name = nullptr

struct TLxX11Funcs
{
    // libX11, required
    LX_X11_SLOT(XOpenDisplay);
    LX_X11_SLOT(XCloseDisplay);
    LX_X11_SLOT(XDisplayString);
    LX_X11_SLOT(XSetErrorHandler);
    LX_X11_SLOT(XSetIOErrorHandler);
    LX_X11_SLOT(XSync);
    LX_X11_SLOT(XFlush);
    LX_X11_SLOT(XPending);
    LX_X11_SLOT(XNextEvent);
    LX_X11_SLOT(XSelectInput);
    LX_X11_SLOT(XGetWindowAttributes);
    LX_X11_SLOT(XTranslateCoordinates);
    LX_X11_SLOT(XGetImage);
    LX_X11_SLOT(XCreateSimpleWindow);
    LX_X11_SLOT(XMapWindow);
    LX_X11_SLOT(XDestroyWindow);
    // libX11, optional (1.7 and later): lets a lost connection end the capture
    // instead of the process.
    LX_X11_SLOT(XSetIOErrorExitHandler);
    // libXext: MIT-SHM, all or none
    LX_X11_SLOT(XShmQueryExtension);
    LX_X11_SLOT(XShmCreateImage);
    LX_X11_SLOT(XShmAttach);
    LX_X11_SLOT(XShmDetach);
    LX_X11_SLOT(XShmGetImage);
};

#undef LX_X11_SLOT

// The process-wide slots. Written once, by the first LxX11Available; read by every
// user of X11 after LxX11Available answered true.
extern const TLxX11Funcs& LxX11;

// libX11 loads with every required entry (tried once). Any thread.
bool LxX11Available();
// libXext loaded with every MIT-SHM entry. Any thread, after LxX11Available.
bool LxXShmLoaded();
// Why X11 is not available (empty when it is).
std::string LxX11LoadError();

// The X errors one connection received since the last LxX11TakeError.
struct TLxX11Error
{
    int Code = 0; // Success when none
    unsigned long Resource = 0;
    unsigned char Request = 0;
};

// Opens a connection (nullptr or "" name: $DISPLAY) whose X errors are recorded
// instead of reaching the default handler (which ends the process), and whose
// lost connection is recorded too where libX11 allows it. nullptr when X11 is not
// available or the display cannot be opened. The calling thread owns it.
Display* LxX11OpenDisplay(const char* Name);
void LxX11CloseDisplay(Display* Dpy);
// The server offers MIT-SHM and libXext has it (sets up the extension on Dpy).
bool LxX11QueryShm(Display* Dpy);
// The first error recorded since the last call, and clears it (Code Success:
// none). Call after XSync to see the errors of the requests before it.
TLxX11Error LxX11TakeError(Display* Dpy);
// The connection to the server was lost; every later call on it does nothing.
bool LxX11ConnectionLost(Display* Dpy);
