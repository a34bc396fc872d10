// The camera command thread: one GET per command address (a move, a picture
// setting, a stream parameter), the second address only after the first
// succeeded. The body of the answer is not read.
//
// Threads: created and started on the main thread (TLxCamera::StartCommand),
// runs the requests on its own thread, its termination handler runs on the main
// thread. Abort may be called from any thread.
#pragma once

#include "lx/core/LxBaseThread.h"
#include "lx/source/LxCamRequest.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class TLxCamera;

class TLxCamCommandThread final : public TLxBaseThread
{
  public:
    // Main thread. Frees itself when it ends; starts at once unless
    // CreateSuspended. The camera's proxy and time-out class are copied here.
    TLxCamCommandThread(TLxCamera* ACamera, bool CreateSuspended, TLxCamCommand Cmd, uint16_t Port,
                        const std::string& Pwd, const std::string& User, const std::string& URL,
                        const std::string& Agent);
    // The same with a second address, sent only when the first succeeded.
    TLxCamCommandThread(TLxCamera* ACamera, bool CreateSuspended, TLxCamCommand Cmd, uint16_t Port,
                        const std::string& Pwd, const std::string& User, const std::string& URL,
                        const std::string& URL2, const std::string& Agent);
    ~TLxCamCommandThread() override;

    // Any thread: ends the request in progress.
    void Abort() override;

    // One command: true when the final answer was 2xx and the command was not
    // aborted. Runs on the command thread (or any thread that owns no other
    // request of this object).
    bool SendCommand(const std::string& Address);

    std::atomic<bool> FTAbort{false};
    std::atomic<bool> FTResult{false};

    // Written in the constructor, read-only afterwards.
    TLxCamCommand FCMD;
    TLxCamera* LxCamera;
    const std::string& URL() const { return FURL; }
    const std::string& URL2() const { return FURL2; }

  protected:
    void Execute() override;
    const char* ThreadName() const override { return "lx-command"; }

  private:
    std::string FURL;
    std::string FURL2;
    TLxCamRequestParams FParams;

    // The request being sent, for Abort from other threads; FRequestLock guards
    // the pointer (the command thread sets and clears it).
    std::mutex FRequestLock;
    TLxCamRequest* FRequest = nullptr;
};
