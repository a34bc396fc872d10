// The GUI thread of a benchmark served the way the application serves it: a
// blocking Qt event loop. processEvents() in a loop returns at once when
// nothing is pending, and its spin would be counted as the product's CPU.
#pragma once

#include <QEventLoop>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace lxbench {

// Serves events until Pred holds (looked at every CheckMs) or TimeoutMs passed;
// true when Pred holds.
inline bool ServeUntil(const std::function<bool()>& Pred, uint32_t TimeoutMs, int CheckMs = 5)
{
    if (Pred && Pred()) return true;
    QEventLoop loop;
    QTimer check;
    if (Pred) {
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (Pred()) loop.quit();
        });
        check.start(CheckMs);
    }
    QTimer::singleShot(static_cast<int>(TimeoutMs), &loop, &QEventLoop::quit);
    loop.exec();
    return Pred && Pred();
}

// Serves events for Ms milliseconds.
inline void Serve(uint32_t Ms)
{
    ServeUntil(nullptr, Ms);
}

} // namespace lxbench
