// ui_screenshot: shows a camera view in a real window on the X display given by
// DISPLAY, feeds it one picture through a source on a worker thread, and saves the
// screen as the X server holds it.
//
//   ui_screenshot OUT.png picture|novideo|search
//
// Writes the view's screen rectangle as "x y w h" to OUT.png.txt. Exit status 0 on
// success.
#include "lx/graphics/LxBitmap.h"
#include "lx/source/LxMediaSource.h"
#include "lx/ui/LxCamView.h"
#include "lx/ui/LxQtMainLoop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScreen>
#include <QTextStream>

#include <cstdio>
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
                       << viewRect.height() << '\n';
    view->SetVideoSource(nullptr);
    return 0;
}
