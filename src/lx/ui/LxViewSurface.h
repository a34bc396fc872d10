// A native child window over a camera view, where a drawing back-end puts its
// pictures. It lies over the whole control (caption included), follows the view's
// place, size and visibility, and is transparent for input: the pointer and the keys
// reach the view itself, so mouse handling is the same on every back-end.
//
// Threads: GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <vector>

class QWidget;

class TLxViewSurface : public QWindow
{
    Q_OBJECT

  public:
    // Creates the native window of the surface (and the native window of the view's
    // top-level widget, which becomes its parent). type: RasterSurface for puts of
    // our own, OpenGLSurface for an OpenGL context.
    TLxViewSurface(QWidget& view, QSurface::SurfaceType type);
    ~TLxViewSurface() override;

    // Called when the X server shows part of the surface again (expose).
    std::function<void()> OnExposed;

    // Places the surface over the view now.
    void Follow();

    enum class TParentState
    {
        Ready,   // our native window is under the top-level's current one
        Remade,  // it was made again just now (a new window id)
        NoParent // the top-level has no native window now: nothing to draw into
    };
    // The top-level's native window may go and come again (a new screen, new
    // flags); the toolkit then keeps ours as a window the server no longer has.
    // Called before each drawing: makes ours again under the current one.
    TParentState FollowParent();

  protected:
    void exposeEvent(QExposeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Watch();

    QPointer<QWidget> FView;
    WId FParentId = 0;                       // the top-level's native window that ours was made under
    std::vector<QPointer<QWidget>> FWatched; // the view and its ancestors
};
