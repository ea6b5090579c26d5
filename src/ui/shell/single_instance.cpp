#include "ui/shell/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace orvane {

namespace {
constexpr char kActivate[] = "activate\n";
// A request is one short line; a peer that sends more is not one of ours.
constexpr qint64 kMaxRequestBytes = 64;
// A running instance answers at once; one that does not is hung or gone.
constexpr int kConnectTimeoutMs = 2000;
}  // namespace

QString SingleInstance::defaultSocketPath() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    QString name = QStringLiteral("orvane-%1").arg(getuid());
    if (const QByteArray qa = qgetenv("ORVANE_QA_INDEX_DIR"); !qa.isNull()) {
        const QByteArray hash = QCryptographicHash::hash(qa, QCryptographicHash::Sha256).toHex().left(16);
        name += "-qa-" + QString::fromLatin1(hash);
    }
    return folder + "/" + name + ".socket";
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), path_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::askRunningInstance() const {
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
    socket.write(kActivate);
    socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kConnectTimeoutMs);
    return true;
}

bool SingleInstance::claim() {
    if (server_) return true;
    if (askRunningInstance()) return false;
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path_)) {
        // Two launches at once: the other may have won the race since we asked.
        if (askRunningInstance()) {
            delete server;
            return false;
        }
        // Nobody answers: the socket was left by a process that ended.
        QLocalServer::removeServer(path_);
        if (!server->listen(path_)) {
            delete server;
            return true;  // run on without the guard rather than not at all
        }
    }
    server_ = server;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                const QByteArray request = socket->peek(kMaxRequestBytes + 1);
                if (request.size() > kMaxRequestBytes) {
                    socket->abort();
                    return;
                }
                if (!request.contains('\n')) return;  // wait for the whole line
                socket->readAll();
                if (request.startsWith(kActivate)) emit activationRequested();
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

}  // namespace orvane
