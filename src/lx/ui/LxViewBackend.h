// Hardware drawing back-ends of the camera view (OpenGL, direct blits). The view
// draws with its own software back-end unless a back-end for the wanted mode is
// registered and starts for the view; each back-end unit registers a starter.
#pragma once

#include "lx/core/LxType.h"

#include <functional>
#include <memory>

class TLxCamView;

class TLxViewBackend {
public:
    virtual ~TLxViewBackend() = default;

    // One view update: picture and overlays. GUI thread, view lock held.
    virtual void DrawFrame(TLxCamView& view) = 0;
    // The view changed size. GUI thread, view lock held.
    virtual void Resize(TLxCamView&) {}
    // ClearBackground without an OnClearLastFrame handler. GUI thread, view lock held.
    virtual void ClearBackground(TLxCamView&) {}
    // False when textures must have power-of-two sizes: the view then pre-scales
    // accepted pictures.
    virtual bool AnySizeTextures() const { return true; }
};

// Starts a back-end for the view, proving that it can draw; null when it is not
// available here (the view then tries the next one).
using TLxViewBackendStarter = std::function<std::unique_ptr<TLxViewBackend>(TLxCamView& view)>;

// Registers (or, with an empty starter, removes) the starter of lxmrmOpenGL or
// lxmrmDirectX. GUI thread.
void RegisterViewBackend(TLxMRenderMode mode, TLxViewBackendStarter starter);
// The registered starter; empty when none.
TLxViewBackendStarter ViewBackendStarter(TLxMRenderMode mode);
