#include "core/convert/CDOSOutputs.h"

#include <QEventLoop>
#include <QMetaObject>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

CDOSOutputs::MessageHandler &messageHandler() {
    static CDOSOutputs::MessageHandler handler;
    return handler;
}

// The length of bytes without a multi-byte character that its last bytes begin but do not finish.
// Text is UTF-8, the system's 8-bit encoding here.
qsizetype completeLength(const QByteArray &bytes) {
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto c = static_cast<unsigned char>(bytes[size - back]);
        if ((c & 0xC0) == 0x80) {
            continue; // a continuation byte: look further back for its lead byte
        }
        const int needed = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        return needed > back ? size - back : size;
    }
    return size;
}

} // namespace

CDOSOutputs::MessageHandler CDOSOutputs::setMessageHandler(MessageHandler handler) {
    MessageHandler old = std::move(messageHandler());
    messageHandler() = std::move(handler);
    return old;
}

void CDOSOutputs::message(const QString &text) {
    if (messageHandler()) {
        messageHandler()(text);
    } else {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }
}

CDOSOutputs::CDOSOutputs(QObject *parent) : QObject(parent) {}

CDOSOutputs::~CDOSOutputs() {
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    if (m_loop) {
        m_loop->quit();
    }
}

void CDOSOutputs::setCommandLine(const QString &commandLine) {
    m_commandLine = commandLine;
    m_hasArguments = false;
    m_program.clear();
    m_arguments.clear();
}

void CDOSOutputs::setCommand(const QString &text, const QString &program, const QStringList &arguments) {
    m_commandLine = text;
    m_program = program;
    m_arguments = arguments;
    m_hasArguments = true;
}

qint64 CDOSOutputs::processId() const {
    return m_process ? m_process->processId() : 0;
}

void CDOSOutputs::Kill() {
    if (m_process) {
        m_process->kill();
    }
}

QString CDOSOutputs::ExecuteCommand(const QString &commandLine) {
    if (!commandLine.isEmpty()) {
        setCommandLine(commandLine);
    }
    if (m_commandLine.isEmpty()) {
        message(QStringLiteral("Command Line empty"));
        return {};
    }
    if (m_process) {
        return {}; // one run at a time
    }
    QString program = m_program;
    QStringList arguments = m_arguments;
    if (!m_hasArguments) {
        arguments = QProcess::splitCommand(m_commandLine);
        program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    }

    // The child's output channel: when the system cannot give a pipe, say so with its error number.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        message(QStringLiteral("CreatePipe failed. Error: ") + QString::number(errno));
        return {};
    }
    ::close(fds[0]);
    ::close(fds[1]);

    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    const pid_t runner = ::getpid();
    // A child must not outlive the program: the kernel ends it when the program ends.
    process->setChildProcessModifier([runner] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != runner) {
            ::_exit(127);
        }
    });
    if (program.isEmpty()) {
        message(QStringLiteral("File or command not found"));
        return {};
    }
    process->start(program, arguments);
    if (!process->waitForStarted(-1)) {
        message(QStringLiteral("File or command not found"));
        return {};
    }

    m_process = std::move(process);
    m_outputs.clear();
    m_pending.clear();
    m_ended = false;
    m_over = false;
    m_deliveryScheduled = false;
    m_exitCode = 0;
    m_crashed = false;
    connect(m_process.get(), &QProcess::readyRead, this, &CDOSOutputs::readAvailable);
    connect(m_process.get(), &QProcess::finished, this, &CDOSOutputs::processEnded);

    QPointer<CDOSOutputs> self(this);
    QEventLoop loop;
    m_loop = &loop;
    // The output may already be there; the loop hands it on as it comes.
    readAvailable();
    loop.exec();
    if (!self) {
        return {};
    }
    m_loop = nullptr;
    return m_outputs;
}

void CDOSOutputs::readAvailable() {
    if (!m_process) {
        return;
    }
    const QByteArray data = m_process->readAll();
    if (!data.isEmpty()) {
        m_pending += data;
        scheduleDelivery();
    }
}

void CDOSOutputs::processEnded() {
    if (!m_process) {
        return;
    }
    readAvailable();
    m_crashed = m_process->exitStatus() == QProcess::CrashExit;
    m_exitCode = m_process->exitCode();
    m_ended = true;
    scheduleDelivery();
}

void CDOSOutputs::scheduleDelivery() {
    // Pieces are handed on from the event loop, never from inside QProcess's own signals, so a
    // listener that waits for something (another run) never holds this run's reading back.
    if (m_deliveryScheduled) {
        return;
    }
    m_deliveryScheduled = true;
    QMetaObject::invokeMethod(this, &CDOSOutputs::deliver, Qt::QueuedConnection);
}

void CDOSOutputs::deliver() {
    m_deliveryScheduled = false;
    QPointer<CDOSOutputs> self(this);
    // A listener may let events run; a delivery that runs inside it goes on with the next piece,
    // so the pieces start in order whatever the nesting.
    while (!m_pending.isEmpty()) {
        QByteArray bytes = m_pending.left(kChunkBytes);
        if (!m_ended || bytes.size() < m_pending.size()) {
            // A character cut by the end of this piece waits for the bytes that finish it (at the
            // very end of the output there are none to wait for).
            bytes.truncate(completeLength(bytes));
            if (bytes.isEmpty()) {
                break;
            }
        }
        m_pending.remove(0, bytes.size());
        const QString chunk = QString::fromLocal8Bit(bytes);
        m_outputs += chunk;
        emit ReceiveOutputs(chunk);
        if (!self) {
            return;
        }
    }
    if (m_ended && !m_over) {
        endRun();
    }
}

void CDOSOutputs::endRun() {
    m_over = true;
    QPointer<CDOSOutputs> self(this);
    // The empty piece marks the end of the output, as the failed read of a closed pipe does.
    emit ReceiveOutputs(QString());
    if (!self) {
        return;
    }
    std::unique_ptr<QProcess> process = std::move(m_process);
    process->disconnect(this);
    process.release()->deleteLater();
    emit CommandOver();
    if (self && m_loop) {
        m_loop->quit();
    }
}
