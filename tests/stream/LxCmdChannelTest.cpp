// The command channel over loopback: commands both ways with confirmations, the
// lost-command codes, the system operations and what a receiver makes of them.
#include "StreamTestUtil.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

using namespace lxstream;

namespace {

// Sets the first and the last field from one byte, so two different numbers give GUIDs that differ
// at both ends.
TGUID G(uint8_t n)
{
    TGUID g{};
    g.D1 = n;
    g.D4[7] = n;
    return g;
}

// The text form, for calls that take a GUID as a string and for comparing parameters, which are
// held as text.
std::string GT(uint8_t n)
{
    return GUIDToAnsi(G(n));
}

// Collects what a sender reports about its commands. The handlers keep a pointer to this object,
// so it must stay in place and be alive whenever the sender raises one of these events.
struct TSentLog
{
    std::vector<std::string> Sent;
    std::vector<std::pair<int32_t, size_t>> Lost; // code, commands in the list
    std::vector<std::string> Order;               // "sent NAME" / "lost CODE"

    void Attach(TLxStreamSender& s)
    {
        s.OnSentCmd = [this](TObject*, TLxSessionKey, const TLxCmd& c, const TGUID&, const TGUID&,
                             const TGUID&, uint16_t) {
            Sent.push_back(c.Cmd);
            Order.push_back("sent " + c.Cmd);
        };
        // The size is taken inside the handler because the list still holds the lost commands at
        // this moment; after the call the queue is empty, as the PendingCmdCount checks show.
        s.OnLostCommand = [this](TObject*, TLxCmdList& list, int32_t code) {
            Lost.emplace_back(code, list.size());
            Order.push_back("lost " + std::to_string(code));
        };
    }
};

} // namespace

class CommandChannel : public ::testing::TestWithParam<TLinkMode>
{
};

TEST_P(CommandChannel, CommandsBothWaysWithConfirmations)
{
    TPair p(GetParam());
    ASSERT_TRUE(p.Connected());
    TSentLog log;
    log.Attach(*p.Sender);
    p.Sender->ShowCmd = true;
    p.Sender->CompressionOptions.Cmd = TLxCompressionType::lxtcFully;
    const int n = 50;
    // Even numbers go to media index 0 and odd ones to 1. The text is 200 copies of one letter,
    // 'b' for command 27, so it compresses well and a mix-up between neighbouring commands shows.
    for (int i = 0; i < n; ++i) {
        auto c = std::make_unique<TLxCmd>("CMD" + std::to_string(i));
        c->AddInteger("i", i);
        c->AddString("text", std::string(200, 'a' + i % 26));
        p.Sender->SendCmd(std::move(c), "", "", static_cast<uint16_t>(i % 2));
    }
    // The commands are spread over two media indexes, and each index is waited for separately.
    p.Sender->WaitForSendCmd(true, 0, false);
    p.Sender->WaitForSendCmd(true, 1, false);
    // An empty send queue does not prove arrival, so the receiving side gets its own wait.
    ASSERT_TRUE(RunMainLoopUntil([&] { return p.AtReceiver.size() == n; }, 5000)) << p.AtReceiver.size();
    // One counter covers both media indexes: 25 + 25 commands give 50.
    EXPECT_EQ(p.Sender->IndexCMD(), static_cast<uint32_t>(n));
    EXPECT_EQ(p.Sender->PendingCmdCount(0) + p.Sender->PendingCmdCount(1), 0u);
    ASSERT_TRUE(RunMainLoopUntil([&] { return log.Sent.size() == n; }, 2000));
    EXPECT_TRUE(log.Lost.empty());
    // Per media index in order; every command intact.
    std::vector<int> last = {-1, -1};
    // The number behind "CMD" identifies the command: CMD17 gives i = 17, which must have come on
    // index 1. Order is checked only within an index, because the two may interleave. Starting at
    // -1 lets 0 and 1 pass as the first entries.
    for (const TGotCmd& c : p.AtReceiver) {
        const int i = std::stoi(c.Name.substr(3));
        EXPECT_EQ(c.MediaIndex, i % 2);
        EXPECT_GT(i, last[i % 2]);
        last[i % 2] = i;
        ASSERT_EQ(c.Params.size(), 2u);
        EXPECT_EQ(c.Params[0].second, std::to_string(i));
        EXPECT_EQ(c.Params[1].second, std::string(200, 'a' + i % 26));
        EXPECT_TRUE(SameGUID(c.From, AnsiToGUID(p.Sender->GUIDFrom())));
        EXPECT_NE(c.Key, 0u);
    }

    if (GetParam() == TLinkMode::Udp) return; // datagrams go one way
    TLxCmd back("REPLY");
    back.AddBoolean("ok", true);
    EXPECT_TRUE(p.Receiver->SendCmd(back, "", 3));
    ASSERT_TRUE(RunMainLoopUntil([&] { return p.AtSender.size() == 1; }, 5000));
    EXPECT_EQ(p.AtSender[0].Name, "REPLY");
    EXPECT_EQ(p.AtSender[0].MediaIndex, 3);
    // A boolean true travels as the text "-1".
    EXPECT_EQ(p.AtSender[0].Params.at(0).second, "-1");
}

// Tests of this fixture defined further down are included too, since GoogleTest combines tests and
// values when the program runs. The last argument makes the mode part of the test's name.
INSTANTIATE_TEST_SUITE_P(Links, CommandChannel,
                         ::testing::Values(TLinkMode::TcpSenderToReceiver, TLinkMode::TcpReceiverToSender,
                                           TLinkMode::Udp),
                         [](const auto& info) { return std::string(ModeName(info.param)); });

// Sender and receiver over IPv6 in each mode, the address as people write it.
TEST_P(CommandChannel, IPv6Loopback)
{
    // Binding a datagram socket to the loopback address shows whether IPv6 works on this machine
    // without sending anything. The port stays 0, so the system chooses one and the probe cannot
    // collide with a port in use. Without IPv6 the test is skipped instead of failing.
    const int probe = ::socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool v6 = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (probe >= 0) ::close(probe);
    if (!v6) GTEST_SKIP() << "no IPv6 loopback here";
    TPair p(GetParam(), nullptr, "[::1]");
    ASSERT_TRUE(p.Connected());
    p.Sender->SendCmd(std::make_unique<TLxCmd>("HELLO6"), "", "", 0);
    ASSERT_TRUE(RunMainLoopUntil([&] { return p.AtReceiver.size() == 1; }, 5000));
    EXPECT_EQ(p.AtReceiver[0].Name, "HELLO6");
}

// Provokes the loss codes one after the other. Each loss is checked right after the call with no
// waiting, so OnLostCommand must have run before SendCmd returns. From code 2 on the steps share
// one sender and one log, so the expected counts depend on their order.
TEST(CommandLost, EveryCodeEmptiesTheListAfterTheLockIsReleased)
{
    SetMainThread();
    // Code 1: active, but no receiver listens.
    {
        TLxStreamSender s;
        s.Host = "127.0.0.1";
        s.Port = 1; // nothing listens there
        s.SetActive(true);
        TSentLog log;
        log.Attach(s);
        s.SendCmd(std::make_unique<TLxCmd>("A"), "", "", 0);
        ASSERT_EQ(log.Lost.size(), 1u);
        EXPECT_EQ(log.Lost[0], std::make_pair(1, size_t{1}));
        EXPECT_EQ(s.PendingCmdCount(0), 0u);
    }
    TPair p(TLinkMode::TcpSenderToReceiver);
    ASSERT_TRUE(p.Connected());
    TSentLog log;
    log.Attach(*p.Sender);
    // Code 2: a name longer than its count byte; raised even without ShowCmd.
    p.Sender->SendCmd(std::make_unique<TLxCmd>(std::string(256, 'n')), "", "", 0);
    ASSERT_EQ(log.Lost.size(), 1u);
    EXPECT_EQ(log.Lost[0].first, 2);
    // Code 5 (only with ShowCmd): held by BeginCmd; the list of the index is emptied.
    p.Sender->ShowCmd = true;
    // BeginCmd raises CmdLock to 1, and with ShowCmd on a command sent in this state is given up
    // rather than kept for later. EndCmd therefore adds no second loss, and index 4 is empty.
    p.Sender->BeginCmd();
    p.Sender->SendCmd(std::make_unique<TLxCmd>("HELD"), "", "", 4);
    EXPECT_EQ(p.Sender->CmdLock(), 1);
    p.Sender->EndCmd();
    ASSERT_EQ(log.Lost.size(), 2u);
    EXPECT_EQ(log.Lost[1], std::make_pair(5, size_t{1}));
    EXPECT_EQ(p.Sender->PendingCmdCount(4), 0u);
    // Code 3: command data leaves SendMediaTypes while the command is on its way.
    p.Sender->OnSendCmd = [&](TObject*, TLxSessionKey, const TLxCmd&, const TGUID&, const TGUID&,
                              const TGUID&,
                              uint16_t) { p.Sender->SendMediaTypes.Exclude(TLxMediaType::lxmtCmdData); };
    // OnSendCmd runs once the command is accepted but before it goes out, so a change made in the
    // handler hits the command midway.
    p.Sender->SendCmd(std::make_unique<TLxCmd>("C3"), "", "", 0);
    ASSERT_EQ(log.Lost.size(), 3u);
    EXPECT_EQ(log.Lost[2].first, 3);
    // Code 4: the sender stops while the command is on its way.
    p.Sender->SendMediaTypes = TLxMediaTypes::All();
    // Command data had to be put back into SendMediaTypes first, or C4 would meet the exclusion
    // left by the previous step. This assignment also replaces that step's handler.
    p.Sender->OnSendCmd = [&](TObject*, TLxSessionKey, const TLxCmd&, const TGUID&, const TGUID&,
                              const TGUID&, uint16_t) { p.Sender->SetActive(false); };
    p.Sender->SendCmd(std::make_unique<TLxCmd>("C4"), "", "", 0);
    ASSERT_EQ(log.Lost.size(), 4u);
    EXPECT_EQ(log.Lost[3].first, 4);
    EXPECT_EQ(p.Sender->PendingCmdCount(0), 0u);
    // Refused outright while inactive: nothing queued, nothing raised.
    p.Sender->SendCmd(std::make_unique<TLxCmd>("LATE"), "", "", 0);
    EXPECT_EQ(log.Lost.size(), 4u);
    // Accepted commands count even when they are lost: the long name, HELD, C3 and C4 make 4. LATE
    // was refused and adds nothing.
    EXPECT_EQ(p.Sender->IndexCMD(), 4u);
}

TEST(CommandLost, HandlersMaySendAgain)
{
    TPair p(TLinkMode::TcpSenderToReceiver);
    ASSERT_TRUE(p.Connected());
    p.Sender->ShowCmd = true;
    int sent = 0;
    // A handler that sends from inside OnSentCmd (send thread) does not deadlock.
    p.Sender->OnSentCmd = [&](TObject*, TLxSessionKey, const TLxCmd& c, const TGUID&, const TGUID&,
                              const TGUID&, uint16_t) {
        ++sent;
        // Only FIRST triggers another send. Without the name check the confirmation of SECOND
        // would send again, without end.
        if (c.Cmd == "FIRST") p.Sender->SendCmd(std::make_unique<TLxCmd>("SECOND"), "", "", 0);
    };
    p.Sender->SendCmd(std::make_unique<TLxCmd>("FIRST"), "", "", 0);
    // Two arrivals show that the nested SendCmd got through; a lock held during the event would
    // let this wait run into its timeout.
    ASSERT_TRUE(RunMainLoopUntil([&] { return p.AtReceiver.size() == 2; }, 5000));
    EXPECT_EQ(p.AtReceiver[1].Name, "SECOND");
}

namespace {

// One row of the table below: a call on the sender and the command expected at the receiver.
// Params are compared as a whole, so names, values and their order must match.
struct TOpCase
{
    const char* Name;
    std::function<void(TLxStreamSender&)> Run;
    const char* Cmd;
    std::vector<std::pair<std::string, std::string>> Params;
    uint16_t MediaIndex = 0;
    // Stays empty for commands without an addressee; the loop then leaves the connection as it is.
    TGUID To{};
};

} // namespace

TEST(SystemOperations, EachSendsItsCommandWithItsParameters)
{
    TPair p(TLinkMode::TcpSenderToReceiver);
    ASSERT_TRUE(p.Connected());
    // mkstemp replaces the six X in place, so this has to be a writable array, and it holds the
    // real path afterwards. The five bytes written below are the FILE_SIZE of "5" in the table.
    char tmpl[] = "/tmp/lxfileXXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "12345", 5), 5);
    close(fd);
    const std::string file = tmpl;
    // Cuts off "/tmp/", which is five characters, since the command carries the file name without
    // its folder.
    const std::string base = file.substr(5);
    // Used with counts of 2, 1000 and 0. The count sent is limited to the array length of 3, so 2,
    // 3 and 0 GUIDUser parameters follow, numbered from 1.
    const TGUID many[3] = {G(1), G(2), G(3)};
    // 5 * 2^32 = 21474836480. The lower 32 bits are all zero, so an offset or size cut to 32 bits
    // would arrive as 0.
    const int64_t big = int64_t{5} << 32;
    // True is not sent the same way everywhere: Permanent and OnlyExistingGroup use "-1", AllowAll
    // uses "1". A file that does not exist is reported with size -1. Some lambdas hold the locals
    // above by reference, so those must live as long as the table is used.
    const std::vector<TOpCase> cases = {
        {"ClearAudioBuffer",
         [](auto& s) { s.ClearAudioBuffer(G(9), 2); },
         "LXS_CLEAR_AUDIOBUFFER",
         {},
         2,
         G(9)},
        {"GetGroupInfo", [](auto& s) { s.GetGroupInfo(G(7)); }, "LXS_GET_GROUP_INFO", {{"GUIDGroup", GT(7)}}},
        {"GetAllGroups", [](auto& s) { s.GetAllGroups(); }, "LXS_GET_ALL_GROUPS", {}},
        {"GetAllUsers", [](auto& s) { s.GetAllUsers(); }, "LXS_GET_ALL_USERS", {}},
        {"GetAllOnlineUsers", [](auto& s) { s.GetAllOnlineUsers(); }, "LXS_GET_ALL_ONLINE", {}},
        {"RestartServer", [](auto& s) { s.RestartServer(); }, "LXS_RESTART_SERVER", {}},
        {"GetUsersFromGroup",
         [](auto& s) { s.GetUsersFromGroup(G(7), false); },
         "LXS_LIST_USER_GROUP",
         {{"GUIDGroup", GT(7)}}},
        {"GetUsersFromGroupOnline",
         [](auto& s) { s.GetUsersFromGroup(G(7), true); },
         "LXS_LIST_USER_GROUP_ONLINE",
         {{"GUIDGroup", GT(7)}}},
        {"AddAllowedSender",
         [](auto& s) { s.AddAllowedSender(G(4)); },
         "LXS_ADD_RECV_USER",
         {{"GUIDUser", GT(4)}}},
        {"AddAllowedSenders",
         [&](auto& s) { s.AddAllowedSenders(many, 3, 2); },
         "LXS_ADD_RECV_USERS",
         {{"GUIDCount", "2"}, {"GUIDUser1", GT(1)}, {"GUIDUser2", GT(2)}}},
        {"AddAllowedSendersPastTheArray",
         [&](auto& s) { s.AddAllowedSenders(many, 3, 1000); },
         "LXS_ADD_RECV_USERS",
         {{"GUIDCount", "3"}, {"GUIDUser1", GT(1)}, {"GUIDUser2", GT(2)}, {"GUIDUser3", GT(3)}}},
        {"AddAllowedSendersNone",
         [&](auto& s) { s.AddAllowedSenders(many, 3, 0); },
         "LXS_ADD_RECV_USERS",
         {{"GUIDCount", "0"}}},
        {"ClearAllowedSenders",
         [](auto& s) { s.ClearAllowedSenders(true); },
         "LXS_DEL_RECV_ALL",
         {{"AllowAll", "1"}}},
        {"RemoveAllowedSender",
         [](auto& s) { s.RemoveAllowedSender(G(4)); },
         "LXS_DEL_RECV_USER",
         {{"GUIDUser", GT(4)}}},
        {"AddDefaultReceiver",
         [](auto& s) { s.AddDefaultReceiver(G(5)); },
         "LXS_ADD_SENDER_USER",
         {{"GUIDUser", GT(5)}}},
        {"RemoveDefaultReceiver",
         [](auto& s) { s.RemoveDefaultReceiver(G(5)); },
         "LXS_DEL_SENDER_USER",
         {{"GUIDUser", GT(5)}}},
        {"HelloToAllowedSenders",
         [](auto& s) { s.HelloToAllowedSenders(); },
         "LXS_RECV_CONNECT",
         {{"STATUS", "0"}}},
        {"GoodbyeToAllowedSenders", [](auto& s) { s.GoodbyeToAllowedSenders(); }, "LXS_RECV_DISCONNECT", {}},
        {"HelloToDefaultReceivers",
         [](auto& s) { s.HelloToDefaultReceivers(); },
         "LXS_SENDER_CONNECT",
         {{"STATUS", "0"}}},
        {"GoodbyeToDefaultReceivers",
         [](auto& s) { s.GoodbyeToDefaultReceivers(); },
         "LXS_SENDER_DISCONNECT",
         {}},
        {"JoinGroupBare",
         [](auto& s) { s.JoinGroup({}, false, "", "", true); },
         "LXS_GROUP_JOIN",
         {{"STATUS", "0"},
          {"GUIDGroup", "{00000000-0000-0000-0000-000000000000}"},
          {"Permanent", "0"},
          {"OnlyExistingGroup", "-1"}}},
        {"JoinGroupNamed",
         [](auto& s) { s.JoinGroup(G(6), true, "Hall", "secret", false); },
         "LXS_GROUP_JOIN",
         {{"STATUS", "0"},
          {"GUIDGroup", GT(6)},
          {"Permanent", "-1"},
          {"USERDATA1", "Hall"},
          {"Password", "secret"},
          {"OnlyExistingGroup", "0"}}},
        {"LeaveGroup", [](auto& s) { s.LeaveGroup(G(6)); }, "LXS_GROUP_LEAVE", {{"GUIDGroup", GT(6)}}},
        {"GettingFile",
         [&](auto& s) { s.GettingFile("/some/dir/clip.bin", big, big * 2, GT(8), 3); },
         "LXS_GETTING_FILE",
         {{"FILE_NAME", "clip.bin"},
          {"FILE_OFFS", std::to_string(big)},
          {"FILE_SIZE", std::to_string(big * 2)}},
         3,
         G(8)},
        {"FileReceived",
         [&](auto& s) { s.FileReceived(file, GT(8), 1); },
         "LXS_FILE_RECEIVED",
         {{"FILE_NAME", base}, {"FILE_SIZE", "5"}},
         1,
         G(8)},
        {"FileReceivedMissing",
         [&](auto& s) { s.FileReceived(file + ".none", GT(8), 1); },
         "LXS_FILE_RECEIVED",
         {{"FILE_NAME", base + ".none"}, {"FILE_SIZE", "-1"}},
         1,
         G(8)},
        {"SendMediaAccessRequest",
         [](auto& s) { s.SendMediaAccessRequest(GT(3), 16); },
         "LXS_REQUEST_ACCESS_MEDIA",
         {{"DATA_TYPE", "16"}},
         0,
         G(3)},
        {"SendMediaAccessCancelRequest",
         [](auto& s) { s.SendMediaAccessCancelRequest(GT(3), 1); },
         "LXS_REQUEST_DENIED_MEDIA",
         {{"DATA_TYPE", "1"}},
         0,
         G(3)},
        {"AllowMediaAccess",
         [](auto& s) { s.AllowMediaAccess(GT(2)); },
         "LXS_ADD_SENDER_USER",
         {{"GUIDUser", GT(2)}}},
        {"CancelMediaAccess",
         [](auto& s) { s.CancelMediaAccess(GT(2)); },
         "LXS_DEL_SENDER_USER",
         {{"GUIDUser", GT(2)}}},
    };
    // The receiver's own GUID is every addressee above, so nothing is dropped as
    // another receiver's; addressed commands still name their addressee.
    for (const TOpCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Old commands have to go first, because the wait below ends as soon as the list is not
        // empty and the checks look at entry 0.
        p.AtReceiver.clear();
        // The GUID is set while the receiver is inactive, and the sender takes over the port only
        // after the receiver is active again, so the order of these calls matters. Rows without an
        // addressee run on with the GUID of the last addressed row.
        if (!IsEmptyGUID(c.To)) {
            p.Receiver->SetActive(false);
            p.Receiver->SetGUIDMy(GUIDToAnsi(c.To));
            p.Receiver->SetActive(true);
            p.Sender->SetActive(false);
            p.Sender->Port = p.Receiver->ListenPort();
            p.Sender->SetActive(true);
            ASSERT_TRUE(p.Connected());
        }
        c.Run(*p.Sender);
        ASSERT_TRUE(RunMainLoopUntil([&] { return !p.AtReceiver.empty(); }, 5000));
        const TGotCmd& got = p.AtReceiver[0];
        EXPECT_EQ(got.Name, c.Cmd);
        EXPECT_EQ(got.Params, c.Params);
        EXPECT_EQ(got.MediaIndex, c.MediaIndex);
        // For rows without an addressee this checks that the command arrives with an empty To.
        EXPECT_TRUE(SameGUID(got.To, c.To));
    }
    // The FileReceived row needs the file when the loop runs it, so the file is removed only now.
    unlink(tmpl);
    // AllowMediaAccess and CancelMediaAccess ran last, both with GT(2), so this asks about the
    // state they leave on the sender.
    EXPECT_TRUE(p.Sender->NeedSendFullFrameByGUID(GT(2)));
}

// A sender that was never activated has session key 0. Operations called on it leave no trace:
// they are neither counted nor reported as lost, even with ShowCmd on.
TEST(SystemOperations, NothingIsSentWithoutASession)
{
    SetMainThread();
    TLxStreamSender s;
    EXPECT_EQ(s.SessionKey(), 0u);
    TSentLog log;
    log.Attach(s);
    s.ShowCmd = true;
    s.GetAllGroups();
    s.SendMediaAccessRequest(GT(1), 1);
    // The condition is never true, so the main loop runs for the full 100 ms and a late event has
    // time to show up.
    RunMainLoopUntil([] { return false; }, 100);
    EXPECT_EQ(s.IndexCMD(), 0u);
    EXPECT_TRUE(log.Lost.empty());
}

TEST(SenderSettings, GUIDsAreCheckedWhenSet)
{
    SetMainThread();
    TLxStreamSender s;
    // A new sender gives itself a GUID that parses, is not empty and differs from that of the next
    // sender.
    EXPECT_NO_THROW(AnsiToGUID(s.GUIDFrom()));
    EXPECT_FALSE(IsEmptyGUID(AnsiToGUID(s.GUIDFrom())));
    TLxStreamSender other;
    EXPECT_NE(s.GUIDFrom(), other.GUIDFrom());
    // The value is checked before it is stored, so a bad one raises an error and the getter still
    // shows the earlier value.
    EXPECT_THROW(s.SetGUIDTo("{nonsense}"), EConvertError);
    EXPECT_EQ(s.GUIDTo(), "");
    TLxCamReceiver r;
    try {
        // The receiver's setter follows the same rule, and here the message text is checked as
        // well.
        r.SetGUIDMy("not a guid");
        FAIL() << "accepted";
    } catch (const ELyxoraError& e) {
        EXPECT_EQ(e.Message(), "Invalid GUID value");
    }
    EXPECT_EQ(r.GUIDMy(), "");
}
