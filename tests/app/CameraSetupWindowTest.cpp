// A first run as a menu user makes it: the real window on its own Xvfb, the
// camera set through Cam 1's context menu and the address dialog (xdotool
// typing), the settings file read back, a second run playing the remembered
// camera, with and without a desktop secret store (a private session bus and
// gnome-keyring), and a refused camera's cause drawn in the view.
#include "AppTestUtil.h"
#include "support/LxCamSimProcess.h"
#include "support/LxTestServers.h"
#include "support/LxXvfb.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Typed into the address as users type it: ":" and "/" unescaped.
const char* const cPassword = "Sup3r:s/cret";


// A session bus of its own with gnome-keyring's Secret Service on it, its login
// keyring unlocked, all in one process group that ends with the object.
class TKeyringSession
{
  public:
    explicit TKeyringSession(const std::string& Home)
    {
        const std::string addressFile = FDir.File("bus");
        const std::string script =
            "export HOME='" + Home + "' XDG_DATA_HOME='" + Home + "/data' XDG_RUNTIME_DIR='" + FDir.Path() +
            "'; echo -n test | gnome-keyring-daemon --foreground --unlock "
            "--components=secrets & echo \"$DBUS_SESSION_BUS_ADDRESS\" > '" +
            addressFile + ".new' && mv '" + addressFile + ".new' '" + addressFile + "'; wait";
        if (!FProcess.Start({"dbus-run-session", "--", "sh", "-c", script}, FDir.File("log"))) return;
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream in(addressFile);
            std::string address;
            if (std::getline(in, address) && !address.empty() && HasSecretService(address)) {
                FAddress = address;
                return;
            }
            std::this_thread::sleep_for(200ms);
        }
    }

    // The bus address; empty when the store did not come up.
    const std::string& Address() const { return FAddress; }
    std::string Log() const
    {
        std::ifstream in(FDir.File("log"));
        return {std::istreambuf_iterator<char>(in), {}};
    }

  private:
    static bool HasSecretService(const std::string& address)
    {
        QProcess p;
        p.start("dbus-send", {QString::fromStdString("--bus=" + address), "--print-reply",
                              "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
        p.waitForFinished(5000);
        return p.readAllStandardOutput().contains("boolean true");
    }

    lxtest::TLxTempDir FDir;
    lxtest::TLxServerProcess FProcess;
    std::string FAddress;
};

class CameraSetupWindow : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        xvfb = new lxtest::TLxXvfb();
        display = QString::fromStdString(xvfb->Name());
        sim = new TLxCamSimProcess;
        simOk = sim->Start({"--size", "320x240", "--fps", "25", "--auth", "basic", "--user", "viewer",
                            "--password", cPassword});
    }
    static void TearDownTestSuite()
    {
        delete sim;
        delete xvfb;
        xvfb = nullptr;
    }

    void SetUp() override
    {
        ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
        ASSERT_TRUE(simOk);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_RUNTIME_DIR", dir.path());
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("HOME", dir.path());
        // No secret store unless a test brings one.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus"));
    }

    void TearDown() override { Stop(); }

    void Stop()
    {
        if (app && app->state() != QProcess::NotRunning) {
            app->terminate();
            if (!app->waitForFinished(10000)) app->kill();
            app->waitForFinished(5000);
        }
        if (app) {
            out += QString::fromUtf8(app->readAllStandardOutput());
            err += QString::fromUtf8(app->readAllStandardError());
        }
    }

    QString Run(const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start("xdotool", args);
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // Waits for a window whose whole name is name; its id, or empty.
    QString WaitWindow(const QString& name)
    {
        for (int i = 0; i < 100; ++i) {
            const QString id = Run({"search", "--limit", "1", "--name", "^" + name + "$"});
            if (!id.isEmpty()) return id;
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }

    bool WaitGone(const QString& name)
    {
        for (int i = 0; i < 100; ++i) {
            if (Run({"search", "--limit", "1", "--name", "^" + name + "$"}).isEmpty()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    void StartApp(const QStringList& args)
    {
        out.clear();
        err.clear();
        app = std::make_unique<QProcess>();
        app->setProcessEnvironment(env);
        app->start(FEEDTOGGLE_BINARY, QStringList{"--verbose"} + args);
        ASSERT_TRUE(app->waitForStarted(10000));
        window = WaitWindow("Form16");
        ASSERT_FALSE(window.isEmpty()) << "the window did not appear";
        // Let the first paint land.
        std::this_thread::sleep_for(700ms);
    }

    // Button centres in client coordinates: Cam 1 at 582,8 and Cam 2 at 582,39, 75 x 25.
    void Press(int button, const char* mouseButton = "1")
    {
        Run({"mousemove", "--window", window, "619", button == 1 ? "20" : "51", "click", mouseButton});
    }

    // Types text into the focused field and presses Return (the dialog's default button).
    void TypeAndEnter(const QString& text)
    {
        Run({"type", "--delay", "20", text});
        Run({"key", "Return"});
    }

    bool WaitOutput(const QString& text, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            app->waitForReadyRead(100);
            out += QString::fromUtf8(app->readAllStandardOutput());
            err += QString::fromUtf8(app->readAllStandardError());
            if (out.contains(text)) return true;
        }
        return false;
    }

    QImage Shot()
    {
        const QString file = dir.filePath("shot.png");
        QFile::remove(file);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start("import", {"-window", window, file});
        p.waitForFinished(20000);
        return QImage(file);
    }

    // Dark (text) pixels of the view (560 x 393 at 16,8) in the rows [top, top + height)
    // counted from the view's centre below its 20-pixel caption bar.
    static int TextPixels(const QImage& img, int fromCentre, int height)
    {
        const int centre = 8 + 20 + (393 - 20) / 2;
        int n = 0;
        for (int y = centre + fromCentre; y < centre + fromCentre + height; ++y)
            for (int x = 20; x < 16 + 560 - 4; ++x)
                if (img.pixelColor(x, y).value() < 90) ++n;
        return n;
    }
    static int UnderNoVideo(const QImage& img) { return img.isNull() ? 0 : TextPixels(img, 8, 24); }
    // The rows of the status line inside the view's frame line.
    static QImage StatusBand(const QImage& img)
    {
        return img.copy(20, 8 + 20 + (393 - 20) / 2 + 8, 550, 24).convertToFormat(QImage::Format_RGB32);
    }
    static int NoVideoLine(const QImage& img) { return TextPixels(img, -10, 18); }

    static int ColourfulBins(const QImage& img)
    {
        std::set<int> bins;
        for (int y = 40; y < 8 + 393 - 10; y += 7)
            for (int x = 20; x < 16 + 560 - 4; x += 7) {
                const QColor c = img.pixelColor(x, y);
                if (c.hsvSaturation() > 120 && c.value() > 80) bins.insert(c.hsvHue() / 30);
            }
        return static_cast<int>(bins.size());
    }

    QString SettingsText() const
    {
        QFile f(dir.filePath("config/feedtoggle/feedtoggle.conf"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll());
    }

    static lxtest::TLxXvfb* xvfb;
    static QString display;
    static TLxCamSimProcess* sim;
    static bool simOk;
    QTemporaryDir dir;
    QProcessEnvironment env;
    std::unique_ptr<QProcess> app;
    QString window;
    QString out;
    QString err;
};

lxtest::TLxXvfb* CameraSetupWindow::xvfb = nullptr;
QString CameraSetupWindow::display;
TLxCamSimProcess* CameraSetupWindow::sim = nullptr;
bool CameraSetupWindow::simOk = false;

TEST_F(CameraSetupWindow, ACameraSetFromTheMenuIsRememberedWithoutItsPassword)
{
    struct Case
    {
        const char* Name;
        bool SecretStore; // a keyring runs: the second run plays without asking
    } cases[] = {{"no secret store", false}, {"gnome-keyring", true}};
    const QString typed = "http://viewer:" + QString(cPassword) +
                          "@127.0.0.1:" + QString::number(sim->Port()) + "/mjpg/video.mjpg";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(dir.filePath("config/feedtoggle/feedtoggle.conf"));
        std::unique_ptr<TKeyringSession> keyring;
        if (c.SecretStore) {
            keyring = std::make_unique<TKeyringSession>(dir.filePath("home").toStdString());
            ASSERT_FALSE(keyring->Address().empty()) << "gnome-keyring did not start: " << keyring->Log();
            env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(keyring->Address()));
        }

        // First run: nothing set, the hint under "No Video".
        StartApp({});
        const QImage first = Shot();
        EXPECT_GT(UnderNoVideo(first), 2 * NoVideoLine(first)) << "no hint in the view";

        // Cam 1's context menu, its one entry, the dialog: the address with its password.
        Press(1, "3");
        std::this_thread::sleep_for(500ms);
        Run({"key", "Down", "Return"});
        const QString dialog = WaitWindow("Cam 1 address");
        ASSERT_FALSE(dialog.isEmpty()) << "the address dialog did not open";
        TypeAndEnter(typed);
        ASSERT_TRUE(WaitGone("Cam 1 address")) << "the dialog did not take the address";
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(UnderNoVideo(Shot()), 0) << "the hint stays after a camera was set";

        Press(1);
        ASSERT_TRUE(WaitOutput("first picture 320x240", 15s)) << out.toStdString() << err.toStdString();
        std::this_thread::sleep_for(500ms);
        EXPECT_GE(ColourfulBins(Shot()), 4) << "the camera's colour bars are not in the view";
        Stop();
        EXPECT_EQ(app->exitCode(), 0);

        const QString settings = SettingsText();
        EXPECT_TRUE(settings.contains(QString::fromStdString(sim->Url()))) << settings.toStdString();
        EXPECT_TRUE(settings.contains("viewer")) << settings.toStdString();
        EXPECT_FALSE(settings.contains("Sup3r")) << "the password is in the settings file";
        EXPECT_FALSE(out.contains("Sup3r") || err.contains("Sup3r")) << "the password was printed";

        // Second run: the remembered address; the password from the store, or asked.
        StartApp({});
        EXPECT_TRUE(out.contains("Cam 1: " + QString::fromStdString(sim->Url())) ||
                    WaitOutput("Cam 1: " + QString::fromStdString(sim->Url()), 5s))
            << out.toStdString();
        Press(1);
        if (!c.SecretStore) {
            ASSERT_FALSE(WaitWindow("Cam 1 address").isEmpty()) << "the password was not asked for";
            TypeAndEnter(cPassword);
        } else {
            EXPECT_TRUE(Run({"search", "--limit", "1", "--name", "^Cam 1 address$"}).isEmpty())
                << "asked though the store has the password";
        }
        ASSERT_TRUE(WaitOutput("first picture 320x240", 15s)) << out.toStdString() << err.toStdString();
        Stop();
        EXPECT_FALSE(SettingsText().contains("Sup3r"));
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus"));
    }
}

TEST_F(CameraSetupWindow, ARefusedCameraShowsItsCauseAndFFmpegKeepsQuiet)
{
    // Without --verbose: FFmpeg's own lines stay out of stderr.
    out.clear();
    app = std::make_unique<QProcess>();
    app->setProcessEnvironment(env);
    app->start(FEEDTOGGLE_BINARY,
               {"--cam1", "rtmp://127.0.0.1:" + QString::number(lxtest::FreeLoopbackPort()) + "/live/x", "--cam2",
                "http://127.0.0.1:" + QString::number(lxtest::FreeLoopbackPort()) + "/mjpg/video.mjpg"});
    ASSERT_TRUE(app->waitForStarted(10000));
    window = WaitWindow("Form16");
    ASSERT_FALSE(window.isEmpty());
    std::this_thread::sleep_for(700ms);
    const QImage before = Shot();
    EXPECT_EQ(UnderNoVideo(before), 0) << "a status line before any press";
    EXPECT_GT(NoVideoLine(before), 0) << "no \"No Video\"";

    QImage causes[2];
    for (int button : {1, 2}) {
        SCOPED_TRACE(button);
        Press(button);
        // Refused connections are retried for a while; the cause shows at the first.
        QImage shot;
        for (int i = 0; i < 40 && UnderNoVideo(shot) == 0; ++i) {
            std::this_thread::sleep_for(250ms);
            shot = Shot();
        }
        ASSERT_GT(UnderNoVideo(shot), 0) << "no cause under \"No Video\"";
        causes[button - 1] = StatusBand(shot);
    }
    // Both cameras name the same cause (the text, not the address): the same pixels.
    EXPECT_EQ(causes[0], causes[1]) << "the two refusals read differently";
    Stop();
    EXPECT_FALSE(err.contains("Connection refused")) << err.toStdString();
    EXPECT_FALSE(err.contains("[tcp @")) << err.toStdString();
}

} // namespace
