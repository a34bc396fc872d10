// libFuzzer target: an HTTP answer as the client receives it on its connection.
// The whole answer waits in a socket whose far end is closed; the client cuts
// the head from the body, parses it and reads the body to its end.
// Invariants: the head is a prefix of the answer and holds no blank line but the
// one that ends it; an unchunked body is the rest of the answer, byte for byte,
// up to its Content-Length; a chunked body decodes to no more bytes than came
// after the head; the next request built from the parsed head has no line break
// inside its lines.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "lx/net/LxInet.h"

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

PInet NewHandle(int socket)
{
    PInet h = InetOpen("");
    // No waits: everything the peer sends is already there.
    h->WaitRecv = 0;
    h->cLXINET_SLEEP_TIME = 0;
    h->OriginHost = h->ReceiverHost = "fuzz.test";
    h->OriginPort = h->ReceiverPort = 80;
    h->FileName = h->OriginFileName = "/mjpg/video.mjpg";
    h->Qwery = "GET";
    h->VersionProtocol = "HTTP/1.1";
    h->UserName = "user";
    h->Password = "secret";
    h->Session = "0123456789abcdef0123456789abcdef";
    h->Socket = socket;
    h->StepConnect = 3;
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    for (size_t sent = 0; sent < size;) {
        const ssize_t n = send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
        LX_FUZZ_CHECK(n > 0); // max_len stays below the socket's buffer
        sent += static_cast<size_t>(n);
    }
    close(fds[1]);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    const std::string_view answer(reinterpret_cast<const char*>(data), size);

    PInet h = NewHandle(fds[0]);
    uint32_t status = 0;
    const bool ok = ReadResponse(h, status);
    // A redirect or a busy answer drops the connection (closing the socket).
    const bool dropped = !ok && (h->IsRedirect || h->IsServiceUnavailable);
    if (ok) {
        const std::string& head = h->Header;
        LX_FUZZ_CHECK(answer.substr(0, head.size()) == head);
        const std::string_view text = std::string_view(head).substr(0, head.find('\0'));
        const size_t lf = text.find("\n\n"), crlf = text.find("\r\n\r\n");
        LX_FUZZ_CHECK_TEXT(lf == std::string_view::npos || lf + 2 == head.size(), head);
        LX_FUZZ_CHECK_TEXT(crlf == std::string_view::npos || crlf + 4 == head.size(), head);

        std::string body;
        char buf[4096];
        uint32_t n = 0;
        while (InetReadFile(h, buf, sizeof buf, n) && n > 0)
            body.append(buf, n);
        // Without chunks the body is the rest of the answer, up to its Content-Length.
        const std::string_view rest = answer.substr(head.size());
        if (!h->IsChunked)
            LX_FUZZ_CHECK_TEXT(body == rest.substr(0, h->BodyLength < 0 ? rest.size() : h->BodyLength),
                               "head " + std::to_string(head.size()) + ", body " +
                                   std::to_string(body.size()) + " of " + std::to_string(size) + " bytes");
        else
            LX_FUZZ_CHECK(body.size() <= size - head.size());

        const std::string request = BuildHttpRequest(h);
        LX_FUZZ_CHECK_TEXT(WellFramed(request), request);
    }
    if (!dropped) close(fds[0]);
    h->Socket = INVALID_SOCKET;
    h->StepConnect = 1;
    InetCloseHandle(h);
    return 0;
}
