// A scripted peer (tests/stream/stream_peer.py, written from the byte layouts alone)
// misbehaves toward a receiver and a sender: junk, "CON_NULL", bad lengths, bombs,
// a torn packet at a disconnect, a burst of commands, a receiver that reads nothing.
#include "StreamTestUtil.h"
#include "support/LxTestServers.h"

#include "lx/codec/LxImg.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <random>
#include <unistd.h>

using namespace lxstream;
using lxtest::TLxServerProcess;

namespace {

// The second field of statm is the resident size in pages, so with 4096-byte pages the count is
// multiplied by 4. If the file can't be read the result is 0.
long ResidentKiB()
{
    std::ifstream f("/proc/self/statm");
    long size = 0, resident = 0;
    f >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs a receiver in this process and the scripted sender in another. The name of each command
// that arrives is appended to Names, so its order is the order of delivery.
struct TPeerRun
{
    TLxCamReceiver Receiver;
    std::vector<std::string> Names;
    TLxServerProcess Peer;

    TPeerRun()
    {
        SetMainThread();
        Receiver.Host = "127.0.0.1";
        // Port 0 lets the system choose a free port; Run passes the real one, from ListenPort(),
        // to the script.
        Receiver.Port = 0;
        Receiver.OnReceiveCmdData = [this](TObject*, TLxSessionKey, const TLxCmd& c, int32_t, const TGUID&,
                                           const TGUID&, const TGUID&, uint16_t) { Names.push_back(c.Cmd); };
        Receiver.SetActive(true);
    }
    // Names is declared after Receiver and so is destroyed before it. Stopping the receiver first
    // keeps its callback from writing to a list that is gone.
    ~TPeerRun() { Receiver.SetActive(false); }

    // Returns false if the script can't be started or is still running after 60 seconds. True
    // means that the script has ended, not that its commands have been delivered, so callers go on
    // waiting for Names.
    bool Run(const std::string& scenario)
    {
        if (!Peer.Start({"/usr/bin/python3", std::string(LX_STREAM_TEST_DIR) + "/stream_peer.py", "send",
                         std::to_string(Receiver.ListenPort()), scenario}))
            return false;
        return RunMainLoopUntil([&] { return !Peer.Running(); }, 60000);
    }
};

} // namespace

TEST(ScriptedPeer, Slow_GoodPacketsAroundBadOnesAreDelivered)
{
    // Goods is how many commands named GOOD0, GOOD1 and so on must arrive; Bad says whether the
    // scenario must also raise the count of bad pieces.
    struct Case
    {
        const char* Scenario;
        int Goods;
        bool Bad;
    };
    for (const Case& c :
         {Case{"junk", 4, false}, Case{"badlen", 6, true}, Case{"bomb", 3, true}, Case{"torn", 2, false}}) {
        SCOPED_TRACE(c.Scenario);
        TPeerRun r;
        // Taken once the receiver is active, so that its start-up does not count toward the growth
        // allowed below.
        const long before = ResidentKiB();
        ASSERT_TRUE(r.Run(c.Scenario));
        std::vector<std::string> expected;
        for (int i = 0; i < c.Goods; ++i)
            expected.push_back("GOOD" + std::to_string(i));
        ASSERT_TRUE(RunMainLoopUntil([&] { return r.Names.size() >= expected.size(); }, 5000))
            << r.Names.size();
        // The wait above ends as soon as enough names are there. Another 50 ms gives a surplus or
        // repeated command time to show up and fail the comparison.
        RunMainLoopUntil([] { return false; }, 50);
        EXPECT_EQ(r.Names, expected) << r.Names.size();
        if (c.Bad) {
            EXPECT_GE(r.Receiver.BadPieces(), 2u);
        }
        // The bomb never lands in memory.
        EXPECT_LT(ResidentKiB() - before, 40 * 1024);
        EXPECT_TRUE(r.Receiver.Active());
    }
}

TEST(ScriptedPeer, Slow_TenThousandCommandsInABurstArriveInOrder)
{
    TPeerRun r;
    ASSERT_TRUE(r.Run("burst"));
    ASSERT_TRUE(RunMainLoopUntil([&] { return r.Names.size() >= 10000; }, 30000)) << r.Names.size();
    // The wait accepts more than 10000, so the exact count is checked here to catch duplicates.
    // The loop then uses ASSERT to stop at the first name out of order instead of reporting
    // thousands.
    ASSERT_EQ(r.Names.size(), 10000u);
    for (size_t i = 0; i < r.Names.size(); ++i)
        ASSERT_EQ(r.Names[i], "B" + std::to_string(i));
    EXPECT_EQ(r.Receiver.BadPieces(), 0u);
}

// A receiver that reads nothing is dropped once the sender has waited its time-out
// for room; the sender goes on serving.
TEST(ScriptedPeer, Slow_AReceiverThatReadsNothingIsDropped)
{
    SetMainThread();
    TLxStreamSender s;
    s.TCPConnectionType = TLxTCPConnectionType::lxtcpReceiverToSender;
    s.Host = "127.0.0.1";
    s.Port = 0;
    s.SendTimeOut = 1000;
    std::vector<bool> events;
    // Guards events, which the connection callback writes and the test reads at the end.
    std::mutex eventsLock;
    s.OnConnection = [&](TObject*, const std::string&, bool connected) {
        std::lock_guard l(eventsLock);
        events.push_back(connected);
    };
    s.SetActive(true);
    TLxServerProcess peer;
    ASSERT_TRUE(peer.Start({"/usr/bin/python3", std::string(LX_STREAM_TEST_DIR) + "/stream_peer.py", "stall",
                            std::to_string(s.ListenPort()), "20"}));
    ASSERT_TRUE(RunMainLoopUntil([&] { return s.ConnectionCount() == 1; }, 10000));
    // Pictures of noise: each JPEG is large, so the socket's buffers fill quickly.
    TLxImageWrapper img;
    img.Bitmap().SetSize(640, 480);
    std::mt19937 rng(1);
    // Random colour bits with the top byte forced to 0xFF, which keeps the pixels opaque. Noise
    // compresses badly as JPEG, unlike a flat picture.
    for (int i = 0; i < 640 * 480; ++i)
        img.Bitmap().Data()[i] = rng() | 0xFF000000u;
    const uint32_t start = GetTick();
    // The unsigned difference stays right even if the tick count wraps. The 15 seconds only keep
    // the loop from running forever; the test itself demands less than 10.
    while (s.ConnectionCount() > 0 && GetTick() - start < 15000) {
        s.SenderGetImage(nullptr, img, {}, 0);
        RunMainLoopUntil([] { return false; }, 20);
    }
    EXPECT_EQ(s.ConnectionCount(), 0u);
    EXPECT_LT(GetTick() - start, 10000u);
    EXPECT_GT(s.PicturesSent(), 0u);
    std::lock_guard l(eventsLock);
    // Exactly one connect and one disconnect: the drop is reported once and no further connection
    // was made.
    EXPECT_EQ(events, (std::vector<bool>{true, false}));
}

namespace {

// A peer that listens on loopback, takes connections and never reads: the kernel's
// small buffers fill and every further send finds no room.
struct TStalledListener
{
    // Port stays 0 if bind or listen fails, and the tests check it before going on. Accepted
    // sockets are kept open in Taken, because closing them would end the connection instead of
    // stalling it.
    int Fd = -1;
    uint16_t Port = 0;
    std::vector<int> Taken;

    TStalledListener()
    {
        Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int small = 4096;
        // Set before listen, because accepted sockets take their buffer size from the listening
        // one.
        setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(Fd, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(Fd, 8) != 0) return;
        // The address was bound with port 0, so the number the system chose has to be read back.
        getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &n);
        Port = ntohs(a.sin_port);
    }
    void Accept()
    {
        // The listening socket is non-blocking, so accept4 returns -1 once nobody is waiting and
        // the loop ends without holding up the main loop.
        for (int c; (c = ::accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            Taken.push_back(c);
    }
    ~TStalledListener()
    {
        for (int c : Taken)
            ::close(c);
        ::close(Fd);
    }
};

// Returns a unique_ptr because the sender's SendCmd takes the command over. The receiver's takes a
// reference, so one command serves for all its calls.
std::unique_ptr<TLxCmd> BigCmd(size_t Bytes)
{
    auto c = std::make_unique<TLxCmd>("BIG");
    c->AddString("Data", std::string(Bytes, 'x'));
    return c;
}

} // namespace

// Whichever side dials, a peer that stops reading is dropped within SendTimeOut,
// and no public call of the main thread waits on it longer than that.
TEST(StalledPeer, Slow_DroppedWithinSendTimeOutWhicheverSideDials)
{
    SetMainThread();
    // The slack is 3 * 1000 + 1000 = 4000 ms, the time-out with room for a slow machine.
    constexpr uint32_t timeOut = 1000, slack = 3 * timeOut + 1000;
    {
        SCOPED_TRACE("the sender dials");
        TStalledListener peer;
        ASSERT_NE(peer.Port, 0);
        TLxStreamSender s;
        s.Host = "127.0.0.1";
        s.Port = peer.Port;
        s.SendTimeOut = static_cast<int>(timeOut);
        // The callback uses this counter, which is destroyed before the sender, so the sender is
        // deactivated at the end of the block.
        std::atomic<int> drops{0};
        s.OnConnection = [&](TObject*, const std::string&, bool connected) {
            if (!connected) ++drops;
        };
        s.SetActive(true);
        ASSERT_TRUE(RunMainLoopUntil(
            [&] {
                // The listener has no thread of its own, so connections are taken each time the
                // condition is tested.
                peer.Accept();
                return s.ConnectionCount() == 1;
            },
            10000));
        // 30 MB of commands queued toward a peer that reads none of them.
        for (int i = 0; i < 30; ++i)
            s.SendCmd(BigCmd(1 << 20), "", "", 0);
        uint32_t start = GetTick();
        // An ordinary public call made while the queue is stuck; it must come back within the
        // slack.
        s.GetAllGroups();
        EXPECT_LT(GetTick() - start, slack);
        start = GetTick();
        ASSERT_TRUE(RunMainLoopUntil([&] { return drops.load() > 0; }, slack));
        s.SetActive(false);
    }
    {
        SCOPED_TRACE("the receiver dials");
        TStalledListener peer;
        ASSERT_NE(peer.Port, 0);
        TLxCamReceiver r;
        r.TCPConnectionType = TLxTCPConnectionType::lxtcpReceiverToSender;
        r.Host = "127.0.0.1";
        r.Port = peer.Port;
        r.SendTimeOut = static_cast<int>(timeOut);
        r.SetActive(true);
        ASSERT_TRUE(RunMainLoopUntil(
            [&] {
                peer.Accept();
                return r.ConnectionCount() == 1;
            },
            10000));
        const auto big = BigCmd(1 << 20);
        const uint32_t start = GetTick();
        int sent = 0;
        // Sends until SendCmd reports failure. A single call may take 4 seconds and the whole run
        // 8; the cap of 1000 commands ends the test if the data keeps being accepted.
        for (;;) {
            const uint32_t call = GetTick();
            const bool ok = r.SendCmd(*big, "", 0);
            EXPECT_LT(GetTick() - call, slack);
            if (!ok) break;
            ASSERT_LT(++sent, 1000) << "the stalled peer took everything";
        }
        EXPECT_LT(GetTick() - start, 2 * slack);
        EXPECT_EQ(r.ConnectionCount(), 0u);
        r.SetActive(false);
    }
}

// Listeners without a host take 127.0.0.1 only (127.0.0.2 reaches the loopback
// device but not them), and close connections past MaxConnections as they come.
TEST(StreamListen, Slow_LoopbackByDefaultAndCapped)
{
    SetMainThread();
    TLxCamReceiver r;
    r.Port = 0;
    // Host is left unset on both listeners, which is the default under test.
    r.MaxConnections = 2;
    r.SetActive(true);
    TLxStreamSender s;
    s.TCPConnectionType = TLxTCPConnectionType::lxtcpReceiverToSender;
    s.Port = 0;
    s.MaxConnections = 2;
    s.SetActive(true);
    for (const uint16_t port : {r.ListenPort(), s.ListenPort()}) {
        SCOPED_TRACE(port);
        for (const char* host : {"127.0.0.1", "127.0.0.2"}) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            inet_pton(AF_INET, host, &a.sin_addr);
            const bool reached = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            EXPECT_EQ(reached, std::string(host) == "127.0.0.1") << host;
        }
        TLxServerProcess peer;
        const std::string log = ::testing::TempDir() + "stream_flood.txt";
        ASSERT_TRUE(peer.Start({"/usr/bin/python3", std::string(LX_STREAM_TEST_DIR) + "/stream_peer.py",
                                "flood", std::to_string(port), "idle", "5", "3"},
                               log));
        ASSERT_TRUE(RunMainLoopUntil([&] { return !peer.Running(); }, 30000));
        std::ifstream f(log);
        std::string line;
        std::getline(f, line);
        // Five connections against a cap of 2 leave 5 - 2 = 3 to be closed. All five count as
        // connected, because the listener accepts the extra ones before closing them.
        EXPECT_EQ(line, "{\"connected\":5,\"closed\":3}");
        // Both passes use the same file name, so the first result must not be left for the second
        // pass to read.
        std::remove(log.c_str());
    }
    // Exactly the three from the flood: the single probe connection before it was within the cap.
    EXPECT_EQ(s.RefusedConnections(), 3u);
}
