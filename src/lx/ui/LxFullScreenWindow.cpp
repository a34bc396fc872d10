#include "lx/ui/LxFullScreenWindow.h"

#include "lx/ui/LxCamView.h"

#include <QCloseEvent>
#include <QScreen>
#include <QVBoxLayout>

TLxFullScreenWindow::TLxFullScreenWindow(TLxCamView* origin)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), FOrigin(origin)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FView = new TLxCamView(this);
    FView->FIsFullScreenCopy = true;
    FView->FFullScreenWindow = this;
    layout->addWidget(FView);
    FView->Assign(*origin);
    FView->AssignLastFrame(*origin);
}

TLxFullScreenWindow::~TLxFullScreenWindow() = default;

void TLxFullScreenWindow::ShowOver(QWidget* form)
{
    QScreen* screen = form != nullptr ? form->screen() : nullptr;
    if (screen != nullptr)
        setGeometry(screen->geometry());
    showMaximized();
    raise();
    activateWindow();
    FView->setFocus(Qt::OtherFocusReason);
}

void TLxFullScreenWindow::closeEvent(QCloseEvent* event)
{
    if (TLxCamView* origin = FOrigin) {
        FOrigin = nullptr;
        // The view takes the picture back, detaches the copy and disposes of this window.
        origin->SetFullScreen(false);
    }
    event->accept();
}
