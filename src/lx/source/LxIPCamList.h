// The camera model table (address templates per camera make, in the order
// detection probes them) and the composition of a stream address from a
// camera's make and settings.
#pragma once

#include "lx/core/LxType.h"

#include <string>
#include <vector>

class TLxCamera;

// Motion-JPEG addresses (68 rows), for cameras whose VideoFormat is lxvfMJPEG.
const std::vector<TLxCamFormat>& CamFormatsMJPEG();
// Stream addresses (74 rows), for every other VideoFormat.
const std::vector<TLxCamFormat>& CamFormatsStream();
// The table detection uses for a VideoFormat.
const std::vector<TLxCamFormat>& CamFormatsFor(TLxVideoFormat VideoFormat);

// Motion-JPEG address by the first of Foscam, Panasonic, DLink, Axis that
// IPCameraTypes holds; empty for other makes. A Foscam camera of the newer
// command set is asked for its stream type and sent its stream parameters
// first (camera commands, main thread).
std::string ComposeMJPEGStreamURL(TLxCamera& Camera);
// RTSP address by the first of Foscam, Panasonic, DLink, Axis, Trendnet; the
// credentials percent-encoded in the user-info.
std::string ComposeRTSPStreamURL(const TLxCamera& Camera);
// Stream path of a D-Link model (letter case ignored); empty when unknown.
std::string DLinkMJPEGPath(const std::string& Model);
