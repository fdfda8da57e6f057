#include "instance.h"

#include "core/platform.h"
#include "settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>

using namespace Qt::StringLiterals;

namespace tovalin {

namespace {

// What one start may hand over: more is not a list of files.
constexpr qint64 MAX_MESSAGE = 4 * 1024 * 1024;

}  // namespace

QString instance_name()
{
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("USERNAME");
    const QByteArray key = (user + u'\n' + QString::fromStdU16String(base_dir().u16string())).toUtf8();
    const QString name = u"tovalin-"_s + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
    // Where sockets are files, in the user's own runtime folder (which Qt
    // makes, or checks, readable by the user alone), so that no other user
    // can put a socket under the name first.
    if (core::platform::local_sockets_are_files()) {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (!runtime.isEmpty())
            return QDir(runtime).filePath(name);
    }
    return name;
}

bool hand_over(const QString& name, const QStringList& files, int wait_ms)
{
    const QByteArray message = QJsonDocument(QJsonArray::fromStringList(files)).toJson(QJsonDocument::Compact) + '\n';
    if (message.size() > MAX_MESSAGE)
        return false;  // this start opens the files itself
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(wait_ms))
        return false;
    socket.write(message);
    if (!socket.waitForBytesWritten(wait_ms))
        return false;
    // The window answers once it has the list.
    while (!socket.canReadLine()) {
        if (socket.bytesAvailable() > 16 || !socket.waitForReadyRead(wait_ms))
            return false;
    }
    return socket.readLine(16).trimmed() == "ok";
}

InstanceServer::InstanceServer(QObject* parent)
    : QObject(parent), server(new QLocalServer(this))
{
    // Only the same user may hand files over.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server, &QLocalServer::newConnection, this, &InstanceServer::_connection);
}

bool InstanceServer::listen(const QString& name)
{
    if (server->listen(name))
        return true;
    // A window that answers is still there (it was slow to take a hand-over,
    // or started at the same moment): its socket stays; this start runs
    // without one.
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(500))
        return false;
    // A socket file left by a program that ended without closing it.
    QLocalServer::removeServer(name);
    return server->listen(name);
}

void InstanceServer::_connection()
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > MAX_MESSAGE)
                    socket->abort();
                return;
            }
            // One list a connection; what follows it is not read.
            disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
            const QJsonDocument doc = QJsonDocument::fromJson(socket->readLine(MAX_MESSAGE + 1));
            if (!doc.isArray()) {
                socket->write("no\n");
                socket->flush();
                socket->disconnectFromServer();
                return;
            }
            QStringList files;
            for (const QJsonValue& v : doc.array())
                if (v.isString())
                    files << v.toString();
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
            emit received(files);
        });
    }
}

}  // namespace tovalin
