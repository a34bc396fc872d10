/*
 * Binds an IJL-compatible library into one process-wide table of entry slots. A static object
 * loads it at program start and frees it at the end; loading drops the previous binding first, and
 * both run under one mutex.
 */
#include "lx/codec/Lx_IJL.h"

#include "lx/core/LxType.h"

#include <atomic>
#include <mutex>

namespace {

// Guards the handle and slot writes.
std::mutex gBindLock;
TLxLibHandle gHandle = nullptr;
TLxIntelJpegApi gApi;
std::atomic<bool> gAvailable{false};

// The caller holds gBindLock. Slots are cleared before the library is released, so none is left
// pointing into unloaded code.
void FreeLocked()
{
    gAvailable = false;
    gApi = TLxIntelJpegApi{};
    if (gHandle) FreeLibraryHandle(gHandle);
    gHandle = nullptr;
}

enum class TLxIjlLib
{
    Ijl
};

#define LX_IJL_ENTRY(name, rule) LX_LIBRARY_ENTRY(TLxIjlLib, gApi, Ijl, name, rule)

const TLxLibraryEntry<TLxIjlLib> cEntries[] = {
    LX_IJL_ENTRY(ijlInit, Required),     LX_IJL_ENTRY(ijlFree, Required),
    LX_IJL_ENTRY(ijlRead, Required),     LX_IJL_ENTRY(ijlWrite, Required),
    LX_IJL_ENTRY(ijlErrorStr, Optional), LX_IJL_ENTRY(ijlGetLibVersion, Optional),
};

#undef LX_IJL_ENTRY

struct TIntelJpegUnit
{
    TIntelJpegUnit() { LoadIntelJpeg(cIntelJpegFileName); }
    ~TIntelJpegUnit() { FreeIntelJpeg(); }
};
// Defined after the other globals because construction follows definition order and destruction
// reverses it: they must outlive this object.
const TIntelJpegUnit gUnit;

} // namespace

const TLxIntelJpegApi& IntelJpeg()
{
    return gApi;
}

bool LoadIntelJpeg(const std::string& FileName)
{
    std::lock_guard<std::mutex> lock(gBindLock);
    FreeLocked();
    gHandle = TryLoadLibrary(FileName);
    if (!gHandle) return false;
    gAvailable = BindLibraryEntries(gHandle, cEntries);
    return gAvailable;
}

void FreeIntelJpeg()
{
    std::lock_guard<std::mutex> lock(gBindLock);
    FreeLocked();
}

bool IntelJpegAvailable()
{
    return gAvailable;
}
