// feedtoggle --serve with lxcamsim behind it, watched by the probe and by the window
// (on its own Xvfb) through lx:// addresses.
#include "support/LxCamSimProcess.h"
#include "support/LxXvfb.h"

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

long JsonNumber(const std::string& json, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search(json, m, std::regex("\"" + key + "\":(-?[0-9]+)"))) return -999;
    return std::stol(m[1]);
}

// A served camera: lxcamsim behind feedtoggle --serve on a free port.
struct TServedCamera
{
    TLxCamSimProcess Sim;
    QProcess Serve;
    QString Output;
    QString Address; // lx://127.0.0.1:PORT

    bool Start()
    {
        if (!Sim.Start({"--size", "320x240", "--fps", "25", "--quiet"})) return false;
        Serve.start(FEEDTOGGLE_BINARY,
                    {"--serve", "127.0.0.1:0", "--cam", QString::fromStdString(Sim.Url())});
        if (!Serve.waitForStarted(10000)) return false;
        return WaitOutput("\"event\":\"listening\"", 10s);
    }

    bool WaitOutput(const QString& text, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            Serve.waitForReadyRead(100);
            Output += QString::fromUtf8(Serve.readAllStandardOutput());
            const std::string out = Output.toStdString();
            std::smatch m;
            if (Address.isEmpty() && std::regex_search(out, m, std::regex("\"address\":\"(lx://[^\"]+)\"")))
                Address = QString::fromStdString(m[1]);
            if (Output.contains(text)) return true;
        }
        return false;
    }

    ~TServedCamera()
    {
        Serve.terminate();
        if (!Serve.waitForFinished(10000)) Serve.kill();
    }
};

} // namespace

TEST(Serve, Slow_ProbeOfAServedCameraAndConnectLines)
{
    TServedCamera cam;
    ASSERT_TRUE(cam.Start()) << cam.Output.toStdString();
    ASSERT_FALSE(cam.Address.isEmpty());
    QProcess probe;
    probe.start(FEEDTOGGLE_BINARY, {"--probe", cam.Address, "--seconds", "2"});
    ASSERT_TRUE(probe.waitForFinished(20000));
    const std::string out = probe.readAllStandardOutput().toStdString();
    SCOPED_TRACE(out);
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_EQ(JsonNumber(out, "status"), 0);
    EXPECT_EQ(JsonNumber(out, "width"), 320);
    EXPECT_EQ(JsonNumber(out, "height"), 240);
    EXPECT_GE(JsonNumber(out, "frames"), 10);
    EXPECT_GE(JsonNumber(out, "fps"), 15);
    ASSERT_TRUE(cam.WaitOutput("\"event\":\"disconnect\"", 5s)) << cam.Output.toStdString();
    EXPECT_EQ(cam.Output.count("\"event\":\"connect\""), 1);

    // Nobody serving: the probe fails and says why.
    cam.Serve.terminate();
    ASSERT_TRUE(cam.Serve.waitForFinished(10000));
    EXPECT_EQ(cam.Serve.exitCode(), 0);
    QProcess none;
    none.start(FEEDTOGGLE_BINARY, {"--probe", cam.Address, "--seconds", "1"});
    ASSERT_TRUE(none.waitForFinished(20000));
    const std::string fail = none.readAllStandardOutput().toStdString();
    EXPECT_EQ(none.exitCode(), 1) << fail;
    EXPECT_NE(fail.find("cannot connect"), std::string::npos) << fail;
}

TEST(Serve, ArgumentsGoTogether)
{
    QProcess p;
    p.start(FEEDTOGGLE_BINARY, {"--serve", "7777"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(p.readAllStandardError().contains("--serve and --cam go together"));
}

// The window with --cam1 lx://… shows the served camera's colour bars.
TEST(Serve, Slow_WindowShowsTheServedPicture)
{
    lxtest::TLxXvfb xvfb;
    ASSERT_FALSE(xvfb.Name().empty()) << "Xvfb did not start";
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(xvfb.Name()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_RUNTIME_DIR", dir.path());
    auto run = [&](const QString& program, const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };

    TServedCamera cam;
    ASSERT_TRUE(cam.Start()) << cam.Output.toStdString();
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(FEEDTOGGLE_BINARY, {"--cam1", cam.Address, "--cam2", cam.Address});
    ASSERT_TRUE(app.waitForStarted(10000));
    const QString window = run("xdotool", {"search", "--sync", "--limit", "1", "--name", "^Form16$"});
    ASSERT_FALSE(window.isEmpty());
    run("xdotool", {"mousemove", "--window", window, "619", "20", "click", "1"});
    ASSERT_TRUE(cam.WaitOutput("\"event\":\"connect\"", 10s)) << cam.Output.toStdString();

    // Distinct saturated colours inside the view (560 x 393 at 16,8), coarsely binned.
    int colours = 0;
    for (int attempt = 0; attempt < 20 && colours < 4; ++attempt) {
        std::this_thread::sleep_for(300ms);
        const QString file = dir.filePath("shot.png");
        run("import", {"-window", window, file});
        const QImage img(file);
        std::set<int> bins;
        for (int y = 40; y < 8 + 393 - 10 && !img.isNull(); y += 7)
            for (int x = 20; x < 16 + 560 - 4; x += 7) {
                const QColor c = img.pixelColor(x, y);
                if (c.hsvSaturation() > 120 && c.value() > 80) bins.insert(c.hsvHue() / 30);
            }
        colours = static_cast<int>(bins.size());
    }
    EXPECT_GE(colours, 4) << "the served colour bars are not in the view";
    EXPECT_EQ(run("xdotool", {"getwindowname", window}), "Video Player");

    app.terminate();
    EXPECT_TRUE(app.waitForFinished(10000)) << "closing the window hangs";
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(cam.WaitOutput("\"event\":\"disconnect\"", 5s));
}
