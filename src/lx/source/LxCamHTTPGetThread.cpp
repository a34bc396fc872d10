#include "lx/source/LxCamHTTPGetThread.h"

#include "lx/net/LxInetUtils.h"
#include "lx/source/LxCamera.h"

void TLxCamHTTPGetThread::Execute()
{
    IsState.store(TLxThreadState::lxtsRun);
    PrepareStream();
    if (ffMPEG) {
        if (!PlayFFMpeg() && FFallbackToBuiltIn) PlayMJPEG();
    } else {
        PlayMJPEG();
    }
    IsState.store(TLxThreadState::lxtsFinish);
}

void TLxCamHTTPGetThread::PlayMJPEG()
{
    std::string path;
    uint16_t port = FTPort;
    SplitURL(FTURL, &HostName, &path, 80, port);
    FTPort = port;
    if (FTURL.empty() || HostName.empty()) return;

    const std::string basePath = path;
    int failedSends = 0;
    bool reconnect = true;
    while (reconnect && !Stopped()) {
        reconnect = false;
        FDecodeErrors = 0;
        FLastDecodeError = 0;
        PInet hSession = InetOpen(FTAgent, 0, FProxyText);
        if (!hSession) break;
        AttachInet(hSession);
        if (!Stopped()) {
            InetSetTimeOut(hSession, FMJPEGTimeOut);
            PInet hConnect =
                InetConnect(hSession, HostName, FTPort, FTUserName, FTPassword, cLxInetServiceHttp);
            CurFileName.clear();
            if (hConnect) {
                while (!Stopped() && !reconnect) {
                    if (!RequestPass(hConnect, basePath, failedSends, reconnect)) break;
                }
                InetCloseHandle(hConnect);
            }
        }
        DetachInet();
        InetCloseHandle(hSession);
    }
    StopIfNothingDecoded();
    Synchronize([] {});
}

bool TLxCamHTTPGetThread::RequestPass(PInet hConnect, const std::string& BasePath, int& FailedSends,
                                      bool& Reconnect)
{
    std::string requestPath = BasePath;
    if (FCycleVideoImages) {
        std::string entry;
        int count = 0;
        const int index = FVideoImageIndex.load();
        if (LxCamera->VideoImageURL(index, entry, count) && count > 0) {
            requestPath = BasePath + entry;
            FVideoImageIndex.store((index + 1) % count);
        }
        Synchronize([this] { DoChangeIndex(); });
    }

    PInet hRequest = InetOpenRequest(hConnect, "GET", requestPath);
    bool sent = false;
    if (!Stopped() && hRequest && InetSendRequest(hRequest)) {
        sent = true;
        FRequests.fetch_add(1);
        FailedSends = 0;
        uint32_t status = 0;
        InetQueryInfo(hRequest, cLxInetQueryStatusCode, status);
        switch (status) {
        case 401:
            InetSetOption(hRequest, cLxInetOptionUserName, FTUserName,
                          static_cast<uint32_t>(FTUserName.size()));
            InetSetOption(hRequest, cLxInetOptionPassword, FTPassword,
                          static_cast<uint32_t>(FTPassword.size()));
            break;
        case 407:
            InetSetOption(hRequest, cLxInetOptionProxyUserName, FProxyUser,
                          static_cast<uint32_t>(FProxyUser.size()));
            InetSetOption(hRequest, cLxInetOptionProxyPassword, FProxyPassword,
                          static_cast<uint32_t>(FProxyPassword.size()));
            break;
        case 403:
        case 404:
        case 405:
        case 500:
        case 501:
            FTAbort.store(true);
            break;
        default:
            status = 200;
            break;
        }
        if (!Stopped() && (status == 200 || InetSendRequest(hRequest))) {
            if (status != 200) FRequests.fetch_add(1);
            ReadLoop(hRequest, Reconnect);
            FTResult.store(BytesReaded.load() != 0);
        }
    }
    if (!sent) {
        ++FailedSends;
        if (FailedSends >= 5) {
            if (hRequest) InetCloseHandle(hRequest);
            return false;
        }
    }
    if (hRequest) InetCloseHandle(hRequest);
    return !Stopped();
}

void TLxCamHTTPGetThread::ReadLoop(PInet hRequest, bool& Reconnect)
{
    // A live stream is taken as fast as it arrives: the decode stage keeps the
    // rate and drops the backlog, so no pause is made here.
    uint8_t buf[8192];
    BytesReaded.store(0);
    TLxGetData* data = LxCamera->GetData();
    while (!Stopped()) {
        uint32_t n = 0;
        if (!InetReadFile(hRequest, buf, sizeof(buf), n)) break;
        if (n == 0) {
            Reconnect = true;
            break;
        }
        BytesToRead = static_cast<int32_t>(n);
        PostDebugData(n);
        const uint32_t now = GetTick();
        if (data) {
            data->CopyFromBuffer(buf, n);
            if (data->Decode->IsImgError.exchange(false)) {
                if (now - FLastDecodeError > 60000)
                    FDecodeErrors = 0;
                else
                    ++FDecodeErrors;
                if (FDecodeErrors > 5) {
                    Reconnect = true;
                    break;
                }
                FLastDecodeError = now;
            }
        }
        BytesReaded.fetch_add(static_cast<int32_t>(n));
        if (FTProgress) Synchronize([this] { DoProgress(); });
    }
}
