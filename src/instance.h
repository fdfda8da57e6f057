#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;

namespace tovalin {

// One window per user and program folder: a second start hands its files to
// the window already open, through a local socket (a named pipe on Windows)
// that only the same user can reach, and ends.

// The socket's name for this user and this program folder. Where sockets
// are files, it lies in a folder that only this user can enter; "" when no
// such folder can be had, and then a start neither hands over nor listens.
QString instance_name();

// Gives `files` (absolute paths; none just brings the window forward) to
// the window listening on `name`. Returns whether that window took them;
// false when none listens, when another user's program does, or when it did
// not answer within `wait_ms`.
bool hand_over(const QString& name, const QStringList& files, int wait_ms = 3000);

// Listens on the name for later starts' files.
class InstanceServer : public QObject
{
    Q_OBJECT

public:
    explicit InstanceServer(QObject* parent = nullptr);
    // Starts listening; a socket left by a program that ended without
    // closing it is taken over. Returns whether it listens. A start of
    // another user's that connects is turned away unheard.
    bool listen(const QString& name);

signals:
    // A later start handed these files over (possibly none).
    void received(const QStringList& files);

private:
    void _connection();
    QLocalServer* server;
};

}  // namespace tovalin
