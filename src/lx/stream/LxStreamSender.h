// The sender component: it serves the pictures of a video source and commands to
// receivers over TCP (either side may connect: TCPConnectionType) or UDP, queues
// and accounts for commands per media index, and issues the system commands.
//
// Threads and locks:
//  - main thread: settings, Active, the system command operations, the handlers of
//    messages 1031 (a command the receiver sent back), 1032 and 1033 (access requests);
//  - SendCmd from any thread. FCmdLock (the command lock) guards the per-media-index
//    lists, IndexCMD, CmdLock, the GUID settings and the command send slots;
//    OnSendCmd, OnSentCmd and OnLostCommand are raised after it is released, the last
//    two in the order they happened;
//  - one command send thread per media index takes the queued payloads, confirms
//    them and hands their bytes to every link;
//  - the video thread encodes the newest picture (one JPEG per picture, whatever the
//    number of receivers) and hands it to every link, replacing a picture not sent yet;
//  - the link set's thread (LxLinkSet.h) accepts receivers (lxtcpReceiverToSender)
//    or keeps one connection to the receiver open (lxtcpSenderToReceiver, retried
//    every 500 ms); its lock is never held while waiting for a socket;
//  - each link has its writer and reader threads (LxStreamLink.h). A link of a peer that has
//    not proved the secret yet gets no picture and no command, and public calls do
//    not wait for it.
#pragma once

#include "lx/core/LxBaseThread.h"
#include "lx/core/LxComponent.h"
#include "lx/core/LxMessages.h"
#include "lx/graphics/LxBitmap.h"
#include "lx/pipeline/LxConsumer.h"
#include "lx/stream/LxCmd.h"
#include "lx/stream/LxLinkSet.h"
#include "lx/stream/LxStreamLink.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using TLxCmdList = std::vector<std::unique_ptr<TLxCmdInfo>>;
using TLxCmdWriteEvent =
    std::function<void(TObject* Sender, TLxSessionKey SessionKey, const TLxCmd& Cmd, const TGUID& nGUIDFrom,
                       const TGUID& nGUIDTo, const TGUID& nGUIDGroup, uint16_t AMediaIndex)>;
using TLxLostCommandEvent = std::function<void(TObject* Sender, TLxCmdList& ACmdStack, int32_t ACodeError)>;
using TLxCmdReadEvent = std::function<void(TObject* Sender, TLxSessionKey SessionKey, const TLxCmd& Cmd,
                                           int32_t ASocket, const TGUID& nGUIDFrom, const TGUID& nGUIDTo,
                                           const TGUID& nGUIDGroup, uint16_t AMediaIndex)>;
// A receiver connected or went away (Peer "ip:port"). Raised on a link or the link thread.
using TLxLinkEvent = std::function<void(TObject* Sender, const std::string& Peer, bool Connected)>;
// A link was closed for what its peer did (Reason), or a connection was refused.
// Raised on the thread that noticed, before the link's OnConnection(false).
using TLxLinkErrorEvent =
    std::function<void(TObject* Sender, const std::string& Peer, const std::string& Reason)>;

// Largest piece a sender reads from a receiver: receivers send only commands.
inline constexpr int64_t cLxMaxCmdPieceBytes = int64_t{1} << 20;

struct TLxSendOptions
{
    TLxMSendType Video = TLxMSendType::lxmvstOnlyCurrentData;
    TLxMSendType Cmd = TLxMSendType::lxmvstStream;
};

struct TLxCompressionOptions
{
    TLxCompressionType Video = TLxCompressionType::lxtcNone;
    TLxCompressionType Cmd = TLxCompressionType::lxtcNone;
};

class TLxStreamSender : public TLxComponent, public TLxCamSender
{
  public:
    explicit TLxStreamSender(TLxComponent* AOwner = nullptr);
    ~TLxStreamSender() override;

    static const TLxClassInfo& StaticClassInfo();
    const TLxClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    // Settings; change them while not Active. GUID texts are checked when set
    // (EConvertError for a malformed one) and parsed once.
    std::string GUIDFrom() const;
    void SetGUIDFrom(const std::string& Value);
    std::string GUIDTo() const;
    void SetGUIDTo(const std::string& Value);
    std::string GUIDGroup() const;
    void SetGUIDGroup(const std::string& Value);
    std::string Host;                       // receiver to connect to, or the address to listen on
    uint16_t Port = cLxDefaultReceiverPort; // 0 with lxtcpReceiverToSender: any free port
    TLxProtocol Protocol = TLxProtocol::lxpTCP;
    TLxTCPConnectionType TCPConnectionType = TLxTCPConnectionType::lxtcpSenderToReceiver;
    TLxMediaTypes SendMediaTypes = TLxMediaTypes::All();
    TLxEncodingType Encoding = TLxEncodingType::lxetJPEG;
    TLxSendOptions SendOptions;
    TLxCompressionOptions CompressionOptions;
    bool ShowCmd = false;
    bool UseGUIDs = true;
    int BufferSize = cLxDefaultSendBuffer;
    int SendTimeOut = 5000; // ms a receiver may take to make room before it is dropped
    int JpegQuality = 85;
    // A shared secret each receiver must prove (and this sender proves to it) before
    // anything passes; empty: none. TCP only. Never written anywhere.
    std::string Secret;
    // Receivers served at once; more are closed as they connect.
    int MaxConnections = 16;
    // ms a receiver may take to prove the secret, or to finish a packet it began.
    int IdleTimeOut = 10000;

    bool Active() const { return FActive.load(); }
    // Starts (listening or connecting) or stops. Raises ELyxoraError when the port
    // cannot be listened on.
    void SetActive(bool Value);
    // The port listened on (lxtcpReceiverToSender), after SetActive(true).
    uint16_t ListenPort() const { return FListenPort.load(); }
    TLxSessionKey SessionKey() const { return FActive.load() ? FSessionKey.load() : 0; }
    size_t ConnectionCount() const;
    std::string LastError() const;

    // Commands.
    void SendCmd(std::unique_ptr<TLxCmd> Cmd, const TLxMAnsiString& vGUIDTo, const TLxMAnsiString& vGUIDGroup,
                 uint16_t AMediaIndex);
    void WaitForSendCmd(bool IsProcessMessages, uint16_t AMediaIndex, bool IgnoreDestroying);
    void BeginCmd();
    void EndCmd();
    int32_t CmdLock() const;
    uint32_t IndexCMD() const;
    // Queued commands of a media index still waiting for confirmation.
    size_t PendingCmdCount(uint16_t AMediaIndex) const;

    // System commands.
    void ClearAudioBuffer(const TGUID& AGUID, uint16_t AMediaIndex);
    void GetGroupInfo(const TGUID& AGUIDGroup);
    void GetAllGroups();
    void GetAllUsers();
    void GetAllOnlineUsers();
    void RestartServer();
    void GetUsersFromGroup(const TGUID& AGUIDGroup, bool Online);
    void AddAllowedSender(const TGUID& AGUID);
    // Count is clamped to the array's length.
    void AddAllowedSenders(const TGUID* AGUID, size_t Length, int32_t Count);
    void ClearAllowedSenders(bool AllowAll);
    void RemoveAllowedSender(const TGUID& AGUID);
    void AddDefaultReceiver(const TGUID& AGUID);
    void RemoveDefaultReceiver(const TGUID& AGUID);
    void HelloToAllowedSenders();
    void GoodbyeToAllowedSenders();
    void HelloToDefaultReceivers();
    void GoodbyeToDefaultReceivers();
    void JoinGroup(const TGUID& AGUIDGroup, bool Permanent, const TLxMAnsiString& AGroupName,
                   const TLxMAnsiString& AGroupPassword, bool OnlyExistingGroup);
    void LeaveGroup(const TGUID& AGUIDGroup);
    void GettingFile(const TLxMUnicodeString& AFileName, int64_t AFileOffs, int64_t ATotalFileSize,
                     const TLxMAnsiString& AGUIDTo, uint16_t AMediaIndex);
    void FileReceived(const TLxMUnicodeString& AFileName, const TLxMAnsiString& AGUIDTo,
                      uint16_t AMediaIndex);
    void SendMediaAccessRequest(const TLxMAnsiString& AGUID, uint16_t ADataType);
    void SendMediaAccessCancelRequest(const TLxMAnsiString& AGUID, uint16_t ADataType);
    void AllowMediaAccess(const TLxMAnsiString& AGUID);
    void CancelMediaAccess(const TLxMAnsiString& AGUID);
    // Receivers whose next picture must be a full one (pictures are always sent whole
    // here, so this only records the request).
    bool NeedSendFullFrameByGUID(const TLxMAnsiString& AGUID) const;

    // Events ("set" = non-empty).
    TLxCmdWriteEvent OnSendCmd;
    TLxCmdWriteEvent OnSentCmd;
    TLxLostCommandEvent OnLostCommand;
    TLxCmdReadEvent OnReceiveCmdData;
    TLxLinkEvent OnConnection;
    TLxLinkErrorEvent OnLinkError;

    // TLxCamSender
    void SenderBeginVideoStream(TObject* Sender) override;
    void SenderDoneVideoStream(TObject* Sender, int32_t Status) override;
    void SenderGetImage(TObject* Sender, TLxImageWrapper& Img, const TGUID& AGUID,
                        uint16_t AVideoIndex) override;

    // Pictures encoded and handed to the links (diagnostics, tests).
    uint64_t PicturesSent() const { return FPicturesSent.load(); }
    // Connections closed at once because MaxConnections were served.
    uint64_t RefusedConnections() const { return FRefused.load(); }

  private:
    struct TPendingCmd
    {
        TLxMediaPiece Piece;
        TLxCompressionType Compression = TLxCompressionType::lxtcNone;
        uint32_t CmdIndex = 0;
    };
    // The command send thread of one media index.
    struct TCmdSendThread
    {
        std::thread Thread;
        std::mutex CopyLock; // guards everything below
        std::condition_variable Cv;
        std::deque<TPendingCmd> Pending;
        bool Busy = false;
        bool Stop = false;
        uint32_t SendCmdIndex = 0;
        uint32_t SentCmdIndex = 0;
        uint16_t PartIndex = 0;
    };
    struct TEvent
    {
        int Kind = 0; // 1 lost, 2 sent
        TLxCmdList List;
        int32_t Code = 0;
        std::unique_ptr<TLxCmdInfo> Info;
        TLxSessionKey Key = 0;
    };

    void SendLastCmd(uint16_t AMediaIndex);
    void LoseList(uint16_t AMediaIndex, int32_t Code, bool Always);
    void CmdThreadLoop(uint16_t AMediaIndex, TCmdSendThread* T);
    void Confirm(uint16_t AMediaIndex, uint32_t SentCmdIndex);
    void RaiseEvents();
    void SystemCmd(std::unique_ptr<TLxCmd> Cmd);
    void SystemCmdTo(std::unique_ptr<TLxCmd> Cmd, const TLxMAnsiString& vGUIDTo, uint16_t AMediaIndex,
                     uint16_t AWaitIndex);
    void PostAccessMessage(uint32_t Msg, const char* Name, const TLxMAnsiString& AGUID, uint16_t ADataType);
    void HandleAccessMessage(TMessage& M);
    void HandleReceivedCmd(TMessage& M);

    void StartLinks();
    void StopLinks();
    void OnLinkPiece(TLxStreamLink& Link, TLxReceivedPiece& Piece);
    void VideoThreadLoop();
    bool HasLinks() const;
    void QueueToLinks(const TLxBufferList& Buffers);

    TLxWndHandle FHandle = 0;
    std::atomic<bool> FActive{false};
    std::atomic<bool> FDestroying{false};
    std::atomic<TLxSessionKey> FSessionKey{0}; // incremented on each activation
    std::atomic<uint16_t> FListenPort{0};

    // Guarded by FCmdLock.
    mutable TLxCriticalSection FCmdLock;
    TGUID FGUIDFrom{}, FGUIDTo{}, FGUIDGroup{};
    std::string FGUIDFromText, FGUIDToText, FGUIDGroupText;
    std::map<uint16_t, TLxCmdList> FCmdLists;
    std::map<uint16_t, std::unique_ptr<TCmdSendThread>> FCmdThreads;
    uint32_t FIndexCMD = 0;
    int32_t FCmdLockCount = 0;
    std::deque<TEvent> FEvents;
    std::set<std::string> FNeedFullFrame;
    std::string FLastError;

    // Events are raised by one thread at a time, in order.
    std::mutex FRaiseMutex;

    TLxLinkSet::TCallbacks LinkCallbacks();
    TLxLinkSet FLinks{"lx-send-link", LinkCallbacks()};

    // Guarded by FVideoMutex: the newest picture not encoded yet.
    std::mutex FVideoMutex;
    std::condition_variable FVideoCv;
    std::unique_ptr<TLxMBitmap> FVideoFrame;
    bool FVideoPending = false;
    bool FVideoStop = false;
    std::thread FVideoThread;
    uint16_t FVideoPartIndex = 0; // video thread
    std::atomic<uint64_t> FPicturesSent{0};
    std::atomic<uint64_t> FRefused{0};
};
