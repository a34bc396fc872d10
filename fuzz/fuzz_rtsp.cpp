// libFuzzer target: RTSP answers as the client reads them from its connection:
// DESCRIBE with its session description (the body after the head), SETUP with
// its transport, and the requests built from what was parsed.
// Invariants: at most cLxRtspMaxChannels channels, each with a record; a refused
// description adds no channel; every request built from the answers has no line
// break inside its lines.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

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
    // The answer waits in a socket whose far end is closed, as the client reads it.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    for (size_t sent = 0; sent < size;) {
        const ssize_t n = send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
        LX_FUZZ_CHECK(n > 0); // max_len stays below the socket's buffer
        sent += static_cast<size_t>(n);
    }
    close(fds[1]);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);

    PInet h = InetOpen("");
    h->WaitRecv = 0;
    h->cLXINET_SLEEP_TIME = 0;
    h->OriginHost = h->ReceiverHost = "fuzz.test";
    h->OriginPort = h->ReceiverPort = 554;
    h->VersionProtocol = "RTSP/1.0";
    h->Protocol = TLxConnectProtocol::lxcpRTSP;
    h->URL = "rtsp://fuzz.test:554/test";
    h->Socket = fds[0];
    h->Qwery = "DESCRIBE";
    uint32_t status = 0;
    ReadResponse(h, status);
    CheckChannels(h);
    close(fds[0]);
    h->Socket = INVALID_SOCKET;
    const std::string head = h->Header;

    const std::string text(reinterpret_cast<const char*>(data), size);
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
    h->StepConnect = 1;
    InetCloseHandle(h);
    return 0;
}
