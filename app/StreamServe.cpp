#include "StreamServe.h"

#include "AppOptions.h"
#include "lx/graphics/LxBitmap.h"
#include "lx/net/LxAddress.h"
#include "lx/platform/LxMainThread.h"
#include "lx/source/LxCamera.h"
#include "lx/stream/LxCamReceiver.h"
#include "lx/stream/LxStreamSender.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

bool ParsePort(const std::string& Text, uint16_t& Port)
{
    if (Text.empty() || Text.size() > 5 || Text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long v = std::strtol(Text.c_str(), nullptr, 10);
    if (v > 65535) return false;
    Port = static_cast<uint16_t>(v);
    return true;
}

std::mutex PrintLock;

void PrintLine(const std::string& Line)
{
    std::lock_guard l(PrintLock);
    std::printf("%s\n", Line.c_str());
    std::fflush(stdout);
}

// Counts what reaches the receiver's views. Decode thread.
class TProbeViewer : public TLxHeadlessViewer
{
  public:
    void ViewerGetImageBMP(TObject*, const TLxMBitmap& bmp, const TGUID&, uint16_t, bool) override
    {
        const uint32_t now = GetTick();
        std::lock_guard l(Lock);
        if (Frames == 0) FirstTick = now;
        LastTick = now;
        ++Frames;
        Width = bmp.Width();
        Height = bmp.Height();
        if (KeepLast) Last.Assign(bmp);
    }

    bool KeepLast = false;
    // Guarded by Lock: written on the decode thread, read on the main thread.
    std::mutex Lock;
    int Frames = 0;
    uint32_t FirstTick = 0;
    uint32_t LastTick = 0;
    int Width = 0;
    int Height = 0;
    TLxMBitmap Last;
};

} // namespace

bool IsStreamAddress(const std::string& Address)
{
    return Address.rfind("lx://", 0) == 0;
}

bool SplitStreamAddress(const std::string& Address, std::string& Host, uint16_t& Port)
{
    if (!IsStreamAddress(Address)) return false;
    std::string rest = Address.substr(5);
    if (const size_t slash = rest.find('/'); slash != std::string::npos) rest.resize(slash);
    const size_t colon = rest.rfind(':');
    Host = rest.substr(0, colon);
    Port = 7777;
    if (colon != std::string::npos && !ParsePort(rest.substr(colon + 1), Port)) return false;
    return !Host.empty() && Port != 0;
}

bool SplitServeAddress(const std::string& Text, std::string& Host, uint16_t& Port)
{
    const size_t colon = Text.rfind(':');
    Host = colon == std::string::npos ? "127.0.0.1" : Text.substr(0, colon);
    if (Host.empty()) Host = "127.0.0.1";
    return ParsePort(colon == std::string::npos ? Text : Text.substr(colon + 1), Port);
}

int RunServe(const std::string& Listen, const std::string& CamURL, const std::atomic<bool>& Stop,
             double Seconds)
{
    std::string host;
    uint16_t port = 0;
    if (!SplitServeAddress(Listen, host, port)) {
        std::fprintf(stderr, "feedtoggle: --serve takes [HOST:]PORT\n");
        return 2;
    }
    TLxCamera camera;
    const TAddressCredentials split = SplitAddressCredentials(CamURL);
    camera.SetURL(split.URL);
    camera.SetUserName(split.User);
    camera.SetUserPassword(split.Password);

    TLxStreamSender sender;
    sender.TCPConnectionType = TLxTCPConnectionType::lxtcpReceiverToSender;
    sender.Host = host;
    sender.Port = port;
    sender.OnConnection = [](TObject*, const std::string& peer, bool connected) {
        PrintLine(std::string("{\"event\":\"") + (connected ? "connect" : "disconnect") + "\",\"peer\":\"" +
                  peer + "\"}");
    };
    try {
        sender.SetActive(true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "feedtoggle: %s\n", e.what());
        return 1;
    }
    PrintLine("{\"event\":\"listening\",\"address\":\"lx://" + host + ":" +
              std::to_string(sender.ListenPort()) + "\",\"camera\":\"" +
              MaskAddressesInText(CamURL, split.Password) + "\"}");
    camera.RegisterCamSender(&sender);
    camera.PlayVideoStream();
    const uint32_t start = GetTick();
    const auto limit = static_cast<uint32_t>(std::lround(Seconds * 1000));
    RunMainLoopUntil([&] { return Stop.load() || (limit > 0 && GetTick() - start >= limit); }, 0xFFFFFFFF);
    camera.Abort();
    camera.WaitForVideo();
    camera.UnRegisterCamSender(&sender);
    sender.SetActive(false);
    return 0;
}

TProbeResult RunStreamProbe(const TProbeSettings& s)
{
    TProbeResult r;
    r.MaskedURL = s.URL;
    std::string host;
    uint16_t port = 0;
    if (!SplitStreamAddress(s.URL, host, port)) {
        r.Error = "not an lx://HOST:PORT address";
        return r;
    }
    TLxCamReceiver receiver;
    TProbeViewer viewer;
    viewer.KeepLast = !s.Snapshot.empty();
    receiver.RegisterCamView(&viewer);
    const uint32_t start = GetTick();
    StartStreamReceiver(receiver, s.URL);
    const auto limit = static_cast<uint32_t>(std::lround(s.Seconds * 1000));
    bool everConnected = false;
    RunMainLoopUntil(
        [&] {
            everConnected = everConnected || receiver.ConnectionCount() > 0;
            return GetTick() - start >= limit;
        },
        limit + 100);
    const bool connected = receiver.ConnectionCount() > 0;
    receiver.SetActive(false);
    receiver.UnRegisterCamView(&viewer);

    std::lock_guard l(viewer.Lock);
    r.Frames = viewer.Frames;
    r.Width = viewer.Width;
    r.Height = viewer.Height;
    if (r.Frames > 0) {
        r.FirstFrameMs = static_cast<long>(viewer.FirstTick - start);
        const uint32_t span = viewer.LastTick - viewer.FirstTick;
        r.FPS = r.Frames > 1 && span > 0 ? (r.Frames - 1) * 1000.0 / span : 0;
        r.Status = connected ? 0 : 1;
        if (!connected) r.Error = "the sender went away";
        if (!s.Snapshot.empty()) {
            try {
                viewer.Last.SaveToFile(s.Snapshot);
            } catch (const std::exception& e) {
                r.Error = "cannot write the snapshot: " + std::string(e.what());
            }
        }
    } else if (!everConnected) {
        r.Error = "cannot connect to " + host + ":" + std::to_string(port);
    } else {
        r.Error = "no picture arrived within " + std::to_string(limit) + " ms";
    }
    return r;
}

void StartStreamReceiver(TLxCamReceiver& Receiver, const std::string& Address)
{
    std::string host;
    uint16_t port = 0;
    if (!SplitStreamAddress(Address, host, port))
        throw ELyxoraError("not an lx://HOST:PORT address: " + Address);
    Receiver.SetActive(false);
    Receiver.TCPConnectionType = TLxTCPConnectionType::lxtcpReceiverToSender;
    Receiver.Host = host;
    Receiver.Port = port;
    Receiver.SetActive(true);
}
