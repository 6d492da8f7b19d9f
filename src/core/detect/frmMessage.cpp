#include "core/detect/frmMessage.h"

#include "core/detect/FrameReader.h"
#include "core/platform/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <array>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Messages one writer may deliver before other events get their turn.
constexpr int kMessagesPerTurn = 64;
// What the socket may hold unread; a writer that sends faster waits for the program.
constexpr qint64 kSocketBuffer = 256 * 1024;
constexpr qint64 kReadChunk = 64 * 1024;

bool samePeerUser(QLocalSocket *socket) {
    ucred cred{};
    socklen_t len = sizeof cred;
    const auto fd = static_cast<int>(socket->socketDescriptor());
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

} // namespace

struct frmMessage::Writer {
    FrameReader reader;
    bool delivering = false; // a message of this writer is being handled further up the stack
    bool closing = false;    // disconnected or malformed: goes once its handling has returned
};

frmMessage::frmMessage(QObject *parent) : QObject(parent), m_server(new QLocalServer(this)) {
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by an earlier run would block the name; the one-instance lock says that
    // no running program owns it.
    QLocalServer::removeServer(serverPath());
    m_server->listen(serverPath());
    connect(m_server, &QLocalServer::newConnection, this, &frmMessage::accept);
}

frmMessage::~frmMessage() {
    Unload();
}

QString frmMessage::serverPath() {
    return SingleInstance::runtimeFolder() + QLatin1Char('/') + QLatin1String(kCaption);
}

QString frmMessage::Caption() const {
    return m_server ? QLatin1String(kCaption) : QString();
}

bool frmMessage::isListening() const {
    return m_server && m_server->isListening();
}

void frmMessage::Unload() {
    if (!m_server) {
        return;
    }
    m_server->close();
    delete m_server; // also ends every writer's socket, which the server owns
    m_server = nullptr;
    for (auto &[socket, writer] : m_writers) {
        writer->closing = true;
    }
    std::erase_if(m_writers, [](const auto &entry) { return !entry.second->delivering; });
}

void frmMessage::setMessageText(const QString &text) {
    m_text = text;
    const QString packet = m_text; // the handler's text stays as it was whatever arrives meanwhile
    emit mOnPacket(packet);
}

void frmMessage::accept() {
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket *socket = m_server->nextPendingConnection();
        if (!samePeerUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(kSocketBuffer);
        m_writers.emplace(socket, std::make_unique<Writer>());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { drain(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            if (auto it = m_writers.find(socket); it != m_writers.end()) {
                it->second->closing = true;
                drain(socket);
            }
        });
        drain(socket);
    }
}

void frmMessage::drop(QLocalSocket *socket) {
    m_writers.erase(socket);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void frmMessage::drain(QLocalSocket *socket) {
    auto it = m_writers.find(socket);
    if (it == m_writers.end() || it->second->delivering) {
        return; // the handling further up the stack goes on with this writer's messages
    }
    Writer *writer = it->second.get();
    writer->delivering = true;
    QPointer<frmMessage> self(this);
    QPointer<QLocalSocket> alive(socket);
    std::array<char, kReadChunk> chunk{};
    std::string message;
    int budget = kMessagesPerTurn;
    bool more = false;
    while (true) {
        const FrameReader::Status status = writer->reader.next(message);
        if (status == FrameReader::Status::Malformed) {
            writer->delivering = false;
            drop(socket);
            return;
        }
        if (status == FrameReader::Status::Message) {
            setMessageText(QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
            if (!self) {
                return; // the window went while the message was handled
            }
            if (!alive || !m_server) {
                writer->delivering = false;
                m_writers.erase(socket);
                return;
            }
            if (--budget == 0) {
                more = true;
                break;
            }
            continue;
        }
        const qint64 want =
            std::min({static_cast<qint64>(writer->reader.room()), kReadChunk, socket->bytesAvailable()});
        const qint64 got = want > 0 ? socket->read(chunk.data(), want) : 0;
        if (got <= 0) {
            break;
        }
        writer->reader.feed(chunk.data(), static_cast<std::size_t>(got));
    }
    writer->delivering = false;
    if (writer->closing && !more) {
        drop(socket);
        return;
    }
    if (more) {
        // Let other events run before this writer's next messages.
        QMetaObject::invokeMethod(
            this,
            [this, alive] {
                if (alive) {
                    drain(alive);
                }
            },
            Qt::QueuedConnection);
    }
}
