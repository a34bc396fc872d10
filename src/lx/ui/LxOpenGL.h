// The OpenGL back-end of the camera view: a context on a native child window over
// the view (Qt's OpenGL module), five textures (picture, no-video text, caption,
// search panel, full-screen button) uploaded in full each update and drawn as quads
// under an orthographic projection, the frame line as one-pixel quads. Rectangle
// textures take pictures of any size; without "GL_ARB_texture_rectangle" textures
// have power-of-two sizes and the view pre-scales its pictures.
//
// Threads: GUI thread only, with the view's lock held; the context is made current
// for each update.
#pragma once

#include "lx/ui/LxViewBackend.h"

class TLxCamView;

// Starter of lxmrmOpenGL: not available on platforms without windows on screen or
// without desktop OpenGL.
TLxViewBackendStart StartOpenGLBackend(TLxCamView& view);

// Largest texture side used from now on, below the driver's own limit (tests; 0:
// the driver's limit).
void SetOpenGLTextureLimit(int side);
