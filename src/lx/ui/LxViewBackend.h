// Drawing back-ends of the camera view (OpenGL, direct X11 blits) and the choice
// between them. The view draws with its own software back-end unless a back-end for
// the wanted mode is registered and proves, on a test picture, that it draws here.
//
// Threads: everything here runs on the GUI thread. The view calls its back-end with
// its lock (FCriticalSection) held; a back-end calls back only into the view's
// layer routines, which need no other lock.
#pragma once

#include "lx/core/LxType.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TLxCamView;

class TLxViewBackend
{
  public:
    virtual ~TLxViewBackend() = default;

    // One view update: the picture (or the no-video text) and the overlays. False
    // when the back-end failed and cannot go on (Error says why); the view then drops
    // to the next back-end.
    virtual bool DrawFrame(TLxCamView& view) = 0;
    // The view changed size or place.
    virtual void Resize(TLxCamView&) {}
    // ClearBackground without an OnClearLastFrame handler.
    virtual void ClearBackground(TLxCamView&) {}
    // False when textures must have power-of-two sizes: the view then pre-scales
    // accepted pictures.
    virtual bool AnySizeTextures() const { return true; }
    // How it draws, for logs and captions ("direct, shared memory").
    virtual std::string Description() const = 0;
    // Why DrawFrame failed.
    const std::string& Error() const { return FError; }

  protected:
    std::string FError;
};

// The outcome of starting a back-end for a view.
struct TLxViewBackendStart
{
    enum class TKind
    {
        Started,
        NotAvailable,
        Failed
    };
    TKind Kind = TKind::NotAvailable;
    std::unique_ptr<TLxViewBackend> Backend; // set when Started
    std::string Reason;                      // why not, when not Started

    static TLxViewBackendStart NotAvailable(std::string reason);
    static TLxViewBackendStart Failed(std::string reason);
    static TLxViewBackendStart Started(std::unique_ptr<TLxViewBackend> backend);
};

// Starts a back-end for the view; it draws a test picture and reads it back before
// it answers Started. NotAvailable: this platform has no such thing (try the next);
// Failed: it exists but does not work.
using TLxViewBackendStarter = std::function<TLxViewBackendStart(TLxCamView& view)>;

// Registers (or, with an empty starter, removes) the starter of lxmrmOpenGL or
// lxmrmDirectX.
void RegisterViewBackend(TLxMRenderMode mode, TLxViewBackendStarter starter);
// The registered starter; empty when none.
TLxViewBackendStarter ViewBackendStarter(TLxMRenderMode mode);
// Registers the OpenGL and direct back-ends of this library (idempotent).
void RegisterStandardViewBackends();

// The back-ends that mode tries, in order: lxmrmAuto tries direct, then OpenGL.
std::vector<TLxMRenderMode> ViewBackendOrder(TLxMRenderMode mode);

// Starts the first back-end of order (from position first on) that proves itself
// for the view. Logs one line for each back-end that did not start. The mode that
// started is written to started (lxmrmSoftware when none did).
std::unique_ptr<TLxViewBackend> StartViewBackend(TLxCamView& view, const std::vector<TLxMRenderMode>& order,
                                                 TLxMRenderMode& started);

// Name of a render mode in log lines: "software", "OpenGL", "direct".
const char* ViewBackendName(TLxMRenderMode mode);

// The back-ends' log: one line per event ("view: ..."). Standard error by default;
// a sink replaces it (empty: back to standard error).
void SetViewBackendLog(std::function<void(const std::string&)> sink);
void ViewBackendLog(const std::string& line);
