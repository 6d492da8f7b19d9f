#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <unordered_map>

class QLocalServer;
class QLocalSocket;

// The hidden message window the capture service writes into. Here it is a local server named
// after the window's caption, in the user's runtime folder and open to the user alone. Each
// message a writer sends replaces the text of txtMessage, which raises mOnPacket.
class frmMessage : public QObject {
    Q_OBJECT
public:
    static constexpr char kCaption[] = "PSnifferVC_SnifferVC_frmMessage";

    // Loads the window: starts the server.
    explicit frmMessage(QObject *parent = nullptr);
    ~frmMessage() override;

    // Where the server lives: the runtime folder + "/" + the caption.
    static QString serverPath();

    // The caption while the window is loaded, empty text once it is unloaded.
    QString Caption() const;
    bool isListening() const;
    // Stops the server and drops every writer.
    void Unload();

    const QString &txtMessage() const { return m_text; }
    // Replaces txtMessage's text and raises mOnPacket with it.
    void setMessageText(const QString &text);

signals:
    void mOnPacket(const QString &cPacket);

private:
    struct Writer;

    void accept();
    void drain(QLocalSocket *socket);
    void drop(QLocalSocket *socket);

    QLocalServer *m_server = nullptr;
    QString m_text;
    std::unordered_map<QLocalSocket *, std::unique_ptr<Writer>> m_writers;
};
