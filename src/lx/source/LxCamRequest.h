// One GET request to a camera with the built-in HTTP client: the steps that
// every camera command, text request and download shares (split the address,
// session with the camera's agent and proxy, time-out class, connection with
// credentials, GET, the credential re-send after 401 or 407).
//
// A request belongs to the thread that runs it; only Abort may be called from
// another thread.
#pragma once

#include "lx/net/LxInet.h"
#include "lx/platform/LxMainThread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class TLxCamera;

// What a request needs of the camera, copied on the main thread so that the
// request never reads the component.
struct TLxCamRequestParams
{
    std::string Agent;
    std::string Proxy; // "host:port" or "host"; empty: no proxy
    std::string ProxyUser;
    std::string ProxyPassword;
    TLxTimeOut TimeOut = TLxTimeOut::lxtMedium;
    uint16_t Port = 0; // starting port value (the camera's CameraPort)
    std::string User;
    std::string Password;
};

// The camera's agent, proxy, CameraPort, SearchHTTPTimeOut and credentials.
// Main thread.
TLxCamRequestParams CamRequestParams(const TLxCamera& Camera);

class TLxCamRequest
{
  public:
    explicit TLxCamRequest(TLxCamRequestParams Params);
    // The same, ended by an abort flag shared with its owner.
    TLxCamRequest(TLxCamRequestParams Params, std::shared_ptr<std::atomic<bool>> AbortFlag);
    // Closes every handle that was opened (request, connection, session).
    ~TLxCamRequest();
    TLxCamRequest(const TLxCamRequest&) = delete;
    TLxCamRequest& operator=(const TLxCamRequest&) = delete;

    // Any thread: every wait of the request ends within about 100 ms.
    void Abort() { FAbort->store(true); }
    bool Aborted() const { return FAbort->load() || ApplicationTerminated(); }
    // The flag Abort sets, for holders that may outlive the request.
    std::shared_ptr<std::atomic<bool>> AbortFlag() const { return FAbort; }

    // Sends GET URL; after 401 (407) sets the user's (the proxy's) credentials
    // and sends once more. True when an answer head arrived; Status is the
    // final status then, as the server sent it (504 after a late answer, else
    // 0 without one). Callers judge it by class: only 2xx is success.
    bool Send(const std::string& URL, uint32_t& Status);
    // Body bytes as InetReadFile gives them.
    bool Read(void* Buffer, uint32_t Count, uint32_t& BytesRead);
    // The body was read to its stated end (Content-Length or the last chunk);
    // true for a body that ends with the connection.
    bool BodyComplete() const;
    // Host and port the request went to.
    std::string Server() const;
    // Host the request went to (the address's, or a redirect's), as debug
    // records name it. The requesting thread only.
    std::string Host() const;
    // The client's words for the last failure.
    std::string ErrorText() const;

  private:
    TLxCamRequestParams FParams;
    std::shared_ptr<std::atomic<bool>> FAbort = std::make_shared<std::atomic<bool>>(false);
    PInet FHandle = nullptr;
    int FLevels = 0; // opened levels of FHandle: 1 session, 2 connection, 3 request
};

// Status classes of a final answer: 2xx is success (202 and 204 included); a
// 3xx that was not followed, 4xx and 5xx are not.
inline bool IsSuccessStatus(uint32_t Status)
{
    return Status >= 200 && Status < 300;
}
