/*
 * Gives tests a clock that moves only when told. Each timer the clock creates registers itself in
 * the clock's list. advance() repeatedly picks the active timer that falls due earliest within the
 * step, sets the time to that moment and emits its timeout. The timer and the clock unlink from
 * each other, whichever goes first.
 */
#include "support/ManualClock.h"

#include <algorithm>

class ManualTimer final : public TickTimer {
public:
    ManualTimer(ManualClock *clock, QObject *parent) : TickTimer(parent), m_clock(clock) {
        m_clock->m_timers.append(this);
    }
    ~ManualTimer() override {
        if (m_clock) {
            m_clock->m_timers.removeOne(this);
        }
    }
    void setInterval(int ms) override { m_interval = ms; }
    int interval() const override { return m_interval; }
    void start() override {
        m_active = true;
        // An interval of 0 counts as 1 ms, so a zero timer cannot fire endlessly within one
        // advance.
        m_due = m_clock->m_now + std::max(1, m_interval);
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    ManualClock *m_clock;
    int m_interval = 0;
    bool m_active = false;
    qint64 m_due = 0;
};

ManualClock::~ManualClock() {
    // The timers outlive the clock (their Qt parent owns them), so they are told to forget it.
    for (ManualTimer *t : std::as_const(m_timers)) {
        t->m_clock = nullptr;
    }
}

TickTimer *ManualClock::createTimer(QObject *parent) {
    return new ManualTimer(this, parent);
}

void ManualClock::advance(int ms) {
    const qint64 target = m_now + ms;
    for (;;) {
        ManualTimer *next = nullptr;
        for (ManualTimer *t : std::as_const(m_timers)) {
            // The strict less-than keeps the earliest registered timer among equal due times.
            if (t->m_active && t->m_due <= target && (!next || t->m_due < next->m_due)) {
                next = t;
            }
        }
        if (!next) {
            break;
        }
        m_now = next->m_due;
        // The timer is rescheduled before it emits, so a slot that stops or restarts it has the
        // last word. With interval 100 started at 0, advance(250) fires at 100 and 200 and leaves
        // the time at 250.
        next->m_due += std::max(1, next->m_interval);
        emit next->timeout();
    }
    m_now = target;
}
