// ui_backendshot: draws known pictures in a camera view on the X display given by
// DISPLAY, first in software and then through a drawing back-end, and saves the view
// as the X server holds it after each, for the tests to compare.
//
//   ui_backendshot OUTDIR software|opengl|direct|auto [--texture-limit N]
//
// For each of the two render modes R (software, then the one asked for) it writes
// OUTDIR/R-<case>.png, where case is a view mode (vvmNormal ... vvmStretch), "novideo"
// (no picture), "search" (the search panel) or "large" (a picture past the texture
// limit). OUTDIR/info.txt gets "key value" lines: the render mode read back, the
// back-end's description, the last frame's size, the log lines and what the mouse
// did on the real server (focus line, Abort button, full-screen button). Exit status
// 0 on success.
#include "lx/graphics/LxBitmap.h"
#include "lx/source/LxMediaSource.h"
#include "lx/ui/LxCamView.h"
#include "lx/ui/LxOpenGL.h"
#include "lx/ui/LxQtMainLoop.h"
#include "lx/ui/LxViewBackend.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTextStream>
#include <QWindow>

#include <cstdio>
#include <thread>

namespace {

class TShotSource : public TLxVideoSource
{
  public:
    void Abort() override { ++Aborts; }
    int Aborts = 0;

    void Deliver(const TLxMBitmap& bmp)
    {
        std::thread([&] {
            for (TLxCamViewer* v : CamViews())
                v->ViewerGetImageBMP(this, bmp, TGUID{}, 0, true);
        }).join();
    }
};

// w x h: smooth colour ramps with four solid blocks and a one-pixel grid every 16
// pixels, so that placement errors of a single pixel show.
TLxMBitmap KnownPicture(int w, int h)
{
    TLxMBitmap bmp(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto r = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1));
            auto g = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1));
            std::uint8_t b = 128;
            if (x < w / 4 && y < h / 4) {
                r = 230;
                g = 20;
                b = 20;
            } else if (x >= 3 * w / 4 && y >= 3 * h / 4) {
                r = 20;
                g = 20;
                b = 230;
            }
            if (x % 16 == 0 && y % 16 == 0) r = g = b = 255;
            bmp.SetPixel(x, y, LxPixel(b, g, r));
        }
    return bmp;
}

void Spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QImage GrabView(TLxCamView& view)
{
    // What the X server holds now, child windows included.
    Spin(250);
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    return screen.copy(QRect(view.mapToGlobal(QPoint(0, 0)), view.size()));
}

bool Xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString Name(TLxMRenderMode m)
{
    return QString::fromStdString(std::string(EnumName(m)));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: ui_backendshot OUTDIR software|opengl|direct|auto [--texture-limit N]\n");
        return 2;
    }
    QApplication app(argc, argv);
    TLxQtMainLoop loop;
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString asked = QString::fromLocal8Bit(argv[2]);
    if (argc >= 5 && QByteArray(argv[3]) == "--texture-limit")
        SetOpenGLTextureLimit(QByteArray(argv[4]).toInt());
    TLxMRenderMode mode = TLxMRenderMode::lxmrmSoftware;
    if (asked == QLatin1String("opengl"))
        mode = TLxMRenderMode::lxmrmOpenGL;
    else if (asked == QLatin1String("direct"))
        mode = TLxMRenderMode::lxmrmDirectX;
    else if (asked == QLatin1String("auto"))
        mode = TLxMRenderMode::lxmrmAuto;

    QFile infoFile(out.filePath(QStringLiteral("info.txt")));
    if (!infoFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    QTextStream info(&infoFile);
    SetViewBackendLog([&](const std::string& line) {
        info << "log " << QString::fromStdString(line) << '\n';
        info.flush();
    });

    QWidget form;
    form.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    form.setGeometry(40, 30, 600, 453);
    form.setStyleSheet(QStringLiteral("background: black"));
    TShotSource source;
    auto* view = new TLxCamView(&form);
    view->setGeometry(20, 20, 560, 413);
    // No date or time in the caption: both drawings show the same text.
    view->SetCaptionParts(TLxCameraCaptionParts{});
    view->SetTitle("Camera title");
    view->SetVideoSource(&source);
    form.show();
    Spin(300);

    const TLxMBitmap picture = KnownPicture(320, 240);
    const TLxCamViewMode modes[] = {TLxCamViewMode::vvmNormal, TLxCamViewMode::vvmCenter,
                                    TLxCamViewMode::vvmCut, TLxCamViewMode::vvmAspect,
                                    TLxCamViewMode::vvmStretch};
    for (const TLxMRenderMode render : {TLxMRenderMode::lxmrmSoftware, mode}) {
        view->SetRenderMode(render);
        const QString r = render == TLxMRenderMode::lxmrmSoftware ? QStringLiteral("software") : asked;
        if (render != TLxMRenderMode::lxmrmSoftware) {
            info << "mode " << Name(view->RenderMode()) << '\n';
            info << "backend " << QString::fromStdString(view->BackendDescription()) << '\n';
        }
        Spin(300);
        // No picture yet: the no-video text.
        view->ClearLastFrame(false);
        if (!GrabView(*view).save(out.filePath(r + QStringLiteral("-novideo.png")))) return 1;
        for (const TLxCamViewMode m : modes) {
            view->SetViewMode(m);
            source.Deliver(picture);
            const QString file = out.filePath(r + '-' + QString::fromStdString(std::string(EnumName(m))) +
                                              QStringLiteral(".png"));
            if (!GrabView(*view).save(file)) return 1;
        }
        if (render != TLxMRenderMode::lxmrmSoftware) {
            const TLxMBitmap last = view->GetLastFrame();
            info << "lastframe " << last.Width() << 'x' << last.Height() << '\n';
        }
        // A picture wider than a small texture limit.
        view->SetViewMode(TLxCamViewMode::vvmStretch);
        source.Deliver(KnownPicture(2400, 200));
        if (!GrabView(*view).save(out.filePath(r + QStringLiteral("-large.png")))) return 1;
        // The search panel.
        view->ViewerSearchCamera(&source);
        Spin(200); // the animation's first tick comes a timer period later
        view->ViewerSearchTimer("LXACAMANI_04", "LXACAMANI_205");
        if (!GrabView(*view).save(out.filePath(r + QStringLiteral("-search.png")))) return 1;
        view->ViewerDoneSearchCamera(&source, 0);
    }

    // The mouse on the real server reaches the view through the back-end's surface.
    const QPoint origin = view->mapToGlobal(QPoint(0, 0));
    auto at = [&](QPoint p) {
        return QStringList{QStringLiteral("mousemove"), QString::number(origin.x() + p.x()),
                           QString::number(origin.y() + p.y())};
    };
    view->SetVideoSource(&source);
    source.Deliver(picture);
    Spin(200);
    Xdotool(at(QPoint(280, 200)) << QStringLiteral("click") << QStringLiteral("1"));
    Spin(300);
    info << "focus " << (view->IsInFocus() ? 1 : 0) << '\n';
    if (!GrabView(*view).save(out.filePath(asked + QStringLiteral("-focus.png")))) return 1;

    view->SetAllowFullScreen(true);
    Xdotool(at(QPoint(200, 150)));
    Xdotool(at(QPoint(210, 160)));
    Spin(300);
    info << "fsbutton " << (view->IsFullScreenButtonVisible() ? 1 : 0) << '\n';
    if (!GrabView(*view).save(out.filePath(asked + QStringLiteral("-fsbutton.png")))) return 1;
    const QRect fs = view->FullScreenButtonRect();
    info << "fsrect " << fs.x() << ' ' << fs.y() << ' ' << fs.width() << ' ' << fs.height() << '\n';
    view->SetAllowFullScreen(false);

    int abortClicks = 0;
    view->OnButtonAbortClick = [&](TObject*) { ++abortClicks; };
    view->ViewerSearchCamera(&source);
    Spin(200);
    const QRect button = view->SearchPanelLayout().ButtonRect;
    Xdotool(at(button.center()) << QStringLiteral("click") << QStringLiteral("1"));
    Spin(300);
    info << "abort " << abortClicks << ' ' << source.Aborts << '\n';

    view->ViewerDoneSearchCamera(&source, 0);

    // Hidden, the view draws nothing and still takes the next picture; shown again,
    // the server's expose brings the picture back without a new one.
    view->SetViewMode(TLxCamViewMode::vvmStretch);
    form.hide();
    Spin(300);
    source.Deliver(picture);
    Spin(300);
    bool isImage = false;
    int count = 0;
    int pending = 0;
    int w = 0;
    int h = 0;
    view->GetLastImageInfo(isImage, count, pending, w, h);
    info << "hiddenpending " << pending << '\n';
    form.show();
    Spin(500);
    if (!GrabView(*view).save(out.filePath(asked + QStringLiteral("-exposed.png")))) return 1;

    // The form's native window goes and comes again, and the view's surface with it
    // (as when a window changes screens or flags): the back-end draws on into the
    // new one.
    form.hide();
    form.windowHandle()->destroy();
    form.show();
    Spin(500);
    source.Deliver(picture);
    Spin(300);
    info << "recreatedmode " << Name(view->RenderMode()) << '\n';
    if (!GrabView(*view).save(out.filePath(asked + QStringLiteral("-recreated.png")))) return 1;

    info.flush();
    view->SetVideoSource(nullptr);
    SetViewBackendLog({});
    return 0;
}
