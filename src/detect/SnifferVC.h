#pragma once

#include <QObject>
#include <QString>

// The capture control: starts and stops the capture service in Core.dll and turns every captured
// message text into OnPacket.
class SnifferVC : public QObject {
    Q_OBJECT
public:
    // coreLibrary: the full path of Core.dll.
    explicit SnifferVC(const QString &coreLibrary, QObject *parent = nullptr);
    ~SnifferVC() override;

    bool Sniffing() const { return m_sniffing; }
    // Every assignment calls the library: StartHook(own process id) for true, EndHook for false.
    // False when the library or its export cannot be reached.
    bool setSniffing(bool on);

signals:
    void OnPacket(const QString &cPacket);

private:
    bool resolve();

    QString m_libraryPath;
    void *m_library = nullptr;
    void (*m_startHook)(unsigned int) = nullptr;
    void (*m_endHook)() = nullptr;
    bool m_sniffing = false;
};
