// libFuzzer target: RTSP answers as the client parses them: DESCRIBE with its
// session description (the bytes after the head), SETUP with its transport,
// and the requests built from what was parsed.
// Invariants: at most cLxRtspMaxChannels channels, each with a record; a refused
// description adds no channel; every request built from the answers has no line
// break inside its lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "lx/net/LxInetRtsp.h"

namespace {

// Every line ends with CR LF and holds no other CR or LF.
bool WellFramed(std::string_view text)
{
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = text.find("\r\n", from);
        if (end == std::string_view::npos) return false;
        if (text.substr(from, end - from).find_first_of("\r\n") != std::string_view::npos) return false;
        from = end + 2;
    }
    return true;
}

void CheckChannels(PInet h)
{
    LX_FUZZ_CHECK(h->ChannelCount >= 0 && h->ChannelCount <= cLxRtspMaxChannels);
    LX_FUZZ_CHECK(h->ChannelRTSP.size() >= static_cast<size_t>(h->ChannelCount));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PInet h = InetOpen("");
    h->OriginHost = h->ReceiverHost = "fuzz.test";
    h->OriginPort = h->ReceiverPort = 554;
    h->VersionProtocol = "RTSP/1.0";
    h->Protocol = TLxConnectProtocol::lxcpRTSP;
    h->URL = "rtsp://fuzz.test:554/test";
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t end = text.find("\r\n\r\n");
    const std::string head = end == std::string::npos ? text : text.substr(0, end + 4);
    if (end != std::string::npos) h->Buffer.Append(text.data() + end + 4, text.size() - end - 4);

    h->Qwery = "DESCRIBE";
    ParseRtspResponse(h, head);
    CheckChannels(h);
    const int before = h->ChannelCount;
    if (!ParseSdpMedia(h, text)) LX_FUZZ_CHECK(h->ChannelCount == before);
    CheckChannels(h);

    h->Qwery = "SETUP";
    for (int i = 0; i < h->ChannelCount; ++i) {
        h->CurChannel = i;
        const std::string request = BuildRtspRequest(h);
        LX_FUZZ_CHECK_TEXT(WellFramed(request), request);
        ParseRtspResponse(h, head);
        ParseTransport(h, head);
        CheckChannels(h);
    }
    for (const char* method : {"PLAY", "TEARDOWN", "OPTIONS"}) {
        h->Qwery = method;
        const std::string request = BuildRtspRequest(h);
        LX_FUZZ_CHECK_TEXT(WellFramed(request), request);
        ParseRtspResponse(h, head);
    }
    InetCloseHandle(h);
    return 0;
}
