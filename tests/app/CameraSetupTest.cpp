// Setting the cameras from the window: the address dialog, the settings file,
// the hint of a first run and the cause of a failed stream in the view, on the
// offscreen platform against lxcamsim.
#include "AppTestUtil.h"
#include "AddressDialog.h"
#include "Button.h"
#include "CameraSettings.h"
#include "MainFrm.h"
#include "lx/core/LxType.h"
#include "lx/platform/LxMainThread.h"
#include "lx/source/LxCamera.h"
#include "lx/ui/LxCamView.h"
#include "support/LxCamSimProcess.h"
#include "support/LxTestServers.h"

#include <QCoreApplication>
#include <QImage>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

namespace {

const QString cHint = "Right-click Cam 1 or Cam 2 to set a camera address";

using lxtest::WaitFor;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}


// Dark pixels (text) in the rows [top, top + height) of img.
int DarkPixels(const QImage& img, int top, int height)
{
    int n = 0;
    for (int y = std::max(top, 0); y < std::min(top + height, img.height()); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y).value() < 90) ++n;
    return n;
}

TEST(AddressDialog, MovesCredentialsOutOfTheAddress)
{
    struct Case
    {
        const char* Typed;
        const char* Address; // what the address field holds afterwards
        const char* User;
        const char* Password;
        bool Accepted;
    } cases[] = {
        {"http://viewer:pa%40ss@127.0.0.1:8080/mjpg/video.mjpg", "http://127.0.0.1:8080/mjpg/video.mjpg",
         "viewer", "pa@ss", true},
        // Typed as users type them: "/", "@" and ":" in the password unescaped.
        {"rtsp://admin:se/c:r@t@[::1]:554/live?x=1", "rtsp://[::1]:554/live?x=1", "admin", "se/c:r@t", true},
        {"rtsp://admin@192.0.2.7/stream", "rtsp://192.0.2.7/stream", "admin", "", true},
        {"http://192.0.2.7/mjpg/video.mjpg", "http://192.0.2.7/mjpg/video.mjpg", "", "", true},
        {"desktop:", "desktop:", "", "", true},
        {"http://u:p@192.0.2.7:99999/", "http://u:p@192.0.2.7:99999/", "", "", false},
        {"", "", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Typed);
        TAddressDialog d(nullptr, "Cam 1", "");
        EXPECT_EQ(d.PasswordEdit()->echoMode(), QLineEdit::Password);
        // The address shown is selected: typing replaces it.
        d.SetValues("http://192.0.2.1/old", "", "");
        EXPECT_EQ(d.AddressEdit()->selectedText(), "http://192.0.2.1/old");
        d.AddressEdit()->setText(c.Typed);
        EXPECT_EQ(d.TryAccept(), c.Accepted);
        EXPECT_EQ(d.Address(), c.Address);
        EXPECT_EQ(d.User(), c.User);
        EXPECT_EQ(d.Password(), c.Password);
        EXPECT_EQ(d.result() == QDialog::Accepted, c.Accepted);
        if (!c.Accepted) {
            EXPECT_FALSE(d.ProblemText().isEmpty());
        }
        // A problem text shows no password.
        EXPECT_FALSE(d.ProblemText().contains(":p@"));
    }
}

class CameraSetup : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // No secret store in these tests: a session bus that does not exist.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/feedtoggle-test-bus", 1);
        sim = new TLxCamSimProcess;
        ASSERT_TRUE(sim->Start({"--size", "320x240", "--fps", "25", "--auth", "basic", "--user", "viewer",
                                "--password", "s3cr:t@x"}));
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }

    std::unique_ptr<TForm16> NewForm(const std::string& cam1 = {}, const std::string& cam2 = {})
    {
        auto form = std::make_unique<TForm16>(cam1, cam2);
        form->SetSettings(&settings);
        form->RunAddressDialog = [this](TAddressDialog& d) {
            ++dialogs;
            shownAddress = d.Address();
            shownPassword = d.Password();
            if (typed.empty()) return false;
            d.AddressEdit()->setText(QString::fromStdString(typed));
            if (!typedPassword.empty()) d.PasswordEdit()->setText(QString::fromStdString(typedPassword));
            return d.TryAccept();
        };
        form->OnFirstPicture = [this](uint32_t, int, int) { ++pictures; };
        form->show();
        return form;
    }

    static TLxCamSimProcess* sim;
    lxtest::TLxTempDir dir;
    TCameraSettings settings{dir.File("feedtoggle/feedtoggle.conf")};
    std::string typed;         // what the dialog's user types into the address field
    std::string typedPassword; // and into the password field
    int dialogs = 0;
    std::string shownAddress; // what the last dialog showed
    std::string shownPassword;
    std::atomic<int> pictures{0};
};

TLxCamSimProcess* CameraSetup::sim = nullptr;

TEST_F(CameraSetup, AFirstRunShowsTheHintUntilACameraIsSet)
{
    auto form = NewForm();
    EXPECT_EQ(form->LxCamView1->StatusText(), cHint);
    EXPECT_TRUE(form->Address1().empty());
    // A press of a button without an address switches to nothing and keeps the hint.
    form->Button2->click();
    EXPECT_EQ(form->windowTitle().toStdString(), "Video Player");
    EXPECT_EQ(form->LxCamView1->StatusText(), cHint);

    // The hint is drawn under "No Video": the band below the centre holds text.
    const QImage shot = form->LxCamView1->grab().toImage();
    const int centre = 20 + (shot.height() - 20) / 2;
    EXPECT_GT(DarkPixels(shot, centre + 8, 24), 2 * DarkPixels(shot, centre - 10, 18))
        << "the hint is not drawn under \"No Video\"";

    typed = sim->Url();
    ASSERT_TRUE(form->EditCamera(0));
    EXPECT_TRUE(form->LxCamView1->StatusText().isEmpty());
    const QImage after = form->LxCamView1->grab().toImage();
    EXPECT_EQ(DarkPixels(after, centre + 8, 24), 0) << "the hint stays after a camera was set";

    // Command-line addresses: no hint.
    EXPECT_TRUE(TForm16("", sim->Url()).LxCamView1->StatusText().isEmpty());
}

TEST_F(CameraSetup, TheAddressIsRememberedAndThePasswordIsNot)
{
    const std::string withPassword =
        "http://viewer:s3cr%3At%40x@127.0.0.1:" + std::to_string(sim->Port()) + "/mjpg/video.mjpg";
    {
        auto form = NewForm();
        typed = withPassword;
        ASSERT_TRUE(form->EditCamera(0));
        EXPECT_EQ(form->Address1(), sim->Url());
        EXPECT_EQ(form->CameraUser(0), "viewer");
        form->Button1->click();
        ASSERT_TRUE(WaitFor([&] { return pictures.load() > 0; }, 15000)) << form->LxCamera1->LastError();
        EXPECT_EQ(form->LxCamera1->UserPassword(), "s3cr:t@x");
    }
    const std::string file = ReadFile(settings.File());
    EXPECT_NE(file.find(sim->Url()), std::string::npos) << file;
    EXPECT_NE(file.find("viewer"), std::string::npos) << file;
    for (const char* secret : {"s3cr", "%3A", "t@x"})
        EXPECT_EQ(file.find(secret), std::string::npos) << "the password reached the settings file:\n"
                                                        << file;

    // The next run: the address is back; without a secret store the press asks for
    // the password, showing the address and no password, and then plays.
    typed.clear();
    pictures = 0;
    {
        auto form = NewForm();
        EXPECT_EQ(form->Address1(), sim->Url());
        EXPECT_TRUE(form->LxCamView1->StatusText().isEmpty());
        form->Button1->click();
        EXPECT_EQ(dialogs, 2);
        EXPECT_EQ(shownAddress, sim->Url());
        EXPECT_EQ(shownPassword, "");
        EXPECT_NE(form->windowTitle().toStdString(), "Video Player") << "a cancelled question still played";

        typed = sim->Url();
        typedPassword = "s3cr:t@x";
        form->Button1->click();
        EXPECT_EQ(dialogs, 3);
        ASSERT_TRUE(WaitFor([&] { return pictures.load() > 0; }, 15000)) << form->LxCamera1->LastError();
        // Asked once per run.
        form->Button1->click();
        EXPECT_EQ(dialogs, 3);
    }

    // The command line's address wins for its run and is not written.
    {
        auto form = NewForm("http://192.0.2.9/cam");
        EXPECT_EQ(form->Address1(), "http://192.0.2.9/cam");
    }
    EXPECT_EQ(settings.Load(1).Address, sim->Url());
}

TEST_F(CameraSetup, AnAddressWithAPasswordInItsQueryIsKeptForTheRunOnly)
{
    auto form = NewForm();
    typed = "http://viewer:s3cr%3At%40x@127.0.0.1:" + std::to_string(sim->Port()) + "/mjpg/video.mjpg";
    ASSERT_TRUE(form->EditCamera(0));
    typed = "http://127.0.0.1:" + std::to_string(sim->Port()) + "/video.cgi?user=viewer&pwd=qu3ry";
    ASSERT_TRUE(form->EditCamera(0));
    EXPECT_EQ(form->Address1(), typed);
    EXPECT_TRUE(form->LxCamView1->StatusText().contains("holds a password"));
    const std::string file = ReadFile(settings.File());
    EXPECT_EQ(file.find("qu3ry"), std::string::npos) << file;
    // The file keeps the camera set before.
    EXPECT_EQ(settings.Load(1).Address, sim->Url());
    EXPECT_FALSE(settings.Save(2, {typed, ""}));
    EXPECT_EQ(ReadFile(settings.File()).find("qu3ry"), std::string::npos);
}

TEST_F(CameraSetup, AFailedStreamShowsItsCauseUntilTheNextPress)
{
    struct Case
    {
        std::string Address;
        const char* Cause;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(lxtest::FreeLoopbackPort()) + "/mjpg/video.mjpg", "connection refused"},
        {"rtmp://127.0.0.1:" + std::to_string(lxtest::FreeLoopbackPort()) + "/live/x", "connection refused"},
        {"http://wrong:guess@127.0.0.1:" + std::to_string(sim->Port()) + "/mjpg/video.mjpg", "401"},
        {"http://no-such-host.invalid/mjpg/video.mjpg", "host not found"},
    };
    auto form = NewForm();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Address);
        form->SwitchStream(c.Address);
        ASSERT_TRUE(WaitFor([&] { return form->LxCamView1->StatusText().contains(c.Cause); }, 20000))
            << form->LxCamView1->StatusText().toStdString();
        EXPECT_FALSE(form->LxCamView1->StatusText().contains("guess"));
        const QImage shot = form->LxCamView1->grab().toImage();
        const int centre = 20 + (shot.height() - 20) / 2;
        EXPECT_GT(DarkPixels(shot, centre + 8, 24), 0) << "the cause is not drawn";
    }
    // The next press clears it.
    typed = "http://viewer@127.0.0.1:" + std::to_string(sim->Port()) + "/mjpg/video.mjpg";
    typedPassword = "s3cr:t@x";
    ASSERT_TRUE(form->EditCamera(1));
    form->Button2->click();
    EXPECT_TRUE(form->LxCamView1->StatusText().isEmpty());
    ASSERT_TRUE(WaitFor([&] { return pictures.load() > 0; }, 15000)) << form->LxCamera1->LastError();
    EXPECT_TRUE(form->LxCamView1->StatusText().isEmpty());
}

} // namespace
