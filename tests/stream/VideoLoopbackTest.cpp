// Pictures from lxcamsim through a camera, a sender and a receiver to a view, over
// loopback TCP in both connection directions and over UDP.
#include "LxSourceTestUtil.h"
#include "StreamTestUtil.h"
#include "support/LxCamSimProcess.h"

#include "lx/source/LxCamera.h"

#include <mutex>
#include <thread>

using namespace lxstream;
using namespace lxsrc;

namespace {

// A view that takes its time with every picture.
class TSlowViewer : public TTestViewer
{
  public:
    TSlowViewer() : TTestViewer(true) {}
    void ViewerGetImageBMP(TObject* Sender, const TLxMBitmap& bmp, const TGUID& AGUID, uint16_t AVideoIndex,
                           bool IsCamera) override
    {
        if (Slow.load()) std::this_thread::sleep_for(std::chrono::milliseconds(120));
        TTestViewer::ViewerGetImageBMP(Sender, bmp, AGUID, AVideoIndex, IsCamera);
    }
    std::atomic<bool> Slow{true};
};

// Records the buffer notices the receiver hands to SendCommandToGUID.
class TNoticeReceiver : public TLxCamReceiver
{
  public:
    struct TNotice
    {
        std::string Cmd;
        int32_t DataType;
        std::string GUIDTo;
        TGUID To;
    };
    std::vector<TNotice> Notices() const
    {
        std::lock_guard l(FLock);
        return FNotices;
    }

  protected:
    bool SendCommandToGUID(const TLxCmd& Cmd, const TGUID& AGUIDFrom, const TGUID& AGUIDTo,
                           const TGUID& AGUIDGroup) override
    {
        EXPECT_TRUE(IsEmptyGUID(AGUIDFrom) && IsEmptyGUID(AGUIDGroup));
        std::lock_guard l(FLock);
        FNotices.push_back(
            {Cmd.Cmd, Cmd.GetAsIntegerSafe("DATA_TYPE", -1), Cmd.GetAsStringSafe("GUIDTo"), AGUIDTo});
        return true;
    }

  private:
    mutable std::mutex FLock;
    std::vector<TNotice> FNotices;
};

struct TServed
{
    TLxCamSimProcess Sim;
    TNoFFMpeg NoFFMpeg; // the built-in reader starts at once
    std::unique_ptr<TLxCamera> Cam = std::make_unique<TLxCamera>();
    TPair Pair;

    explicit TServed(TLinkMode Mode, std::unique_ptr<TLxCamReceiver> AReceiver = nullptr)
        : Pair(Mode, std::move(AReceiver))
    {
    }

    bool Start()
    {
        if (!Sim.Start({"--quiet", "--size=320x240", "--fps=25"})) return false;
        Cam->RegisterCamSender(Pair.Sender.get());
        Cam->SetURL(Sim.Url());
        Cam->PlayVideoStream();
        return Pair.Connected();
    }

    ~TServed()
    {
        Cam->Abort();
        Cam->WaitForVideo();
        Cam->UnRegisterCamSender(Pair.Sender.get());
    }
};

} // namespace

class VideoLoopback : public ::testing::TestWithParam<TLinkMode>
{
};

TEST_P(VideoLoopback, Slow_PicturesArriveIntactAndInOrder)
{
    TServed s(GetParam());
    TTestViewer view{true};
    s.Pair.Receiver->RegisterCamView(&view);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(RunMainLoopUntil([&] { return view.Pictures() >= 40; }, 15000)) << view.Pictures();
    const auto shown = view.Shown();
    EXPECT_EQ(view.Width(), 320);
    EXPECT_EQ(view.Height(), 240);
    EXPECT_EQ(s.Pair.Receiver->LastWidth(), 320);
    int unread = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i].Frame < 0) {
            ++unread;
            continue;
        }
        if (i > 0 && shown[i - 1].Frame >= 0) {
            EXPECT_GT(shown[i].Frame, shown[i - 1].Frame) << i;
        }
    }
    // The frame number drawn into the pixels reads back: the picture came whole.
    EXPECT_EQ(unread, 0);
    // Few pictures lost on an idle loopback.
    EXPECT_LT(shown.back().Frame - shown.front().Frame, static_cast<int64_t>(shown.size()) * 2);

    // The sender says goodbye: the receiver's views forget its picture.
    {
        std::vector<std::string> exits;
        s.Pair.Receiver->OnUserExit = [&](TObject*, TLxSessionKey, const std::string& u) {
            exits.push_back(u);
        };
        const int clears = view.Clears.load();
        s.Pair.Sender->GoodbyeToDefaultReceivers();
        ASSERT_TRUE(RunMainLoopUntil([&] { return !exits.empty(); }, 5000));
        EXPECT_EQ(exits[0], s.Pair.Sender->GUIDFrom());
        EXPECT_GT(view.Clears.load(), clears);
    }
    s.Pair.Receiver->UnRegisterCamView(&view);
}

INSTANTIATE_TEST_SUITE_P(Links, VideoLoopback,
                         ::testing::Values(TLinkMode::TcpSenderToReceiver, TLinkMode::TcpReceiverToSender,
                                           TLinkMode::Udp),
                         [](const auto& info) { return std::string(ModeName(info.param)); });

// A view slower than the camera sees fewer pictures, each of them fresh: the
// receiver drops old pictures instead of queueing them, and says so in its buffer
// notices.
TEST(VideoLatency, Slow_ASlowViewDropsOldPicturesAndStaysLive)
{
    auto owned = std::make_unique<TNoticeReceiver>();
    TNoticeReceiver* receiver = owned.get();
    TServed s(TLinkMode::TcpSenderToReceiver, std::move(owned));
    TSlowViewer view;
    s.Pair.Receiver->RegisterCamView(&view);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(RunMainLoopUntil([&] { return view.Pictures() >= 5; }, 15000));
    RunMainLoopUntil([] { return false; }, 3000);
    const auto shown = view.Shown();
    ASSERT_GE(shown.size(), 10u);
    EXPECT_GT(s.Pair.Receiver->PicturesDropped(), 10u);
    // The last picture shown is close behind the camera, not seconds behind.
    const auto& last = shown.back();
    ASSERT_GE(last.SendMs, 0);
    EXPECT_LT(static_cast<int64_t>(last.ArrivalMs) - last.SendMs, 600);

    // The view keeps up again: the limited mode ends.
    view.Slow = false;
    ASSERT_TRUE(RunMainLoopUntil([&] { return receiver->Notices().size() >= 2; }, 5000));
    s.Pair.Receiver->UnRegisterCamView(&view);
    const auto notices = receiver->Notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].Cmd, "LXS_LIMIT_BUFFER");
    EXPECT_EQ(notices[1].Cmd, "LXS_NOT_LIMIT_BUFFER");
    for (const auto& n : notices) {
        EXPECT_EQ(n.DataType, 1);
        EXPECT_EQ(n.GUIDTo, GUIDToAnsi(TGUID{}));
        EXPECT_EQ(GUIDToAnsi(n.To), s.Pair.Sender->GUIDFrom());
    }
}
