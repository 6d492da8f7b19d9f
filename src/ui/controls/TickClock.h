#pragma once

#include <QObject>

// Timers behind a small interface, so that a test can run a control's timers on a clock of its own
// and see every tick in order, without waiting.
class TickTimer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

signals:
    void timeout();
};

class TickClock {
public:
    virtual ~TickClock() = default;
    // A stopped, repeating timer owned by parent.
    virtual TickTimer *createTimer(QObject *parent) = 0;

    // The event loop's clock.
    static TickClock &system();
};
