#include "lx/ui/LxViewSurface.h"

#include <QEvent>
#include <QExposeEvent>
#include <QWidget>

TLxViewSurface::TLxViewSurface(QWidget& view, QSurface::SurfaceType type) : FView(&view)
{
    QWidget* top = view.window();
    top->winId(); // the top-level's native window is our parent
    setParent(top->windowHandle());
    setSurfaceType(type);
    setFlag(Qt::WindowTransparentForInput, true);
    Follow();
    create();
    FParentId = top->winId();
    Watch();
}

TLxViewSurface::~TLxViewSurface()
{
    for (const QPointer<QWidget>& w : FWatched)
        if (w) w->removeEventFilter(this);
}

void TLxViewSurface::Watch()
{
    for (QWidget* w = FView; w != nullptr; w = w->isWindow() ? nullptr : w->parentWidget()) {
        w->installEventFilter(this);
        FWatched.emplace_back(w);
    }
}

void TLxViewSurface::Follow()
{
    if (!FView) return;
    QWidget* top = FView->window();
    setGeometry(QRect(FView->mapTo(top, QPoint(0, 0)), FView->size()));
    const bool shown = FView->isVisibleTo(top) && !FView->size().isEmpty();
    if (shown != isVisible()) setVisible(shown);
}

TLxViewSurface::TParentState TLxViewSurface::FollowParent()
{
    QWindow* top = parent();
    if (top == nullptr || top->handle() == nullptr) return TParentState::NoParent;
    const WId topId = top->winId();
    if (handle() != nullptr && topId == FParentId) return TParentState::Ready;
    destroy();
    create();
    FParentId = topId;
    Follow();
    return TParentState::Remade;
}

void TLxViewSurface::exposeEvent(QExposeEvent* event)
{
    QWindow::exposeEvent(event);
    if (isExposed() && OnExposed) OnExposed();
}

bool TLxViewSurface::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        Follow();
        break;
    default:
        break;
    }
    return QWindow::eventFilter(watched, event);
}
