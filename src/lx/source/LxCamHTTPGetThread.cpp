#include "lx/source/LxCamHTTPGetThread.h"

#include <cstring>
#include <vector>

#include "lx/net/LxAddress.h"
#include "lx/net/LxInetUtils.h"
#include "lx/source/LxCamera.h"

namespace {

std::string ServerOf(PInet h)
{
    return h->ReceiverHost + ":" + std::to_string(h->ReceiverPort);
}

// "HTTP 404 Not Found" from the answer head's status line.
std::string StatusText(PInet h, uint32_t Status)
{
    std::string text = "HTTP " + std::to_string(Status);
    const std::string& head = h->Header;
    const size_t eol = head.find_first_of("\r\n");
    const std::string line = head.substr(0, eol);
    const std::string code = " " + std::to_string(Status) + " ";
    const size_t at = line.find(code);
    if (at != std::string::npos) {
        const std::string reason = Trim(line.substr(at + code.size(), 80));
        if (!reason.empty()) text += " " + reason;
    }
    return text;
}

// "/media/clip.mp4": a file's path where an address was expected.
bool IsLocalPath(const std::string& Address)
{
    return !Address.empty() && Address.front() == '/';
}

} // namespace

void TLxCamHTTPGetThread::Execute()
{
    IsState.store(TLxThreadState::lxtsRun);
    PrepareStream();
    if (ffMPEG) {
        // FFmpeg's failure stays the one reported when the built-in reader cannot
        // read the scheme either.
        // A path is no host either.
        const std::string scheme = AddressScheme(FTURL);
        const bool path = IsLocalPath(FTURL);
        if ((!scheme.empty() && scheme != "http") || path) FFallbackToBuiltIn = false;
        FSnapshotToBuiltIn = !path && (scheme.empty() || scheme == "http");
        if (!PlayFFMpeg() && (FFallbackToBuiltIn || FSnapshotAddress)) PlayMJPEG();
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
    if (IsLocalPath(FTURL)) {
        ReportError("the built-in reader plays http:// addresses; a file plays through FFmpeg, which is not "
                    "available here");
        return;
    }
    const std::string scheme = AddressScheme(FTURL);
    if (!scheme.empty() && scheme != "http") {
        ReportError("the built-in reader plays http:// addresses, not " + scheme + "://");
        return;
    }
    if (const std::string problem = AddressAuthorityProblem(FTURL); !problem.empty()) {
        ReportError(problem);
        return;
    }
    if (FTURL.empty() || HostName.empty()) {
        ReportError("the address names no host");
        return;
    }

    const std::string basePath = path;
    const uint32_t started = GetTick();
    TLxStreamWatch watch(FFirstPictureTimeOut, FStallTimeOut);
    while (!Stopped()) {
        TAttempt a;
        PInet hSession = InetOpen(FTAgent, 0, FProxyText);
        if (!hSession) break;
        AttachInet(hSession);
        if (!Stopped()) {
            InetSetTimeOut(hSession, FMJPEGTimeOut);
            PInet hConnect =
                InetConnect(hSession, HostName, FTPort, FTUserName, FTPassword, cLxInetServiceHttp);
            CurFileName.clear();
            if (hConnect) {
                watch.Start(GetTick());
                // One connection serves requests until one fails or the server ends.
                while (!Stopped()) {
                    a = RequestPass(hConnect, basePath, watch);
                    if (a.Result != TResult::Next) break;
                }
                InetCloseHandle(hConnect);
            } else {
                a = {TResult::Failed, TLxRetryReason::Refused, hSession->ErrorText, 0};
            }
        }
        DetachInet();
        InetCloseHandle(hSession);
        if (Stopped()) break;

        if (a.Pictures > 0) FPacer.Succeeded();
        if (a.Result == TResult::Fatal) {
            ReportError(a.Text);
            FTResult.store(false);
            break;
        }
        // A server that ended a response after pictures is asked again at once;
        // single images in turn, one per picture interval.
        if (a.Result == TResult::Ended && a.Pictures > 0) {
            if (FCycleVideoImages)
                TLxRetryPacer::Wait(static_cast<uint32_t>(SleepMSec()), [this] { return Stopped(); });
            continue;
        }
        if (!a.Text.empty()) ReportError(a.Text);
        // Until the first picture of this start, the attempts are bounded; a camera
        // that played is waited for until the user stops it.
        if (!FPlayed && GetTick() - started >= FFirstPictureTimeOut) {
            FTResult.store(false);
            break;
        }
        if (!PaceRetry(a.Reason)) break;
    }
    StopIfNothingDecoded();
    Synchronize([] {});
}

TLxCamHTTPGetThread::TAttempt TLxCamHTTPGetThread::RequestPass(PInet hConnect, const std::string& BasePath,
                                                               TLxStreamWatch& Watch)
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

    TAttempt a;
    PInet hRequest = InetOpenRequest(hConnect, "GET", requestPath);
    struct TClose
    {
        PInet h;
        ~TClose()
        {
            if (h) InetCloseHandle(h);
        }
    } close{hRequest};
    if (Stopped() || !hRequest) return a;
    if (!InetSendRequest(hRequest)) {
        a = {TResult::Failed, TLxRetryReason::Refused,
             hRequest->ErrorText.empty() ? "cannot send the request to " + ServerOf(hRequest)
                                         : hRequest->ErrorText,
             0};
        return a;
    }
    FRequests.fetch_add(1);
    uint32_t status = 0;
    bool answered = InetQueryInfo(hRequest, cLxInetQueryStatusCode, status);
    if (answered && (status == 401 || status == 407) && !Stopped()) {
        if (status == 401) {
            InetSetOption(hRequest, cLxInetOptionUserName, FTUserName,
                          static_cast<uint32_t>(FTUserName.size()));
            InetSetOption(hRequest, cLxInetOptionPassword, FTPassword,
                          static_cast<uint32_t>(FTPassword.size()));
        } else {
            InetSetOption(hRequest, cLxInetOptionProxyUserName, FProxyUser,
                          static_cast<uint32_t>(FProxyUser.size()));
            InetSetOption(hRequest, cLxInetOptionProxyPassword, FProxyPassword,
                          static_cast<uint32_t>(FProxyPassword.size()));
        }
        const bool had = status == 401 ? CredentialsAllowed(hRequest) : !FProxyUser.empty();
        if (!InetSendRequest(hRequest)) {
            a = {TResult::Failed, TLxRetryReason::Refused, "cannot send the request to " + ServerOf(hRequest),
                 0};
            return a;
        }
        FRequests.fetch_add(1);
        status = 0;
        answered = InetQueryInfo(hRequest, cLxInetQueryStatusCode, status);
        if (answered && status == 401) {
            if (FTUserName.empty())
                a.Text = "the camera wants a user name and password (" + StatusText(hRequest, status) + ")";
            else if (!had)
                a.Text = ServerOf(hRequest) +
                         ", where the camera's address redirected, asks for the credentials; " +
                         "they are sent only to " + hRequest->OriginHost + ":" +
                         std::to_string(hRequest->OriginPort);
            else
                a.Text = "credentials refused by " + ServerOf(hRequest) + " (" +
                         StatusText(hRequest, status) + ")";
            a.Result = TResult::Fatal;
            return a;
        }
        if (answered && status == 407) {
            a = {TResult::Fatal, TLxRetryReason::BadAnswer, "proxy credentials refused (HTTP 407)", 0};
            return a;
        }
    }
    if (Stopped()) return a;
    if (!answered) {
        a.Result = TResult::Failed;
        a.Reason = TLxRetryReason::BadAnswer;
        if (status == 503)
            a.Text = StatusText(hRequest, status) + " from " + ServerOf(hRequest);
        else if (status == 301 || status == 302 || status == 303 || status == 307)
            a.Text = "too many redirects or a redirect loop at " + ServerOf(hRequest);
        else if (status == 504)
            a.Text = "no answer from " + ServerOf(hRequest) + " within " +
                     std::to_string(hRequest->WaitRecv) + " ms";
        else if (!hRequest->ErrorText.empty())
            a.Text = hRequest->ErrorText;
        else
            a.Text = "no HTTP answer from " + ServerOf(hRequest);
        return a;
    }
    switch (status) {
    case 301:
    case 302:
    case 303:
    case 307:
        // A redirect the client did not follow: back to where it started.
        a = {TResult::Failed, TLxRetryReason::BadAnswer, "redirect loop at " + ServerOf(hRequest), 0};
        return a;
    case 403:
    case 404:
    case 405:
    case 500:
    case 501:
        // The address or the camera is wrong: asking again changes nothing.
        a = {TResult::Fatal, TLxRetryReason::BadAnswer,
             StatusText(hRequest, status) + " from " + ServerOf(hRequest), 0};
        return a;
    default:
        break;
    }
    // Any other answer but 2xx carries no stream, whatever its body looks like:
    // a client error stays one, a busy or failing server is asked again later.
    if (status < 200 || status >= 300) {
        const bool fatal = status >= 400 && status < 500 && status != 408 && status != 429;
        a = {fatal ? TResult::Fatal : TResult::Failed, TLxRetryReason::BadAnswer,
             StatusText(hRequest, status) + " from " + ServerOf(hRequest), 0};
        return a;
    }
    ReadLoop(hRequest, Watch, a);
    if (status != 200 && a.Pictures == 0 && status != 0)
        a.Text = "not a video stream (" + StatusText(hRequest, status) + " from " + ServerOf(hRequest) + ")";
    return a;
}

void TLxCamHTTPGetThread::ReadLoop(PInet hRequest, TLxStreamWatch& Watch, TAttempt& A)
{
    // A live stream is taken as fast as it arrives: the decode stage keeps the
    // rate and drops the backlog, so no pause is made here. Silence is waited out
    // until the stream watch calls it a stall: a slow camera is not a lost one.
    // Reads as large as the socket offers: a 720p picture comes in two or three
    // pieces, not fifteen.
    std::vector<uint8_t> buf(cReadSize);
    BytesReaded.store(0);
    TLxGetData* data = LxCamera->GetData();
    // The get stage wakes when a picture ended in a piece (or much waits): the
    // pieces before it woke two threads for nothing. Whatever waits goes on at the end.
    struct TWakeAtEnd
    {
        TLxGetData* Data;
        ~TWakeAtEnd()
        {
            if (Data) Data->WakeUp();
        }
    } wakeAtEnd{data};
    bool sawStart = false;
    FMarkers = {};
    // A picture the last connection left unfinished is not continued by this one.
    if (data) data->MarkGap();
    A.Result = TResult::Failed;
    A.Reason = TLxRetryReason::BadAnswer;
    while (!Stopped()) {
        uint32_t n = 0;
        const bool ok = InetReadFile(hRequest, buf.data(), static_cast<uint32_t>(buf.size()), n);
        const uint32_t now = GetTick();
        if (!ok) {
            if (Stopped()) return;
            if (hRequest->ReadTimedOut && !Watch.Stalled(now)) continue;
            if (hRequest->ReadTimedOut)
                A.Text = "no picture from " + ServerOf(hRequest) + " for " +
                         std::to_string((Watch.SilentFor(now) + 500) / 1000) + " s";
            else if (hRequest->IsChunked && hRequest->Chunked.Failed())
                A.Text = "broken chunked framing from " + ServerOf(hRequest);
            else
                A.Text = "connection to " + ServerOf(hRequest) + " lost";
            return;
        }
        if (n == 0) {
            // The server ended the response: a new session follows.
            A.Result = TResult::Ended;
            if (A.Pictures == 0)
                A.Text = sawStart || BytesReaded.load() == 0
                             ? "the stream from " + ServerOf(hRequest) + " ended"
                             : "not a video stream from " + ServerOf(hRequest);
            return;
        }
        BytesToRead = static_cast<int32_t>(n);
        PostDebugData(n);
        const int pictures = FMarkers.Scan(buf.data(), n, sawStart);
        if (pictures > 0) {
            A.Pictures += pictures;
            Watch.Picture(now);
            FPacer.Succeeded();
            FPlayed = true;
        } else if (Watch.Stalled(now)) {
            A.Text = sawStart ? "no picture from " + ServerOf(hRequest) + " for " +
                                    std::to_string((Watch.SilentFor(now) + 500) / 1000) + " s"
                              : "not a video stream from " + ServerOf(hRequest);
            return;
        }
        if (data) {
            data->CopyFromBuffer(buf.data(), n, pictures > 0 || data->PendingBytes() + n >= cWakeBytes);
            if (data->Decode->IsImgError.exchange(false)) {
                if (now - FLastDecodeError > 60000)
                    FDecodeErrors = 0;
                else
                    ++FDecodeErrors;
                if (FDecodeErrors > 5) {
                    A.Result = TResult::Ended;
                    A.Text = "damaged pictures from " + ServerOf(hRequest);
                    FDecodeErrors = 0;
                    return;
                }
                FLastDecodeError = now;
            }
        }
        BytesReaded.fetch_add(static_cast<int32_t>(n));
        FTResult.store(true);
        if (FTProgress) Synchronize([this] { DoProgress(); });
    }
}

int TLxCamHTTPGetThread::TJpegMarkers::Scan(const uint8_t* p, size_t n, bool& SawStart)
{
    int ends = 0;
    // A start marker while a picture is open ends it too: the decode stage's
    // cutter shows a picture cut short, and a camera whose pictures all lack
    // their end marker must not look silent.
    auto marker = [&](uint8_t code) {
        if (code == 0xD9) {
            ++ends;
            FOpen = false;
        } else if (code == 0xD8) {
            if (FOpen) ++ends;
            FOpen = true;
            SawStart = true;
        }
    };
    size_t i = 0;
    if (FAfterFF && n > 0) marker(p[0]);
    while (i < n) {
        const void* ff = std::memchr(p + i, 0xFF, n - i);
        if (!ff) break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(ff) - p) + 1;
        if (i < n) marker(p[i]);
    }
    FAfterFF = n > 0 && p[n - 1] == 0xFF;
    return ends;
}
