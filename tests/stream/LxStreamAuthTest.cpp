// The shared secret of a link: the challenge and response alone (reflection, replay,
// a wrong secret), and a sender and a receiver over loopback in both connection
// modes, where nothing passes until each side has proved the secret to the other.
#include "StreamTestUtil.h"

#include "lx/codec/LxImg.h"
#include "lx/stream/LxStreamAuth.h"

using namespace lxstream;

namespace {

// One side's record through the other: the proof it answers with, if any.
bool Pass(TLxStreamAuth& To, const TLxCmd& Record, std::unique_ptr<TLxCmd>& Reply, std::string& Error)
{
    Error.clear();
    return To.Take(Record, Reply, Error);
}

} // namespace

TEST(StreamAuth, ProofsAreBoundToSecretChallengeAndRole)
{
    std::unique_ptr<TLxCmd> reply, proofS, proofR;
    std::string error;
    {
        SCOPED_TRACE("the same secret");
        TLxStreamAuth s("s3cret", true), r("s3cret", false);
        ASSERT_TRUE(Pass(s, *r.Challenge(), proofS, error)) << error;
        ASSERT_TRUE(Pass(r, *s.Challenge(), proofR, error)) << error;
        ASSERT_TRUE(proofS && proofR);
        EXPECT_FALSE(s.Done() || r.Done());
        EXPECT_TRUE(Pass(r, *proofS, reply, error)) << error;
        EXPECT_TRUE(Pass(s, *proofR, reply, error)) << error;
        EXPECT_TRUE(s.Done() && r.Done());
        // The secret is not in any record.
        for (const TLxCmd* c : {proofS.get(), proofR.get()}) {
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(c->SaveToStream(bytes));
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("s3cret"), std::string::npos);
        }
    }
    struct Case
    {
        const char* Name;
        const char* Error;
    };
    for (const Case& c : {Case{"another secret", "does not know"}, Case{"an old proof", "does not know"},
                          Case{"a reflected challenge", "not a receiver"},
                          Case{"a proof before any challenge", "malformed proof"},
                          Case{"a picture before the proof", "before proving"}}) {
        SCOPED_TRACE(c.Name);
        TLxStreamAuth s("s3cret", true);
        const std::string name = c.Name;
        bool ok = true;
        if (name == "another secret") {
            TLxStreamAuth r("other", false);
            ASSERT_TRUE(Pass(s, *r.Challenge(), reply, error));
            ASSERT_TRUE(Pass(r, *s.Challenge(), proofR, error));
            ok = Pass(s, *proofR, reply, error);
        } else if (name == "an old proof") {
            // The receiver's proof of the first exchange, offered to a new one.
            TLxStreamAuth r("s3cret", false);
            ASSERT_TRUE(Pass(s, *r.Challenge(), reply, error));
            ok = Pass(s, *proofR, reply, error);
        } else if (name == "a reflected challenge") {
            ok = Pass(s, *s.Challenge(), reply, error);
        } else if (name == "a proof before any challenge") {
            ok = Pass(s, *proofR, reply, error);
        } else {
            ok = Pass(s, TLxCmd("PICTURE"), reply, error);
        }
        EXPECT_FALSE(ok);
        EXPECT_FALSE(s.Done());
        EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    }
}

class StreamSecret : public ::testing::TestWithParam<TLinkMode>
{
};

// Commands and pictures pass only when both sides hold the same secret; otherwise
// each side that has a secret names the cause, and nothing passes either way.
TEST_P(StreamSecret, NothingPassesUntilBothSidesProveIt)
{
    struct Case
    {
        const char* SenderSecret;
        const char* ReceiverSecret;
        const char* SenderError;   // in the sender's LastError, empty: none expected
        const char* ReceiverError; // in the receiver's LastError
    };
    TLxImageWrapper img;
    img.Bitmap().SetSize(64, 48);
    for (const Case& c :
         {Case{"s3cret", "s3cret", "", ""},
          Case{"s3cret", "other", "does not know the shared secret", "does not know the shared secret"},
          Case{"s3cret", "", "without proving the shared secret", "asks for a shared secret"},
          Case{"", "s3cret", "asks for a shared secret", "without proving the shared secret"}}) {
        SCOPED_TRACE(std::string(c.SenderSecret) + " / " + c.ReceiverSecret);
        TPair p(GetParam(), nullptr, "127.0.0.1", c.SenderSecret, c.ReceiverSecret);
        const bool match = *c.SenderError == 0;
        if (match) {
            ASSERT_TRUE(p.Connected());
            // The link counts as up on both sides before the proofs are through:
            // a command sent now waits for them.
            p.Sender->SendCmd(std::make_unique<TLxCmd>("HELLO"), "", "", 0);
            ASSERT_TRUE(RunMainLoopUntil([&] { return p.AtReceiver.size() == 1; }, 5000));
            EXPECT_EQ(p.AtReceiver[0].Name, "HELLO");
            EXPECT_TRUE(p.Receiver->SendCmd(TLxCmd("REPLY"), "", 0));
            ASSERT_TRUE(RunMainLoopUntil([&] { return p.AtSender.size() == 1; }, 5000));
            ASSERT_TRUE(RunMainLoopUntil(
                [&] {
                    p.Sender->SenderGetImage(nullptr, img, {}, 0);
                    return p.Receiver->PicturesReceived() > 0;
                },
                5000));
            EXPECT_EQ(p.Sender->LastError(), "");
            EXPECT_EQ(p.Receiver->LastError(), "");
            continue;
        }
        ASSERT_TRUE(RunMainLoopUntil(
            [&] {
                p.Sender->SendCmd(std::make_unique<TLxCmd>("HELLO"), "", "", 0);
                p.Sender->SenderGetImage(nullptr, img, {}, 0);
                p.Receiver->SendCmd(TLxCmd("REPLY"), "", 0);
                return p.Sender->LastError().find(c.SenderError) != std::string::npos &&
                       p.Receiver->LastError().find(c.ReceiverError) != std::string::npos;
            },
            10000))
            << p.Sender->LastError() << " | " << p.Receiver->LastError();
        RunMainLoopUntil([] { return false; }, 200);
        EXPECT_TRUE(p.AtReceiver.empty());
        EXPECT_TRUE(p.AtSender.empty());
        EXPECT_EQ(p.Receiver->PicturesReceived(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, StreamSecret,
                         ::testing::Values(TLinkMode::TcpSenderToReceiver, TLinkMode::TcpReceiverToSender),
                         [](const auto& info) { return std::string(ModeName(info.param)); });

TEST(StreamSecret, UdpRefusesASecret)
{
    SetMainThread();
    TLxCamReceiver r;
    r.Protocol = TLxProtocol::lxpUDP;
    r.Secret = "s3cret";
    r.Port = 0;
    EXPECT_THROW(r.SetActive(true), ELyxoraError);
    TLxStreamSender s;
    s.Protocol = TLxProtocol::lxpUDP;
    s.Secret = "s3cret";
    s.Host = "127.0.0.1";
    EXPECT_THROW(s.SetActive(true), ELyxoraError);
    EXPECT_FALSE(r.Active() || s.Active());
}
