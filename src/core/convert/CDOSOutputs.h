#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QEventLoop;

// Runs one console command as a hidden child, its output and errors merged into one stream, and
// hands the text to its listener in pieces of at most 256 bytes, in order, on the UI thread.
// ExecuteCommand blocks its caller in a nested event loop: other events (other runs among them)
// go on meanwhile, and the child's output keeps being read even while an inner run is in progress.
class CDOSOutputs : public QObject {
    Q_OBJECT
public:
    // Where the runner's error messages go (a modal box in the program, see
    // installRunnerMessageBoxes). Returns the handler it replaced.
    using MessageHandler = std::function<void(const QString &text)>;
    static MessageHandler setMessageHandler(MessageHandler handler);

    static constexpr int kChunkBytes = 256;

    explicit CDOSOutputs(QObject *parent = nullptr);
    ~CDOSOutputs() override;

    // The command line as text. Set alone, it is split into program and arguments (double quotes
    // group words, three in a row stand for one; nothing else is interpreted: no shell runs it).
    QString CommandLine() const { return m_commandLine; }
    void setCommandLine(const QString &commandLine);
    // A command given as an argument list, started exactly as given; text is what CommandLine
    // shows for it.
    void setCommand(const QString &text, const QString &program, const QStringList &arguments);

    QString Outputs() const { return m_outputs; }

    // Replaces CommandLine when commandLine is not empty, runs the command to the end of its
    // output and returns everything it wrote; empty text when nothing could be run.
    QString ExecuteCommand(const QString &commandLine = QString());

    // Ends this runner's child (SIGKILL); its run then ends as usual. Other processes are untouched.
    void Kill();
    bool IsRunning() const { return m_process != nullptr; }
    qint64 processId() const;

    // How the last run's child ended: its exit status, or the signal that ended it when crashed().
    int exitCode() const { return m_exitCode; }
    bool crashed() const { return m_crashed; }

signals:
    void ReceiveOutputs(const QString &CommandOutputs);
    void CommandOver();

private:
    void readAvailable();
    void processEnded();
    void scheduleDelivery();
    void deliver();
    void endRun();
    static void message(const QString &text);

    QString m_commandLine;
    QString m_program;
    QStringList m_arguments;
    bool m_hasArguments = false;
    QString m_outputs;

    std::unique_ptr<QProcess> m_process;
    QByteArray m_pending; // read from the child, not yet handed on
    bool m_ended = false;
    bool m_over = false;
    bool m_deliveryScheduled = false;
    QEventLoop *m_loop = nullptr;
    int m_exitCode = 0;
    bool m_crashed = false;
};
