// The local objects a camera owns beside its stream readers: the user-fed
// player, desktop capture, the web camera, the media-file player and the
// GStreamer player. Each is a TLxCustomBase, created suspended on the main
// thread; the camera wires its events, sets the frame rate, starts its thread,
// and drives it with PlayVideoStream, Abort, IsVideoPlaying, SetFramePerSec
// and SetVideoResolution. Freeing it ends its thread.
#pragma once

#include "lx/core/LxType.h"
#include "lx/source/LxCustomBase.h"

#include <memory>

class TLxCamera;

// The object a device type needs (lxdtUserData, lxdtDesktop, lxdtWebCamera,
// lxdtFile); nothing for the other types. Main thread.
std::unique_ptr<TLxCustomBase> LxCreateLocalSource(TLxDeviceType Type, TLxCamera& Camera);

// The GStreamer player for lxdtRTSP and lxdtHTTP; nothing when GStreamer is
// not available. Main thread.
std::unique_ptr<TLxCustomBase> LxCreateGStreamerPlayer(TLxCamera& Camera);

// GStreamer's libraries load and initialise (tried once). Any thread.
bool LxGStreamerAvailable();
