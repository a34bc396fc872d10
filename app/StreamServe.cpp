/*
 * Connects a camera to a network link and watches such a link from the other end. Serving parses
 * the listen address, reads the secret, opens the sender and only then starts the camera, which
 * feeds it until a stop flag or a time limit ends the main loop. Probing splits the address, runs
 * a receiver for a fixed time with a counting viewer attached, and turns the viewer's ticks and
 * the receiver's connection counts into one result. The viewer is filled on the decode thread, so
 * its counters are read under its lock. Both ends set the same connection type, in which the
 * receiver connects to the sender.
 */
#include "StreamServe.h"

#include "AppOptions.h"
#include "JsonLine.h"
#include "lx/graphics/LxBitmap.h"
#include "lx/net/LxAddress.h"
#include "lx/platform/LxMainThread.h"
#include "lx/source/LxCamera.h"
#include "lx/stream/LxCamReceiver.h"
#include "lx/stream/LxStreamSender.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

namespace {

// Accepts one to five digits, so strtol cannot overflow: "65535" passes, "65536" and "123456" do
// not. Port is written only on success, and 0 is accepted.
bool ParsePort(const std::string& Text, uint16_t& Port)
{
    if (Text.empty() || Text.size() > 5 || Text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long v = std::strtol(Text.c_str(), nullptr, 10);
    if (v > 65535) return false;
    Port = static_cast<uint16_t>(v);
    return true;
}

std::string HostPortText(const std::string& Host, uint16_t Port)
{
    TLxUrl u;
    u.Host = Host;
    // A colon inside a bare host occurs only in an IPv6 literal, which needs its own form when a
    // port follows.
    u.IPv6 = Host.find(':') != std::string::npos;
    u.Port = Port;
    return UrlHostPort(u);
}

std::mutex PrintLock;

// The lock keeps lines from different threads whole. The flush matters when stdout is a pipe,
// where a line would otherwise wait in the buffer.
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
        // Copied only on request, which spares a full picture copy per frame when no snapshot is
        // wanted.
        if (KeepLast) Last.Assign(bmp);
    }

    bool KeepLast = false;
    // Guarded by Lock: written on the decode thread, read on the main thread.
    std::mutex Lock;
    // Zero also means that FirstTick and LastTick are not set yet.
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

// The outputs are written only on success. A port of 0 in the parsed address counts as missing and
// becomes the default.
bool SplitStreamAddress(const std::string& Address, std::string& Host, uint16_t& Port, std::string& Secret)
{
    if (!IsStreamAddress(Address)) return false;
    TLxUrl url;
    std::string error;
    if (!ParseUrl(Address, url, error) || url.Host.empty()) return false;
    Host = url.Host;
    Port = url.Port == 0 ? cLxDefaultReceiverPort : url.Port;
    Secret = url.Password;
    return true;
}

bool SplitStreamAddress(const std::string& Address, std::string& Host, uint16_t& Port)
{
    std::string secret;
    return SplitStreamAddress(Address, Host, Port, secret);
}

bool SplitServeAddress(const std::string& Text, std::string& Host, uint16_t& Port)
{
    Host = "127.0.0.1";
    if (Text.find_first_not_of("0123456789") == std::string::npos) return ParsePort(Text, Port);
    // Port 0 (any free port) is no port of an address; the host is read alone then.
    std::string text = Text;
    bool anyPort = false;
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ":0") == 0 && text[text.size() - 3] != ':') {
        text.resize(text.size() - 2);
        anyPort = true;
    }
    std::string error;
    Port = 0;
    if (!ParseHostAndPort(text, Host, Port, error)) return false;
    // With ":0" removed, a port still found means there were two, as in "host:80:0", and is
    // refused. Without it, a port is required.
    return anyPort ? Port == 0 : Port != 0;
}

bool ReadSecretFile(const std::string& Path, std::string& Secret, std::string& Error)
{
    std::ifstream f(Path, std::ios::binary);
    if (!f) {
        Error = "cannot read the secret file " + Path + ": " + std::strerror(errno);
        return false;
    }
    std::getline(f, Secret);
    // A file with CRLF line ends would otherwise leave the carriage return in the secret, and the
    // two ends would not match.
    if (!Secret.empty() && Secret.back() == '\r') Secret.pop_back();
    if (Secret.empty()) {
        Error = "the secret file " + Path + " holds no secret in its first line";
        return false;
    }
    return true;
}

int RunServe(const std::string& Listen, const std::string& CamURL, const std::string& SecretFile,
             const std::atomic<bool>& Stop, double Seconds)
{
    std::string host;
    uint16_t port = 0;
    if (!SplitServeAddress(Listen, host, port)) {
        std::fprintf(stderr, "feedtoggle: --serve takes [HOST:]PORT\n");
        return 2;
    }
    std::string secret, error;
    if (!SecretFile.empty() && !ReadSecretFile(SecretFile, secret, error)) {
        std::fprintf(stderr, "feedtoggle: %s\n", error.c_str());
        return 2;
    }
    TLxCamera camera;
    // Credentials written into the address are passed to the camera separately, and the password
    // is kept for masking the printed address.
    const TAddressCredentials split = SplitAddressCredentials(CamURL);
    camera.SetURL(split.URL);
    camera.SetUserName(split.User);
    camera.SetUserPassword(split.Password);

    TLxStreamSender sender;
    sender.TCPConnectionType = TLxTCPConnectionType::lxtcpReceiverToSender;
    sender.Host = host;
    sender.Port = port;
    sender.Secret = secret;
    // The handlers are set before the sender is activated, so that the first connection is already
    // reported.
    sender.OnConnection = [](TObject*, const std::string& peer, bool connected) {
        PrintLine(JsonText(TJsonLine{{"event", connected ? "connect" : "disconnect"}, {"peer", peer}}));
    };
    sender.OnLinkError = [](TObject*, const std::string& peer, const std::string& reason) {
        PrintLine(JsonText(TJsonLine{{"event", "dropped"}, {"peer", peer}, {"reason", reason}}));
    };
    try {
        sender.SetActive(true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "feedtoggle: %s\n", e.what());
        return 1;
    }
    secret.assign(secret.size(), '\0');
    const bool loopback = host == "127.0.0.1" || host == "::1" || host == "localhost";
    if (!loopback && SecretFile.empty())
        std::fprintf(stderr,
                     "feedtoggle: warning: serving on %s without --secret-file: anyone who reaches this "
                     "address can watch the camera\n",
                     host.c_str());
    // Prints the port the sender really listens on, which differs from the requested one when that
    // was 0.
    PrintLine(JsonText(TJsonLine{{"event", "listening"},
                                 {"address", "lx://" + HostPortText(host, sender.ListenPort())},
                                 {"camera", MaskAddressesInText(CamURL, split.Password)},
                                 {"secret", !SecretFile.empty()}}));
    camera.RegisterCamSender(&sender);
    camera.PlayVideoStream();
    const uint32_t start = GetTick();
    const auto limit = static_cast<uint32_t>(std::lround(Seconds * 1000));
    // A limit of 0 leaves only Stop to end the loop. The unsigned difference survives a wrap of
    // the tick counter: from 4294967000 to 704 it is 1000 ms.
    RunMainLoopUntil([&] { return Stop.load() || (limit > 0 && GetTick() - start >= limit); }, 0xFFFFFFFF);
    // The camera must have finished before the sender is detached and closed. The sender is
    // declared later and so destroyed first; left registered, it would leave the camera with a
    // dangling pointer.
    camera.Abort();
    camera.WaitForVideo();
    camera.UnRegisterCamSender(&sender);
    sender.SetActive(false);
    return 0;
}

TProbeResult RunStreamProbe(const TProbeSettings& s)
{
    TProbeResult r;
    std::string host, secret;
    uint16_t port = 0;
    if (!SplitStreamAddress(s.URL, host, port, secret)) {
        r.MaskedURL = MaskAddressesInText(s.URL);
        r.Error = "not an lx://HOST:PORT address";
        return r;
    }
    // Masked before the secret file is read, because that overwrites the secret taken from the
    // address, the one to be hidden here.
    r.MaskedURL = MaskAddressesInText(s.URL, secret);
    if (!s.SecretFile.empty() && !ReadSecretFile(s.SecretFile, secret, r.Error)) return r;
    TLxCamReceiver receiver;
    TProbeViewer viewer;
    viewer.KeepLast = !s.Snapshot.empty();
    receiver.RegisterCamView(&viewer);
    // Taken before the receiver starts, so FirstFrameMs includes the time to connect.
    const uint32_t start = GetTick();
    StartStreamReceiver(receiver, s.URL, secret);
    const auto limit = static_cast<uint32_t>(std::lround(s.Seconds * 1000));
    RunMainLoopUntil([&] { return GetTick() - start >= limit; }, limit + 100);
    // Read while the receiver is still active, since deactivating it ends the connections.
    const bool connected = receiver.ConnectionCount() > 0;
    receiver.SetActive(false);
    receiver.UnRegisterCamView(&viewer);
    // Counted by the receiver as each connection is made, so one that a hostile
    // peer closed at once is not missed.
    const uint64_t made = receiver.ConnectionsMade();
    const std::string peerError = receiver.LastError();

    std::lock_guard l(viewer.Lock);
    r.Frames = viewer.Frames;
    r.Width = viewer.Width;
    r.Height = viewer.Height;
    if (r.Frames > 0) {
        r.FirstFrameMs = static_cast<long>(viewer.FirstTick - start);
        const uint32_t span = viewer.LastTick - viewer.FirstTick;
        // N pictures span N - 1 intervals: 51 pictures over 2000 ms give 50 * 1000 / 2000 = 25. A
        // single picture, or a span of 0, gives 0.
        r.FPS = r.Frames > 1 && span > 0 ? (r.Frames - 1) * 1000.0 / span : 0;
        r.Status = connected ? 0 : 1;
        if (!connected) r.Error = "the sender went away";
        if (!s.Snapshot.empty()) {
            try {
                viewer.Last.SaveToFile(s.Snapshot);
            } catch (const std::exception& e) {
                // A failed snapshot turns the whole probe into a failure and replaces an earlier
                // error text.
                r.Status = 1;
                r.Error = "cannot write the snapshot: " + std::string(e.what());
            }
        }
    } else if (made == 0) {
        r.Error = "cannot connect to " + HostPortText(host, port);
    } else if (!peerError.empty()) {
        r.Error = "connected " + std::to_string(made) + (made == 1 ? " time" : " times") +
                  ", no picture: " + peerError;
    } else if (!connected) {
        r.Error = "connected " + std::to_string(made) + (made == 1 ? " time" : " times") +
                  ", the sender closed the connection before a picture arrived";
    } else {
        r.Error = "no picture arrived within " + std::to_string(limit) + " ms";
    }
    return r;
}

// A bad address throws before the receiver is touched, so one already running goes on. Otherwise
// it is stopped first, so that the new host, port and secret take effect together at the restart.
void StartStreamReceiver(TLxCamReceiver& Receiver, const std::string& Address, const std::string& Secret)
{
    std::string host, secret;
    uint16_t port = 0;
    if (!SplitStreamAddress(Address, host, port, secret))
        throw ELyxoraError("not an lx://HOST:PORT address: " + MaskAddressesInText(Address));
    Receiver.SetActive(false);
    Receiver.TCPConnectionType = TLxTCPConnectionType::lxtcpReceiverToSender;
    Receiver.Host = host;
    Receiver.Port = port;
    Receiver.Secret = Secret.empty() ? secret : Secret;
    Receiver.SetActive(true);
}
