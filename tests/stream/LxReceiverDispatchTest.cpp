// The receiver's handler of message 1031: acceptance by session key, the dispatch
// of system commands into events, FilterSystemCmd and StopVideo.
#include "StreamTestUtil.h"

using namespace lxstream;

namespace {

// A test GUID with n in D1 and zeros elsewhere, so G(0) equals the zero GUID.
TGUID G(uint8_t n)
{
    TGUID g{};
    g.D1 = n;
    return g;
}

std::string GT(uint8_t n)
{
    return GUIDToAnsi(G(n));
}

// 0 is left free for the zero GUID, which the rows use as the To of a command addressed to no one
// in particular.
const uint8_t cOwn = 1, cOther = 2, cGroup = 3;

// Counts the calls, whatever the flag, so a test can tell that no view was cleared.
class TViewStub : public TLxHeadlessViewer
{
  public:
    void ClearLastFrame(bool) override { ++Clears; }
    int Clears = 0;
};

// Keeps the cleared ids in call order; player and output get one stub each, so a test sees that
// both were reached.
class TAudioStub : public TLxAudioBufferOwner
{
  public:
    void ClearBuffer(const TGUID& g) override { Cleared.push_back(GUIDToAnsi(g)); }
    std::vector<std::string> Cleared;
};

// A receiver whose every event writes one line into Log.
struct TDispatch
{
    TLxCamReceiver R;
    std::vector<std::string> Log;
    TViewStub View;
    TAudioStub Player, Output;

    TDispatch()
    {
        SetMainThread();
        R.SetGUIDMy(GT(cOwn));
        R.RegisterCamView(&View);
        R.SoundPlayer = &Player;
        R.AudioOutput = &Output;
        // Each handler holds a copy of add, and add holds this, so events write into the Log of
        // this very object; it must stay at its address while R can fire.
        auto add = [this](std::string s) { Log.push_back(std::move(s)); };
        R.OnSessionDisconnected = [=](TObject*, TLxSessionKey) { add("SessionDisconnected"); };
        R.OnGetGroupUsers = [=](TObject*, TLxSessionKey, const std::string& g,
                                const std::vector<std::string>& u) {
            // A space goes before each user, empty or not, so a missing entry shows up in the line
            // as one extra space.
            std::string s = "GetGroupUsers " + g;
            for (const auto& x : u)
                s += " " + x;
            add(s);
        };
        R.OnRequestJoinGroup = [=](TObject*, TLxSessionKey, const std::string& g, bool a, int32_t e) {
            add("RequestJoinGroup " + g + " " + std::to_string(a) + " " + std::to_string(e));
        };
        // Makes a handler for the events that carry just a group and a user. n is kept as a
        // pointer, so it needs a string that outlives the handler, such as the literals used here.
        auto group = [=](const char* n) {
            return [=](TObject*, TLxSessionKey, const std::string& g, const std::string& u) {
                add(std::string(n) + " " + g + " " + u);
            };
        };
        R.OnUserJoinsGroup = group("UserJoinsGroup");
        R.OnUserLeavesGroup = group("UserLeavesGroup");
        R.OnGroupUserOffline = group("GroupUserOffline");
        R.OnRestartServer = group("RestartServer");
        R.OnUserEnter = [=](TObject*, TLxSessionKey, const std::string& u) { add("UserEnter " + u); };
        R.OnUserExit = [=](TObject*, TLxSessionKey, const std::string& u) { add("UserExit " + u); };
        R.OnMediaAccessRequest = [=](TObject*, TLxSessionKey, const std::string& g, const std::string& u,
                                     bool& req, uint16_t t) {
            add("MediaAccessRequest " + g + " " + u + " " + std::to_string(req) + " " + std::to_string(t));
        };
        R.OnMediaAccessCancelRequest = [=](TObject*, TLxSessionKey, const std::string& g,
                                           const std::string& u, uint16_t t) {
            add("MediaAccessCancelRequest " + g + " " + u + " " + std::to_string(t));
        };
        R.OnGetGroupInfo = [=](TObject*, TLxSessionKey, const std::string& g, const std::string& o,
                               const std::string& n, const TLxCmd& c) {
            add("GetGroupInfo " + g + " " + o + " " + n + " " + c.Cmd);
        };
        // Logs the parameter count instead of the parameters: enough to see that the command
        // reached the event with its contents.
        auto cmdEvent = [=](const char* n) {
            return [=](TObject*, TLxSessionKey, const std::string& g, const std::string& u, const TLxCmd& c) {
                add(std::string(n) + " " + g + " " + u + " " + std::to_string(c.ParamCount()));
            };
        };
        R.OnGetAllGroups = cmdEvent("GetAllGroups");
        R.OnGetAllUsers = cmdEvent("GetAllUsers");
        R.OnGetAllOnlineUsers = cmdEvent("GetAllOnlineUsers");
        auto buffer = [=](const char* n) {
            return [=](TObject*, TLxSessionKey, const std::string& t, uint16_t d) {
                add(std::string(n) + " " + t + " " + std::to_string(d));
            };
        };
        R.OnServerLimitBuffer = buffer("ServerLimitBuffer");
        R.OnServerNotLimitBuffer = buffer("ServerNotLimitBuffer");
        R.OnServerClearBuffer = buffer("ServerClearBuffer");
        R.OnGettingFile = [=](TObject*, TLxSessionKey, const std::string& f, const std::string& n, int64_t s,
                              int64_t o) {
            add("GettingFile " + f + " " + n + " " + std::to_string(s) + " " + std::to_string(o));
        };
        R.OnFileReceived = [=](TObject*, TLxSessionKey, const std::string& f, const std::string& n,
                               int64_t s) { add("FileReceived " + f + " " + n + " " + std::to_string(s)); };
        // This event takes the commands that the system filter lets through. When a specific event
        // fires too, that one comes first, and the table checks the order.
        R.OnReceiveCmdData = [=](TObject*, TLxSessionKey, const TLxCmd& c, int32_t, const TGUID&,
                                 const TGUID&, const TGUID&, uint16_t) { add("ReceiveCmdData " + c.Cmd); };
    }
    // The body runs before the members are destroyed. View is declared after R and so goes first;
    // without this call R would still hold a pointer to it.
    ~TDispatch() { R.UnRegisterCamView(&View); }

    // Packs the command and its addresses into a message and calls the handler directly, so the
    // Log can be checked as soon as this returns. A failed ASSERT leaves only this function, not
    // the test that called it.
    void Deliver(const TLxCmd& c, uint8_t from, uint8_t to, uint8_t group, TLxSessionKey key = 0)
    {
        TLxCmdMessage info;
        info.SessionKey = key;
        info.HeaderPack.GUIDFrom = G(from);
        info.HeaderPack.GUIDTo = G(to);
        info.HeaderPack.GUIDGroup = G(group);
        TMessage m;
        m.Msg = WM_LXRECEIVERCOMMAND;
        ASSERT_TRUE(EncodeCmdMessage(c, info, m.Text));
        R.HandleCmdMessage(m);
    }
};

// One command to deliver and the line it must produce. Strings and Ints become its parameters,
// strings first; the group is cGroup for every row.
struct TRow
{
    const char* Cmd;
    std::vector<std::pair<std::string, std::string>> Strings;
    std::vector<std::pair<std::string, int64_t>> Ints;
    uint8_t From, To;
    std::string Expected; // the event line, empty for none
    int Clears = 0;
};

} // namespace

TEST(ReceiverDispatch, EveryRowOfTheTable)
{
    const std::string own = GT(cOwn), other = GT(cOther), grp = GT(cGroup), zero = GUIDToAnsi({});
    // From and To matter as much as the name. Join results count when From is this receiver, while
    // its own joins and connects are silent; group info and buffer notices need To to be this
    // receiver. Missing parameters read as empty or 0, so a bare LXS_CLEAR_BUFFER gives two spaces
    // and a 0. With USER_COUNT 3 and just GUID3, two empty users and u3 make three spaces. After
    // the cut to 255, GUID2 to GUID254 are the 253 spaces and GUID256 is ignored. The size 3
    // shifted by 33 is 25769803776, which needs 64 bits.
    const std::vector<TRow> rows = {
        {"LXS_DISCONNECT", {}, {}, cOther, 0, "SessionDisconnected"},
        {"LXS_RESULT_LIST_USER_GROUP",
         {{"GUIDGroup", grp}, {"GUID1", "u1"}, {"GUID2", "u2"}},
         {{"USER_COUNT", 2}},
         cOther,
         0,
         "GetGroupUsers " + grp + " u1 u2"},
        {"LXS_RESULT_LIST_USER_GROUP",
         {{"GUIDGroup", grp}},
         {{"USER_COUNT", 0}},
         cOther,
         0,
         "GetGroupUsers " + grp},
        // Every entry present is kept, however few parameters come with it; the
        // missing ones are empty.
        {"LXS_RESULT_LIST_USER_GROUP",
         {{"GUIDGroup", grp}, {"GUID3", "u3"}},
         {{"USER_COUNT", 3}},
         cOther,
         0,
         "GetGroupUsers " + grp + "   u3"},
        {"LXS_RESULT_LIST_USER_GROUP",
         {{"GUID3", "u3"}},
         {{"USER_COUNT", 3}},
         cOther,
         0,
         "GetGroupUsers    u3"},
        // A peer's count is cut to what one record can name (255 parameters).
        {"LXS_RESULT_LIST_USER_GROUP",
         {{"GUIDGroup", grp}, {"GUID1", "u1"}, {"GUID255", "u255"}, {"GUID256", "u256"}},
         {{"USER_COUNT", 2000000000}},
         cOther,
         0,
         "GetGroupUsers " + grp + " u1" + std::string(253, ' ') + " u255"},
        {"LXS_RESULT_GROUP_JOIN", {{"GUIDGroup", grp}}, {}, cOwn, 0, "RequestJoinGroup " + grp + " 0 0"},
        {"LXS_RESULT_GROUP_JOIN",
         {{"GUIDGroup", grp}},
         {{"Error", 7}},
         cOwn,
         0,
         "RequestJoinGroup " + grp + " 0 7"},
        {"LXS_RESULT_GROUP_JOIN", {{"GUIDGroup", grp}}, {}, cOther, 0, ""},
        {"LXS_GROUP_JOIN", {}, {}, cOther, 0, "UserJoinsGroup " + grp + " " + other},
        {"LXS_GROUP_JOIN", {}, {}, cOwn, 0, ""},
        {"LXS_RECV_CONNECT", {}, {}, cOther, 0, "UserEnter " + other, 1},
        {"LXS_SENDER_CONNECT", {}, {}, cOther, 0, "UserEnter " + other, 1},
        {"LXS_RECV_CONNECT", {}, {}, cOwn, 0, "", 0},
        {"LXS_GROUP_LEAVE", {}, {}, cOther, 0, "UserLeavesGroup " + grp + " " + other, 1},
        {"LXS_GROUP_USER_OFFLINE", {}, {}, cOther, 0, "GroupUserOffline " + grp + " " + other, 1},
        {"LXS_RECV_DISCONNECT", {}, {}, cOther, 0, "UserExit " + other, 1},
        {"LXS_SENDER_DISCONNECT", {}, {}, cOther, 0, "UserExit " + other, 1},
        {"LXS_SENDER_DISCONNECT", {}, {}, cOwn, 0, "", 0},
        {"LXS_REQUEST_ACCESS_MEDIA",
         {},
         {{"DATA_TYPE", 16}},
         cOther,
         0,
         "MediaAccessRequest " + grp + " " + other + " 0 16"},
        {"LXS_REQUEST_DENIED_MEDIA",
         {},
         {{"DATA_TYPE", 1}},
         cOther,
         0,
         "MediaAccessCancelRequest " + grp + " " + other + " 1"},
        {"LXS_RESULT_GET_GROUP_INFO",
         {{"Owner", "o"}, {"USERDATA1", "Hall"}},
         {},
         cOther,
         cOwn,
         "GetGroupInfo " + grp + " o Hall LXS_RESULT_GET_GROUP_INFO"},
        {"LXS_RESULT_GET_GROUP_INFO", {}, {}, cOther, cOther, ""},
        {"LXS_RESULT_GET_ALL_GROUPS",
         {{"a", "1"}},
         {},
         cOther,
         cOwn,
         "GetAllGroups " + grp + " " + other + " 1"},
        {"LXS_RESULT_GET_ALL_USERS", {}, {}, cOther, cOwn, "GetAllUsers " + grp + " " + other + " 0"},
        {"LXS_RESULT_GET_ALL_ONLINE", {}, {}, cOther, cOwn, "GetAllOnlineUsers " + grp + " " + other + " 0"},
        {"LXS_RESULT_RESTART_SERVER", {}, {}, cOther, cOwn, "RestartServer " + grp + " " + other},
        {"LXS_LIMIT_BUFFER", {{"GUIDTo", "t"}}, {{"DATA_TYPE", 2}}, cOther, cOwn, "ServerLimitBuffer t 2"},
        {"LXS_NOT_LIMIT_BUFFER",
         {{"GUIDTo", "t"}},
         {{"DATA_TYPE", 2}},
         cOther,
         cOwn,
         "ServerNotLimitBuffer t 2"},
        {"LXS_CLEAR_BUFFER", {}, {}, cOther, cOwn, "ServerClearBuffer  0"},
        {"LXS_CLEAR_BUFFER", {}, {}, cOther, cOther, ""},
        {"LXS_GETTING_FILE",
         {{"FILE_NAME", "f.bin"}},
         {{"FILE_SIZE", int64_t{3} << 33}, {"FILE_OFFS", 5}},
         cOther,
         cOwn,
         "GettingFile " + other + " f.bin 25769803776 5"},
        {"LXS_FILE_RECEIVED",
         {{"FILE_NAME", "f.bin"}},
         {{"FILE_SIZE", -1}},
         cOther,
         cOwn,
         "FileReceived " + other + " f.bin -1"},
        {"LXS_UNKNOWN_THING", {}, {}, cOther, cOwn, ""},
        {"LX_ANYTHING", {}, {}, cOther, cOwn, ""},
    };
    // The filter governs just OnReceiveCmdData; the specific events must come out the same with it
    // on or off.
    for (bool filter : {true, false}) {
        for (const TRow& r : rows) {
            SCOPED_TRACE(std::string(r.Cmd) + " filter " + std::to_string(filter));
            // A fresh receiver per row, so neither the Log nor the view state carries over into
            // the next one.
            TDispatch d;
            d.R.FilterSystemCmd = filter;
            TLxCmd c(r.Cmd);
            for (const auto& [n, v] : r.Strings)
                c.AddString(n, v);
            for (const auto& [n, v] : r.Ints)
                c.AddInteger(n, v);
            // StopVideo clears the views when the picture came from that user.
            d.R.StopVideo(other); // nothing shown yet: nothing cleared
            d.Deliver(c, r.From, r.To, cGroup);
            // Builds the lines in firing order. An unknown system command with the filter on must
            // leave the Log empty.
            std::vector<std::string> expected;
            if (!r.Expected.empty()) expected.push_back(r.Expected);
            if (!filter) expected.push_back(std::string("ReceiveCmdData ") + r.Cmd);
            EXPECT_EQ(d.Log, expected);
            EXPECT_EQ(d.View.Clears, 0);
        }
    }
}

TEST(ReceiverDispatch, ClearAudioBufferActsWhenAddressedToThisReceiver)
{
    TDispatch d;
    // The id cleared is that of the sending user, not the addressee, and it goes to both the
    // player and the output.
    d.Deliver(TLxCmd("LXS_CLEAR_AUDIOBUFFER"), cOther, cOwn, 0);
    EXPECT_EQ(d.Player.Cleared, std::vector<std::string>{GT(cOther)});
    EXPECT_EQ(d.Output.Cleared, std::vector<std::string>{GT(cOther)});
    d.Deliver(TLxCmd("LXS_CLEAR_AUDIOBUFFER"), cOther, cGroup, 0);
    EXPECT_EQ(d.Player.Cleared.size(), 1u);
}

TEST(ReceiverDispatch, OrdinaryAndUserPrefixedCommandsPassTheFilter)
{
    // FilterSystemCmd is left at its default here. LXSU_ isn't a system prefix for the receiver,
    // so LXSU_MINE arrives like HELLO, while LXS_GROUP_JOIN gives its own event and no
    // ReceiveCmdData.
    TDispatch d;
    d.Deliver(TLxCmd("LXSU_MINE"), cOther, 0, 0);
    d.Deliver(TLxCmd("HELLO"), cOther, 0, 0);
    d.Deliver(TLxCmd("LXS_GROUP_JOIN"), cOther, 0, cGroup);
    EXPECT_EQ(d.Log, (std::vector<std::string>{"ReceiveCmdData LXSU_MINE", "ReceiveCmdData HELLO",
                                               "UserJoinsGroup " + GT(cGroup) + " " + GT(cOther)}));
}

TEST(ReceiverDispatch, ReceiverToSenderAcceptsOnlyTheCurrentSession)
{
    // Sender to receiver: every command is handled, whatever its key.
    TDispatch d;
    d.Deliver(TLxCmd("A"), cOther, 0, 0, 0);
    EXPECT_EQ(d.Log.size(), 1u);
    // Receiver to sender: key 0 (no session) or another session's key is ignored.
    TPair p(TLinkMode::TcpReceiverToSender);
    ASSERT_TRUE(p.Connected());
    const TLxSessionKey key = p.Receiver->SessionKey();
    // With a session key of 0 the no-session case below would be the current session, and the loop
    // would prove nothing.
    ASSERT_NE(key, 0u);
    TLxCmdMessage info;
    // The valid key comes last, so its arrival shows that the refusals before it left the receiver
    // working. For key 1 the first two values are both 0, which is still refused. The list needs
    // one common type, hence TLxSessionKey{0}.
    for (TLxSessionKey k : {key - 1, TLxSessionKey{0}, key}) {
        info.SessionKey = k;
        TMessage m;
        ASSERT_TRUE(EncodeCmdMessage(TLxCmd("K" + std::to_string(k)), info, m.Text));
        p.Receiver->HandleCmdMessage(m);
    }
    // The name carries the key, so the single entry can be traced to the message that got through.
    ASSERT_EQ(p.AtReceiver.size(), 1u);
    EXPECT_EQ(p.AtReceiver[0].Name, "K" + std::to_string(key));
    // A damaged message is dropped whole.
    TMessage bad;
    // The name length byte says 5 but two letters follow. The literal is split because A and B are
    // hex digits and would otherwise be read as part of the hex escape.
    bad.Text = std::string(70, '\0') + "\x05"
                                       "AB";
    p.Receiver->HandleCmdMessage(bad);
    EXPECT_EQ(p.AtReceiver.size(), 1u);
}
