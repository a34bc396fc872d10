/*
 * Receives socket data into a growable byte stream, and skips an HTTP request head at its start by
 * fetching the missing part one byte at a time, so that the body stays in the socket.
 */
#include "lx/net/LxSocketUtil.h"

#include <algorithm>
#include <string_view>

int RecvToStream(TSocket s, TLxByteStream& stream, bool single, TLxByteStream* dump, size_t newSize,
                 bool fill, int timeoutMs, size_t offset)
{
    // The stream grows before the receive, so after a short one its tail holds no received data;
    // go by the returned count.
    if (stream.Size() < newSize) stream.SetSize(newSize);
    if (offset > newSize) return 0;
    const int room = static_cast<int>(newSize - offset);
    // RecvWithTimeOut takes the socket by reference, hence the local copy.
    TSocket sock = s;
    int n = single ? SockRecv(sock, stream.Data.data() + offset, room, 0)
                   : RecvWithTimeOut(sock, stream.Data.data() + offset, room, fill, timeoutMs);
    if (n > 0 && dump) dump->Append(stream.Data.data() + offset, static_cast<size_t>(n));
    return n;
}

namespace {

std::string_view HeadText(const TLxByteStream& stream)
{
    const size_t n = std::min<size_t>(stream.Size(), 2001);
    return std::string_view(reinterpret_cast<const char*>(stream.Data.data()), n);
}

bool IsRequestStart(std::string_view t)
{
    return (t.size() > 3 && t.starts_with("POST")) || (t.size() > 2 && t.starts_with("GET")) ||
           (t.size() > 6 && t.starts_with("CONNECT"));
}

} // namespace

bool SkipHttpRequestHeader(TSocket s, TLxByteStream& stream, bool single, TLxByteStream* dump, int timeoutMs)
{
    std::string_view text = HeadText(stream);
    size_t end = std::string_view::npos;
    // Nothing is received before this test, so the stream must already hold the start of the
    // method.
    if (IsRequestStart(text)) {
        end = text.find("\r\n\r\n");
        // The head is at most 2001 bytes; past that it is not a head we know.
        while (end == std::string_view::npos && stream.Size() < 2001) {
            const size_t old = stream.Size();
            int n = RecvToStream(s, stream, single, dump, old + 1, false, timeoutMs, old);
            if (n <= 0) {
                // Nothing came: the byte added for it holds no data, take it back and
                // stop rather than wait on.
                stream.SetSize(old);
                break;
            }
            // Growing the stream may move its buffer, which would leave the old view dangling.
            text = HeadText(stream);
            end = text.find("\r\n\r\n");
        }
    }
    if (end != std::string_view::npos) {
        // In "GET / HTTP/1.0\r\n\r\n" the match is at 14, so Position becomes 18.
        stream.Position = end + 4;
        return true;
    }
    stream.Position = 0;
    return false;
}
