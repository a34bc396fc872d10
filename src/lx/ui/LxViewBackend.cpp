#include "lx/ui/LxViewBackend.h"

#include <map>

namespace {

// GUI thread only.
std::map<TLxMRenderMode, TLxViewBackendStarter>& Starters()
{
    static std::map<TLxMRenderMode, TLxViewBackendStarter> starters;
    return starters;
}

} // namespace

void RegisterViewBackend(TLxMRenderMode mode, TLxViewBackendStarter starter)
{
    if (starter)
        Starters()[mode] = std::move(starter);
    else
        Starters().erase(mode);
}

TLxViewBackendStarter ViewBackendStarter(TLxMRenderMode mode)
{
    const auto it = Starters().find(mode);
    return it == Starters().end() ? TLxViewBackendStarter{} : it->second;
}
