// The direct back-end of the camera view: each update is composed by the software
// routines into one 32-bit image (last frame or no-video text, search panel, frame
// line, caption bar, full-screen button) and put into an X11 child window over the
// view with one MIT-SHM put, or a plain XPutImage where the X server refuses shared
// memory. It stands where DirectDraw blits stand on the original platform.
//
// Threads: GUI thread only, with the view's lock held. The back-end talks to the X
// server over a connection of its own, so the completion events of its puts never
// mix with the toolkit's.
#pragma once

#include "lx/ui/LxViewBackend.h"

class TLxCamView;

// Starter of lxmrmDirectX: not available without an X11 display.
TLxViewBackendStart StartDirectBackend(TLxCamView& view);

// Whether direct back-ends started from now on may use shared memory (tests and
// measurements compare both puts; default true).
void SetDirectBackendSharedMemory(bool allowed);
