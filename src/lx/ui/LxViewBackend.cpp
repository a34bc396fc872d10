/*
 * Keeps the table of back-end starters and picks the back-end that will draw a view.
 * ViewBackendOrder turns the wanted mode into a list; StartViewBackend walks it, runs the starters
 * and keeps the first that answers Started, logging why the earlier ones were passed over. When
 * the list runs out the result is null and started stays lxmrmSoftware, which leaves the view to
 * draw for itself. The starter table has no lock and belongs to the GUI thread, while the log sink
 * has one.
 */
#include "lx/ui/LxViewBackend.h"

#include "lx/ui/LxDX.h"
#include "lx/ui/LxOpenGL.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace {

// GUI thread only.
std::map<TLxMRenderMode, TLxViewBackendStarter>& Starters()
{
    // Filled on first use, so the standard back-ends are found even if
    // RegisterStandardViewBackends was not called.
    static std::map<TLxMRenderMode, TLxViewBackendStarter> starters = {
        {TLxMRenderMode::lxmrmDirectX, StartDirectBackend},
        {TLxMRenderMode::lxmrmOpenGL, StartOpenGLBackend},
    };
    return starters;
}

// Guards the sink: a test may swap it while another thread logs.
std::mutex& LogLock()
{
    static std::mutex m;
    return m;
}

// Hold LogLock while using the returned reference.
std::function<void(const std::string&)>& LogSink()
{
    static std::function<void(const std::string&)> sink;
    return sink;
}

} // namespace

TLxViewBackendStart TLxViewBackendStart::NotAvailable(std::string reason)
{
    TLxViewBackendStart s;
    s.Kind = TKind::NotAvailable;
    s.Reason = std::move(reason);
    return s;
}

TLxViewBackendStart TLxViewBackendStart::Failed(std::string reason)
{
    TLxViewBackendStart s;
    s.Kind = TKind::Failed;
    s.Reason = std::move(reason);
    return s;
}

TLxViewBackendStart TLxViewBackendStart::Started(std::unique_ptr<TLxViewBackend> backend)
{
    TLxViewBackendStart s;
    s.Kind = TKind::Started;
    s.Backend = std::move(backend);
    return s;
}

void RegisterViewBackend(TLxMRenderMode mode, TLxViewBackendStarter starter)
{
    // An empty starter is not stored; StartViewBackend then logs the mode as not built in.
    if (starter)
        Starters()[mode] = std::move(starter);
    else
        Starters().erase(mode);
}

TLxViewBackendStarter ViewBackendStarter(TLxMRenderMode mode)
{
    const auto it = Starters().find(mode);
    // Returns a copy, so a starter that is running stays intact if its entry is replaced or
    // removed meanwhile.
    return it == Starters().end() ? TLxViewBackendStarter{} : it->second;
}

void RegisterStandardViewBackends()
{
    RegisterViewBackend(TLxMRenderMode::lxmrmDirectX, StartDirectBackend);
    RegisterViewBackend(TLxMRenderMode::lxmrmOpenGL, StartOpenGLBackend);
}

std::vector<TLxMRenderMode> ViewBackendOrder(TLxMRenderMode mode)
{
    switch (mode) {
    case TLxMRenderMode::lxmrmOpenGL:
        return {TLxMRenderMode::lxmrmOpenGL};
    case TLxMRenderMode::lxmrmDirectX:
        return {TLxMRenderMode::lxmrmDirectX};
    case TLxMRenderMode::lxmrmAuto:
        return {TLxMRenderMode::lxmrmDirectX, TLxMRenderMode::lxmrmOpenGL};
    case TLxMRenderMode::lxmrmSoftware:
        break;
    }
    // Software needs no starter, so its list is empty and StartViewBackend returns null at once.
    return {};
}

const char* ViewBackendName(TLxMRenderMode mode)
{
    switch (mode) {
    case TLxMRenderMode::lxmrmOpenGL:
        return "OpenGL";
    case TLxMRenderMode::lxmrmDirectX:
        return "direct";
    case TLxMRenderMode::lxmrmAuto:
        return "auto";
    case TLxMRenderMode::lxmrmSoftware:
        break;
    }
    return "software";
}

std::unique_ptr<TLxViewBackend> StartViewBackend(TLxCamView& view, const std::vector<TLxMRenderMode>& order,
                                                 TLxMRenderMode& started)
{
    started = TLxMRenderMode::lxmrmSoftware;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const TLxMRenderMode mode = order[i];
        // Example for lxmrmAuto: if direct drawing is not available, one line says so and ends in
        // "using OpenGL"; if OpenGL fails too, its line ends in "using software".
        const std::string next = i + 1 < order.size() ? ViewBackendName(order[i + 1]) : "software";
        const TLxViewBackendStarter starter = ViewBackendStarter(mode);
        if (!starter) {
            ViewBackendLog(std::string("view: ") + ViewBackendName(mode) +
                           " drawing is not built in; using " + next);
            continue;
        }
        TLxViewBackendStart s = starter(view);
        switch (s.Kind) {
        case TLxViewBackendStart::TKind::Started:
            started = mode;
            // The move is spelled out because a member of a local is not moved by a plain return,
            // and a unique_ptr cannot be copied.
            return std::move(s.Backend);
        case TLxViewBackendStart::TKind::NotAvailable:
            ViewBackendLog(std::string("view: ") + ViewBackendName(mode) +
                           " drawing is not available here (" + s.Reason + "); using " + next);
            break;
        case TLxViewBackendStart::TKind::Failed:
            ViewBackendLog(std::string("view: ") + ViewBackendName(mode) + " drawing failed to start (" +
                           s.Reason + "); using " + next);
            break;
        }
    }
    return nullptr;
}

void SetViewBackendLog(std::function<void(const std::string&)> sink)
{
    std::lock_guard lock(LogLock());
    LogSink() = std::move(sink);
}

void ViewBackendLog(const std::string& line)
{
    // The lock is held while the sink runs, so a sink must not call ViewBackendLog or
    // SetViewBackendLog: the mutex is not recursive. In return, an old sink is no longer running
    // once SetViewBackendLog has replaced it.
    std::lock_guard lock(LogLock());
    if (LogSink()) {
        LogSink()(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}
