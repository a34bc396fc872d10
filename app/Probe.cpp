/*
 * Plays one address without a window for a limited time and reports what arrived as a line of
 * JSON. RunProbe hands stream addresses to RunStreamProbe; for others it sets up a camera,
 * registers a recorder that counts pictures on the draw thread, and runs the main loop until the
 * stream ends or time is up. It then stops the camera and works out status, timing and error from
 * the recorder.
 */
#include "Probe.h"

#include "lx/net/LxAddress.h"

#include "AppOptions.h"
#include "GStreamerRoute.h"
#include "JsonLine.h"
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
        // Copying every picture is costly, so it happens only when a snapshot was asked for.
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
        // User and password fall back separately: a user given in the settings can go with a
        // password written in the address.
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

    // Taken before the start, so FirstFrameMs includes connecting. Seconds of 2.5 gives a limit of
    // 2500 ms.
    const uint32_t start = GetTick();
    const uint32_t limit = static_cast<uint32_t>(std::lround(s.Seconds * 1000));
    camera.PlayVideoStream();
    // A source that cannot start at all (no display for desktop:) says so at once.
    const bool refused = !camera.LastError().empty();
    if (!refused) RunMainLoopUntil([&] { return ended || GetTick() - start >= limit; }, limit + 100);
    // The end state, error and tick are read before Abort, so that the probe's own stop is not
    // mistaken for the stream's failure.
    const bool endedByItself = ended || refused;
    const std::string lastError = camera.LastError();
    const uint32_t stopTick = GetTick();
    camera.Abort();
    camera.WaitForVideo();
    // The recorder is declared after the camera and so destroyed first; the camera must not keep a
    // pointer to it.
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
        // Frames are counted as intervals: 26 pictures over 1000 ms make 25 intervals, so 25 fps.
        // One picture, or a zero span, gives 0 instead of a division by zero.
        r.FPS = r.Frames > 1 && span > 0 ? (r.Frames - 1) * 1000.0 / span : 0;
        if (!s.Snapshot.empty()) {
            try {
                recorder.FLast.SaveToFile(s.Snapshot);
            } catch (const std::exception& e) {
                // The picture the user asked for is not there: a failure.
                r.Status = 1;
                r.Error = "cannot write the snapshot: " + std::string(e.what());
            }
        }
    } else if (!lastError.empty()) {
        // Without pictures the most specific cause wins: the reader's own message, then the end
        // status, then the time limit.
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
    TJsonLine j;
    j["url"] = r.MaskedURL;
    j["frames"] = r.Frames;
    // Rounds to two decimals: 24.987 becomes 24.99.
    j["fps"] = std::round(r.FPS * 100) / 100;
    // A negative time means no picture came and prints as null. Both branches are wrapped because
    // the conditional operator needs one common type.
    j["first_frame_ms"] = r.FirstFrameMs < 0 ? TJsonLine(nullptr) : TJsonLine(r.FirstFrameMs);
    j["width"] = r.Width;
    j["height"] = r.Height;
    j["status"] = r.Status;
    if (!r.Error.empty()) j["error"] = r.Error;
    if (!r.FFMpeg.empty()) j["ffmpeg"] = r.FFMpeg;
    return JsonText(j);
}
