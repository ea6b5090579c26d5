#pragma once
// SingleInstance: one Orvane per user. The first process listens on a local
// socket; a later launch connects, asks the running one to bring its library
// window forward, and ends.

#include <QObject>
#include <QString>

class QLocalServer;

namespace orvane {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket of this user's Orvane; an isolated self-test index gets its own.
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the running instance. False when another
    // one answered: it has been asked to show its library window.
    bool claim();

signals:
    // A later launch asked for the library window.
    void activationRequested();

private:
    bool askRunningInstance() const;

    QString path_;
    QLocalServer* server_ = nullptr;
};

}  // namespace orvane
