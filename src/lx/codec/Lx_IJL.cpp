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

void FreeLocked()
{
    gAvailable = false;
    gApi = TLxIntelJpegApi{};
    if (gHandle) FreeLibraryHandle(gHandle);
    gHandle = nullptr;
}

template <typename F> void BindEntry(F& slot, const char* name)
{
    slot = reinterpret_cast<F>(GetLibraryProc(gHandle, name));
}

struct TIntelJpegUnit
{
    TIntelJpegUnit() { LoadIntelJpeg(cIntelJpegFileName); }
    ~TIntelJpegUnit() { FreeIntelJpeg(); }
};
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
    BindEntry(gApi.ijlInit, "ijlInit");
    BindEntry(gApi.ijlFree, "ijlFree");
    BindEntry(gApi.ijlRead, "ijlRead");
    BindEntry(gApi.ijlWrite, "ijlWrite");
    BindEntry(gApi.ijlErrorStr, "ijlErrorStr");
    BindEntry(gApi.ijlGetLibVersion, "ijlGetLibVersion");
    gAvailable = gApi.ijlInit && gApi.ijlFree && gApi.ijlRead && gApi.ijlWrite;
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
