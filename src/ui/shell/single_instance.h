#pragma once
// SingleInstance: one Orvane per library. The first process holds a lock beside
// a local socket and listens on it; a later launch finds the lock held,
// connects, asks the running one to bring its library window forward, and ends.
// The index folder is locked as well (IndexLock), so that even a launch that
// slips past this guard never opens a library another process has open.

#include <QObject>
#include <QString>

#include <filesystem>
#include <string>

class QLocalServer;

namespace orvane {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket of the Orvane of `libraryFolder`: one name for every spelling
    // of the folder ("…/idx", "…/idx/", through a link).
    static QString socketPathFor(const std::filesystem::path& libraryFolder);
    // The socket of this process's library: the isolated self-test folder when
    // one is set, else the application folder.
    static QString defaultSocketPath();
    // Where the sockets live: the user's runtime folder "/run/user/<uid>" when
    // it is theirs alone, else a private folder in /tmp. Never taken from the
    // environment, so a launch with and one without XDG_RUNTIME_DIR agree.
    // Empty when neither folder can be had.
    static std::string runtimeFolder();

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Claim {
        running,     // this process is now the running instance
        handedOver,  // another one runs and has been asked to show its library window
        noAnswer,    // another one runs but did not answer: this launch must end
    };
    Claim claim();

    // Tells the user why this launch ends: on standard error, and in a message
    // box where there is a screen to show it on.
    static void tellUser(const QString& message);

signals:
    // A later launch asked for the library window.
    void activationRequested();

private:
    bool askRunningInstance() const;
    void listen();

    QString path_;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
};

}  // namespace orvane
