/*
 * The system clock hands out QtTickTimer objects, each forwarding every call to its own QTimer and
 * relaying its ticks. The single SystemClock is a function-local static.
 */
#include "ui/controls/TickClock.h"

#include <QTimer>

namespace {

class QtTickTimer final : public TickTimer {
public:
    explicit QtTickTimer(QObject *parent) : TickTimer(parent) {
        // A signal-to-signal connection re-emits each QTimer tick as TickTimer::timeout.
        connect(&m_timer, &QTimer::timeout, this, &TickTimer::timeout);
    }
    void setInterval(int ms) override { m_timer.setInterval(ms); }
    int interval() const override { return m_timer.interval(); }
    void start() override { m_timer.start(); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

class SystemClock final : public TickClock {
public:
    TickTimer *createTimer(QObject *parent) override { return new QtTickTimer(parent); }
};

} // namespace

TickClock &TickClock::system() {
    static SystemClock clock;
    return clock;
}
