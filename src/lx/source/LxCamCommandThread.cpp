/*
 * Sends one or two camera commands on a thread of its own and records in FTResult whether they
 * succeeded. The constructor gathers the request parameters and may start the thread. Execute then
 * calls SendCommand for the addresses, and SendCommand lends its stack-held request to Abort
 * through FRequest, under FRequestLock.
 */
#include "lx/source/LxCamCommandThread.h"

#include "lx/source/LxCamera.h"

TLxCamCommandThread::TLxCamCommandThread(TLxCamera* ACamera, bool CreateSuspended, TLxCamCommand Cmd,
                                         uint16_t Port, const std::string& Pwd, const std::string& User,
                                         const std::string& URL, const std::string& Agent)
    : TLxCamCommandThread(ACamera, CreateSuspended, Cmd, Port, Pwd, User, URL, std::string(), Agent)
{
}

TLxCamCommandThread::TLxCamCommandThread(TLxCamera* ACamera, bool CreateSuspended, TLxCamCommand Cmd,
                                         uint16_t Port, const std::string& Pwd, const std::string& User,
                                         const std::string& URL, const std::string& URL2,
                                         const std::string& Agent)
    : FCMD(Cmd), LxCamera(ACamera), FURL(URL), FURL2(URL2)
{
    // Copied first, so that the arguments below replace the agent, port and credentials in it.
    if (ACamera) FParams = CamRequestParams(*ACamera);
    FParams.Agent = Agent;
    FParams.Port = Port;
    FParams.User = User;
    FParams.Password = Pwd;
    // Set before the start, since a started thread may reach its end at any moment.
    SetFreeOnTerminate(true);
    // The class is final: the object is complete here.
    if (!CreateSuspended) StartThread(this);
}

TLxCamCommandThread::~TLxCamCommandThread() = default;

void TLxCamCommandThread::Abort()
{
    // Raised before the lock is taken: either FRequest is already set and is aborted here, or
    // SendCommand sees the flag after setting it.
    FTAbort.store(true);
    std::lock_guard<std::mutex> lock(FRequestLock);
    if (FRequest) FRequest->Abort();
}

void TLxCamCommandThread::Execute()
{
    IsState.store(TLxThreadState::lxtsRun);
    FTResult.store(SendCommand(FURL));
    if (FTResult.load() && !FURL2.empty()) FTResult.store(SendCommand(FURL2));
    IsState.store(TLxThreadState::lxtsFinish);
}

bool TLxCamCommandThread::SendCommand(const std::string& Address)
{
    if (FTAbort.load() || Terminated()) return false;
    TLxCamRequest request(FParams);
    {
        std::lock_guard<std::mutex> lock(FRequestLock);
        FRequest = &request;
        if (FTAbort.load()) request.Abort();
    }
    uint32_t status = 0;
    const bool answered = request.Send(Address, status);
    {
        // Cleared while the request still lives, so that Abort cannot reach a destroyed one.
        std::lock_guard<std::mutex> lock(FRequestLock);
        FRequest = nullptr;
    }
    // A refused command (403, 404, 5xx, credentials refused) is a failure.
    return answered && IsSuccessStatus(status) && !FTAbort.load() && !Terminated();
}
