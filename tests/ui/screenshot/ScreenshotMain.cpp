// ui_screenshot: shows a camera view in a real window on the X display given by
// DISPLAY, feeds it one picture through a source on a worker thread, and saves the
// screen as the X server holds it.
//
//   ui_screenshot OUT.png picture|novideo|search
//   ui_screenshot OUT.png camsearch PORT
//
// Writes the view's screen rectangle as "x y w h" to OUT.png.txt. Exit status 0 on
// success. camsearch detects a camera at 127.0.0.1:PORT and saves the screen at the
// first and second animation tick (OUT.png-1.png, OUT.png-2.png) and after the
// search ended (OUT.png), and the panel's rectangle in view coordinates as a
// second line "x y w h".
#include "lx/graphics/LxBitmap.h"
#include "lx/source/LxCamera.h"
#include "lx/source/LxMediaSource.h"
#include "lx/ui/LxCamView.h"
#include "lx/ui/LxQtMainLoop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScreen>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

class TScreenshotSource : public TLxVideoSource {
public:
    void Abort() override {}
};

// 640 x 480 in four quadrants: red, green, blue, yellow.
TLxMBitmap QuadrantPicture()
{
    TLxMBitmap bmp(640, 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const bool right = x >= 320;
            const bool bottom = y >= 240;
            std::uint32_t px = LxPixel(0, 0, 220);            // red
            if (right && !bottom) px = LxPixel(0, 200, 0);    // green
            if (!right && bottom) px = LxPixel(220, 0, 0);    // blue
            if (right && bottom) px = LxPixel(0, 220, 220);   // yellow
            bmp.SetPixel(x, y, px);
        }
    return bmp;
}

// Counts the camera's animation ticks.
class TTickCounter : public TLxHeadlessViewer {
public:
    void ViewerSearchTimer(const std::string&, const std::string&) override { ++Ticks; }
    int Ticks = 0;
};

bool Grab(const QString& file)
{
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    return !shot.isNull() && shot.save(file, "PNG");
}

void Spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: ui_screenshot OUT.png picture|novideo|search\n");
        return 2;
    }
    QApplication app(argc, argv);
    TLxQtMainLoop loop;
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString scenario = QString::fromLocal8Bit(argv[2]);

    QWidget form;
    form.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    form.setGeometry(40, 30, 600, 453);
    form.setStyleSheet(QStringLiteral("background: black"));
    TScreenshotSource source;
    auto* view = new TLxCamView(&form);
    view->setGeometry(20, 20, 560, 413);
    view->SetVideoSource(&source);
    form.show();
    Spin(300);

    if (scenario == QLatin1String("picture")) {
        const TLxMBitmap picture = QuadrantPicture();
        std::thread([&] {
            for (TLxCamViewer* v : source.CamViews())
                v->ViewerGetImageBMP(&source, picture, TGUID{}, 0, true);
        }).join();
    } else if (scenario == QLatin1String("search")) {
        view->ViewerSearchCamera(&source);
        view->ViewerSearchTimer("LXACAMANI_04", "LXACAMANI_205");
    }
    std::unique_ptr<TLxCamera> camera;
    TTickCounter ticks;
    QRect panel;
    if (scenario == QLatin1String("camsearch") && argc > 3) {
        camera = std::make_unique<TLxCamera>();
        camera->SetCameraHost("127.0.0.1");
        camera->SetCameraPort(static_cast<uint16_t>(std::atoi(argv[3])));
        camera->SetCommandMode(TLxSendMode::lxsmNoWait);
        camera->RegisterCamView(&ticks);
        // A caption that does not change with the clock.
        view->SetCaptionParts({TLxCameraCaptionPart::lxccpAddress});
        view->SetVideoSource(camera.get());
        TLxCameraTypes devices;
        std::string url, models;
        if (!camera->IsCamDevices({TLxCameraType::lxctAxis}, devices, url, models))
            return 1;
        for (int tick = 1; tick <= 2; ++tick) {
            QElapsedTimer t;
            t.start();
            while (ticks.Ticks < tick && t.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // The panel is drawn at the tick; the X server has it shortly after.
            Spin(60);
            if (ticks.Ticks != tick || !Grab(out + QStringLiteral("-%1.png").arg(tick)))
                return 1;
            panel = view->SearchPanelLayout().Panel;
        }
        QElapsedTimer t;
        t.start();
        while (camera->Searching() && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (camera->Searching())
            return 1;
    }
    // The relay's repaint and the X server's copy of the window.
    Spin(700);

    const QRect viewRect(view->mapToGlobal(QPoint(0, 0)), view->size());
    QScreen* screen = QGuiApplication::primaryScreen();
    const QImage shot = screen->grabWindow(0).toImage();
    if (shot.isNull() || !shot.save(out, "PNG")) {
        std::fprintf(stderr, "ui_screenshot: cannot grab or save the screen\n");
        return 1;
    }
    QFile info(out + QStringLiteral(".txt"));
    if (!info.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    QTextStream(&info) << viewRect.x() << ' ' << viewRect.y() << ' ' << viewRect.width() << ' '
                       << viewRect.height() << '\n'
                       << panel.x() << ' ' << panel.y() << ' ' << panel.width() << ' ' << panel.height() << '\n';
    view->SetVideoSource(nullptr);
    if (camera)
        camera->UnRegisterCamView(&ticks);
    return 0;
}
