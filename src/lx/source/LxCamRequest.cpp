/*
 * Makes one blocking HTTP GET with a copied set of parameters and lets the caller read the body
 * piece by piece. Send comes first and opens session, connection and request on a single handle;
 * Read works only once all three are open. The destructor closes them, so after a failed Send the
 * server name and error text can still be asked for.
 */
#include "lx/source/LxCamRequest.h"

#include "lx/net/LxInetUtils.h"
#include "lx/source/LxCamera.h"

// Send works from this copy and does not go back to the camera.
TLxCamRequestParams CamRequestParams(const TLxCamera& Camera)
{
    TLxCamRequestParams p;
    p.Agent = Camera.Agent();
    p.Proxy = Camera.ProxyProperty().ProxyText();
    p.ProxyUser = Camera.ProxyProperty().Username();
    p.ProxyPassword = Camera.ProxyProperty().Password();
    p.TimeOut = Camera.SearchHTTPTimeOut();
    p.Port = Camera.CameraPort();
    p.User = Camera.UserName();
    p.Password = Camera.UserPassword();
    return p;
}

TLxCamRequest::TLxCamRequest(TLxCamRequestParams Params) : FParams(std::move(Params)) {}

TLxCamRequest::TLxCamRequest(TLxCamRequestParams Params, std::shared_ptr<std::atomic<bool>> AbortFlag)
    : FParams(std::move(Params)), FAbort(std::move(AbortFlag))
{
}

// FLevels is the number of closes due: 1 after a failed connect, 3 once the request is open, 0 if
// Send got no handle.
TLxCamRequest::~TLxCamRequest()
{
    // One record stands for all three levels: each close steps it back one.
    for (; FLevels > 0; --FLevels)
        InetCloseHandle(FHandle);
}

// True means that an answer came, not that it was 2xx: a 404 returns true with Status 404. An
// object that already holds a handle refuses a second Send.
bool TLxCamRequest::Send(const std::string& URL, uint32_t& Status)
{
    Status = 0;
    if (FHandle || URL.empty() || Aborted()) return false;
    std::string host;
    std::string path;
    uint16_t port = FParams.Port;
    SplitURL(URL, &host, &path, 80, port);
    if (host.empty()) return false;

    FHandle = InetOpen(FParams.Agent, 0, FParams.Proxy);
    if (!FHandle) return false;
    FLevels = 1;
    // Shared before any wait, so that Abort from another thread reaches it.
    FHandle->Abort = FAbort;
    InetSetTimeOut(FHandle, FParams.TimeOut);
    if (!InetConnect(FHandle, host, port, FParams.User, FParams.Password, cLxInetServiceHttp)) return false;
    FLevels = 2;
    if (!InetOpenRequest(FHandle, "GET", path)) return false;
    FLevels = 3;
    if (Aborted() || !InetSendRequest(FHandle)) return false;
    uint32_t status = 0;
    bool answered = InetQueryInfo(FHandle, cLxInetQueryStatusCode, status);
    if (answered && (status == 401 || status == 407) && !Aborted()) {
        if (status == 401) {
            InetSetOption(FHandle, cLxInetOptionUserName, FParams.User);
            InetSetOption(FHandle, cLxInetOptionPassword, FParams.Password);
        } else {
            InetSetOption(FHandle, cLxInetOptionProxyUserName, FParams.ProxyUser);
            InetSetOption(FHandle, cLxInetOptionProxyPassword, FParams.ProxyPassword);
        }
        // The request is repeated only once; a second 401 goes to the caller as Status. If this
        // send fails, Status stays 0, not 401.
        if (!InetSendRequest(FHandle)) return false;
        status = 0;
        answered = InetQueryInfo(FHandle, cLxInetQueryStatusCode, status);
    }
    // A late answer leaves 504 for the caller to tell apart.
    Status = status;
    if (!answered || Aborted()) return false;
    return true;
}

bool TLxCamRequest::Read(void* Buffer, uint32_t Count, uint32_t& BytesRead)
{
    BytesRead = 0;
    if (!FHandle || FLevels < 3 || Aborted()) return false;
    return InetReadFile(FHandle, Buffer, Count, BytesRead);
}

// Without chunks, a negative BodyLength counts as complete; with BodyLength 5000, 4096 bytes read
// gives false and 5000 gives true.
bool TLxCamRequest::BodyComplete() const
{
    if (!FHandle) return false;
    if (FHandle->IsChunked) return FHandle->Chunked.Done();
    return FHandle->BodyLength < 0 || static_cast<int64_t>(FHandle->ByteReaded) >= FHandle->BodyLength;
}

std::string TLxCamRequest::Server() const
{
    if (!FHandle) return {};
    return FHandle->ReceiverHost + ":" + std::to_string(FHandle->ReceiverPort);
}

std::string TLxCamRequest::Host() const
{
    return FHandle ? FHandle->ReceiverHost : std::string();
}

std::string TLxCamRequest::ErrorText() const
{
    return FHandle ? FHandle->ErrorText : std::string();
}
