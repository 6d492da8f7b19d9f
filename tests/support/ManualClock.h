#pragma once

#include "ui/controls/TickClock.h"

#include <QList>

class ManualTimer;

// A clock that stands still until the test moves it on: advance() fires every timer that falls
// due, in time order, so a test sees each tick without waiting.
class ManualClock final : public TickClock {
public:
    ManualClock() = default;
    ~ManualClock() override;
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;

    TickTimer *createTimer(QObject *parent) override;
    void advance(int ms);
    qint64 now() const { return m_now; }

private:
    friend class ManualTimer;
    QList<ManualTimer *> m_timers;
    qint64 m_now = 0;
};
