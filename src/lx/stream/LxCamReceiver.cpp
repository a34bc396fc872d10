/*
 * Joins a set of stream links to the views and events of a receiver. SetActive opens the socket or
 * starts dialling, starts the decode thread and gives the session a new key; LinkCallbacks equips
 * each link, whose pieces then arrive in OnLinkPiece. Pictures go from there through a one-place
 * slot to DecodeThreadLoop, while commands are encoded, posted to the window handle and decoded
 * again in HandleCmdMessage. Stopping ends the links before the decode thread, so no reader is
 * left to fill the slot once its consumer has gone.
 */
#include "lx/stream/LxCamReceiver.h"

#include "lx/codec/LxImg.h"
#include "lx/platform/LxPlatformThread.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

const TLxClassInfo& TLxCamReceiver::StaticClassInfo()
{
    static const TLxClassInfo info("TLxCamReceiver", &TLxVideoSource::StaticClassInfo());
    return info;
}

TLxCamReceiver::TLxCamReceiver(TLxComponent* AOwner) : TLxVideoSource(AOwner)
{
    InitFPS(FFPS);
    FHandle = AllocateWindowHandle();
    GlobalMessaging().RegisterMessageHandler(FHandle, WM_LXRECEIVERCOMMAND,
                                             [this](TMessage& M) { HandleCmdMessage(M); });
}

TLxCamReceiver::~TLxCamReceiver()
{
    // Set before anything is torn down, so that a command message still handed over from here on
    // returns at once. The views are released last, when SetActive has joined the decode thread
    // that walks them.
    FDestroying = true;
    if (TMessagingSystem* m = GlobalMessagingIfAlive()) m->UnRegister(FHandle);
    SetActive(false);
    TLxSectionGuard g(FViewsLock);
    ReleaseCamViews();
}

std::string TLxCamReceiver::GUIDMy() const
{
    return FGUIDMyText;
}

void TLxCamReceiver::SetGUIDMy(const std::string& Value)
{
    // Parsed into a local first: a malformed text throws with both the old text and the old GUID
    // still in place.
    TGUID g{};
    try {
        g = AnsiToGUID(Value);
    } catch (const EConvertError&) {
        throw ELyxoraError("Invalid GUID value");
    }
    FGUIDMyText = Value;
    FGUIDMy = g;
}

TLxSessionKey TLxCamReceiver::SessionKey() const
{
    // FKey itself keeps its value after a stop or a lost link, so the 0 has to be made here. The
    // first activation raises FKey to 1, which keeps 0 free to mean "no session".
    return FActive.load() && ConnectionCount() > 0 ? FKey.load() : 0;
}

size_t TLxCamReceiver::ConnectionCount() const
{
    return FLinks.Count();
}

std::string TLxCamReceiver::LastError() const
{
    std::lock_guard lock(FErrorMutex);
    return FLastError;
}

void TLxCamReceiver::SetLastError(const std::string& Text)
{
    std::lock_guard lock(FErrorMutex);
    FLastError = Text;
}

uint64_t TLxCamReceiver::BadPieces() const
{
    // The Reaped callback adds a finished link's count to FBadPiecesGone, so the total does not
    // lose it when the link leaves FLinks.
    uint64_t n = FBadPiecesGone.load();
    FLinks.ForAll([&](const TLxStreamLink& l) { n += l.BadPieces(); });
    return n;
}

void TLxCamReceiver::SetActive(bool Value)
{
    if (Value == FActive.load()) return;
    if (!Value) {
        FActive = false;
        FLinks.Stop();
        FListenPort = 0;
        {
            std::lock_guard lock(FPictureMutex);
            // Set under the mutex: otherwise the decode thread could test its condition, miss the
            // notify and then sleep for good, and the join below would hang.
            FDecodeStop = true;
        }
        FPictureCv.notify_all();
        if (FDecodeThread.joinable()) FDecodeThread.join();
        return;
    }
    FAbort = false;
    FAborting = false;
    FConnectionsMade = 0;
    SetLastError("");
    const bool udp = Protocol == TLxProtocol::lxpUDP;
    // Checked before a socket or a thread exists, so the throw leaves the receiver inactive with
    // nothing to undo. The same holds for a failed listen below.
    if (udp && !Secret.empty()) throw ELyxoraError("a shared secret needs TCP");
    int listenFd = -1;
    if (udp || TCPConnectionType == TLxTCPConnectionType::lxtcpSenderToReceiver) {
        std::string error;
        listenFd = LxStreamListen(Host, Port, udp, error);
        if (listenFd < 0) throw ELyxoraError(error);
        // Read back from the socket, because with Port 0 the system picks the number.
        FListenPort = LxSocketPort(listenFd);
    }
    // A new key for each activation lets HandleCmdMessage tell commands posted in an earlier
    // session from current ones.
    FKey.fetch_add(1);
    {
        std::lock_guard lock(FPictureMutex);
        // A previous stop left this true, and the new thread would end at once. A picture left
        // over from that session is discarded with it.
        FDecodeStop = false;
        FPicturePending = false;
    }
    FDecodeThread = std::thread([this] { DecodeThreadLoop(); });
    // Must come before the links start: a reader thread may deliver a command straight away, and
    // SessionKey would stamp it 0 while this is false.
    FActive = true;
    if (udp)
        FLinks.Add(listenFd, true, true);
    else if (listenFd >= 0)
        FLinks.StartListening(listenFd, MaxConnections);
    else
        FLinks.StartDialling(Host, Port);
}

TLxLinkSet::TCallbacks TLxCamReceiver::LinkCallbacks()
{
    // Called from the initializer of FLinks, when the members declared after it are not
    // constructed yet. So nothing is read here; the lambdas capture this and read the settings
    // when a link is made, which also means that a live link keeps the values it started with.
    TLxLinkSet::TCallbacks c;
    c.Make = [this](int Fd, bool Udp) {
        auto link = std::make_unique<TLxStreamLink>(Fd, Udp, SendTimeOut);
        link->Parser().SetOwnGUID(FGUIDMy);
        // UDP links get an empty secret. A MaxPieceBytes of zero or below is passed on as 1, so
        // the limit stays positive.
        link->SetSecret(Udp ? std::string() : Secret, false, std::max<int64_t>(MaxPieceBytes, 1));
        link->SetIdleTimeOut(IdleTimeOut);
        if (!Udp) FConnectionsMade.fetch_add(1);
        link->OnPiece = [this](TLxStreamLink& l, TLxReceivedPiece& p) { OnLinkPiece(l, p); };
        link->OnClosed = [this](TLxStreamLink& l) {
            // A link that closed without a reason leaves the earlier error text standing.
            if (const std::string reason = l.CloseReason(); !reason.empty()) SetLastError(reason);
            if (OnConnection && !l.PeerText().empty()) OnConnection(this, l.PeerText(), false);
        };
        return link;
    };
    c.Added = [this](TLxStreamLink& l) {
        if (OnConnection && !l.PeerText().empty()) OnConnection(this, l.PeerText(), true);
    };
    c.Refused = [this](int Fd) { SetLastError(LxPeerText(Fd) + ": too many connections"); };
    c.DialFailed = [this](const std::string& Error) {
        // Once a connection has been made in this activation, failed dials no longer replace the
        // text, so the reason why that link was closed stays readable.
        if (FConnectionsMade.load() == 0) SetLastError(Error);
    };
    c.Reaped = [this](TLxStreamLink& l) { FBadPiecesGone.fetch_add(l.BadPieces()); };
    return c;
}

void TLxCamReceiver::OnLinkPiece(TLxStreamLink& Link, TLxReceivedPiece& Piece)
{
    if (Piece.MediaBit == cLxMediaBitVideo) {
        FPicturesReceived.fetch_add(1);
        const char* notice = nullptr;
        {
            std::lock_guard lock(FPictureMutex);
            // Still pending means the decode thread has not taken the previous picture, which the
            // swap below throws away. Only the first drop of a run sends a notice. Say picture 5
            // causes a drop and 6 to 15 do not: the count runs from 1 to 10 and picture 15 sends
            // the all-clear. A drop at picture 12 would set the count back to 0, and ten more
            // would be needed.
            if (FPicturePending) {
                FPicturesDropped.fetch_add(1);
                FShownInARow = 0;
                if (!FLimited) notice = "LXS_LIMIT_BUFFER";
                FLimited = true;
            } else if (FLimited && ++FShownInARow >= 10) {
                FLimited = false;
                notice = "LXS_NOT_LIMIT_BUFFER";
            }
            // Swapped rather than copied: the mutex is held only briefly, and the old buffer goes
            // away with the piece.
            FPicture.swap(Piece.Data);
            FPictureFrom = Piece.HeaderPack.GUIDFrom;
            FPictureIndex = Piece.Info.MediaIndex;
            FPicturePending = true;
        }
        FPictureCv.notify_one();
        // Sent after the mutex is released, so an override that takes its time does not hold up
        // the decode thread. The swap took only Data; the header is still intact.
        if (notice) {
            TLxCmd cmd(notice);
            cmd.AddInteger("DATA_TYPE", cLxMediaBitVideo);
            cmd.AddString("GUIDTo", GUIDToAnsi(Piece.HeaderPack.GUIDTo));
            SendCommandToGUID(cmd, GetGUIDMy(), Piece.HeaderPack.GUIDFrom, TGUID{});
        }
        return;
    }
    // Audio, user data and file pieces end here without being counted.
    if (Piece.MediaBit != cLxMediaBitCmdData) return;
    // Stamped with the key at the time it was read: a command of an earlier session
    // is recognised on the main thread.
    const TLxSessionKey key = SessionKey();
    auto cmds = ReadCmdPayload(Piece.Data.data(), Piece.Data.size(), key);
    for (auto& c : cmds) {
        TLxCmdMessage info;
        info.SessionKey = key;
        info.Socket = Link.Fd();
        info.HeaderPack = Piece.HeaderPack;
        info.MediaIndex = Piece.Info.MediaIndex;
        std::string text;
        if (EncodeCmdMessage(*c, info, text))
            GlobalMessaging().PostMessageText(FHandle, WM_LXRECEIVERCOMMAND, 0, std::move(text));
    }
}

void TLxCamReceiver::DecodeThreadLoop()
{
    LxSetCurrentThreadName("lx-recv-decode");
    TLxImageWrapper coder;
    std::vector<uint8_t> jpeg;
    for (;;) {
        TGUID from;
        uint16_t index;
        {
            std::unique_lock lock(FPictureMutex);
            FPictureCv.wait(lock, [&] { return FDecodeStop || FPicturePending; });
            // Tested before the picture is taken: a stop wins over a pending picture, which is
            // then never decoded.
            if (FDecodeStop) return;
            // The buffer of the last round goes back into the slot, so its memory can be used
            // again.
            jpeg.swap(FPicture);
            from = FPictureFrom;
            index = FPictureIndex;
            FPicturePending = false;
        }
        // An undecodable picture is skipped without touching the size, the rate or the shown
        // count; the views keep what they had.
        if (!coder.LoadFromMemory(jpeg.data(), jpeg.size())) continue;
        const TLxMBitmap& bmp = coder.Bitmap();
        FLastWidth = bmp.Width();
        FLastHeight = bmp.Height();
        FRate = UpdateFPS(1, FFPS);
        // Locked after decoding, so registering a view never waits for a decode. FLastFrom changes
        // under the same lock as the hand-out, so StopVideo sees a sender that matches what the
        // views were given.
        TLxSectionGuard g(FViewsLock);
        FLastFrom = from;
        for (TLxCamViewer* v : FCamViews)
            if (v && !v->IsFullScreen()) v->ViewerGetImageBMP(this, bmp, from, index, false);
        FPicturesShown.fetch_add(1);
    }
}

void TLxCamReceiver::RegisterCamView(TLxCamViewer* CamView)
{
    TLxSectionGuard g(FViewsLock); // held by the decode thread for one hand-out at most
    TLxVideoSource::RegisterCamView(CamView);
}

void TLxCamReceiver::UnRegisterCamView(TLxCamViewer* CamView)
{
    TLxSectionGuard g(FViewsLock); // held by the decode thread for one hand-out at most
    TLxVideoSource::UnRegisterCamView(CamView);
}

bool TLxCamReceiver::SendCmd(const TLxCmd& Cmd, const TLxMAnsiString& vGUIDTo, uint16_t AMediaIndex)
{
    TLxMediaPiece piece;
    piece.MediaBit = cLxMediaBitCmdData;
    piece.GUIDFrom = FGUIDMy;
    // A malformed vGUIDTo leaves this method as an EConvertError; it is not turned into false.
    piece.GUIDTo = AnsiToGUID(vGUIDTo);
    piece.Info.MediaIndex = AMediaIndex;
    if (!BuildCmdPayload(Cmd, piece.Data)) return false;
    TLxBufferList buffers;
    uint16_t part = 0;
    if (!BuildSend(piece, {}, FKey.load(), part, buffers)) return false;
    // Commands go back over TCP only.
    if (Protocol == TLxProtocol::lxpUDP) return false;
    // A send waits at most SendTimeOut for a peer that does not read.
    bool sent = false;
    // SendNow stands on the left of the "or" on purpose: the other way round, the first success
    // would skip the sending to the remaining links.
    FLinks.ForEach([&](TLxStreamLink& l) { sent = l.SendNow(buffers) || sent; });
    return sent;
}

bool TLxCamReceiver::SendCommandToGUID(const TLxCmd&, const TGUID&, const TGUID&, const TGUID&)
{
    return false;
}

// Acts only if the last picture handed out came from this user. With two senders, the views stay
// as they are when A leaves but B's picture was the latest. A malformed GUID matches nobody and is
// ignored.
void TLxCamReceiver::StopVideo(const std::string& AGUID)
{
    TGUID g;
    try {
        g = AnsiToGUID(AGUID);
    } catch (const EConvertError&) {
        return;
    }
    TLxSectionGuard lock(FViewsLock);
    if (!SameGUID(g, FLastFrom)) return;
    for (TLxCamViewer* v : FCamViews)
        if (v) v->ClearLastFrame(true);
}

void TLxCamReceiver::HandleCmdMessage(TMessage& M)
{
    if (FDestroying.load()) return;
    TLxCmdMessage info;
    std::unique_ptr<TLxCmd> cmd = DecodeCmdMessage(M.Text, info);
    if (!cmd) return;
    // When dialling, a command counts only within the connection it came from. One stamped 3 is
    // dropped if the link has gone (key 0) or the receiver was activated again (key 4). When
    // listening there is no such test, so a command is still handled after its sender has left.
    if (TCPConnectionType == TLxTCPConnectionType::lxtcpReceiverToSender) {
        const TLxSessionKey key = SessionKey();
        if (key == 0 || key != cmd->SessionKey) return;
    }
    const bool system = IsReceiverSystemCmd(cmd->Cmd);
    if (system) DispatchSystemCmd(*cmd, info.HeaderPack);
    // With the filter on, a system command stops here even if DispatchSystemCmd has no branch for
    // its name.
    if (system && FilterSystemCmd) return;
    if (OnReceiveCmdData)
        OnReceiveCmdData(this, SessionKey(), *cmd, info.Socket, info.HeaderPack.GUIDFrom,
                         info.HeaderPack.GUIDTo, info.HeaderPack.GUIDGroup, info.MediaIndex);
}

// Turns one system command into its event. Replies and notices meant for one receiver need toOwn,
// while news about other users is skipped when fromOwn, so the receiver does not report its own
// arrival or departure. An unknown name matches no branch and has no effect.
void TLxCamReceiver::DispatchSystemCmd(const TLxCmd& Cmd, const TLxHeaderPack& H)
{
    const TLxSessionKey key = SessionKey();
    const std::string A = GUIDToAnsi(H.GUIDFrom), G = GUIDToAnsi(H.GUIDGroup);
    const bool fromOwn = SameGUID(H.GUIDFrom, FGUIDMy);
    const bool toOwn = SameGUID(H.GUIDTo, FGUIDMy);
    const std::string& c = Cmd.Cmd;
    auto str = [&](const char* n) { return Cmd.GetAsStringSafe(n); };
    auto buffer = [&](const TLxServerBufferEvent& e) {
        if (toOwn && e)
            e(this, key, str("GUIDTo"), static_cast<uint16_t>(Cmd.GetAsIntegerSafe("DATA_TYPE", 0)));
    };
    if (c == "LXS_DISCONNECT") {
        if (OnSessionDisconnected) OnSessionDisconnected(this, key);
    } else if (c == "LXS_RESULT_LIST_USER_GROUP") {
        // The count comes from the peer. A record holds at most 255 parameters, so a
        // larger count cannot name more users: it is cut there. Within it every
        // entry is kept, a missing one empty.
        const int32_t count = Cmd.GetAsIntegerSafe("USER_COUNT", 0);
        // A negative count becomes 0 and gives an empty list; 300 becomes 255.
        const int32_t n = std::clamp<int32_t>(count, 0, cLxMaxGroupUsers);
        std::vector<std::string> users;
        for (int32_t i = 1; i <= n; ++i)
            users.push_back(str(("GUID" + std::to_string(i)).c_str()));
        if (OnGetGroupUsers) OnGetGroupUsers(this, key, str("GUIDGroup"), users);
    } else if (c == "LXS_RESULT_GROUP_JOIN") {
        if (fromOwn && OnRequestJoinGroup)
            OnRequestJoinGroup(this, key, str("GUIDGroup"), Cmd.GetAsBooleanSafe("Access", false),
                               Cmd.GetAsIntegerSafe("Error", 0));
    } else if (c == "LXS_GROUP_JOIN") {
        if (!fromOwn && OnUserJoinsGroup) OnUserJoinsGroup(this, key, G, A);
    } else if (c == "LXS_RECV_CONNECT" || c == "LXS_SENDER_CONNECT") {
        // Connecting clears the user's last picture just as leaving does, so an old image does not
        // stand in for the new stream. The event runs first, then StopVideo.
        if (fromOwn) return;
        if (OnUserEnter) OnUserEnter(this, key, A);
        StopVideo(A);
    } else if (c == "LXS_GROUP_LEAVE") {
        if (fromOwn) return;
        if (OnUserLeavesGroup) OnUserLeavesGroup(this, key, G, A);
        StopVideo(A);
    } else if (c == "LXS_GROUP_USER_OFFLINE") {
        if (fromOwn) return;
        if (OnGroupUserOffline) OnGroupUserOffline(this, key, G, A);
        StopVideo(A);
    } else if (c == "LXS_RECV_DISCONNECT" || c == "LXS_SENDER_DISCONNECT") {
        if (fromOwn) return;
        if (OnUserExit) OnUserExit(this, key, A);
        StopVideo(A);
    } else if (c == "LXS_REQUEST_ACCESS_MEDIA") {
        bool request = false;
        if (!fromOwn && OnMediaAccessRequest)
            OnMediaAccessRequest(this, key, G, A, request,
                                 static_cast<uint16_t>(Cmd.GetAsIntegerSafe("DATA_TYPE", 0)));
    } else if (c == "LXS_REQUEST_DENIED_MEDIA") {
        if (!fromOwn && OnMediaAccessCancelRequest)
            OnMediaAccessCancelRequest(this, key, G, A,
                                       static_cast<uint16_t>(Cmd.GetAsIntegerSafe("DATA_TYPE", 0)));
    } else if (c == "LXS_CLEAR_AUDIOBUFFER") {
        // Addressed to this receiver: the audio buffered from the command's sender goes.
        if (!toOwn || !SoundPlayer) return;
        SoundPlayer->ClearBuffer(H.GUIDFrom);
        if (AudioOutput) AudioOutput->ClearBuffer(H.GUIDFrom);
    } else if (c == "LXS_RESULT_GET_GROUP_INFO") {
        if (toOwn && OnGetGroupInfo) OnGetGroupInfo(this, key, G, str("Owner"), str("USERDATA1"), Cmd);
    } else if (c == "LXS_RESULT_GET_ALL_GROUPS") {
        if (toOwn && OnGetAllGroups) OnGetAllGroups(this, key, G, A, Cmd);
    } else if (c == "LXS_RESULT_GET_ALL_USERS") {
        if (toOwn && OnGetAllUsers) OnGetAllUsers(this, key, G, A, Cmd);
    } else if (c == "LXS_RESULT_GET_ALL_ONLINE") {
        if (toOwn && OnGetAllOnlineUsers) OnGetAllOnlineUsers(this, key, G, A, Cmd);
    } else if (c == "LXS_RESULT_RESTART_SERVER") {
        if (toOwn && OnRestartServer) OnRestartServer(this, key, G, A);
    } else if (c == "LXS_LIMIT_BUFFER") {
        buffer(OnServerLimitBuffer);
    } else if (c == "LXS_NOT_LIMIT_BUFFER") {
        buffer(OnServerNotLimitBuffer);
    } else if (c == "LXS_CLEAR_BUFFER") {
        buffer(OnServerClearBuffer);
    } else if (c == "LXS_GETTING_FILE") {
        if (toOwn && OnGettingFile)
            OnGettingFile(this, key, A, str("FILE_NAME"), Cmd.GetAsInt64Safe("FILE_SIZE", 0),
                          Cmd.GetAsInt64Safe("FILE_OFFS", 0));
    } else if (c == "LXS_FILE_RECEIVED") {
        if (toOwn && OnFileReceived)
            OnFileReceived(this, key, A, str("FILE_NAME"), Cmd.GetAsInt64Safe("FILE_SIZE", 0));
    }
}
