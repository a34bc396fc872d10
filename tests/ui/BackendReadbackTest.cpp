// The drawing back-ends on a real X server (Xvfb with GLX and MIT-SHM, started here):
// what each back-end drew is read back from the server and compared with the
// software drawing of the same picture, and the fall-backs are taken for real (a
// server without MIT-SHM, Mesa without rectangle textures).
#include "UiTestUtil.h"
#include "support/LxXvfb.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#ifdef LX_UI_BACKENDSHOT_TOOL

namespace {

// An Xvfb of 1024 x 768, with extra arguments.
struct TXvfb
{
    explicit TXvfb(const std::vector<std::string>& extra)
        : Server("1024x768x24", extra), Display(QString::fromStdString(Server.Name()))
    {
    }
    lxtest::TLxXvfb Server;
    QString Display;
};

// One run of the tool: its pictures and its info lines.
struct TShots
{
    QTemporaryDir Dir;
    std::multimap<QString, QString> Info;
    QString Output;

    QString Get(const QString& key) const
    {
        const auto it = Info.find(key);
        return it == Info.end() ? QString() : it->second;
    }
    QImage Shot(const QString& render, const QString& name) const
    {
        return QImage(Dir.filePath(render + '-' + name + QStringLiteral(".png")))
            .convertToFormat(QImage::Format_RGB32);
    }
};

std::unique_ptr<TShots> RunTool(const QString& display, const QString& mode,
                                const std::map<QString, QString>& env = {})
{
    auto shots = std::make_unique<TShots>();
    QProcess tool;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("DISPLAY"), display);
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    e.insert(QStringLiteral("XDG_RUNTIME_DIR"), shots->Dir.path());
    for (const auto& [k, v] : env)
        e.insert(k, v);
    tool.setProcessEnvironment(e);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    // A texture limit below the 2400-pixel test picture.
    tool.start(QStringLiteral(LX_UI_BACKENDSHOT_TOOL),
               {shots->Dir.path(), mode, QStringLiteral("--texture-limit"), QStringLiteral("1024")});
    if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        shots->Output = QString::fromLocal8Bit(tool.readAll());
        return nullptr;
    }
    QFile info(shots->Dir.filePath(QStringLiteral("info.txt")));
    if (!info.open(QIODevice::ReadOnly)) return nullptr;
    for (const QByteArray& line : info.readAll().split('\n')) {
        const int space = line.indexOf(' ');
        if (space > 0)
            shots->Info.emplace(QString::fromUtf8(line.left(space)), QString::fromUtf8(line.mid(space + 1)));
    }
    return shots;
}

// Largest channel difference and mean difference over r (whole pictures when empty).
struct TDiff
{
    int Max = 0;
    double Mean = 0;
    int Differing = 0;
};

TDiff Compare(const QImage& a, const QImage& b, QRect r = {})
{
    TDiff d;
    if (a.size() != b.size() || a.isNull()) {
        d.Max = 999;
        return d;
    }
    if (r.isNull()) r = a.rect();
    r &= a.rect();
    double sum = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int m = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            d.Max = std::max(d.Max, m);
            d.Differing += m != 0;
            sum += m;
        }
    d.Mean = sum / std::max(1, r.width() * r.height());
    return d;
}

const QStringList cViewModes = {QStringLiteral("vvmNormal"), QStringLiteral("vvmCenter"),
                                QStringLiteral("vvmCut"), QStringLiteral("vvmAspect"),
                                QStringLiteral("vvmStretch")};

// The caption bar (20 rows) and the frame line around the client area, 560 x 413.
const QRect cCaption(0, 0, 560, 20);
const QRect cFrameLine[] = {{0, 20, 560, 1}, {0, 412, 560, 1}, {0, 20, 1, 393}, {559, 20, 1, 393}};

// What every back-end must show: the mode it reports, the overlays where software
// puts them, and the mouse reaching the view through its surface.
void ExpectOverlaysAndMouse(const TShots& s, const QString& render)
{
    // Started and kept: no line about a back-end that failed.
    const auto logged = s.Info.equal_range(QStringLiteral("log"));
    for (auto it = logged.first; it != logged.second; ++it)
        ADD_FAILURE() << it->second.toStdString();
    for (const QString& c : cViewModes + QStringList{QStringLiteral("novideo"), QStringLiteral("search")}) {
        const QImage sw = s.Shot(QStringLiteral("software"), c);
        const QImage be = s.Shot(render, c);
        EXPECT_EQ(Compare(sw, be, cCaption).Differing, 0) << c.toStdString() << ": caption bar";
        for (const QRect& line : cFrameLine)
            EXPECT_EQ(Compare(sw, be, line).Differing, 0) << c.toStdString() << ": frame line";
    }
    // The no-video text and the search panel are the software's pixels.
    EXPECT_EQ(Compare(s.Shot(QStringLiteral("software"), QStringLiteral("novideo")),
                      s.Shot(render, QStringLiteral("novideo")))
                  .Differing,
              0);
    EXPECT_EQ(Compare(s.Shot(QStringLiteral("software"), QStringLiteral("search")),
                      s.Shot(render, QStringLiteral("search")))
                  .Differing,
              0);
    // A click on the real server focuses the view: the frame line turns red.
    EXPECT_EQ(s.Get(QStringLiteral("focus")), QStringLiteral("1"));
    const QImage focus = s.Shot(render, QStringLiteral("focus"));
    EXPECT_EQ(QColor(focus.pixel(0, 200)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(focus.pixel(559, 300)), QColor(255, 0, 0));
    // Mouse movement shows the full-screen button, drawn in a lighter background colour.
    EXPECT_EQ(s.Get(QStringLiteral("fsbutton")), QStringLiteral("1"));
    const QStringList r = s.Get(QStringLiteral("fsrect")).split(' ');
    ASSERT_EQ(r.size(), 4);
    const QImage fs = s.Shot(render, QStringLiteral("fsbutton"));
    EXPECT_NE(Compare(s.Shot(render, QStringLiteral("focus")), fs, QRect(r[0].toInt(), r[1].toInt(), 31, 31))
                  .Differing,
              0);
    // The Abort button aborts the source and raises its event.
    EXPECT_EQ(s.Get(QStringLiteral("abort")), QStringLiteral("1 1"));
    // Hidden, the view took the picture without drawing it; shown again, the picture
    // is back (inside the frame line, which shows focus or not).
    EXPECT_EQ(s.Get(QStringLiteral("hiddenpending")), QStringLiteral("0"));
    const TDiff exposed = Compare(s.Shot(QStringLiteral("software"), QStringLiteral("vvmStretch")),
                                  s.Shot(render, QStringLiteral("exposed")), QRect(1, 21, 558, 391));
    EXPECT_LE(exposed.Mean, 6.0);
    // The toolkit made the form's native windows again: the same back-end draws on.
    EXPECT_EQ(s.Get(QStringLiteral("recreatedmode")), s.Get(QStringLiteral("mode")));
    const TDiff recreated = Compare(s.Shot(QStringLiteral("software"), QStringLiteral("vvmStretch")),
                                    s.Shot(render, QStringLiteral("recreated")), QRect(1, 21, 558, 391));
    EXPECT_LE(recreated.Mean, 6.0);
}

class BackendReadbackTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { xvfb = new TXvfb({}); }
    static void TearDownTestSuite()
    {
        delete xvfb;
        xvfb = nullptr;
    }
    static inline TXvfb* xvfb = nullptr;
};

TEST_F(BackendReadbackTest, Slow_DirectDrawsWhatSoftwareDraws)
{
    ASSERT_FALSE(xvfb->Display.isEmpty()) << "Xvfb did not start";
    const auto s = RunTool(xvfb->Display, QStringLiteral("direct"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Get(QStringLiteral("mode")), QStringLiteral("lxmrmDirectX"));
    EXPECT_EQ(s->Get(QStringLiteral("backend")), QStringLiteral("direct X11, shared memory"));
    // Composed by the software routines: the same pixels in every view mode.
    for (const QString& c : cViewModes + QStringList{QStringLiteral("large")})
        EXPECT_EQ(
            Compare(s->Shot(QStringLiteral("software"), c), s->Shot(QStringLiteral("direct"), c)).Differing,
            0)
            << c.toStdString();
    ExpectOverlaysAndMouse(*s, QStringLiteral("direct"));
}

TEST_F(BackendReadbackTest, Slow_OpenGLDrawsWhatSoftwareDraws)
{
    ASSERT_FALSE(xvfb->Display.isEmpty()) << "Xvfb did not start";
    const auto s = RunTool(xvfb->Display, QStringLiteral("opengl"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Get(QStringLiteral("mode")), QStringLiteral("lxmrmOpenGL"));
    EXPECT_EQ(s->Get(QStringLiteral("backend")), QStringLiteral("OpenGL, rectangle textures"));
    // Rectangle textures take the picture as it came.
    EXPECT_EQ(s->Get(QStringLiteral("lastframe")), QStringLiteral("320x240"));
    struct Case
    {
        const char* Name;
        int MaxDiff;     // largest channel difference
        double MeanDiff; // mean difference
    } cases[] = {
        {"vvmNormal", 0, 0}, {"vvmCenter", 0, 0},                             // 1:1: exact
        {"vvmCut", 12, 1.5}, {"vvmAspect", 12, 1.5}, {"vvmStretch", 12, 1.5}, // linear filtering
        {"large", 255, 6.0}, // scaled to the texture limit first, then stretched
    };
    for (const Case& c : cases) {
        const TDiff d = Compare(s->Shot(QStringLiteral("software"), QString::fromLatin1(c.Name)),
                                s->Shot(QStringLiteral("opengl"), QString::fromLatin1(c.Name)));
        EXPECT_LE(d.Max, c.MaxDiff) << c.Name;
        EXPECT_LE(d.Mean, c.MeanDiff) << c.Name;
    }
    ExpectOverlaysAndMouse(*s, QStringLiteral("opengl"));
}

TEST_F(BackendReadbackTest, Slow_AutoTakesDirectDrawing)
{
    ASSERT_FALSE(xvfb->Display.isEmpty()) << "Xvfb did not start";
    const auto s = RunTool(xvfb->Display, QStringLiteral("auto"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Get(QStringLiteral("mode")), QStringLiteral("lxmrmDirectX"));
    EXPECT_EQ(s->Info.count(QStringLiteral("log")), 0u);
}

TEST_F(BackendReadbackTest, Slow_OpenGLWithoutRectangleTexturesUsesPowerOfTwoTextures)
{
    ASSERT_FALSE(xvfb->Display.isEmpty()) << "Xvfb did not start";
    const auto s =
        RunTool(xvfb->Display, QStringLiteral("opengl"),
                {{QStringLiteral("MESA_EXTENSION_OVERRIDE"), QStringLiteral("-GL_ARB_texture_rectangle")}});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Get(QStringLiteral("mode")), QStringLiteral("lxmrmOpenGL"));
    EXPECT_EQ(s->Get(QStringLiteral("backend")), QStringLiteral("OpenGL, power-of-two textures"));
    // The last picture (stretch, 560 x 393 client) was pre-scaled to 512 x 256.
    EXPECT_EQ(s->Get(QStringLiteral("lastframe")), QStringLiteral("512x256"));
    // Scaled twice, so blurrier than software, but the same picture in the same place.
    for (const QString& c : cViewModes) {
        const TDiff d = Compare(s->Shot(QStringLiteral("software"), c), s->Shot(QStringLiteral("opengl"), c));
        EXPECT_LE(d.Mean, 6.0) << c.toStdString();
    }
    ExpectOverlaysAndMouse(*s, QStringLiteral("opengl"));
}

TEST(BackendReadbackNoShmTest, Slow_DirectWithoutSharedMemoryTakesThePlainPut)
{
    TXvfb xvfb({"-extension", "MIT-SHM"});
    ASSERT_FALSE(xvfb.Display.isEmpty()) << "Xvfb did not start";
    const auto s = RunTool(xvfb.Display, QStringLiteral("direct"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Get(QStringLiteral("mode")), QStringLiteral("lxmrmDirectX"));
    EXPECT_EQ(s->Get(QStringLiteral("backend")), QStringLiteral("direct X11, plain put"));
    for (const QString& c : cViewModes + QStringList{QStringLiteral("large")})
        EXPECT_EQ(
            Compare(s->Shot(QStringLiteral("software"), c), s->Shot(QStringLiteral("direct"), c)).Differing,
            0)
            << c.toStdString();
    ExpectOverlaysAndMouse(*s, QStringLiteral("direct"));
}

} // namespace

#endif
