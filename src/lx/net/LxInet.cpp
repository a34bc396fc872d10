/*
 * Runs HTTP requests, and the shared part of RTSP ones, over one handle that moves through
 * numbered steps held in StepConnect: 1 opened, 2 connected, 3 request prepared or being sent, 4
 * answer being read. Connecting, opening a request, sending it, asking for the status and reading
 * the body are meant to follow in that order, and all work on the same TInet. Closing takes the
 * handle back a step at a time and frees it at the last one. Body bytes that arrive with the
 * answer head wait in Buffer, and chunked ones pass through Chunked into Decoded before a reader
 * gets them. Waits are cut into short slices so that the shared abort flag or the end of the
 * application stops them soon.
 */
#include "lx/net/LxInet.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "lx/core/LxType.h"
#include "lx/net/LxAuthChallenge.h"
#include "lx/net/LxInetPool.h"
#include "lx/net/LxInetRtsp.h"
#include "lx/net/LxInetUtils.h"
#include "lx/platform/LxMainThread.h"

namespace {

// Longest slice of any wait, so that an abort is seen within this time.
constexpr int cAbortSliceMs = 100;
// Upper bound of one answer head together with any body bytes received along with it.
// RecvHeadBlock asks for no more than the room left, so its stack buffer and block stay within
// this size.
constexpr size_t cHeadBlock = 8192;
// Upper bound given when the Content-Length of a short body is parsed, so an announced length
// cannot make ReadShortBody gather an unlimited amount in memory.
constexpr long long cMaxShortBody = 65536;

// The flag pointer is tested first, so a handle without a flag still stops when the application
// ends.
bool Aborted(PInet h)
{
    return (h->Abort && h->Abort->load()) || ApplicationTerminated();
}

// Waits up to ms, returning early when the socket is ready for events (when
// given) or the handle is aborted. Sliced so that the abort is seen quickly.
void PauseFor(PInet h, int ms, TSocket s = INVALID_SOCKET, short events = POLLIN)
{
    // Elapsed time is taken as an unsigned difference, which stays right when the 32-bit tick
    // counter wraps during the wait.
    const uint32_t start = GetTick();
    while (!Aborted(h)) {
        const int left = ms - static_cast<int>(GetTick() - start);
        if (left <= 0) return;
        // A wait of 250 ms runs as slices of about 100, 100 and 50 ms, with the abort checked
        // before each of them.
        const int slice = std::min(left, cAbortSliceMs);
        if (s != INVALID_SOCKET) {
            pollfd p{s, events, 0};
            // A closed or failed socket also makes poll report at once. Callers that have just
            // received 0 bytes therefore pass no socket, otherwise their retry loop would spin
            // without sleeping. A poll interrupted by a signal just leads to another pass with the
            // time that remains.
            if (::poll(&p, 1, slice) > 0) return;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        }
    }
}

// Errors after which the connection may still be usable: the caller waits and tries the same
// socket again instead of dropping it.
bool IsSoftError(int err)
{
    return err == EWOULDBLOCK || err == EAGAIN || err == ETIMEDOUT || err == EINTR;
}
// The descriptor itself is no longer a usable socket. ReadBody answers this by connecting again
// and repeating the request, while other hard errors end the read.
bool IsLostSocket(int err)
{
    return err == ENOTSOCK || err == EBADF;
}

// The peer has closed the connection (an orderly end is waiting to be read).
bool PeerClosed(TSocket s)
{
    // A zero timeout makes this a check without waiting; with nothing pending the connection
    // counts as open.
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLERR | POLLNVAL)) return true;
    char c;
    // Peeking leaves the byte in the queue, so data waiting for the real reader is not lost. A
    // result of 0 is the peer's orderly end, and 1 means unread data, which counts as still open.
    ssize_t n = ::recv(s, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && !IsSoftError(errno));
}

// The address is looked up once per process and then kept. Threads that arrive during the first
// lookup wait in call_once, so none of them sees a half-written string.
const std::string& LocalIP()
{
    static std::once_flag once;
    static std::string ip;
    std::call_once(once, [] { GetLocalIP(ip); });
    return ip;
}

} // namespace

// Any code is reported as sent: callers judge it by its class, so an answer
// this client has no name for never reads as "no answer".
uint32_t FindAnswerStatus(const std::string& head, const std::string& version)
{
    // The space belongs to the mark so that the digits begin right after it: "HTTP/1.1 404 Not
    // Found" gives position 9 and the code 404.
    const std::string mark = version + " ";
    for (size_t at = head.find(mark); at != std::string::npos; at = head.find(mark, at + 1)) {
        const size_t p = at + mark.size();
        // Later matches lie even nearer to the end of the text, so none of them could have room
        // for three digits either.
        if (p + 3 > head.size()) break;
        uint32_t code = 0;
        bool digits = true;
        for (size_t i = p; i < p + 3; ++i) {
            // A character that is no digit spoils code, but it also clears digits, and the spoiled
            // value is then dropped before anyone uses it.
            const unsigned char c = static_cast<unsigned char>(head[i]);
            digits = digits && c >= '0' && c <= '9';
            code = code * 10 + (c - '0');
        }
        if (!digits) continue;
        // "HTTP/1.1 2000" is no status.
        if (p + 3 < head.size() && head[p + 3] >= '0' && head[p + 3] <= '9') continue;
        // A number below 100, such as "099", is passed over and the search goes on with the next
        // occurrence of the version. 0 is left to mean that no status was found.
        if (code >= 100 && code <= 999) return code;
    }
    return 0;
}

namespace {

// Receives an answer head: from the first block on, until the blank line
// after the head, 8192 bytes or the receive wait. Returns the bytes; result
// is the last receive result (> 0 when data came).
std::string RecvHeadBlock(PInet h, int& result, bool& deadlinePassed, bool& aborted)
{
    std::string block;
    block.reserve(cHeadBlock);
    char tmp[cHeadBlock];
    const uint32_t start = GetTick();
    // -1 stands until something happens: it becomes the byte count once data comes, or 0 when the
    // peer ends the stream before sending any.
    result = -1;
    deadlinePassed = false;
    aborted = false;
    while (true) {
        if (Aborted(h)) {
            aborted = true;
            return block;
        }
        // The error is fetched right after the call, before another call can replace it.
        int n = SockRecv(h->Socket, tmp, static_cast<int>(cHeadBlock - block.size()), 0);
        const int err = n < 0 ? SockLastError() : 0;
        if (n > 0) {
            block.append(tmp, static_cast<size_t>(n));
            result = static_cast<int>(block.size());
            // The blank line is sought in the whole block and not in the newest piece, because
            // "\r\n\r\n" may be split between two receives.
            if (block.size() >= cHeadBlock || block.find("\r\n\r\n") != std::string::npos ||
                block.find("\n\n") != std::string::npos)
                return block;
            continue;
        }
        if (n == 0) {
            // An end of stream after some data completes the block with what there is. With
            // nothing received the loop keeps trying until the receive wait is over, sleeping
            // without the socket since poll would return immediately.
            if (!block.empty()) return block;
            result = 0;
            PauseFor(h, h->cLXINET_SLEEP_TIME);
        } else if (IsSoftError(err)) {
            PauseFor(h, h->cLXINET_SLEEP_TIME, h->Socket);
        } else {
            // Resets a 0 left by an earlier empty receive, so a hard error without data reads as a
            // failure. With a partial head the result stays positive and the caller parses what
            // came.
            if (block.empty()) result = -1;
            return block;
        }
        if (GetTick() - start >= h->WaitRecv) {
            deadlinePassed = true;
            return block;
        }
    }
}

// Splits a received block into head text and the bytes after it.
size_t HeadEnd(const std::string& block)
{
    // Text after a NUL byte is not searched for the blank line. When none is found before it, the
    // whole block counts as head and no bytes are left over for the body.
    size_t z = block.find('\0');
    std::string_view text(block.data(), z == std::string::npos ? block.size() : z);
    // The first blank line ends the head, whichever line end it uses.
    const size_t crlf = text.find("\r\n\r\n"), lf = text.find("\n\n");
    // The returned offset lies just past the blank line: for "A\r\n\r\nB" the match is at 1, the
    // result is 5, and "B" is the first body byte.
    if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf)) return crlf + 4;
    if (lf != std::string_view::npos) return lf + 2;
    return block.size();
}

// The tunnel exchange: CONNECT to ReceiverHost:ReceiverPort through the proxy.
// Returns the proxy's status (0 when nothing came).
uint32_t OpenTunnel(PInet h)
{
    // SendText opens the connection first when there is none, so the caller need not have one
    // ready.
    if (SendText(h, BuildConnectRequest(h)) <= 0) return 0;
    int result = 0;
    bool late = false, aborted = false;
    std::string block = RecvHeadBlock(h, result, late, aborted);
    if (aborted || block.empty()) return 0;
    const size_t end = HeadEnd(block);
    // Kept on the handle because BuildAuthorization reads the proxy's challenge from it when the
    // next CONNECT is built.
    h->ProxyHeader = block.substr(0, end);
    // FindAnswerStatus needs the exact version text in front of the code, so a proxy that answers
    // as HTTP/1.0 has to be looked up under that name.
    const std::string version =
        h->ProxyHeader.find("HTTP/1.0") != std::string::npos ? "HTTP/1.0" : "HTTP/1.1";
    const uint32_t st = FindAnswerStatus(h->ProxyHeader, version);
    // Any 2xx opens the tunnel (RFC 9110, 9.3.6).
    if (st >= 200 && st < 300) {
        h->IsTunnel = true;
        PoolSetTunnel(h);
    } else if (UpperCase(h->ProxyHeader).find("CONNECTION: CLOSE") != std::string::npos ||
               version == "HTTP/1.0") {
        // A refusing proxy that will close, or speaks HTTP/1.0 where closing is the default,
        // leaves no connection for a second CONNECT. Otherwise the connection stays for the
        // attempt with credentials.
        DropConnection(h);
    }
    return st;
}

// A short answer body (an RTSP description, a 503 text) may come after the
// head's block: read up to its Content-Length, bounded, within the receive wait.
void ReadShortBody(PInet h)
{
    long long len = 0;
    // Without a length that can be read within the bounds there is no telling where the body ends,
    // so nothing more is received.
    if (!ParseInt(GetHeaderValue(h->Header, "Content-Length"), len, 0, cMaxShortBody)) return;
    const uint32_t start = GetTick();
    char tmp[4096];
    while (static_cast<long long>(h->Buffer.Unread()) < len && !Aborted(h)) {
        // Bytes that came with the head count towards the length: with 300 announced and 120
        // already buffered, at most 180 are asked for. Nothing that follows this body is taken
        // from the socket.
        const size_t want = std::min<size_t>(sizeof(tmp), static_cast<size_t>(len) - h->Buffer.Unread());
        int n = SockRecv(h->Socket, tmp, static_cast<int>(want), 0);
        if (n > 0) {
            h->Buffer.Append(tmp, static_cast<size_t>(n));
            continue;
        }
        // An end of stream, a hard error or an expired wait leaves the part received so far in
        // Buffer; callers work with whatever is there.
        if (n == 0 || !IsSoftError(SockLastError())) return;
        if (GetTick() - start >= h->WaitRecv) return;
        PauseFor(h, h->cLXINET_SLEEP_TIME, h->Socket);
    }
}

// Tells whether the answer has been consumed to its end, which decides if InetCloseHandle may keep
// the connection and when InetReadFile reports success. A body with neither chunks nor a known
// length gives false, because only the closing of the connection would mark its end.
bool BodyDone(PInet h)
{
    if (h->Qwery == "HEAD") return true;
    if (h->LastStatus == 204 || h->LastStatus == 304 || (h->LastStatus >= 100 && h->LastStatus < 200))
        return true;
    // The decoder may have seen the last chunk while decoded bytes still wait for the caller, so
    // both buffers must be empty too.
    if (h->IsChunked) return h->Chunked.Done() && h->Buffer.Unread() == 0 && h->Decoded.Unread() == 0;
    if (h->BodyLength >= 0) return static_cast<int64_t>(h->ByteReaded) >= h->BodyLength;
    return false;
}

// Forgets how the body is framed. A BodyLength of -1 means unknown, in contrast to 0, a body known
// to be empty. Buffer and ByteReaded are left to the caller.
void ResetBody(PInet h)
{
    h->IsChunked = false;
    h->Chunked.Reset();
    h->Decoded.Clear();
    h->BodyLength = -1;
}

// At most count, and no more than is left of a body of known length: the body
// ends there however its bytes arrived.
uint32_t BodyLeft(PInet h, uint32_t count)
{
    if (h->IsChunked || h->BodyLength < 0) return count;
    // With a length of 1000, 900 bytes read and 4096 asked for, this gives 100; once all 1000 are
    // read it gives 0.
    return static_cast<uint32_t>(std::clamp<int64_t>(h->BodyLength - h->ByteReaded, 0, count));
}

// Copies decoded or raw buffered body bytes to the caller; true when it did.
bool TakeBuffered(PInet h, uint8_t* out, uint32_t count, uint32_t& bytesRead)
{
    // All raw bytes go to the decoder in one call, which is why Buffer can be emptied afterwards.
    // This includes the bytes that ReadResponse stored from behind the head.
    if (h->IsChunked && h->Buffer.Unread() > 0) {
        h->Chunked.Feed(h->Buffer.Data.data() + h->Buffer.Position, h->Buffer.Unread(), h->Decoded.Data);
        h->Buffer.Clear();
    }
    TLxByteStream& src = h->IsChunked ? h->Decoded : h->Buffer;
    const size_t n = std::min<size_t>(BodyLeft(h, count), src.Unread());
    if (n == 0) return false;
    // Copied before Position moves and before a drained stream is cleared, since clearing gives up
    // the bytes that src points to.
    std::memcpy(out, src.Data.data() + src.Position, n);
    src.Position += n;
    if (src.Unread() == 0) src.Clear();
    bytesRead = static_cast<uint32_t>(n);
    // Counts the body bytes handed to the caller, without chunk framing; BodyLeft and BodyDone
    // measure them against BodyLength.
    h->ByteReaded += bytesRead;
    return true;
}

} // namespace

// Compares names as text, ignoring case, and resolves nothing: a host name and its own numeric
// address count as different servers.
bool SameServer(const std::string& hostA, uint16_t portA, const std::string& hostB, uint16_t portB)
{
    return portA == portB && LowerCase(hostA) == LowerCase(hostB);
}

// Decides whether BuildHttpRequest may add an Authorization line. Suppose origin "cam" redirects
// to "other", which answers 401: AuthHost is then "other" and the first comparison holds, but the
// origin comparison fails, so nothing is sent unless TrustRedirectCredentials is set.
bool CredentialsAllowed(PInet h)
{
    if (!h->isAuthorize || h->UserName.empty()) return false;
    // Only the server that asked, and only the origin they were given for
    // unless the user trusts where its redirects lead.
    if (!SameServer(h->ReceiverHost, h->ReceiverPort, h->AuthHost, h->AuthPort)) return false;
    return h->TrustRedirectCredentials ||
           SameServer(h->ReceiverHost, h->ReceiverPort, h->OriginHost, h->OriginPort);
}

const TLxTimeOutValues& TimeOutValues(TLxTimeOut t)
{
    // Rows are picked by the numeric value of TLxTimeOut, so their order must match that of the
    // enumerators.
    static const std::array<TLxTimeOutValues, 4> table = {{
        {6, 2, 1, 2000, 2, 500, 500, 50, 4},
        {4, 2, 1, 3000, 2, 700, 700, 300, 2},
        {4, 8, 1, 3000, 2, 1500, 1500, 50, 5},
        {2, 12, 1, 8000, 4, 4000, 4000, 50, 10},
    }};
    // A value past the table gets the last row instead of reading outside it.
    return table[std::min<size_t>(static_cast<size_t>(t), 3)];
}

// Creates a handle at step 1 without connecting it. The caller owns it and frees it through
// InetCloseHandle; the unnamed arguments have no effect.
PInet InetOpen(std::string_view agent, uint32_t, std::string_view proxy, std::string_view, uint32_t)
{
    auto* h = new TInet;
    if (!proxy.empty()) {
        // "host", "host:port", "[v6]:port"; no port means 8080.
        std::string host = Trim(proxy);
        uint16_t port = 0;
        const bool hadPort = SplitHostPort(host, port, 0);
        h->ProxyHost = host;
        h->ProxyPort = hadPort ? port : 8080;
    }
    h->Agent = std::string(agent);
    InetSetTimeOut(h, TLxTimeOut::lxtMedium);
    h->StepConnect = 1;
    h->IsUsed = true;
    h->Socket = INVALID_SOCKET;
    h->CurChannel = -1;
    h->ChannelCount = 0;
    h->ChannelRTSP.resize(2);
    // Shared ownership lets another thread keep the flag from InetAbortFlag and set it even after
    // the handle has been deleted.
    h->Abort = std::make_shared<std::atomic<bool>>(false);
    StartPoolSweep();
    return h;
}

// A null handle or a value outside the enumeration leaves the present settings as they are.
void InetSetTimeOut(PInet h, TLxTimeOut timeOut)
{
    if (!h || static_cast<size_t>(timeOut) >= EnumCount<TLxTimeOut>()) return;
    const TLxTimeOutValues& v = TimeOutValues(timeOut);
    h->cOPEN_CONNECT = v.cOPEN_CONNECT;
    h->cTRY_READ = v.cTRY_READ;
    h->cADD_CONNECT = v.cADD_CONNECT;
    h->cLXINET_CONNECT_TIMEOUT = v.cLXINET_CONNECT_TIMEOUT;
    h->cLXINET_CONNECT_TRY = v.cLXINET_CONNECT_TRY;
    h->cLXINET_WAIT_RECV = v.cLXINET_WAIT_RECV;
    h->cLXINET_WAIT_SEND = v.cLXINET_WAIT_SEND;
    h->cLXINET_SLEEP_TIME = v.cLXINET_SLEEP_TIME;
    h->cLXINET_READ_TRY = v.cLXINET_READ_TRY;
    // Working copies of the values above. The send and receive loops here test WaitSend and
    // WaitRecv, so changing just the cLXINET_ fields would not alter how long they wait.
    h->ConnectTimeOut = v.cLXINET_CONNECT_TIMEOUT;
    h->ConnectTry = static_cast<uint32_t>(v.cLXINET_CONNECT_TRY);
    h->WaitSend = static_cast<uint32_t>(v.cLXINET_WAIT_SEND);
    h->WaitRecv = static_cast<uint32_t>(v.cLXINET_WAIT_RECV);
}

// Session is used twice: as the PHPSESSID cookie and as the cnonce of Digest answers. InetConnect
// renews it for each connect.
void NewClientNonce(PInet h)
{
    h->Session = RandomHex(16);
}

// Returns the same handle, not a new object. On failure it returns null and puts the step back to
// 1, so the caller still owns the handle and frees it with a single InetCloseHandle.
PInet InetConnect(PInet h, std::string_view server, uint16_t port, std::string_view userName,
                  std::string_view password, uint32_t service, uint32_t, uintptr_t)
{
    if (!h) return nullptr;
    h->SockAddr = TLxSockAddress{};
    h->ReceiverHost = std::string(server);
    h->ReceiverPort = port;
    // The origin stays fixed while redirects change ReceiverHost and ReceiverPort. It is the
    // measure for passing on credentials and the place to return to after too many redirects.
    h->OriginHost = h->ReceiverHost;
    h->OriginPort = port;
    // Empty on a handle that has had no request yet; InetOpenRequest then fills it with the first
    // path.
    h->OriginFileName = h->FileName;
    h->RedirectCount = 0;
    h->IsServiceUnavailable = h->IsRedirect = h->IsLocation = false;
    h->IsUsed = true;
    if (service == cLxInetServiceRtsp) {
        h->VersionProtocol = "RTSP/1.0";
        h->Protocol = TLxConnectProtocol::lxcpRTSP;
        h->DefaultPort = 554;
    } else {
        h->VersionProtocol = "HTTP/1.1";
        h->Protocol = TLxConnectProtocol::lxcpHTTP;
        h->DefaultPort = 80;
    }
    h->UserName = std::string(userName);
    h->Password = std::string(password);
    NewClientNonce(h);
    h->StepConnect = 2;
    h->ConnectCount = h->cOPEN_CONNECT;
    AttachHostInfo(h);
    if (!OpenConnection(h)) {
        h->StepConnect = 1;
        return nullptr;
    }
    return h;
}

bool InetSetOption(PInet h, uint32_t option, std::string_view text, uint32_t length)
{
    if (!h) return false;
    // The length is capped by the text itself, so a caller may pass a larger one without reading
    // past the end.
    std::string value(text.substr(0, std::min<size_t>(length, text.size())));
    bool known = true;
    switch (option) {
    case cLxInetOptionUserName:
        h->UserName = value;
        break;
    case cLxInetOptionPassword:
        h->Password = value;
        break;
    case cLxInetOptionProxyUserName:
        h->ProxyUserName = value;
        break;
    case cLxInetOptionProxyPassword:
        h->ProxyPassword = value;
        break;
    default:
        known = false;
        break;
    }
    // Credentials are written into the request text, so it is built anew for the next send. After
    // a 401 the head with the challenge is still in Header and the new text can answer it.
    h->req = BuildHttpRequest(h);
    return known;
}

// Prepares the request text but sends nothing. Later changes to the fields it is made from have no
// effect on req until BuildHttpRequest runs again.
PInet InetOpenRequest(PInet h, std::string_view verb, std::string_view path, std::string_view,
                      std::string_view, const char* const*, uint32_t, uintptr_t)
{
    if (!h) return nullptr;
    h->FileName = path.empty() ? std::string("/") : RequestTarget(path);
    // Set by the first request after a connect that had no path, so that a Location leading back
    // to this path can be recognized.
    if (h->OriginFileName.empty()) h->OriginFileName = h->FileName;
    h->Qwery = std::string(verb);
    h->Params.clear();
    SplitHostPort(h->ReceiverHost, h->ReceiverPort, 80);
    LoadHostInfo(h);
    // A reconnect goes where the origin's redirect led, path included.
    if (!h->RedirectPath.empty() && h->FileName == h->RedirectFrom) h->FileName = h->RedirectPath;
    h->req = BuildHttpRequest(h);
    // A 407 kept from an earlier send must not be reported as the status of this request.
    h->PendingStatus = 0;
    h->StepConnect = 3;
    return h;
}

std::string BuildHttpRequest(PInet h)
{
    std::string r;
    r += h->Qwery + " " + h->FileName + " " + h->VersionProtocol + "\r\n";
    r += "Host: " + LowerCase(h->ReceiverHost);
    // The port is written even when it is the default, as in "cam:80"; just a port of 0 is left
    // out.
    if (h->ReceiverPort != 0) r += ":" + std::to_string(h->ReceiverPort);
    r += "\r\n";
    r += "User-Agent: " + (h->Agent.empty() ? std::string("LYXORA") : h->Agent) + "\r\n";
    r += "Referer: " + LowerCase(LocalIP()) + "\r\n";
    r += "Accept: */*;q=0.1\r\n";
    // The reader undoes chunk framing but no compression, so the body is asked for in plain form.
    r += "Accept-Encoding: identity\r\n";
    r += "Accept-Language: ru-RU,ru;q=0.9,en;q=0.8\r\n";
    r += "Accept-Charset: windows-1251,utf-8;q=0.7,*;q=0.7\r\n";
    r += "Cookie: PHPSESSID=" + h->Session + "\r\n";
    if (h->isKeepAlive) r += "Connection: Keep-Alive\r\n";
    // InetOpenRequest empties Params, so its requests announce 0. The parameters themselves are
    // not appended here.
    r += "Content-Length: " + std::to_string(h->Params.size()) + "\r\n";
    r += "Content-Type: application/x-www-form-urlencoded\r\n";
    if (CredentialsAllowed(h)) {
        std::string auth = BuildAuthorization(h);
        // The empty result must be skipped: a bare line end at this point would finish the head
        // early.
        if (!auth.empty()) r += auth + "\r\n";
    }
    r += "\r\n";
    return r;
}

std::string DigestLine(const std::string& headerName, const std::string& user, const std::string& pass,
                       const TLxAuthChallenge& challenge, const std::string& method, const std::string& uri,
                       const std::string& cnonce)
{
    // These values keep the quotes of the challenge. They go back into the header unchanged, while
    // the hashes below take them through Unquote.
    const std::string realm = challenge.Param("realm");
    const std::string nonce = challenge.Param("nonce");
    const std::string opaque = challenge.Param("opaque");
    const std::string algorithm = challenge.Param("algorithm");
    bool sha256 = false, sess = false;
    ParseDigestAlgorithm(algorithm, sha256, sess);
    // One function for every hash of the answer, so that all parts use the algorithm the challenge
    // named.
    auto H = [sha256](const std::string& text) { return sha256 ? SHA256Hex(text) : MD5Hex(text); };
    // The qop list may offer several; answer with one bare token.
    const std::string qop = ChooseDigestQop(challenge.Param("qop"));
    std::string ha1 = H(user + ":" + Unquote(realm) + ":" + pass);
    // A -sess algorithm binds the first hash to this nonce and cnonce, so the cnonce sent in the
    // header has to be the same text.
    if (sess) ha1 = H(ha1 + ":" + Unquote(nonce) + ":" + cnonce);
    const std::string ha2 = qop == "auth-int" ? H(method + ":" + uri + ":" + H("")) : H(method + ":" + uri);
    // With a qop the hash also covers the nonce count, the cnonce and the qop. The count must be
    // the same 00000001 that the header line carries, or the server computes another response.
    const std::string response =
        qop.empty() ? H(ha1 + ":" + Unquote(nonce) + ":" + ha2)
                    : H(ha1 + ":" + Unquote(nonce) + ":00000001:" + cnonce + ":" + qop + ":" + ha2);
    std::string line = headerName + "username=\"" + user + "\", realm=" + realm + ", nonce=" + nonce +
                       ", uri=\"" + uri + "\"";
    // RFC 2617: cnonce and nc only with a qop; servers of the older scheme reject
    // an empty qop (a -sess algorithm needs the cnonce all the same).
    if (qop.empty() && !sess)
        line += ", response=\"" + response + "\"";
    else
        line += ", cnonce=\"" + cnonce + "\", nc=00000001, response=\"" + response + "\", qop=" + qop;
    // The algorithm and opaque are returned only when the challenge had them.
    if (!algorithm.empty()) line += ", algorithm=" + algorithm;
    if (!opaque.empty()) line += ", opaque=" + opaque;
    return line;
}

// Builds a complete header line without its line end, or an empty string when there is nothing to
// send. The choice rests on the head of the last answer: ProxyHeader for the proxy, Header for the
// server.
std::string BuildAuthorization(PInet h, bool forProxy)
{
    if (forProxy) {
        // Proxy credentials go only to the proxy, with CONNECT.
        const std::string& head = h->ProxyHeader;
        if (h->ProxyUserName.empty()) return {};
        const auto challenges = ParseAuthChallenges(head, "Proxy-Authenticate");
        const TLxAuthChallenge* c = ChooseAuthChallenge(challenges);
        if (c && c->Is("Digest")) {
            // The hash covers this target, so it must be spelled exactly as BuildConnectRequest
            // writes it after CONNECT, in lower case and with the port.
            const std::string target = LowerCase(h->ReceiverHost) + ":" + std::to_string(h->ReceiverPort);
            return DigestLine("Proxy-Authorization: Digest ", h->ProxyUserName, h->ProxyPassword, *c,
                              "CONNECT", target, h->Session);
        }
        // Basic goes out before the proxy has answered at all, or when the challenge chosen is not
        // Digest. A proxy answer without a usable challenge gets no credentials.
        if (head.empty() || c)
            return "Proxy-Authorization: Basic " + EncodeBase64(h->ProxyUserName + ":" + h->ProxyPassword);
        return {};
    }
    const std::string& head = h->Header;
    const auto challenges = ParseAuthChallenges(head, "WWW-Authenticate");
    const TLxAuthChallenge* c = ChooseAuthChallenge(challenges);
    if (c && c->Is("Digest")) {
        // Remembered beyond this head: when Header is empty again, the test below then holds Basic
        // back.
        h->IsDigest = true;
        // The digest covers the method and the path, so the line fits just this request; another
        // verb or path needs a new one.
        return DigestLine("Authorization: Digest ", h->UserName, h->Password, *c, h->Qwery, h->FileName,
                          h->Session);
    }
    // Basic only when the origin offered nothing else: never to a Digest origin.
    if ((head.empty() && !h->IsDigest) || c)
        return "Authorization: Basic " + EncodeBase64(h->UserName + ":" + h->Password);
    return {};
}

std::string BuildConnectRequest(PInet h)
{
    const std::string target = LowerCase(h->ReceiverHost) + ":" + std::to_string(h->ReceiverPort);
    std::string r = "CONNECT " + target + " HTTP/1.1\r\n";
    r += "Host: " + target + "\r\n";
    r += "User-Agent: " + (h->Agent.empty() ? std::string("LYXORA") : h->Agent) + "\r\n";
    std::string auth = BuildAuthorization(h, true);
    if (!auth.empty()) r += auth + "\r\n";
    r += "\r\n";
    return r;
}

// Returns the number of bytes sent, or -1 on failure or abort, and leaves the same outcome in
// ErrCode. It opens a connection by itself when the handle has none, for instance after a redirect
// dropped the old one.
int SendText(PInet h, const std::string& text)
{
    h->StepConnect = 3;
    h->ErrCode = -1;
    if (h->Socket == INVALID_SOCKET && !OpenConnection(h)) return -1;
    // A pooled or kept connection that the server has meanwhile closed.
    if (PeerClosed(h->Socket)) {
        DropConnection(h);
        if (!OpenConnection(h)) return -1;
    }
    // Tested below as a signed difference, which survives a wrap of the tick counter: a deadline
    // of 100 seen 100 ms before the wrap gives 200, so there is time left.
    uint32_t deadline = GetTick() + h->WaitSend;
    int attempts = 0;
    int n = 0;
    size_t sent = 0;
    do {
        if (Aborted(h)) return -1;
        n = SockSend(h->Socket, text.data() + sent, static_cast<int>(text.size() - sent), 0);
        ++attempts;
        if (n > 0) {
            sent += static_cast<size_t>(n);
            if (sent >= text.size()) break;
            // In a do-while loop continue goes to the condition, so the deadline is tested after a
            // partial send as well.
            continue;
        }
        if (n < 0 && IsSoftError(SockLastError())) {
            PauseFor(h, h->cLXINET_SLEEP_TIME, h->Socket, POLLOUT);
            continue;
        }
        if (n < 0) {
            // Calls that merely had to wait count as attempts too, so a long wait before a hard
            // error uses up the allowance for reconnecting.
            if (attempts >= h->cOPEN_CONNECT + h->cADD_CONNECT) break;
            DropConnection(h);
            if (!OpenConnection(h)) break;
            // The new connection has seen nothing of the request, so the text starts again from
            // its first byte and with a fresh deadline.
            sent = 0;
            deadline = GetTick() + h->WaitSend;
            continue;
        }
        PauseFor(h, h->cLXINET_SLEEP_TIME);
    } while (static_cast<int32_t>(deadline - GetTick()) > 0);
    h->ErrCode = n;
    if (n > 0 && sent > 0) {
        h->LastUpdate = GetTick();
        h->ErrCode = static_cast<int>(sent);
        return static_cast<int>(sent);
    }
    return -1;
}

// Reads one answer head and prepares the handle for its body. A false result can still come with a
// status, such as 503 or a redirect code, so callers look at both.
bool ReadResponse(PInet h, uint32_t& status)
{
    h->StepConnect = 4;
    if (h->Socket == INVALID_SOCKET) return false;
    // Cleared before anything is received, so a failed read leaves no challenge from an earlier
    // answer behind.
    h->Header.clear();
    int result = 0;
    bool late = false, aborted = false;
    std::string block = RecvHeadBlock(h, result, late, aborted);
    h->ErrCode = result;
    h->LastUpdate = GetTick();
    if (aborted) return false;
    if (result < 0) {
        // Nothing came within the receive wait: reported as 504 to set it apart from a broken
        // connection, where status stays as it was.
        if (late) status = 504;
        return false;
    }
    const size_t end = HeadEnd(block);
    h->Header = block.substr(0, end);
    // The state of the previous body goes first; only then are the bytes that followed the new
    // head stored as the start of this body.
    ResetBody(h);
    h->ByteReaded = 0;
    h->Buffer.Clear();
    if (end < block.size()) h->Buffer.Append(block.data() + end, block.size() - end);
    // Done before parsing, so the body is already in Buffer when ParseRtspResponse runs.
    if (h->Protocol == TLxConnectProtocol::lxcpRTSP) ReadShortBody(h);
    uint32_t st = h->Protocol == TLxConnectProtocol::lxcpRTSP ? ParseRtspResponse(h, h->Header)
                                                              : ParseHttpResponse(h, h->Header);
    h->LastStatus = st;
    if (h->Protocol == TLxConnectProtocol::lxcpHTTP) {
        // The header may list several codings, as in "gzip, chunked", so the word is searched for
        // within the value.
        h->IsChunked =
            FindNoCase(GetHeaderValue(h->Header, "Transfer-Encoding"), "chunked") != std::string::npos;
        long long len = 0;
        std::string cl = GetHeaderValue(h->Header, "Content-Length");
        // Without a readable length BodyLength keeps the -1 from ResetBody, and reads then go on
        // until the peer closes.
        if (!cl.empty() && ParseInt(cl, len, 0, INT64_MAX)) h->BodyLength = len;
    }
    status = st;
    h->ErrCode = static_cast<int>(st);
    h->IsServiceUnavailable = st == 503;
    if (st == 503) {
        // An RTSP answer has had its body read above, so just HTTP needs it here. The text is
        // looked for in both block and Buffer, as part of the body may have come with the head.
        if (h->Protocol == TLxConnectProtocol::lxcpHTTP) ReadShortBody(h);
        const std::string_view body(reinterpret_cast<const char*>(h->Buffer.Data.data()), h->Buffer.Size());
        if (block.find("many connections") != std::string::npos ||
            body.find("many connections") != std::string::npos)
            ReduceHostConnectLimit(h);
    }
    h->IsRedirect = h->IsLocation && (st == 301 || st == 302 || st == 303 || st == 307);
    if (h->IsRedirect || h->IsServiceUnavailable) {
        // The unread rest of this answer would otherwise be taken for the start of the next one,
        // and a redirect may lead to another server anyway.
        DropConnection(h);
        return false;
    }
    return true;
}

// Takes from the head all that later steps depend on: protocol version, keep-alive, redirect
// target and who asked for credentials. It returns the status, or 0 when the head has none.
uint32_t ParseHttpResponse(PInet h, const std::string& head)
{
    // The version found is also written into the next request by BuildHttpRequest. A head that
    // names none of the three is treated as HTTP/1.1.
    if (head.find("HTTP/1.1") != std::string::npos) {
        h->VersionProtocol = "HTTP/1.1";
    } else if (head.find("HTTP/1.0") != std::string::npos) {
        h->VersionProtocol = "HTTP/1.0";
        // Makes InetCloseHandle drop the connection instead of releasing it for further use.
        h->IsCloseSocket = true;
        h->isKeepAlive = UpperCase(head).find("CONNECTION: KEEP-ALIVE") != std::string::npos;
    } else if (head.find("HTTP/0.9") != std::string::npos) {
        h->VersionProtocol = "HTTP/0.9";
        h->isKeepAlive = false;
        h->IsCloseSocket = true;
    } else {
        h->VersionProtocol = "HTTP/1.1";
    }
    const uint32_t st = FindAnswerStatus(head, h->VersionProtocol);
    if (st == 200) {
        long long len = 0;
        h->ContentLength = ParseInt(GetHeaderValue(head, "Content-Length"), len, 0, UINT32_MAX)
                               ? static_cast<uint32_t>(len)
                               : 0;
        h->ByteReaded = 0;
    }
    // The server that gave this answer, before a Location moves the handle on.
    const std::string answeredHost = h->ReceiverHost;
    const uint16_t answeredPort = h->ReceiverPort;
    const std::string location = GetHeaderValue(head, "Location:");
    if (!location.empty()) {
        std::string host, path;
        uint16_t port = 0;
        SplitURL(location, &host, &path, 80, port);
        if (host.empty()) {
            // A relative Location stays on the current server.
            host = h->ReceiverHost;
            port = h->ReceiverPort;
        }
        path = path.empty() ? std::string("/") : RequestTarget(path);
        // A Location that names the current target would repeat the same request, and one that
        // names the origin would close a circle. From "cam/a" a Location of "cam/a" on the same
        // port therefore does not count as a redirect.
        const bool same =
            LowerCase(host) == LowerCase(h->ReceiverHost) && path == h->FileName && port == h->ReceiverPort;
        const bool origin =
            LowerCase(host) == LowerCase(h->OriginHost) && path == h->OriginFileName && port == h->OriginPort;
        h->IsLocation = !same && !origin;
        if (h->IsLocation) {
            // The handle itself moves to the new server here; InetQueryInfo then just has to open
            // and send a request for FileName.
            h->ReceiverHost = host;
            h->FileName = path;
            h->ReceiverPort = port;
            if (st == 301 || st == 302 || st == 303 || st == 307) {
                // Lets InetOpenRequest go straight to the target when the same origin path is
                // asked for again.
                h->RedirectFrom = h->OriginFileName;
                h->RedirectPath = path;
            }
        }
    } else {
        h->IsLocation = false;
    }
    if (st == 200) h->isKeepAlive = UpperCase(head).find("CONNECTION: KEEP-ALIVE") != std::string::npos;
    if (st == 305) h->IsProxy = true;
    if (st == 401) {
        h->isAuthorize = true;
        h->AuthHost = answeredHost;
        h->AuthPort = answeredPort;
        // A server may offer several schemes, so each challenge is checked for Digest.
        for (const TLxAuthChallenge& c : ParseAuthChallenges(head, "WWW-Authenticate"))
            if (c.Is("Digest")) h->IsDigest = true;
    }
    if (UpperCase(head).find("CONNECTION: CLOSE") != std::string::npos) h->IsCloseSocket = true;
    StoreHostInfo(h);
    return st;
}

bool InetSendRequest(PInet h, std::string_view, uint32_t, const void*, uint32_t)
{
    if (!h || Aborted(h)) return false;
    h->PendingStatus = 0;
    // A tunnel lasts as long as its connection: when the socket is gone, a new CONNECT is needed
    // even though IsTunnel is still set.
    if (!h->ProxyHost.empty() && !(h->IsTunnel && h->Socket != INVALID_SOCKET)) {
        h->IsTunnel = false;
        const uint32_t st = OpenTunnel(h);
        if (st == 407) {
            // The proxy wants credentials: the status query reports it so that the
            // caller can set options 43 and 44 and send again.
            h->PendingStatus = st;
            return !Aborted(h);
        }
        if (st < 200 || st >= 300) return false;
    }
    return SendText(h, h->req) > 0 && !Aborted(h);
}

bool InetQueryInfo(PInet h, uint32_t, uint32_t& status, uint32_t*, uint32_t*)
{
    status = 0;
    if (!h) return false;
    // Given out once and then cleared, so the next query reads a real answer from the socket.
    if (h->PendingStatus != 0) {
        status = h->PendingStatus;
        h->PendingStatus = 0;
        return true;
    }
    if (h->Socket == INVALID_SOCKET || h->RedirectCount > 3) return false;
    const bool ok = ReadResponse(h, status);
    // Failures other than a redirect go back to the caller with the status ReadResponse filled in.
    if (ok || !h->IsRedirect) return ok;
    h->IsRedirect = false;
    h->IsLocation = false;
    if (h->RedirectCount >= 3) {
        // A fourth redirect fails the query; the chain is not remembered as the
        // origin's target, so the next attempt starts from the origin again.
        h->ReceiverHost = h->OriginHost;
        h->ReceiverPort = h->OriginPort;
        h->FileName = h->OriginFileName;
        h->RedirectFrom.clear();
        h->RedirectPath.clear();
        StoreHostInfo(h);
        return false;
    }
    // Redirects arriving at counts 0, 1 and 2 are followed and the next one is refused above,
    // which also bounds the recursion below. InetConnect sets the count back to 0.
    ++h->RedirectCount;
    if (h->IsCloseSocket) DropConnection(h);
    // A copy is needed because InetOpenRequest takes a view and assigns FileName while using it; a
    // view of FileName itself would point into the string being changed.
    const std::string path = h->FileName;
    // The followed request is a GET whatever the first verb was, so a HEAD that is redirected may
    // be answered with a body.
    InetOpenRequest(h, "GET", path);
    if (!InetSendRequest(h)) return false;
    return InetQueryInfo(h, cLxInetQueryStatusCode, status);
}

namespace {
bool ReadBody(PInet h, void* buffer, uint32_t count, uint32_t& bytesRead);
} // namespace

bool InetReadFile(PInet h, void* buffer, uint32_t count, uint32_t& bytesRead)
{
    const bool ok = ReadBody(h, buffer, count, bytesRead);
    // ConnectAnswered waits for a 2xx body read to its end, not just for a good head. A null
    // handle does not get this far, since ReadBody returns false for it.
    if (ok && h->LastStatus >= 200 && h->LastStatus < 300 && BodyDone(h)) ConnectAnswered(h);
    return ok;
}

namespace {

// True with bytesRead 0 means the end of the data; false means failure, with ReadTimedOut set when
// the receive wait ran out. Bytes already buffered are handed out first, so a call may return
// fewer than count without touching the socket.
bool ReadBody(PInet h, void* buffer, uint32_t count, uint32_t& bytesRead)
{
    bytesRead = 0;
    if (!h) return false;
    h->ReadTimedOut = false;
    if (h->Socket == INVALID_SOCKET) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    if (count == 0) return true;
    if (TakeBuffered(h, out, count, bytesRead)) return true;
    // A body of known length that was read whole: the end of the data.
    if (!h->IsChunked && h->BodyLength >= 0 && static_cast<int64_t>(h->ByteReaded) >= h->BodyLength)
        return true;
    if (h->IsChunked) {
        if (h->Chunked.Done()) return true; // end of the body
        if (h->Chunked.Failed()) return false;
    }
    int lost = 0;
    uint32_t start = GetTick();
    int n = -1;
    while (true) {
        if (Aborted(h)) return false;
        uint8_t* dst = out;
        if (h->IsChunked) {
            // Chunked input lands in a scratch buffer because its framing must be removed before
            // the caller sees it. Plain bodies are received straight into the caller's buffer.
            h->RecvScratch.resize(count);
            dst = h->RecvScratch.data();
        }
        // For a body of known length no more than its rest is asked for, so bytes of a following
        // answer stay in the socket.
        n = SockRecv(h->Socket, dst, static_cast<int>(BodyLeft(h, count)), 0);
        const int err = n < 0 ? SockLastError() : 0;
        if (n > 0) {
            if (!h->IsChunked) break;
            h->Chunked.Feed(dst, static_cast<size_t>(n), h->Decoded.Data);
            if (TakeBuffered(h, out, count, bytesRead)) {
                h->LastUpdate = GetTick();
                h->ErrCode = n;
                return true;
            }
            // The closing chunk came without further data: n is set to 0 so that the common exit
            // reports the end of the body.
            if (h->Chunked.Done()) {
                n = 0;
                break;
            }
            if (h->Chunked.Failed()) return false;
            continue; // only chunk framing came: read on
        }
        if (n < 0 && IsLostSocket(err)) {
            // Bounds how often one call rebuilds the connection, so a socket that keeps getting
            // lost ends the read.
            if (++lost >= h->cTRY_READ) break;
            uint32_t st = 0;
            for (int i = 0; i < h->cOPEN_CONNECT + h->cADD_CONNECT; ++i) {
                DropConnection(h);
                if (!OpenConnection(h)) break;
                st = 200;
                if (InetSendRequest(h)) InetQueryInfo(h, cLxInetQueryStatusCode, st);
                if (st >= 200 && st < 300) break;
            }
            if (st < 200 || st >= 300) {
                DropConnection(h);
                break;
            }
            // ReadResponse may have buffered the start of the new body together with its head, and
            // those bytes come before anything still in the socket.
            if (TakeBuffered(h, out, count, bytesRead)) return true;
            PauseFor(h, h->cLXINET_SLEEP_TIME);
            // The time spent on reconnecting is not charged to the receive wait.
            start = GetTick();
            continue;
        }
        if (n < 0 && !IsSoftError(err)) break;
        if (n == 0)
            PauseFor(h, h->cLXINET_SLEEP_TIME); // peer closed: poll would return at once
        else
            PauseFor(h, h->cLXINET_SLEEP_TIME, h->Socket);
        if (GetTick() - start >= h->WaitRecv) {
            // Silence on an open connection is a timeout. When the last receive gave 0 the peer
            // had closed, and the call ends below as a normal end of data.
            h->ReadTimedOut = n < 0;
            break;
        }
    }
    h->LastUpdate = GetTick();
    h->ErrCode = n;
    if (n < 0) return false;
    // n is above 0 here just for a body without chunks, whose bytes are already in the caller's
    // buffer; chunked data was counted by TakeBuffered.
    bytesRead = static_cast<uint32_t>(n);
    h->ByteReaded += bytesRead;
    return true;
}

} // namespace

// Each call undoes one stage: steps 4 and 3 go back to 2, step 2 goes to 1, and at step 1 the
// handle is deleted. The pointers from InetConnect and InetOpenRequest are this same handle, so
// closing request, connection and session in turn frees it exactly once.
bool InetCloseHandle(PInet h)
{
    if (!h) return false;
    switch (h->StepConnect) {
    case 4:
        // A connection whose answer was not read to its end would hand the
        // rest to its next user: it is not kept.
        if (h->Protocol == TLxConnectProtocol::lxcpHTTP && !BodyDone(h)) DropConnection(h);
        // Emptied after the BodyDone test, which still needs the buffer and the framing state.
        h->Buffer.Clear();
        ResetBody(h);
        if (h->IsCloseSocket) DropConnection(h);
        h->StepConnect = 2;
        break;
    case 3:
        // A request was prepared or sent but its answer was not read. The answer might still
        // arrive, so the connection cannot serve anyone else.
        DropConnection(h);
        h->IsCloseSocket = true;
        h->StepConnect = 2;
        break;
    case 2:
        h->StepConnect = 1;
        break;
    default:
        if (h->Socket != INVALID_SOCKET) {
            if (h->IsCloseSocket)
                DropConnection(h);
            else
                ReleaseConnection(h);
        }
        // Every copy of the pointer is invalid from here on; the abort flag lives on for those who
        // share it.
        delete h;
        break;
    }
    return true;
}

// Setting the flag from another thread ends the waits of this handle within about one slice of
// cAbortSliceMs.
std::shared_ptr<std::atomic<bool>> InetAbortFlag(PInet h)
{
    return h ? h->Abort : nullptr;
}

bool HttpProbe(std::string_view agent, std::string_view url, std::string_view userName, uint16_t port,
               TLxTimeOut timeOut, std::string_view password)
{
    std::string host, path;
    if (url.empty()) return false;
    SplitURL(url, &host, &path, 80, port);
    if (host.empty()) return false;
    bool result = false;
    // s, c and r below are one handle. After an answer it stands at step 4, and the three closes
    // take it to 2, to 1 and then delete it.
    PInet s = InetOpen(agent);
    if (!ApplicationTerminated()) {
        InetSetTimeOut(s, timeOut);
        PInet c = InetConnect(s, host, port, userName, password, cLxInetServiceHttp);
        if (c && !ApplicationTerminated()) {
            PInet r = InetOpenRequest(c, "HEAD", path);
            if (!ApplicationTerminated() && InetSendRequest(r)) {
                uint32_t st = 0;
                InetQueryInfo(r, cLxInetQueryStatusCode, st);
                // The result says that the request could be sent; the status read just before does
                // not change it.
                result = true;
            }
            InetCloseHandle(r);
        }
        // After a failed connect the handle is already back at step 1, so this close is skipped
        // and the last one frees it.
        if (c) InetCloseHandle(c);
    }
    InetCloseHandle(s);
    return result;
}
