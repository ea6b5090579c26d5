#include "ui/shell/single_instance.h"

#include "app/app_state.h"
#include "app/index_location.h"
#include "base/log.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace orvane {

namespace {
constexpr char kActivate[] = "activate\n";
// A request is one short line; a peer that sends more is not one of ours.
constexpr qint64 kMaxRequestBytes = 64;
// A running instance answers at once; one that does not is hung or gone.
constexpr int kConnectTimeoutMs = 2000;
// The holder of the lock listens right after taking it, and lets it go when it
// ends; a launch that finds the lock held while nobody answers tries again this
// often and this many times.
constexpr unsigned long kAskPauseMs = 100;
constexpr int kAskAttempts = 5;
// Hex digits of the folder's hash in the socket's name: enough that two
// libraries of one user never share a name.
constexpr int kNameHashDigits = 16;
// Platforms without a screen, where a message box would wait for a click forever.
constexpr const char* kHeadlessPlatforms[] = {"offscreen", "minimal"};

// A folder that is a real folder (no link), the user's, and closed to others.
bool isPrivateFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}
}  // namespace

std::string SingleInstance::runtimeFolder() {
    const std::string uid = std::to_string(::geteuid());
    const std::string session = "/run/user/" + uid;
    if (isPrivateFolder(session)) return session;
    const std::string fallback = "/tmp/orvane-" + uid;
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // Another user may have made it first to catch our sockets: then there is none.
    return isPrivateFolder(fallback) ? fallback : std::string();
}

QString SingleInstance::socketPathFor(const std::filesystem::path& libraryFolder) {
    const std::string folder = runtimeFolder();
    if (folder.empty()) return {};
    const QByteArray canonical = QByteArray::fromStdString(IndexLocation::canonicalFolder(libraryFolder).string());
    const QByteArray hash = QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex().left(kNameHashDigits);
    return QString::fromStdString(folder) + QStringLiteral("/orvane-%1-%2.socket").arg(::geteuid()).arg(QString::fromLatin1(hash));
}

QString SingleInstance::defaultSocketPath() {
    const auto qa = IndexLocation::qaIndexDirectory();
    return socketPathFor(qa ? *qa : IndexLocation::defaultApplicationFolder());
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), path_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    delete server_;  // removes the socket file while the lock still says it is ours
    if (lockFd_ >= 0) ::close(lockFd_);
}

void SingleInstance::tellUser(const QString& message) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    const QString platform = QGuiApplication::platformName();
    for (const char* headless : kHeadlessPlatforms) {
        if (platform == QLatin1String(headless)) return;
    }
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    QMessageBox::critical(nullptr, QStringLiteral("Orvane"), message);
}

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

SingleInstance::Claim SingleInstance::claim() {
    if (lockFd_ >= 0) return Claim::running;
    // Without a private place for the socket, the index lock alone guards the library.
    if (path_.isEmpty()) return Claim::running;
    const QByteArray lockPath = (path_ + QStringLiteral(".lock")).toLocal8Bit();
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        log("Orvane: the instance lock ", lockPath.toStdString(), " could not be opened: ", std::string(std::strerror(errno)));
        return Claim::running;
    }
    // A relaunched instance waits for the one it replaces to let go: that one
    // is quitting, and asking it for its window would end both.
    const char* predecessor = std::getenv(AppState::kRelaunchedFromVariable);
    const bool relaunched = predecessor && *predecessor;
    const auto relaunchAttempts = std::chrono::milliseconds(AppState::kRelaunchWait) / std::chrono::milliseconds(kAskPauseMs);
    const int attempts = relaunched ? static_cast<int>(relaunchAttempts) : kAskAttempts;
    for (int attempt = 1;; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            lockFd_ = fd;
            listen();
            return Claim::running;
        }
        if (!relaunched && askRunningInstance()) break;
        if (attempt >= attempts) {
            ::close(fd);
            return Claim::noAnswer;
        }
        QThread::msleep(kAskPauseMs);
    }
    ::close(fd);
    return Claim::handedOver;
}

void SingleInstance::listen() {
    // The lock is ours, so a socket file there was left by a process that ended.
    QLocalServer::removeServer(path_);
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path_)) {
        // Later launches cannot hand over; the index lock still keeps them off the library.
        log("Orvane: later launches cannot reach this one: ", server->errorString().toStdString());
        delete server;
        return;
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
}

}  // namespace orvane
