// lxgrid: four camera views in a two-by-two grid, each playing its own address.
// A starting point for Qt programs that show cameras.
//
//   lxgrid URL [URL2 URL3 URL4]      fewer addresses are repeated
//   lxgrid --check SECONDS URL...    exits as soon as a screenshot of the window
//                                    shows a picture in every view (0), or after
//                                    SECONDS without (1)

#include <lx/platform/LxMainThread.h>
#include <lx/source/LxCamera.h>
#include <lx/ui/LxCamView.h>
#include <lx/ui/LxQtMainLoop.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// A view shows a picture when its area on screen holds many colours: the
// "No Video" screen is a plain background with a line of text.
int CountColours(const QImage& image)
{
    std::unordered_set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y) & 0xFFFFFF);
    return static_cast<int>(colours.size());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TLxQtMainLoop loop; // serves the cameras' main-thread calls from Qt's event loop

    std::vector<std::string> urls;
    int checkSeconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--check" && i + 1 < argc) {
            checkSeconds = std::atoi(argv[++i]);
        } else {
            urls.push_back(arg);
        }
    }
    if (urls.empty() || urls.size() > 4) {
        std::fprintf(stderr, "usage: %s [--check SECONDS] URL [URL2 URL3 URL4]\n", argv[0]);
        return 2;
    }

    QWidget window;
    window.setWindowTitle("lxgrid");
    auto* grid = new QGridLayout(&window);
    grid->setSpacing(4);
    std::vector<std::unique_ptr<TLxCamera>> cameras;
    std::vector<TLxCamView*> views;
    for (int i = 0; i < 4; ++i) {
        auto camera = std::make_unique<TLxCamera>();
        camera->SetURL(urls[i % urls.size()]);
        auto* view = new TLxCamView(&window);
        view->SetVideoSource(camera.get());
        grid->addWidget(view, i / 2, i % 2);
        cameras.push_back(std::move(camera));
        views.push_back(view);
    }
    window.resize(800, 600);
    window.show();
    for (auto& camera : cameras)
        camera->PlayVideoStream();

    int result = 0;
    if (checkSeconds > 0) {
        result = 1;
        QElapsedTimer clock;
        clock.start();
        auto* check = new QTimer(&window);
        QObject::connect(check, &QTimer::timeout, &window, [&] {
            const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
            std::vector<int> colours;
            for (TLxCamView* view : views) {
                const QRect area(view->mapTo(&window, QPoint(0, 0)), view->size());
                colours.push_back(CountColours(shot.copy(area)));
            }
            bool all = true;
            for (int c : colours)
                all = all && c >= 1000;
            if (all || clock.elapsed() >= checkSeconds * 1000) {
                for (size_t i = 0; i < views.size(); ++i)
                    std::printf("view %zu: %dx%d, %d colours%s\n", i + 1, views[i]->width(),
                                views[i]->height(), colours[i],
                                colours[i] >= 1000 ? ", a picture" : ", no picture");
                std::fflush(stdout);
                result = all ? 0 : 1;
                window.close();
            }
        });
        check->start(250);
    }

    const int rc = app.exec();
    // Views leave their cameras before the cameras stop and go.
    for (TLxCamView* view : views)
        view->SetVideoSource(nullptr);
    for (auto& camera : cameras) {
        camera->Abort();
        camera->WaitForVideo();
    }
    SetApplicationTerminated();
    return checkSeconds > 0 ? result : rc;
}
