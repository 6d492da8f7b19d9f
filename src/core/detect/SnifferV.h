#pragma once

#include <QObject>

#include <cstdint>

// The adapter capture control. Nothing switches its engine on: it is created and released with the
// main window, makes the program folder the current folder and asks VBPCAP.DLL (when the program
// folder has one) for its adapter count. Without the library it stays idle.
class SnifferV : public QObject {
    Q_OBJECT
public:
    explicit SnifferV(const QString &programFolder, QObject *parent = nullptr);
    ~SnifferV() override;

    bool Sniffering = false;
    std::int32_t TimeOut = 0;
    std::int16_t Adapter = 0;
    std::int16_t AdapterCount = 0;

private:
    void *m_library = nullptr;
};
