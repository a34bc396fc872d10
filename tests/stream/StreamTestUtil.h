// Helpers of the stream tests: a connected sender and receiver pair, and records of
// the events they raise.
#pragma once

#include "lx/platform/LxMainThread.h"
#include "lx/stream/LxCamReceiver.h"
#include "lx/stream/LxStreamSender.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lxstream {

// Says which end listens and which one dials, and over what transport; TPair's constructor turns
// the value into ports and an order of activation.
enum class TLinkMode
{
    TcpSenderToReceiver,
    TcpReceiverToSender,
    Udp
};

// The results also serve as gtest parameter names, so they must stay distinct and hold letters,
// digits or underscores only. Udp is reached through the default branch, which gives every path a
// return value.
inline const char* ModeName(TLinkMode m)
{
    switch (m) {
    case TLinkMode::TcpSenderToReceiver:
        return "TcpSenderToReceiver";
    case TLinkMode::TcpReceiverToSender:
        return "TcpReceiverToSender";
    default:
        return "Udp";
    }
}

// A received command as the receiver's OnReceiveCmdData saw it.
struct TGotCmd
{
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Params; // name, AsString
    TGUID From{}, To{}, Group{};
    uint16_t MediaIndex = 0;
    TLxSessionKey Key = 0;
};

inline TGotCmd Record(const TLxCmd& c, const TGUID& f, const TGUID& t, const TGUID& g, uint16_t mi,
                      TLxSessionKey k)
{
    // The values follow the declaration order of TGotCmd's fields, with Params empty in second
    // place, so moving or adding a field there means a change here too.
    TGotCmd r{c.Cmd, {}, f, t, g, mi, k};
    for (size_t i = 0; i < c.ParamCount(); ++i)
        r.Params.emplace_back(c.Params.Items(i).Name, c.Params.Items(i).AsString());
    return r;
}

// Both callbacks capture this, so a pair has to stay where it was built. The unique_ptr members
// rule out copying, and the declared destructor keeps the compiler from adding a move.
struct TPair
{
    std::unique_ptr<TLxStreamSender> Sender = std::make_unique<TLxStreamSender>();
    std::unique_ptr<TLxCamReceiver> Receiver;
    std::vector<TGotCmd> AtReceiver; // main thread
    std::vector<TGotCmd> AtSender;   // main thread

    // AReceiver: a receiver of a subclass (null: a plain one). The secrets of each
    // side (empty: none).
    explicit TPair(TLinkMode Mode, std::unique_ptr<TLxCamReceiver> AReceiver = nullptr,
                   const std::string& Host = "127.0.0.1", const std::string& SenderSecret = {},
                   const std::string& ReceiverSecret = {})
        : Receiver(AReceiver ? std::move(AReceiver) : std::make_unique<TLxCamReceiver>())
    {
        SetMainThread();
        Sender->Secret = SenderSecret;
        Receiver->Secret = ReceiverSecret;
        Receiver->FilterSystemCmd = false;
        Receiver->OnReceiveCmdData = [this](TObject*, TLxSessionKey k, const TLxCmd& c, int32_t,
                                            const TGUID& f, const TGUID& t, const TGUID& g,
                                            uint16_t mi) { AtReceiver.push_back(Record(c, f, t, g, mi, k)); };
        Sender->OnReceiveCmdData = [this](TObject*, TLxSessionKey k, const TLxCmd& c, int32_t, const TGUID& f,
                                          const TGUID& t, const TGUID& g,
                                          uint16_t mi) { AtSender.push_back(Record(c, f, t, g, mi, k)); };
        Sender->Host = Receiver->Host = Host;
        switch (Mode) {
        case TLinkMode::TcpSenderToReceiver:
            // Port 0 leaves the choice of a free port to the system. ListenPort can name it only
            // once the receiver is active, so the listening end starts first and the sender dials
            // what it reports.
            Receiver->Port = 0;
            Receiver->SetActive(true);
            Sender->Port = Receiver->ListenPort();
            Sender->SetActive(true);
            break;
        case TLinkMode::TcpReceiverToSender:
            // Both ends must agree on the direction before either is active. The roles are then
            // swapped: the sender listens and the receiver gets its port.
            Sender->TCPConnectionType = Receiver->TCPConnectionType =
                TLxTCPConnectionType::lxtcpReceiverToSender;
            Sender->Port = 0;
            Sender->SetActive(true);
            Receiver->Port = Sender->ListenPort();
            Receiver->SetActive(true);
            break;
        case TLinkMode::Udp:
            Sender->Protocol = Receiver->Protocol = TLxProtocol::lxpUDP;
            Receiver->Port = 0;
            Receiver->SetActive(true);
            Sender->Port = Receiver->ListenPort();
            Sender->SetActive(true);
            break;
        }
    }

    // Asks for exactly one connection at both ends at the same moment, so a second one on either
    // side does not count as connected.
    bool Connected(uint32_t ms = 5000)
    {
        return RunMainLoopUntil(
            [&] { return Sender->ConnectionCount() == 1 && Receiver->ConnectionCount() == 1; }, ms);
    }

    // Both ends go inactive while the records still exist. Members are destroyed in reverse order,
    // so AtSender and AtReceiver go before the objects whose callbacks append to them.
    ~TPair()
    {
        Sender->SetActive(false);
        Receiver->SetActive(false);
    }
};

} // namespace lxstream
