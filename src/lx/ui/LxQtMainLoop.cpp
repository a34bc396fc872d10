/*
 * Lets Qt's event loop run the core's queued main-thread calls and timers. The constructor
 * installs a wake-up and a timer back-end that may be called from other threads; both bring the
 * work to this object's thread, where the QTimers and FTimers are handled. The destructor takes
 * both hooks out before it deletes the timers.
 */
#include "lx/ui/LxQtMainLoop.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

TLxQtMainLoop::TLxQtMainLoop(QObject* parent) : QObject(parent)
{
    SetMainThread();
    SetMainThreadWakeup([this] { RequestServe(); });
    TLxMainTimerBackend backend;
    backend.Start = [this](TLxTimerId id, uint32_t intervalMs) {
        if (QThread::currentThread() == thread())
            StartTimer(id, intervalMs);
        else
            QMetaObject::invokeMethod(this, [this, id, intervalMs] { StartTimer(id, intervalMs); },
                                      Qt::QueuedConnection);
    };
    backend.Stop = [this](TLxTimerId id) {
        if (QThread::currentThread() == thread())
            StopTimer(id);
        else
            QMetaObject::invokeMethod(this, [this, id] { StopTimer(id); }, Qt::QueuedConnection);
    };
    SetMainTimerBackend(std::move(backend));
    // Calls queued before the adapter existed.
    RequestServe();
}

TLxQtMainLoop::~TLxQtMainLoop()
{
    SetMainThreadWakeup({});
    SetMainTimerBackend({});
    for (auto& [id, timer] : FTimers)
        delete timer;
}

void TLxQtMainLoop::RequestServe()
{
    // Wake-ups that come before the serve runs share one queued event, so a burst does not flood
    // the loop.
    if (!FServePending.exchange(true))
        QMetaObject::invokeMethod(this, [this] { Serve(); }, Qt::QueuedConnection);
}

void TLxQtMainLoop::Serve()
{
    // Cleared first: a call that arrives while serving posts another serve.
    FServePending.store(false);
    CheckSynchronize(0);
}

void TLxQtMainLoop::StartTimer(TLxTimerId id, uint32_t intervalMs)
{
    // A timer killed before this queued start arrived stays dead.
    if (!MainTimerActive(id) || FTimers.count(id) != 0)
        return;
    auto* timer = new QTimer(this);
    timer->setInterval(static_cast<int>(intervalMs));
    connect(timer, &QTimer::timeout, this, [id] { FireMainTimer(id); });
    FTimers.emplace(id, timer);
    timer->start();
}

void TLxQtMainLoop::StopTimer(TLxTimerId id)
{
    const auto it = FTimers.find(id);
    // Happens when a timer was killed before its queued start arrived.
    if (it == FTimers.end())
        return;
    it->second->stop();
    // Not deleted at once, since the stop may come from inside this timer's own timeout signal.
    it->second->deleteLater();
    FTimers.erase(it);
}
