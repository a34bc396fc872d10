// Serves the core's main-thread call queue and main-thread timers from Qt's event
// loop. Create one on the GUI thread after the QApplication; it uninstalls itself
// when destroyed (the headless loop then takes over again).
#pragma once

#include "lx/platform/LxMainThread.h"

#include <QObject>

#include <atomic>
#include <map>

class QTimer;

class TLxQtMainLoop : public QObject {
    Q_OBJECT

public:
    explicit TLxQtMainLoop(QObject* parent = nullptr);
    ~TLxQtMainLoop() override;

    // Number of Qt timers currently driving core timers (GUI thread).
    int ActiveTimers() const { return static_cast<int>(FTimers.size()); }

private:
    void RequestServe();
    void Serve();
    void StartTimer(TLxTimerId id, uint32_t intervalMs);
    void StopTimer(TLxTimerId id);

    // Set by any thread when a serve is posted, cleared by the GUI thread before it serves.
    std::atomic<bool> FServePending{false};
    // GUI thread only.
    std::map<TLxTimerId, QTimer*> FTimers;
};
