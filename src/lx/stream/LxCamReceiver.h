// The receiver component: a video source fed by senders over TCP (it connects to a
// sender, lxtcpReceiverToSender, or listens for senders, lxtcpSenderToReceiver) or
// UDP (it listens). Its views show the pictures that arrive; commands that arrive
// reach the main thread as message 1031, where system commands become events and
// every command is offered to OnReceiveCmdData.
//
// Threads and locks:
//  - main thread: settings, Active, the 1031 handler and every event;
//  - link thread: connects or accepts, and drops links that have closed;
//  - each link's reader thread parses and hands on: a picture goes to the newest-
//    picture slot (FPictureMutex), replacing one not decoded yet (a slow receiver
//    drops old pictures, it never queues them); a command is posted as message 1031;
//  - the decode thread decodes the slot's picture and hands it to the views under
//    FViewsLock (the lock that guards the view list; the views copy and post their
//    repaint, as with a camera's draw stage).
#pragma once

#include "lx/core/LxMessages.h"
#include "lx/graphics/LxBitmap.h"
#include "lx/source/LxMediaSource.h"
#include "lx/stream/LxCmd.h"
#include "lx/stream/LxLinkSet.h"
#include "lx/stream/LxStreamLink.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TLxCamReceiver;

// A receiver's default bound on one picture: the JPEG of an 8K picture fits.
inline constexpr int64_t cLxMaxReceivedPieceBytes = int64_t{16} << 20;
// Entries of a group's user list at most: one record holds at most 255 parameters.
inline constexpr int32_t cLxMaxGroupUsers = 255;

using TLxSessionEvent = std::function<void(TObject* Sender, TLxSessionKey SessionKey)>;
using TLxGetGroupUsersEvent =
    std::function<void(TObject* Sender, TLxSessionKey SessionKey, const std::string& GUIDGroup,
                       const std::vector<std::string>& GUIDUsers)>;
using TLxJoinGroupEvent = std::function<void(TObject* Sender, TLxSessionKey SessionKey,
                                             const std::string& GUIDGroup, bool AAccess, int32_t AError)>;
using TLxGroupEvent = std::function<void(TObject* Sender, TLxSessionKey SessionKey,
                                         const std::string& GUIDGroup, const std::string& GUIDUser)>;
using TLxUserEvent =
    std::function<void(TObject* Sender, TLxSessionKey SessionKey, const std::string& GUIDUser)>;
using TLxMediaAccessRequestEvent =
    std::function<void(TObject* Sender, TLxSessionKey SessionKey, const std::string& GUIDGroup,
                       const std::string& GUIDUser, bool& Request, uint16_t ADataType)>;
using TLxMediaAccessCancelRequestEvent =
    std::function<void(TObject* Sender, TLxSessionKey SessionKey, const std::string& GUIDGroup,
                       const std::string& GUIDUser, uint16_t ADataType)>;
using TLxGroupInfoEvent =
    std::function<void(TObject* Sender, TLxSessionKey SessionKey, const std::string& GUIDGroup,
                       const std::string& AGUIDOwner, const std::string& AGroupName, const TLxCmd& ACmd)>;
using TLxCmdEvent =
    std::function<void(TObject* Sender, TLxSessionKey SessionKey, const std::string& GUIDGroup,
                       const std::string& GUIDUser, const TLxCmd& ACmd)>;
using TLxServerBufferEvent = std::function<void(TObject* Sender, TLxSessionKey SessionKey,
                                                const std::string& GUIDTo, uint16_t ADataType)>;
using TLxGettingFileEvent =
    std::function<void(TObject* Sender, TLxSessionKey SessionKey, const std::string& AGUIDFrom,
                       const std::string& AFileName, int64_t AFileSize, int64_t AFileOffs)>;
using TLxFileReceivedEvent =
    std::function<void(TObject* Sender, TLxSessionKey SessionKey, const std::string& AGUIDFrom,
                       const std::string& AFileName, int64_t AFileSize)>;
using TLxReceiverCmdReadEvent = std::function<void(
    TObject* Sender, TLxSessionKey SessionKey, const TLxCmd& Cmd, int32_t ASocket, const TGUID& nGUIDFrom,
    const TGUID& nGUIDTo, const TGUID& nGUIDGroup, uint16_t AMediaIndex)>;

// The audio side a receiver clears for "LXS_CLEAR_AUDIOBUFFER" (no audio here: an
// application may plug in its own).
class TLxAudioBufferOwner
{
  public:
    virtual ~TLxAudioBufferOwner() = default;
    virtual void ClearBuffer(const TGUID& AGUIDFrom) = 0;
};

class TLxCamReceiver : public TLxVideoSource
{
  public:
    explicit TLxCamReceiver(TLxComponent* AOwner = nullptr);
    ~TLxCamReceiver() override;

    static const TLxClassInfo& StaticClassInfo();
    const TLxClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    // Settings; change them while not Active.
    std::string Host;                       // the sender to connect to, or the address to listen on
    uint16_t Port = cLxDefaultReceiverPort; // 0 when listening: any free port
    TLxProtocol Protocol = TLxProtocol::lxpTCP;
    TLxTCPConnectionType TCPConnectionType = TLxTCPConnectionType::lxtcpSenderToReceiver;
    bool FilterSystemCmd = true;
    int SendTimeOut = 5000;
    // A shared secret each sender must prove (and this receiver proves to it) before
    // a picture or a command passes; empty: none. TCP only. Never written anywhere.
    std::string Secret;
    // Senders connected at once when listening; more are closed as they connect.
    int MaxConnections = 16;
    // ms a sender may take to prove the secret, or to finish a packet it began.
    int IdleTimeOut = 10000;
    // Largest piece (a picture) read from a sender, before and after inflation.
    int64_t MaxPieceBytes = cLxMaxReceivedPieceBytes;
    // The receiver's own GUID; empty means the zero GUID. ELyxoraError("Invalid GUID
    // value") for a malformed text.
    std::string GUIDMy() const;
    void SetGUIDMy(const std::string& Value);

    bool Active() const { return FActive.load(); }
    // Raises ELyxoraError when the port cannot be listened on.
    void SetActive(bool Value);
    uint16_t ListenPort() const { return FListenPort.load(); }
    // The key while active and connected, else 0.
    TLxSessionKey SessionKey() const;
    size_t ConnectionCount() const;
    // Connections made since the last activation, including refused and short ones.
    uint64_t ConnectionsMade() const { return FConnectionsMade.load(); }
    // Why the last link was closed for what its peer did (or a connection failed),
    // empty when none was.
    std::string LastError() const;
    void Abort() override { SetActive(false); }

    // Sends a command back to the connected senders; true when it was written to one.
    bool SendCmd(const TLxCmd& Cmd, const TLxMAnsiString& vGUIDTo, uint16_t AMediaIndex);

    // Clears the last picture of the views when the stream came from this user.
    void StopVideo(const std::string& AGUID);

    void RegisterCamView(TLxCamViewer* CamView) override;
    void UnRegisterCamView(TLxCamViewer* CamView) override;

    TLxAudioBufferOwner* SoundPlayer = nullptr;
    TLxAudioBufferOwner* AudioOutput = nullptr;

    // Picture counters and the size of the last picture (any thread).
    uint64_t PicturesReceived() const { return FPicturesReceived.load(); }
    uint64_t PicturesShown() const { return FPicturesShown.load(); }
    uint64_t PicturesDropped() const { return FPicturesDropped.load(); }
    int LastWidth() const { return FLastWidth.load(); }
    int LastHeight() const { return FLastHeight.load(); }
    // Pictures per second shown over the last full second.
    double MeasuredFramePerSec() const { return FRate.load(); }
    // Bad pieces counted by the parsers of links that have ended and are live.
    uint64_t BadPieces() const;

    TLxSessionEvent OnSessionDisconnected;
    TLxGetGroupUsersEvent OnGetGroupUsers;
    TLxJoinGroupEvent OnRequestJoinGroup;
    TLxGroupEvent OnUserJoinsGroup;
    TLxUserEvent OnUserEnter;
    TLxGroupEvent OnUserLeavesGroup;
    TLxGroupEvent OnGroupUserOffline;
    TLxUserEvent OnUserExit;
    TLxMediaAccessRequestEvent OnMediaAccessRequest;
    TLxMediaAccessCancelRequestEvent OnMediaAccessCancelRequest;
    TLxGroupInfoEvent OnGetGroupInfo;
    TLxCmdEvent OnGetAllGroups;
    TLxCmdEvent OnGetAllUsers;
    TLxCmdEvent OnGetAllOnlineUsers;
    TLxGroupEvent OnRestartServer;
    TLxServerBufferEvent OnServerLimitBuffer;
    TLxServerBufferEvent OnServerNotLimitBuffer;
    TLxServerBufferEvent OnServerClearBuffer;
    TLxGettingFileEvent OnGettingFile;
    TLxFileReceivedEvent OnFileReceived;
    TLxReceiverCmdReadEvent OnReceiveCmdData;
    // A sender connected or went away; link thread or a link's reader thread.
    std::function<void(TObject* Sender, const std::string& Peer, bool Connected)> OnConnection;

    // The handler of message 1031 (public for the relay and for tests that hand it
    // a message directly).
    void HandleCmdMessage(TMessage& M);

  protected:
    // Buffer notices: when pictures start to be dropped because the views cannot keep
    // up ("LXS_LIMIT_BUFFER") and when ten pictures in a row were shown again
    // ("LXS_NOT_LIMIT_BUFFER"), the reading thread hands a notice with "DATA_TYPE"
    // and "GUIDTo" here, addressed to the picture's sender. The base sends nothing
    // (false): a subclass may pass it on. Reader thread.
    virtual bool SendCommandToGUID(const TLxCmd& Cmd, const TGUID& AGUIDFrom, const TGUID& AGUIDTo,
                                   const TGUID& AGUIDGroup);
    // The GUID the notices come from: zero in the base.
    virtual TGUID GetGUIDMy() const { return TGUID{}; }

  private:
    void DispatchSystemCmd(const TLxCmd& Cmd, const TLxHeaderPack& H);
    void OnLinkPiece(TLxStreamLink& Link, TLxReceivedPiece& Piece);
    void DecodeThreadLoop();

    TLxWndHandle FHandle = 0;
    std::atomic<bool> FActive{false};
    std::atomic<bool> FDestroying{false};
    std::atomic<TLxSessionKey> FKey{0};
    std::atomic<uint16_t> FListenPort{0};
    // Main thread only (set while not Active).
    std::string FGUIDMyText;
    TGUID FGUIDMy{};
    std::atomic<bool> FGUIDMySet{false};

    std::atomic<uint64_t> FBadPiecesGone{0}; // bad pieces of links no longer in FLinks
    TLxLinkSet::TCallbacks LinkCallbacks();
    TLxLinkSet FLinks{"lx-recv-link", LinkCallbacks()};

    // Guarded by FPictureMutex: the newest picture not decoded yet.
    std::mutex FPictureMutex;
    std::condition_variable FPictureCv;
    std::vector<uint8_t> FPicture;
    TGUID FPictureFrom{};
    uint16_t FPictureIndex = 0;
    bool FPicturePending = false;
    bool FLimited = false; // dropping pictures (FPictureMutex)
    int FShownInARow = 0;  // pictures taken without a drop since the last one (FPictureMutex)
    bool FDecodeStop = false;
    std::thread FDecodeThread;

    // Guards FCamViews while the decode thread walks it.
    TLxCriticalSection FViewsLock;
    TGUID FLastFrom{}; // decode thread, FViewsLock
    TLxFPS FFPS{};     // decode thread

    mutable std::mutex FErrorMutex;
    std::string FLastError; // FErrorMutex
    std::atomic<uint64_t> FConnectionsMade{0};
    void SetLastError(const std::string& Text);

    std::atomic<uint64_t> FPicturesReceived{0};
    std::atomic<uint64_t> FPicturesShown{0};
    std::atomic<uint64_t> FPicturesDropped{0};
    std::atomic<int> FLastWidth{0};
    std::atomic<int> FLastHeight{0};
    std::atomic<double> FRate{0};
};
