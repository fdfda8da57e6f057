#include "instance.h"

#include "settings.h"

#include <QCryptographicHash>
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
    return u"tovalin-"_s + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
}

bool hand_over(const QString& name, const QStringList& files, int wait_ms)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(wait_ms))
        return false;
    socket.write(QJsonDocument(QJsonArray::fromStringList(files)).toJson(QJsonDocument::Compact) + '\n');
    if (!socket.waitForBytesWritten(wait_ms))
        return false;
    // The window answers once it has the list.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(wait_ms))
            return false;
    }
    return socket.readLine().trimmed() == "ok";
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
    // A socket file left by a program that ended without closing it (no
    // one answers on it, or hand_over would have reached them).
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
            const QJsonDocument doc = QJsonDocument::fromJson(socket->readLine(MAX_MESSAGE));
            QStringList files;
            if (doc.isArray()) {
                for (const QJsonValue& v : doc.array())
                    if (v.isString())
                        files << v.toString();
            }
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
            emit received(files);
        });
    }
}

}  // namespace tovalin
