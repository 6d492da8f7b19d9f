#pragma once

#include <QObject>
#include <QString>

class frmMessage;

// The capture control: starts and stops the capture service in Core.dll and turns every message
// text that arrives in its message window into OnPacket.
class SnifferVC : public QObject {
    Q_OBJECT
public:
    // coreLibrary: the full path of Core.dll. Creates the message window, so the service finds it.
    explicit SnifferVC(const QString &coreLibrary, QObject *parent = nullptr);
    // Stops the service when it was told to capture, then unloads the message window.
    ~SnifferVC() override;

    bool Sniffing() const { return m_sniffing; }
    // Every assignment calls the library: StartHook(own process id) for true, EndHook for false.
    // False when the library or its export cannot be reached.
    bool setSniffing(bool on);

    frmMessage *mfrmMessage() const { return m_message; }

    // Why capture does not run although it was switched on (the service's port is taken, say),
    // or empty.
    QString captureProblem();

signals:
    void OnPacket(const QString &cPacket);

private:
    bool resolve();

    QString m_libraryPath;
    frmMessage *m_message = nullptr;
    void *m_library = nullptr;
    void (*m_startHook)(unsigned int) = nullptr;
    void (*m_endHook)() = nullptr;
    bool m_sniffing = false;
};
