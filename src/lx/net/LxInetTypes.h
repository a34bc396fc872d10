// Types of the built-in HTTP and RTSP clients: the handle record TInet, the
// time-out classes and the RTSP channel record.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lx/core/LxType.h"
#include "lx/net/LxInetChunked.h"
#include "lx/net/LxSocket.h"
#include "lx/net/LxSocketUtil.h"

class TLxCriticalSection;

LX_ENUM(TLxConnectProtocol, lxcpHTTP, lxcpRTSP);
LX_ENUM(TLxTimeOut, lxtShort, lxtMedium, lxtLong, lxtHugo);

// Option numbers of InetSetOption and the status query code.
inline constexpr uint32_t cLxInetOptionUserName = 28;
inline constexpr uint32_t cLxInetOptionPassword = 29;
inline constexpr uint32_t cLxInetOptionProxyUserName = 43;
inline constexpr uint32_t cLxInetOptionProxyPassword = 44;
inline constexpr uint32_t cLxInetQueryStatusCode = 0x20000013;
inline constexpr uint32_t cLxInetServiceHttp = 3;
inline constexpr uint32_t cLxInetServiceRtsp = 4;

// The values one time-out class stands for (times in ms).
struct TLxTimeOutValues
{
    int cOPEN_CONNECT;
    int cTRY_READ;
    int cADD_CONNECT;
    int cLXINET_CONNECT_TIMEOUT;
    int cLXINET_CONNECT_TRY;
    int cLXINET_WAIT_RECV;
    int cLXINET_WAIT_SEND;
    int cLXINET_SLEEP_TIME;
    int cLXINET_READ_TRY;
};
const TLxTimeOutValues& TimeOutValues(TLxTimeOut t);

// One RTSP media channel.
struct TLxMChannelRTSP
{
    std::string TypeMedia;
    std::string Control;
    std::string Transport;
    int ClientPort = 0;
    int ServerPort = 0;
    int Index = -1;
    bool IsPlay = false;
};

// Session, connection and request handle at once. A handle belongs to one
// thread at a time; only the Abort flag may be touched from other threads.
// Pool entries (isStart true) are TInet records too; their fields are guarded
// by the pool lock.
struct TInet
{
    TSocket Socket = INVALID_SOCKET;
    bool isStart = false;
    TLxConnectProtocol Protocol = TLxConnectProtocol::lxcpHTTP;
    std::string Agent;
    std::string UserName, Password;
    std::string ProxyUserName, ProxyPassword;
    std::string ProxyHost;
    uint16_t ProxyPort = 0;
    std::string ReceiverHost;
    uint16_t ReceiverPort = 0;
    std::string FileName;
    std::string OriginHost;
    uint16_t OriginPort = 0;
    std::string OriginFileName;
    TLxSockAddress SockAddr{};
    // The connect slot that this handle's new connection took (start tick), until
    // the connection completes a 2xx answer, which gives it back.
    bool ConnectSlotHeld = false;
    uint32_t ConnectSlotTick = 0;
    std::string req;
    bool IsRedirect = false;
    int RedirectCount = 0;
    bool IsServiceUnavailable = false;
    std::string Header;
    std::string Qwery;
    std::string Params;
    uint32_t ContentLength = 0;
    uint32_t ByteReaded = 0;
    TLxByteStream Buffer; // answer bytes after the head, not yet handed out
    std::string VersionProtocol;
    std::string Session; // random hex: cookie value and Digest client nonce
    bool isKeepAlive = false;
    bool IsProxy = false;
    bool isAuthorize = false;
    // Set from any thread to end every wait of this handle within ~100 ms. Shared
    // so that a reader may keep it past the handle's life.
    std::shared_ptr<std::atomic<bool>> Abort;
    int StepConnect = 0;
    int ConnectTimeOut = 0;
    uint32_t ConnectTry = 0;
    uint32_t WaitSend = 0;
    uint32_t WaitRecv = 0;
    uint16_t DefaultPort = 80;
    int ConnectCount = 0;
    int64_t CSeq = 0;
    uint32_t LastUpdate = 0;
    bool IsUsed = false;
    bool IsCloseSocket = false;
    bool IsLocation = false;
    int ErrCode = 0;
    TLxCriticalSection* CriticalSection = nullptr; // the origin's lock, owned by the host table
    std::string URL, ContentBase, SessionNum;
    // The head of the camera's last 401 that asked for credentials: later RTSP
    // requests answer it with an Authorization line. Credentials never stand in URL.
    std::string RtspChallenge;
    int CurChannel = -1;
    int ChannelCount = 0;
    std::vector<TLxMChannelRTSP> ChannelRTSP;
    int cOPEN_CONNECT = 0;
    int cTRY_READ = 0;
    int cADD_CONNECT = 0;
    int cLXINET_CONNECT_TIMEOUT = 0;
    int cLXINET_CONNECT_TRY = 0;
    int cLXINET_WAIT_RECV = 0;
    int cLXINET_WAIT_SEND = 0;
    int cLXINET_SLEEP_TIME = 0;
    int cLXINET_READ_TRY = 0;

    // Chunked transfer coding of the current answer's body: raw bytes go
    // through Chunked, decoded bytes wait in Decoded.
    bool IsChunked = false;
    TLxChunkedDecoder Chunked;
    TLxByteStream Decoded;
    // The connection is a tunnel through ProxyHost that CONNECT has opened.
    bool IsTunnel = false;
    // Head of the proxy's last answer to CONNECT (its challenge, if any).
    std::string ProxyHeader;
    // A proxy's status to CONNECT (407) that InetQueryInfo reports next.
    uint32_t PendingStatus = 0;
    // The origin asked for Digest: Basic credentials are never sent to it.
    bool IsDigest = false;
    // Content-Length of the current answer, -1 when it has none; with the
    // chunked state it tells whether the body was read to its end, so that only
    // such connections go back to the pool.
    int64_t BodyLength = -1;
    uint32_t LastStatus = 0;
    std::vector<uint8_t> RecvScratch;
    // The server that asked for credentials: isAuthorize holds for it alone.
    std::string AuthHost;
    uint16_t AuthPort = 0;
    // Credentials may also go to a server that a redirect led to, when it asks
    // (off: they go only to the origin they were given for).
    bool TrustRedirectCredentials = false;
    // A redirect of the origin's path RedirectFrom to RedirectPath on
    // ReceiverHost: later requests for that path go there directly.
    std::string RedirectFrom, RedirectPath;
    // Why the last operation failed, in plain words; empty after a success.
    std::string ErrorText;
    // The last InetReadFile returned false because nothing came within WaitRecv.
    bool ReadTimedOut = false;
};
using PInet = TInet*;
