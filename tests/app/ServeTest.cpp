// feedtoggle --serve with lxcamsim behind it, watched by the probe and by the window
// (on its own Xvfb) through lx:// addresses.
#include "support/LxCamSimProcess.h"
#include "support/LxXvfb.h"

#include <QImage>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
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

    // Extra: more arguments of --serve (--secret-file FILE).
    bool Start(const QStringList& Extra = {})
    {
        if (!Sim.Start({"--size", "320x240", "--fps", "25", "--quiet"})) return false;
        Serve.start(FEEDTOGGLE_BINARY,
                    QStringList{"--serve", "127.0.0.1:0", "--cam", QString::fromStdString(Sim.Url())} +
                        Extra);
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

// A probe of Address (more arguments in Extra): its JSON line.
std::string Probe(const QString& Address, const QStringList& Extra = {}, int* ExitCode = nullptr)
{
    QProcess probe;
    probe.start(FEEDTOGGLE_BINARY, QStringList{"--probe", Address, "--seconds", "2"} + Extra);
    if (!probe.waitForFinished(30000)) return "the probe hangs";
    if (ExitCode) *ExitCode = probe.exitCode();
    return probe.readAllStandardOutput().toStdString();
}

// The stream peer script run to its end: its one line of JSON.
std::string Peer(const QStringList& Args)
{
    QProcess p;
    p.start("/usr/bin/python3", QStringList{LX_SOURCE_DIR "/tests/stream/stream_peer.py"} + Args);
    if (!p.waitForFinished(120000)) return "the peer hangs";
    return p.readAllStandardOutput().trimmed().toStdString();
}

QString PortOf(const QString& Address)
{
    return Address.section(':', -1);
}

long StatusField(qint64 Pid, const std::string& Name)
{
    std::ifstream f("/proc/" + std::to_string(Pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(Name + ":", 0) == 0) return std::stol(line.substr(Name.size() + 1));
    return -1;
}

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

    // Without a secret, and with one that both ends read from --secret-file.
    const QString secret = dir.filePath("secret");
    std::ofstream(secret.toStdString()) << "s3cret\n";
    for (const QStringList& secretArgs : {QStringList{}, QStringList{"--secret-file", secret}}) {
        SCOPED_TRACE(secretArgs.join(' ').toStdString());
        TServedCamera cam;
        ASSERT_TRUE(cam.Start(secretArgs)) << cam.Output.toStdString();
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(FEEDTOGGLE_BINARY, QStringList{"--cam1", cam.Address, "--cam2", cam.Address} + secretArgs);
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
}

// With a secret, only a receiver that proves it gets pictures (at the camera's rate);
// one without it, or with another, gets no picture and is closed; a sender without
// the secret cannot feed a receiver that has one. Every line is JSON.
TEST(Serve, Slow_SecretGuardsBothEnds)
{
    QTemporaryDir dir;
    const QString secret = dir.filePath("secret"), wrong = dir.filePath("wrong");
    for (const auto& [file, text] : {std::pair{secret, "s3cret\n"}, std::pair{wrong, "other\n"}}) {
        std::ofstream(file.toStdString()) << text;
    }
    TServedCamera cam;
    ASSERT_TRUE(cam.Start({"--secret-file", secret})) << cam.Output.toStdString();
    ASSERT_FALSE(cam.Address.isEmpty());
    int code = -1;
    struct Case
    {
        const char* Name;
        QString Address;
        QStringList Extra;
        bool Pictures;
        const char* Error;
    };
    const QString withPassword = QString(cam.Address).replace("lx://", "lx://:s3cret@");
    for (const Case& c : {Case{"no secret", cam.Address, {}, false, "shared secret"},
                          Case{"another secret",
                               cam.Address,
                               {"--secret-file", wrong},
                               false,
                               "does not know the shared secret"},
                          Case{"the secret", cam.Address, {"--secret-file", secret}, true, ""},
                          Case{"the secret as the password", withPassword, {}, true, ""}}) {
        SCOPED_TRACE(c.Name);
        const std::string out = Probe(c.Address, c.Extra, &code);
        SCOPED_TRACE(out);
        EXPECT_EQ(out.find("s3cret"), std::string::npos);
        if (c.Pictures) {
            EXPECT_EQ(code, 0);
            EXPECT_GE(JsonNumber(out, "frames"), 10);
            EXPECT_GE(JsonNumber(out, "fps"), 15);
        } else {
            EXPECT_EQ(code, 1);
            EXPECT_EQ(JsonNumber(out, "frames"), 0);
            EXPECT_NE(out.find(c.Error), std::string::npos);
        }
    }
    // A receiver that says nothing gets the challenge, no picture, and is closed.
    const std::string silent = Peer({"watch", PortOf(cam.Address), "15"});
    EXPECT_NE(silent.find("\"pictures\":0,\"closed\":true"), std::string::npos) << silent;
    ASSERT_TRUE(cam.WaitOutput("no proof of the shared secret", 5s)) << cam.Output.toStdString();
    for (const QString& line : cam.Output.split('\n', Qt::SkipEmptyParts))
        EXPECT_FALSE(QJsonDocument::fromJson(line.toUtf8()).isNull()) << line.toStdString();

    // A sender without the secret: the probe that has it takes no picture from it.
    TServedCamera open;
    ASSERT_TRUE(open.Start()) << open.Output.toStdString();
    const std::string fake = Probe(open.Address, {"--secret-file", secret}, &code);
    EXPECT_EQ(code, 1) << fake;
    EXPECT_EQ(JsonNumber(fake, "frames"), 0) << fake;
    EXPECT_NE(fake.find("without proving the shared secret"), std::string::npos) << fake;
}

// Hostile clients against --serve without a secret: idle connections beyond the cap
// are closed, zlib bombs and pieces announced at 64 MiB are refused, and the process
// stays small and keeps its threads few. Then it still serves.
TEST(Serve, Slow_HostileClientsCostLittle)
{
    TServedCamera cam;
    ASSERT_TRUE(cam.Start()) << cam.Output.toStdString();
    const qint64 pid = cam.Serve.processId();
    std::atomic<long> threads{0};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            threads = std::max(threads.load(), StatusField(pid, "Threads"));
            std::this_thread::sleep_for(100ms);
        }
    });
    const std::string idle = Peer({"flood", PortOf(cam.Address), "idle", "300", "6"});
    const std::string bombs = Peer({"flood", PortOf(cam.Address), "bombs", "8", "6"});
    const std::string unfinished = Peer({"flood", PortOf(cam.Address), "unfinished", "6", "6"});
    done = true;
    sampler.join();
    const long peakKiB = StatusField(pid, "VmHWM");
    std::printf("300 idle: %s; 8 x 3 bombs: %s; 6 unfinished: %s; peak threads %ld, peak RSS %ld KiB\n",
                idle.c_str(), bombs.c_str(), unfinished.c_str(), threads.load(), peakKiB);
    // Sixteen receivers at most: the others are closed as they come.
    EXPECT_EQ(JsonNumber(idle, "connected"), 300) << idle;
    EXPECT_EQ(JsonNumber(idle, "closed"), 300 - 16) << idle;
    EXPECT_EQ(JsonNumber(bombs, "connected"), 8) << bombs;
    EXPECT_EQ(JsonNumber(unfinished, "connected"), 6) << unfinished;
    EXPECT_LT(threads.load(), 50);
    EXPECT_GT(peakKiB, 0);
    EXPECT_LT(peakKiB, 150 * 1024);
    const std::string after = Probe(cam.Address);
    EXPECT_GE(JsonNumber(after, "frames"), 10) << after;
}

// The listening address as the user writes it; beyond loopback without a secret,
// a warning on standard error.
TEST(Serve, Slow_ListenAddresses)
{
    TLxCamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--size", "160x120", "--quiet"}));
    struct Case
    {
        const char* Listen;
        const char* Address; // start of the address printed
        bool Warning;
    };
    for (const Case& c :
         {Case{"0.0.0.0:0", "lx://0.0.0.0:", true}, Case{"[::1]:0", "lx://[::1]:", false},
          Case{"[::]:0", "lx://[::]:", true}, Case{"127.0.0.1:0", "lx://127.0.0.1:", false}}) {
        SCOPED_TRACE(c.Listen);
        QProcess p;
        p.start(FEEDTOGGLE_BINARY, {"--serve", c.Listen, "--cam", QString::fromStdString(sim.Url())});
        ASSERT_TRUE(p.waitForStarted(10000));
        QString out;
        for (int i = 0; i < 100 && !out.contains('\n'); ++i) {
            p.waitForReadyRead(100);
            out += QString::fromUtf8(p.readAllStandardOutput());
        }
        p.terminate();
        ASSERT_TRUE(p.waitForFinished(10000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(out.contains(QString("\"address\":\"") + c.Address)) << out.toStdString();
        EXPECT_EQ(err.contains("warning: serving on"), c.Warning) << err.toStdString();
    }
}

// A sender that closes every connection in the middle of a picture: the probe
// connected, so it says what the peer did instead of "cannot connect".
TEST(Serve, Slow_ProbeNamesWhatAHostileSenderDid)
{
    QProcess sender;
    sender.start("/usr/bin/python3", {LX_SOURCE_DIR "/tests/stream/stream_peer.py", "torn", "20"});
    ASSERT_TRUE(sender.waitForReadyRead(10000));
    const std::string first = sender.readLine().toStdString();
    const long port = JsonNumber(first, "port");
    ASSERT_GT(port, 0) << first;
    int code = -1;
    const std::string out = Probe(QString("lx://127.0.0.1:%1").arg(port), {}, &code);
    sender.kill();
    sender.waitForFinished(5000);
    EXPECT_EQ(code, 1) << out;
    EXPECT_EQ(out.find("cannot connect"), std::string::npos) << out;
    EXPECT_NE(out.find("closed the connection before a picture arrived"), std::string::npos) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("connected ([0-9]+) times"))) << out;
    EXPECT_GE(std::stoi(m[1]), 2) << out;
}
