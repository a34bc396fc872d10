#include "Probe.h"

#include "lx/net/LxAddress.h"

#include "AppOptions.h"
#include "GStreamerRoute.h"
#include "LocalAddress.h"
#include "StreamServe.h"
#include "lx/core/LxType.h"
#include "lx/graphics/LxBitmap.h"
#include "lx/net/LxInetUtils.h"
#include "lx/pipeline/LxConsumer.h"
#include "lx/platform/LxMainThread.h"
#include "lx/source/LxCamera.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>

namespace {

// Counts the pictures the camera hands out and keeps the newest when a snapshot
// is wanted. Called on the draw thread.
class TProbeRecorder : public TLxCamRecorder
{
  public:
    explicit TProbeRecorder(bool KeepLast) : FKeepLast(KeepLast) {}

    void RecorderGetImageBMP(TObject*, const TLxMBitmap& bmp, uint16_t, const TGUID&) override
    {
        const uint32_t now = GetTick();
        std::lock_guard<std::mutex> lock(FLock);
        if (FFrames == 0) FFirstTick = now;
        FLastTick = now;
        ++FFrames;
        FWidth = bmp.Width();
        FHeight = bmp.Height();
        if (FKeepLast) FLast.Assign(bmp);
    }

    // Guarded by FLock: written on the draw thread, read on the main thread.
    std::mutex FLock;
    int FFrames = 0;
    uint32_t FFirstTick = 0;
    uint32_t FLastTick = 0;
    int FWidth = 0;
    int FHeight = 0;
    TLxMBitmap FLast;

  private:
    const bool FKeepLast;
};

void AppendJsonString(std::string& out, const std::string& text)
{
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

} // namespace

TProbeResult RunProbe(const TProbeSettings& s)
{
    if (IsStreamAddress(s.URL)) return RunStreamProbe(s);
    TProbeResult r;
    const TAddressCredentials split = SplitAddressCredentials(s.URL);
    r.MaskedURL = MaskAddressesInText(s.URL, s.Password.empty() ? split.Password : s.Password);

    TLxCamera camera;
    TLocalAddress local;
    std::string localError;
    if (ParseLocalAddress(s.URL, local, localError)) {
        ApplyLocalAddress(camera, local);
    } else {
        camera.SetURL(split.URL);
        camera.SetUserName(s.User.empty() ? split.User : s.User);
        camera.SetUserPassword(s.Password.empty() ? split.Password : s.Password);
    }
    if (s.GStreamer) RouteToGStreamer(camera, split.URL);

    TProbeRecorder recorder(!s.Snapshot.empty());
    camera.RegisterCamRecorder(&recorder);

    bool ended = false;
    int endStatus = 0;
    camera.OnEndVideoStream = [&](TObject*, int32_t status) {
        ended = true;
        endStatus = status;
    };

    const uint32_t start = GetTick();
    const uint32_t limit = static_cast<uint32_t>(std::lround(s.Seconds * 1000));
    camera.PlayVideoStream();
    RunMainLoopUntil([&] { return ended || GetTick() - start >= limit; }, limit + 100);
    const bool endedByItself = ended;
    const std::string lastError = camera.LastError();
    const uint32_t stopTick = GetTick();
    camera.Abort();
    camera.WaitForVideo();
    camera.UnRegisterCamRecorder(&recorder);

    std::lock_guard<std::mutex> lock(recorder.FLock);
    r.Frames = recorder.FFrames;
    r.Width = recorder.FWidth;
    r.Height = recorder.FHeight;
    if (r.Frames > 0) {
        // Pictures came, then the reader gave up, or it is failing and has been
        // silent for longer than a stall.
        const bool failed = (endedByItself && endStatus != 0) ||
                            (!lastError.empty() && stopTick - recorder.FLastTick >= camera.StallTimeOut());
        r.Status = failed ? 1 : 0;
        if (failed) {
            r.Error =
                !lastError.empty() ? lastError : "the stream ended with status " + std::to_string(endStatus);
        }
        r.FirstFrameMs = static_cast<long>(recorder.FFirstTick - start);
        const uint32_t span = recorder.FLastTick - recorder.FFirstTick;
        r.FPS = r.Frames > 1 && span > 0 ? (r.Frames - 1) * 1000.0 / span : 0;
        if (!s.Snapshot.empty()) {
            try {
                recorder.FLast.SaveToFile(s.Snapshot);
            } catch (const std::exception& e) {
                r.Error = "cannot write the snapshot: " + std::string(e.what());
            }
        }
    } else if (!lastError.empty()) {
        r.Error = lastError;
    } else if (endedByItself) {
        r.Error = "the stream ended with status " + std::to_string(endStatus) + " before any picture arrived";
    } else {
        r.Error = "no picture arrived within " + std::to_string(limit) + " ms";
    }
    return r;
}

std::string ProbeResultJson(const TProbeResult& r)
{
    std::string out = "{\"url\":";
    AppendJsonString(out, r.MaskedURL);
    char buf[256];
    std::snprintf(buf, sizeof buf, ",\"frames\":%d,\"fps\":%.2f,\"first_frame_ms\":", r.Frames, r.FPS);
    out += buf;
    out += r.FirstFrameMs < 0 ? std::string("null") : std::to_string(r.FirstFrameMs);
    std::snprintf(buf, sizeof buf, ",\"width\":%d,\"height\":%d,\"status\":%d", r.Width, r.Height, r.Status);
    out += buf;
    if (!r.Error.empty()) {
        out += ",\"error\":";
        AppendJsonString(out, r.Error);
    }
    if (!r.FFMpeg.empty()) {
        out += ",\"ffmpeg\":";
        AppendJsonString(out, r.FFMpeg);
    }
    out += '}';
    return out;
}
