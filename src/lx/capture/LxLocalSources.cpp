/*
 * Maps a camera's device type to the object that supplies its pictures, with a separate factory
 * for the player whose libraries are bound at run time. The caller owns the result, which is given
 * the camera's address, and must be ready for nullptr.
 */
#include "lx/source/LxLocalSource.h"

#include "lx/capture/LxDesktopCapture.h"
#include "lx/capture/LxFilePlayer.h"
#include "lx/capture/LxGStreamerFuncs.h"
#include "lx/capture/LxGStreamerPlayer.h"
#include "lx/capture/LxWebCamera.h"
#include "lx/source/LxCamera.h"
#include "lx/source/LxUserDataSource.h"

std::unique_ptr<TLxCustomBase> LxCreateLocalSource(TLxDeviceType Type, TLxCamera& Camera)
{
    switch (Type) {
    case TLxDeviceType::lxdtUserData:
        return std::make_unique<TLxUserDataSource>(&Camera);
    case TLxDeviceType::lxdtWebCamera:
        return std::make_unique<TLxWebCamera>(&Camera);
    case TLxDeviceType::lxdtDesktop:
        return std::make_unique<TLxDesktopCapture>(&Camera);
    case TLxDeviceType::lxdtFile:
        return std::make_unique<TLxFilePlayer>(&Camera);
    default:
        return nullptr;
    }
}

std::unique_ptr<TLxCustomBase> LxCreateGStreamerPlayer(TLxCamera& Camera)
{
    // The first call may load the libraries; later calls reuse that answer, so a failed load is
    // not tried again.
    if (!LxGStreamerAvailable()) return nullptr;
    return std::make_unique<TLxGStreamerPlayer>(&Camera);
}

bool LxGStreamerAvailable()
{
    return LxGStreamerLoad();
}
