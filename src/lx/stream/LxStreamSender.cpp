/*
 * Sends video pictures and commands to the peers held in FLinks, and passes commands that come
 * back to a handler. Pictures go from the draw thread through a one-frame slot to a video thread,
 * which encodes and queues them. Commands wait in a list per media index, are sent by one thread
 * per index, and leave the list when that thread confirms them. FCmdLock guards the GUIDs, lists,
 * thread map and events; FVideoMutex guards the frame slot; a CopyLock guards one command thread's
 * queue and is taken after FCmdLock where both are held. SetActive starts and ends it all.
 */
#include "lx/stream/LxStreamSender.h"

#include "lx/codec/LxImg.h"
#include "lx/platform/LxPlatformThread.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

namespace {

// Makes a random GUID from four 32-bit draws, then overwrites the version and variant bits.
TGUID NewGUID()
{
    std::random_device rd;
    TGUID g;
    auto* b = reinterpret_cast<uint8_t*>(&g);
    for (int i = 0; i < 16; i += 4) {
        const uint32_t r = rd();
        std::memcpy(b + i, &r, 4);
    }
    // The low half of the byte stays random: 0xA7 becomes 0x47. Index 7 is the high byte because
    // D3 lies in memory with its low byte first.
    b[7] = static_cast<uint8_t>((b[7] & 0x0F) | 0x40); // version 4 (D3's high byte)
    // The top two bits become 10, the standard variant: 0xFF becomes 0xBF.
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    return g;
}

std::unique_ptr<TLxCmd> MakeCmd(const char* Name)
{
    return std::make_unique<TLxCmd>(Name);
}

} // namespace

const TLxClassInfo& TLxStreamSender::StaticClassInfo()
{
    // Built once on the first call, even with several threads calling. The name given here is not
    // the C++ class name.
    static const TLxClassInfo info("TLxCamSender", &TLxComponent::StaticClassInfo());
    return info;
}

TLxStreamSender::TLxStreamSender(TLxComponent* AOwner) : TLxComponent(AOwner)
{
    // A sender has a usable identity from the start; SetGUIDFrom can replace it. The binary and
    // text forms are kept side by side and have to match.
    FGUIDFrom = NewGUID();
    FGUIDFromText = GUIDToAnsi(FGUIDFrom);
    FHandle = AllocateWindowHandle();
    TMessagingSystem& m = GlobalMessaging();
    // The handlers capture this, so they must be unregistered before the object goes away; the
    // destructor does that first.
    m.RegisterMessageHandler(FHandle, WM_LXSENDERMEDIAREQUEST,
                             [this](TMessage& M) { HandleAccessMessage(M); });
    m.RegisterMessageHandler(FHandle, WM_LXSENDERMEDIACANCEL,
                             [this](TMessage& M) { HandleAccessMessage(M); });
    m.RegisterMessageHandler(FHandle, WM_LXRECEIVERCOMMAND, [this](TMessage& M) { HandleReceivedCmd(M); });
}

TLxStreamSender::~TLxStreamSender()
{
    // Set before anything else, so a message handler that still gets in returns at once and a
    // WaitForSendCmd in progress stops.
    FDestroying = true;
    // The messaging system may be gone already when a sender is destroyed late in the program's
    // exit.
    if (TMessagingSystem* m = GlobalMessagingIfAlive()) m->UnRegister(FHandle);
    SetActive(false);
}

// ---------------------------------------------------------------------------
// Settings

std::string TLxStreamSender::GUIDFrom() const
{
    TLxSectionGuard g(FCmdLock);
    return FGUIDFromText;
}

void TLxStreamSender::SetGUIDFrom(const std::string& Value)
{
    // Parsed before the lock and before any change: a malformed text raises here and leaves the
    // old GUID in place.
    const TGUID g = AnsiToGUID(Value);
    TLxSectionGuard lock(FCmdLock);
    FGUIDFrom = g;
    FGUIDFromText = Value;
}

std::string TLxStreamSender::GUIDTo() const
{
    TLxSectionGuard g(FCmdLock);
    return FGUIDToText;
}

void TLxStreamSender::SetGUIDTo(const std::string& Value)
{
    const TGUID g = AnsiToGUID(Value);
    TLxSectionGuard lock(FCmdLock);
    FGUIDTo = g;
    FGUIDToText = Value;
}

std::string TLxStreamSender::GUIDGroup() const
{
    TLxSectionGuard g(FCmdLock);
    return FGUIDGroupText;
}

void TLxStreamSender::SetGUIDGroup(const std::string& Value)
{
    const TGUID g = AnsiToGUID(Value);
    TLxSectionGuard lock(FCmdLock);
    FGUIDGroup = g;
    FGUIDGroupText = Value;
}

std::string TLxStreamSender::LastError() const
{
    TLxSectionGuard g(FCmdLock);
    return FLastError;
}

// Switching off joins the video and command threads, so it must not be called from an event
// handler running on one of them. Setting the current value again does nothing.
void TLxStreamSender::SetActive(bool Value)
{
    if (Value == FActive.load()) return;
    if (Value) {
        // A new key marks each activation. StartLinks takes it back if it throws, and since
        // FActive is set after it, a failed start leaves the sender inactive with its old key.
        FSessionKey.fetch_add(1);
        StartLinks();
        FActive = true;
        {
            std::lock_guard lock(FVideoMutex);
            // Cleared before the thread starts; a flag left over from the last stop would end the
            // new thread at once.
            FVideoStop = false;
        }
        FVideoThread = std::thread([this] { VideoThreadLoop(); });
        return;
    }
    // Cleared first, so new pictures and commands are refused while the threads wind down.
    FActive = false;
    {
        std::lock_guard lock(FVideoMutex);
        // Changed under the mutex, so the video thread cannot miss it between testing its
        // condition and going to sleep.
        FVideoStop = true;
    }
    FVideoCv.notify_all();
    if (FVideoThread.joinable()) FVideoThread.join();
    // The command send threads end; their last confirmation runs here.
    std::map<uint16_t, std::unique_ptr<TCmdSendThread>> threads;
    {
        TLxSectionGuard lock(FCmdLock);
        // The threads are taken out of the map and joined without FCmdLock, because a command
        // thread needs that lock in Confirm and the join would wait forever.
        threads.swap(FCmdThreads);
    }
    for (auto& [index, t] : threads) {
        {
            std::lock_guard l(t->CopyLock);
            t->Stop = true;
        }
        t->Cv.notify_all();
        if (t->Thread.joinable()) t->Thread.join();
        // The thread has ended, so SentCmdIndex can be read without its lock. Confirming an index
        // a second time finds nothing left and does no harm.
        Confirm(index, t->SentCmdIndex);
    }
    // The links go last: a command thread empties its queue before it ends and still hands the
    // buffers to them.
    StopLinks();
    RaiseEvents();
}

// ---------------------------------------------------------------------------
// Links

TLxLinkSet::TCallbacks TLxStreamSender::LinkCallbacks()
{
    TLxLinkSet::TCallbacks c;
    c.Make = [this](int Fd, bool Udp) {
        auto link = std::make_unique<TLxStreamLink>(Fd, Udp, SendTimeOut);
        // Pieces coming back to a sender are expected to be commands; OnLinkPiece checks the media
        // bit once more.
        link->Parser().SetAcceptedMedia(cLxMediaBitCmdData);
        link->SetSecret(Secret, true, cLxMaxCmdPieceBytes);
        link->SetIdleTimeOut(IdleTimeOut);
        link->OnPiece = [this](TLxStreamLink& l, TLxReceivedPiece& p) { OnLinkPiece(l, p); };
        link->OnClosed = [this](TLxStreamLink& l) {
            const std::string reason = l.CloseReason();
            // An empty reason is a close without an error: LastError stays as it is and
            // OnLinkError is not raised.
            if (!reason.empty()) {
                {
                    TLxSectionGuard g(FCmdLock);
                    FLastError = l.PeerText() + ": " + reason;
                }
                // Called after the lock is released, so the handler does not run while FCmdLock is
                // held.
                if (OnLinkError) OnLinkError(this, l.PeerText(), reason);
            }
            if (OnConnection && !l.PeerText().empty()) OnConnection(this, l.PeerText(), false);
        };
        return link;
    };
    c.Added = [this](TLxStreamLink& l) {
        // A link without peer text raises no connection event, neither here nor when it closes.
        if (OnConnection && !l.PeerText().empty()) OnConnection(this, l.PeerText(), true);
    };
    c.Refused = [this](int Fd) {
        FRefused.fetch_add(1);
        if (OnLinkError) OnLinkError(this, LxPeerText(Fd), "too many connections");
    };
    // A failed dial shows up in LastError alone; no event is raised for it.
    c.DialFailed = [this](const std::string& Error) {
        TLxSectionGuard g(FCmdLock);
        FLastError = Error;
    };
    return c;
}

// Picks one of three ways to get links: listen for receivers, send datagrams to one address, or
// dial out. The connection type matters for TCP alone.
void TLxStreamSender::StartLinks()
{
    std::string error;
    const bool udp = Protocol == TLxProtocol::lxpUDP;
    // The peer must answer to prove a secret, and the UDP link set up below has nothing to read.
    if (udp && !Secret.empty()) {
        FSessionKey.fetch_sub(1);
        throw ELyxoraError("a shared secret needs TCP");
    }
    if (TCPConnectionType == TLxTCPConnectionType::lxtcpReceiverToSender && !udp) {
        const int fd = LxStreamListen(Host, Port, false, error);
        if (fd < 0) {
            FSessionKey.fetch_sub(1);
            {
                TLxSectionGuard g(FCmdLock);
                FLastError = error;
            }
            throw ELyxoraError(error);
        }
        // Asked from the socket, not copied from Port: with port 0 the system picks a free one.
        FListenPort = LxSocketPort(fd);
        FLinks.StartListening(fd, MaxConnections);
    } else if (udp) {
        const int fd = LxStreamUdpTo(Host, Port, error);
        if (fd < 0) {
            FSessionKey.fetch_sub(1);
            throw ELyxoraError(error);
        }
        // Datagrams to one peer: nothing to read, nothing to accept.
        FLinks.Add(fd, true, false);
    } else {
        FLinks.StartDialling(Host, Port);
    }
}

void TLxStreamSender::StopLinks()
{
    FLinks.Stop();
    FListenPort = 0;
}

bool TLxStreamSender::HasLinks() const
{
    return FLinks.Count() > 0;
}

size_t TLxStreamSender::ConnectionCount() const
{
    return FLinks.Count();
}

void TLxStreamSender::QueueToLinks(const TLxBufferList& Buffers)
{
    FLinks.ForEach([&](TLxStreamLink& l) { l.QueueCmd(Buffers); });
}

// Posts the commands of a piece as messages to FHandle, so OnReceiveCmdData is raised by the
// message handler and not inside this link callback.
void TLxStreamSender::OnLinkPiece(TLxStreamLink& Link, TLxReceivedPiece& Piece)
{
    if (Piece.MediaBit != cLxMediaBitCmdData) return;
    auto cmds = ReadCmdPayload(Piece.Data.data(), Piece.Data.size(), SessionKey());
    for (auto& c : cmds) {
        TLxCmdMessage info;
        info.SessionKey = c->SessionKey;
        // The socket travels as a plain number; the link may have closed by the time the handler
        // sees it.
        info.Socket = Link.Fd();
        info.HeaderPack = Piece.HeaderPack;
        info.MediaIndex = Piece.Info.MediaIndex;
        std::string text;
        if (EncodeCmdMessage(*c, info, text))
            GlobalMessaging().PostMessageText(FHandle, WM_LXRECEIVERCOMMAND, 0, std::move(text));
    }
}

// The decoded command is freed on return, so the handler may use the reference it gets during the
// call but must not keep it.
void TLxStreamSender::HandleReceivedCmd(TMessage& M)
{
    if (FDestroying.load()) return;
    TLxCmdMessage info;
    std::unique_ptr<TLxCmd> cmd = DecodeCmdMessage(M.Text, info);
    if (!cmd || !OnReceiveCmdData) return;
    OnReceiveCmdData(this, cmd->SessionKey, *cmd, info.Socket, info.HeaderPack.GUIDFrom,
                     info.HeaderPack.GUIDTo, info.HeaderPack.GUIDGroup, info.MediaIndex);
}

// ---------------------------------------------------------------------------
// Video

void TLxStreamSender::SenderBeginVideoStream(TObject*) {}

void TLxStreamSender::SenderDoneVideoStream(TObject*, int32_t) {}

void TLxStreamSender::SenderGetImage(TObject*, TLxImageWrapper& Img, const TGUID&, uint16_t)
{
    // Draw thread, display lock held: only a copy here; the video thread encodes.
    if (!FActive.load() || !SendMediaTypes.Contains(TLxMediaType::lxmtVideo) || !HasLinks()) return;
    {
        std::lock_guard lock(FVideoMutex);
        // The bitmap is created once and then reused. A picture not yet taken by the video thread
        // is overwritten, so a slow encoder skips pictures and no backlog builds up.
        if (!FVideoFrame) FVideoFrame = std::make_unique<TLxMBitmap>();
        FVideoFrame->Assign(Img.Bitmap());
        FVideoPending = true;
    }
    FVideoCv.notify_one();
}

void TLxStreamSender::VideoThreadLoop()
{
    LxSetCurrentThreadName("lx-send-video");
    TLxImageWrapper coder;
    TLxMBitmap frame;
    for (;;) {
        {
            std::unique_lock lock(FVideoMutex);
            FVideoCv.wait(lock, [&] { return FVideoStop || FVideoPending; });
            // Stop is tested before the pending picture, so a last unsent picture is dropped on
            // shutdown.
            if (FVideoStop) return;
            // A second copy lets the mutex go before the slow encoding; otherwise the draw thread
            // would wait for it in SenderGetImage.
            frame.Assign(*FVideoFrame);
            FVideoPending = false;
        }
        TLxMediaPiece piece;
        piece.MediaBit = cLxMediaBitVideo;
        piece.Info.VideoInfo.Encoding = TLxEncodingType::lxetJPEG;
        {
            TLxSectionGuard g(FCmdLock);
            piece.GUIDFrom = FGUIDFrom;
            piece.GUIDTo = FGUIDTo;
            // A picture is addressed to a user or to a group, not both; the user wins.
            piece.GUIDGroup = IsEmptyGUID(FGUIDTo) ? FGUIDGroup : TGUID{};
        }
        // A picture that cannot be encoded or built is skipped and the thread waits for the next
        // one.
        if (!coder.SaveToMemory(piece.Data, &frame, JpegQuality)) continue;
        TLxPacketOptions o{CompressionOptions.Video, UseGUIDs, BufferSize, Protocol == TLxProtocol::lxpUDP};
        auto buffers = std::make_shared<TLxBufferList>();
        if (!BuildSend(piece, o, FSessionKey.load(), FVideoPartIndex, *buffers)) continue;
        // The links get the same shared buffers, so the bytes are built once however many peers
        // there are.
        FLinks.ForEach([&](TLxStreamLink& l) { l.QueueVideo(buffers); });
        // Counts a picture once, not per link, and also when the last link has gone since it was
        // drawn.
        FPicturesSent.fetch_add(1);
    }
}

// ---------------------------------------------------------------------------
// Commands

void TLxStreamSender::BeginCmd()
{
    TLxSectionGuard g(FCmdLock);
    ++FCmdLockCount;
}

void TLxStreamSender::EndCmd()
{
    TLxSectionGuard g(FCmdLock);
    --FCmdLockCount;
}

int32_t TLxStreamSender::CmdLock() const
{
    TLxSectionGuard g(FCmdLock);
    return FCmdLockCount;
}

uint32_t TLxStreamSender::IndexCMD() const
{
    TLxSectionGuard g(FCmdLock);
    return FIndexCMD;
}

// Counts commands neither confirmed nor lost. An index that was never used gives 0.
size_t TLxStreamSender::PendingCmdCount(uint16_t AMediaIndex) const
{
    TLxSectionGuard g(FCmdLock);
    auto it = FCmdLists.find(AMediaIndex);
    return it == FCmdLists.end() ? 0 : it->second.size();
}

void TLxStreamSender::SendCmd(std::unique_ptr<TLxCmd> Cmd, const TLxMAnsiString& vGUIDTo,
                              const TLxMAnsiString& vGUIDGroup, uint16_t AMediaIndex)
{
    // A command refused here is freed with its owner.
    if (!Cmd || !SendMediaTypes.Contains(TLxMediaType::lxmtCmdData) || !FActive.load()) return;
    TGUID from, to{}, group{};
    {
        TLxSectionGuard g(FCmdLock);
        from = FGUIDFrom;
        // The first match decides: the user passed in, the group passed in, then the sender's own
        // user, then its own group. At most one of to and group gets filled. A malformed text
        // raises before the command is in a list, and the command is freed.
        if (!vGUIDTo.empty())
            to = AnsiToGUID(vGUIDTo);
        else if (!vGUIDGroup.empty())
            group = AnsiToGUID(vGUIDGroup);
        else if (!FGUIDToText.empty())
            to = FGUIDTo;
        else if (!FGUIDGroupText.empty())
            group = FGUIDGroup;
    }
    Cmd->MediaIndex = AMediaIndex;
    // Cloned before the command is handed over: once in the list it can be confirmed and freed by
    // another thread while OnSendCmd still looks at it.
    std::unique_ptr<TLxCmd> shown = ShowCmd && OnSendCmd ? Cmd->Clone() : nullptr;
    {
        TLxSectionGuard g(FCmdLock);
        auto info = std::make_unique<TLxCmdInfo>();
        // Numbered and appended under one lock, so the indexes in a list rise. Confirm depends on
        // that.
        info->Index = ++FIndexCMD;
        info->Cmd = std::move(Cmd);
        info->GUIDFrom = from;
        info->GUIDTo = to;
        info->GUIDGroup = group;
        FCmdLists[AMediaIndex].push_back(std::move(info));
    }
    if (shown) OnSendCmd(this, SessionKey(), *shown, from, to, group, AMediaIndex);
    // Also when no longer active: the command is then lost with code 4 and freed,
    // not left in its list.
    SendLastCmd(AMediaIndex);
    RaiseEvents();
}

// Gives up the whole list, including earlier commands not yet confirmed. Codes: 1 no links, 2
// payload could not be built, 3 commands not among the media types, 4 not active, 5 inside
// BeginCmd. Always makes codes 1 and 2 reach the handler even with ShowCmd off.
void TLxStreamSender::LoseList(uint16_t AMediaIndex, int32_t Code, bool Always)
{
    // Command lock held. The list goes to the event queue; the event is raised after
    // the lock is released.
    auto it = FCmdLists.find(AMediaIndex);
    if (it == FCmdLists.end()) return;
    TEvent e;
    e.Kind = 1;
    e.Code = Code;
    e.List.swap(it->second);
    // If nobody wants the event, e still owns the list and frees it on return.
    if ((Always || ShowCmd) && OnLostCommand) FEvents.push_back(std::move(e));
}

void TLxStreamSender::SendLastCmd(uint16_t AMediaIndex)
{
    TLxSectionGuard g(FCmdLock);
    int32_t status = 0;
    if (!SendMediaTypes.Contains(TLxMediaType::lxmtCmdData))
        status = 3;
    else if (!FActive.load())
        status = 4;
    else if (FCmdLockCount > 0)
        status = 5;
    if (status) return LoseList(AMediaIndex, status, false);
    TLxCmdList& list = FCmdLists[AMediaIndex];
    if (list.empty()) return;
    TLxCmdInfo& last = *list.back();
    last.Cmd->MediaIndex = AMediaIndex;
    TPendingCmd pending;
    // The payload bytes are built into the pending item, so the thread works on its own data and
    // the list entry can be confirmed or lost meanwhile.
    if (!BuildCmdPayload(*last.Cmd, pending.Piece.Data)) return LoseList(AMediaIndex, 2, true);
    if (!HasLinks()) return LoseList(AMediaIndex, 1, true);
    pending.Piece.MediaBit = cLxMediaBitCmdData;
    pending.Piece.GUIDFrom = last.GUIDFrom;
    pending.Piece.GUIDTo = last.GUIDTo;
    pending.Piece.GUIDGroup = last.GUIDGroup;
    pending.Piece.Info.MediaIndex = AMediaIndex;
    pending.Compression =
        HasSendSystemPrefix(last.Cmd->Cmd) ? TLxCompressionType::lxtcNone : CompressionOptions.Cmd;
    pending.CmdIndex = last.Index;
    // The first command on a media index creates its thread, which then serves that index until
    // the sender is switched off.
    std::unique_ptr<TCmdSendThread>& slot = FCmdThreads[AMediaIndex];
    const bool start = !slot;
    if (start) slot = std::make_unique<TCmdSendThread>();
    // This pointer stays good when SetActive moves the map, because the unique_ptr moves and the
    // object itself does not. It is freed after the join.
    TCmdSendThread* t = slot.get();
    {
        std::lock_guard l(t->CopyLock);
        t->SendCmdIndex = pending.CmdIndex;
        t->Pending.push_back(std::move(pending));
    }
    t->Cv.notify_one();
    // Started with its first item already queued, and with FCmdLock held, so SetActive finds a
    // thread it can join.
    if (start) t->Thread = std::thread([this, AMediaIndex, t] { CmdThreadLoop(AMediaIndex, t); });
}

void TLxStreamSender::CmdThreadLoop(uint16_t AMediaIndex, TCmdSendThread* T)
{
    LxSetCurrentThreadName("lx-send-command");
    for (;;) {
        TPendingCmd item;
        uint16_t part;
        {
            std::unique_lock l(T->CopyLock);
            // Busy drops here and not right after sending, so WaitForSendCmd sees the thread as
            // occupied until buffers, confirmation and events are done.
            T->Busy = false;
            T->Cv.wait(l, [&] { return T->Stop || !T->Pending.empty(); });
            // A stop alone does not end the thread: what is queued is sent first.
            if (T->Pending.empty()) return;
            item = std::move(T->Pending.front());
            T->Pending.pop_front();
            T->Busy = true;
            T->SentCmdIndex = item.CmdIndex;
            part = T->PartIndex;
        }
        // The options are read anew for each command. Building runs without the lock, so
        // SendLastCmd can keep queueing.
        TLxPacketOptions o{item.Compression, UseGUIDs, BufferSize, Protocol == TLxProtocol::lxpUDP};
        TLxBufferList buffers;
        const bool built = BuildSend(item.Piece, o, FSessionKey.load(), part, buffers);
        {
            std::lock_guard l(T->CopyLock);
            T->PartIndex = part;
        }
        if (built) QueueToLinks(buffers);
        // The bytes are taken: the queued commands up to this one are confirmed.
        Confirm(AMediaIndex, item.CmdIndex);
        RaiseEvents();
    }
}

void TLxStreamSender::Confirm(uint16_t AMediaIndex, uint32_t SentCmdIndex)
{
    TLxSectionGuard g(FCmdLock);
    auto it = FCmdLists.find(AMediaIndex);
    if (it == FCmdLists.end()) return;
    TLxCmdList& list = it->second;
    size_t n = 0;
    // The indexes rise, so the confirmed commands form the front of the list. With indexes 4, 5
    // and 7 and SentCmdIndex 5, n becomes 2 and 7 stays. Gaps are normal, because the counter is
    // shared by the media indexes.
    while (n < list.size() && list[n]->Index <= SentCmdIndex)
        ++n;
    for (size_t i = 0; i < n; ++i) {
        if (ShowCmd && OnSentCmd) {
            TEvent e;
            e.Kind = 2;
            e.Key = SessionKey();
            // Leaves a null pointer in the list; the erase below removes it before the lock is
            // released.
            e.Info = std::move(list[i]);
            FEvents.push_back(std::move(e));
        }
    }
    list.erase(list.begin(), list.begin() + static_cast<long>(n));
}

void TLxStreamSender::RaiseEvents()
{
    // One raiser at a time keeps the order. A thread that finds another raising
    // leaves its events to it; the raiser looks once more after letting go, so no
    // event is left behind. A handler that sends again on the raising thread
    // returns here at once.
    static thread_local bool raising = false;
    if (raising) return;
    for (;;) {
        std::unique_lock r(FRaiseMutex, std::try_to_lock);
        if (!r.owns_lock()) return;
        raising = true;
        for (;;) {
            TEvent e;
            {
                TLxSectionGuard g(FCmdLock);
                if (FEvents.empty()) break;
                // Taken out under the lock but raised without it, so a handler may call SendCmd.
                // The event owns its commands, and they are freed after the handler returns.
                e = std::move(FEvents.front());
                FEvents.pop_front();
            }
            try {
                if (e.Kind == 1 && OnLostCommand) OnLostCommand(this, e.List, e.Code);
                if (e.Kind == 2 && OnSentCmd)
                    OnSentCmd(this, e.Key, *e.Info->Cmd, e.Info->GUIDFrom, e.Info->GUIDTo, e.Info->GUIDGroup,
                              e.Info->Cmd->MediaIndex);
            } catch (...) {
                // A failing handler costs only its event.
            }
        }
        raising = false;
        r.unlock();
        TLxSectionGuard g(FCmdLock);
        // Say this thread finds the queue empty and, before r is released, another thread adds an
        // event and fails to get FRaiseMutex. The event is seen here and the loop runs again.
        if (FEvents.empty()) return;
    }
}

// Waits in two stages: first the command thread must have emptied its queue, then the links must
// have written what they got. There is no time limit; the wait also ends when the sender goes
// inactive, or is being destroyed and IgnoreDestroying is false. The first argument is not used.
void TLxStreamSender::WaitForSendCmd(bool, uint16_t AMediaIndex, bool IgnoreDestroying)
{
    if (!SendMediaTypes.Contains(TLxMediaType::lxmtCmdData) || !FActive.load()) return;
    for (;;) {
        if ((FDestroying.load() && !IgnoreDestroying) || !FActive.load()) return;
        bool busy;
        {
            TLxSectionGuard g(FCmdLock);
            auto it = FCmdThreads.find(AMediaIndex);
            // No thread means no command was sent on this index since activation, so there is
            // nothing to wait for.
            if (it == FCmdThreads.end()) return;
            std::lock_guard l(it->second->CopyLock);
            busy = it->second->Busy || !it->second->Pending.empty();
        }
        if (!busy) {
            // Taken by the thread; wait until the links have written it too.
            // A link still waiting for the peer's proof is not waited for: its
            // commands go once the peer has proved the secret.
            FLinks.ForEach([&](const TLxStreamLink& l) { busy = busy || (l.Trusted() && !l.Idle()); });
        }
        if (!busy) return;
        SyncSleep(busy ? 5 : 50);
    }
}

// ---------------------------------------------------------------------------
// System commands

void TLxStreamSender::SystemCmdTo(std::unique_ptr<TLxCmd> Cmd, const TLxMAnsiString& vGUIDTo,
                                  uint16_t AMediaIndex, uint16_t AWaitIndex)
{
    // Key 0 means the sender has not been activated yet; the command is freed.
    if (SessionKey() == 0) return;
    SendCmd(std::move(Cmd), vGUIDTo, "", AMediaIndex);
    WaitForSendCmd(true, AWaitIndex, false);
}

void TLxStreamSender::SystemCmd(std::unique_ptr<TLxCmd> Cmd)
{
    // The empty text leaves the choice to SendCmd, which falls back on the sender's own user or
    // group.
    SystemCmdTo(std::move(Cmd), "", 0, 0);
}

void TLxStreamSender::ClearAudioBuffer(const TGUID& AGUID, uint16_t AMediaIndex)
{
    // The GUID is the destination here, whereas the group and user commands below carry theirs as
    // a field.
    SystemCmdTo(MakeCmd("LXS_CLEAR_AUDIOBUFFER"), GUIDToAnsi(AGUID), AMediaIndex, AMediaIndex);
}

void TLxStreamSender::GetGroupInfo(const TGUID& AGUIDGroup)
{
    auto c = MakeCmd("LXS_GET_GROUP_INFO");
    c->AddString("GUIDGroup", GUIDToAnsi(AGUIDGroup));
    SystemCmd(std::move(c));
}

void TLxStreamSender::GetAllGroups()
{
    SystemCmd(MakeCmd("LXS_GET_ALL_GROUPS"));
}

void TLxStreamSender::GetAllUsers()
{
    SystemCmd(MakeCmd("LXS_GET_ALL_USERS"));
}

void TLxStreamSender::GetAllOnlineUsers()
{
    SystemCmd(MakeCmd("LXS_GET_ALL_ONLINE"));
}

void TLxStreamSender::RestartServer()
{
    SystemCmd(MakeCmd("LXS_RESTART_SERVER"));
}

void TLxStreamSender::GetUsersFromGroup(const TGUID& AGUIDGroup, bool Online)
{
    auto c = MakeCmd(Online ? "LXS_LIST_USER_GROUP_ONLINE" : "LXS_LIST_USER_GROUP");
    c->AddString("GUIDGroup", GUIDToAnsi(AGUIDGroup));
    SystemCmd(std::move(c));
}

void TLxStreamSender::AddAllowedSender(const TGUID& AGUID)
{
    auto c = MakeCmd("LXS_ADD_RECV_USER");
    c->AddString("GUIDUser", GUIDToAnsi(AGUID));
    SystemCmd(std::move(c));
}

void TLxStreamSender::AddAllowedSenders(const TGUID* AGUID, size_t Length, int32_t Count)
{
    // Reads no further than Length: 3 entries with Count 5 give 3. A null pointer or a negative
    // Count gives 0, and the command is still sent with GUIDCount 0.
    const size_t n = AGUID ? std::min(Length, static_cast<size_t>(std::max(Count, 0))) : 0;
    auto c = MakeCmd("LXS_ADD_RECV_USERS");
    c->AddInteger("GUIDCount", static_cast<int64_t>(n));
    // The field names count from 1, so two entries become GUIDUser1 and GUIDUser2.
    for (size_t i = 0; i < n; ++i)
        c->AddString("GUIDUser" + std::to_string(i + 1), GUIDToAnsi(AGUID[i]));
    SystemCmd(std::move(c));
}

void TLxStreamSender::ClearAllowedSenders(bool AllowAll)
{
    auto c = MakeCmd("LXS_DEL_RECV_ALL");
    c->AddInteger("AllowAll", AllowAll ? 1 : 0);
    SystemCmd(std::move(c));
}

void TLxStreamSender::RemoveAllowedSender(const TGUID& AGUID)
{
    auto c = MakeCmd("LXS_DEL_RECV_USER");
    c->AddString("GUIDUser", GUIDToAnsi(AGUID));
    SystemCmd(std::move(c));
}

void TLxStreamSender::AddDefaultReceiver(const TGUID& AGUID)
{
    auto c = MakeCmd("LXS_ADD_SENDER_USER");
    c->AddString("GUIDUser", GUIDToAnsi(AGUID));
    SystemCmd(std::move(c));
}

void TLxStreamSender::RemoveDefaultReceiver(const TGUID& AGUID)
{
    auto c = MakeCmd("LXS_DEL_SENDER_USER");
    c->AddString("GUIDUser", GUIDToAnsi(AGUID));
    SystemCmd(std::move(c));
}

void TLxStreamSender::HelloToAllowedSenders()
{
    auto c = MakeCmd("LXS_RECV_CONNECT");
    c->AddInteger("STATUS", 0);
    SystemCmd(std::move(c));
}

void TLxStreamSender::GoodbyeToAllowedSenders()
{
    SystemCmd(MakeCmd("LXS_RECV_DISCONNECT"));
}

void TLxStreamSender::HelloToDefaultReceivers()
{
    auto c = MakeCmd("LXS_SENDER_CONNECT");
    c->AddInteger("STATUS", 0);
    SystemCmd(std::move(c));
}

void TLxStreamSender::GoodbyeToDefaultReceivers()
{
    SystemCmd(MakeCmd("LXS_SENDER_DISCONNECT"));
}

void TLxStreamSender::JoinGroup(const TGUID& AGUIDGroup, bool Permanent, const TLxMAnsiString& AGroupName,
                                const TLxMAnsiString& AGroupPassword, bool OnlyExistingGroup)
{
    // The password travels in the command only: never logged, never shown.
    auto c = MakeCmd("LXS_GROUP_JOIN");
    c->AddInteger("STATUS", 0);
    c->AddString("GUIDGroup", GUIDToAnsi(AGUIDGroup));
    c->AddBoolean("Permanent", Permanent);
    // An empty name or password is left out, so the receiving side sees a missing field and not an
    // empty one.
    if (!AGroupName.empty()) c->AddString("USERDATA1", AGroupName);
    if (!AGroupPassword.empty()) c->AddString("Password", AGroupPassword);
    c->AddBoolean("OnlyExistingGroup", OnlyExistingGroup);
    SystemCmd(std::move(c));
}

void TLxStreamSender::LeaveGroup(const TGUID& AGUIDGroup)
{
    auto c = MakeCmd("LXS_GROUP_LEAVE");
    c->AddString("GUIDGroup", GUIDToAnsi(AGUIDGroup));
    SystemCmd(std::move(c));
}

void TLxStreamSender::GettingFile(const TLxMUnicodeString& AFileName, int64_t AFileOffs,
                                  int64_t ATotalFileSize, const TLxMAnsiString& AGUIDTo, uint16_t AMediaIndex)
{
    auto c = MakeCmd("LXS_GETTING_FILE");
    // The file name goes without its folder: "/data/in/x.bin" is sent as "x.bin".
    c->AddString("FILE_NAME", std::filesystem::path(AFileName).filename().string());
    c->AddInteger("FILE_OFFS", AFileOffs);
    c->AddInteger("FILE_SIZE", ATotalFileSize);
    // Waits on the media index the command went on.
    SystemCmdTo(std::move(c), AGUIDTo, AMediaIndex, AMediaIndex);
}

void TLxStreamSender::FileReceived(const TLxMUnicodeString& AFileName, const TLxMAnsiString& AGUIDTo,
                                   uint16_t AMediaIndex)
{
    // With an error code, a missing or unreadable file does not raise; it is reported with size
    // -1.
    std::error_code ec;
    const auto size = std::filesystem::file_size(AFileName, ec);
    auto c = MakeCmd("LXS_FILE_RECEIVED");
    c->AddString("FILE_NAME", std::filesystem::path(AFileName).filename().string());
    c->AddInteger("FILE_SIZE", ec ? -1 : static_cast<int64_t>(size));
    SystemCmdTo(std::move(c), AGUIDTo, AMediaIndex, AMediaIndex);
}

// Posts the request to the sender's own handle, so the blocking send happens in
// HandleAccessMessage and not in the caller. The destination travels in the header pack's GUIDTo.
void TLxStreamSender::PostAccessMessage(uint32_t Msg, const char* Name, const TLxMAnsiString& AGUID,
                                        uint16_t ADataType)
{
    if (SessionKey() == 0) return;
    TLxCmd c(Name);
    c.AddInteger("DATA_TYPE", ADataType);
    TLxCmdMessage info;
    info.HeaderPack.GUIDTo = AnsiToGUID(AGUID); // raises for a malformed text
    std::string text;
    if (EncodeCmdMessage(c, info, text)) GlobalMessaging().PostMessageText(FHandle, Msg, 0, std::move(text));
}

void TLxStreamSender::HandleAccessMessage(TMessage& M)
{
    if (FDestroying.load()) return;
    TLxCmdMessage info;
    std::unique_ptr<TLxCmd> cmd = DecodeCmdMessage(M.Text, info);
    if (!cmd) return;
    // Read before the command is moved into SendCmd; afterwards cmd is null.
    const uint16_t index = cmd->MediaIndex;
    SendCmd(std::move(cmd), GUIDToAnsi(info.HeaderPack.GUIDTo), "", index);
    WaitForSendCmd(true, index, false);
}

void TLxStreamSender::SendMediaAccessRequest(const TLxMAnsiString& AGUID, uint16_t ADataType)
{
    PostAccessMessage(WM_LXSENDERMEDIAREQUEST, "LXS_REQUEST_ACCESS_MEDIA", AGUID, ADataType);
}

void TLxStreamSender::SendMediaAccessCancelRequest(const TLxMAnsiString& AGUID, uint16_t ADataType)
{
    PostAccessMessage(WM_LXSENDERMEDIACANCEL, "LXS_REQUEST_DENIED_MEDIA", AGUID, ADataType);
}

void TLxStreamSender::AllowMediaAccess(const TLxMAnsiString& AGUID)
{
    // Done before FCmdLock is taken: it waits for the command thread, which needs that lock to
    // confirm.
    AddDefaultReceiver(AnsiToGUID(AGUID));
    if (Encoding == TLxEncodingType::lxetJPEGChange || Encoding == TLxEncodingType::lxetHWLChange) {
        TLxSectionGuard g(FCmdLock);
        // Parsing and printing the GUID again gives one spelling, so NeedSendFullFrameByGUID finds
        // the entry however the caller wrote it.
        FNeedFullFrame.insert(GUIDToAnsi(AnsiToGUID(AGUID)));
    }
}

void TLxStreamSender::CancelMediaAccess(const TLxMAnsiString& AGUID)
{
    // As in AllowMediaAccess, the command is sent and waited for before the lock is taken. The
    // entry is made here whatever the encoding.
    RemoveDefaultReceiver(AnsiToGUID(AGUID));
    TLxSectionGuard g(FCmdLock);
    FNeedFullFrame.insert(GUIDToAnsi(AnsiToGUID(AGUID)));
}

bool TLxStreamSender::NeedSendFullFrameByGUID(const TLxMAnsiString& AGUID) const
{
    TLxSectionGuard g(FCmdLock);
    return FNeedFullFrame.count(GUIDToAnsi(AnsiToGUID(AGUID))) > 0;
}
