#include "instance.h"

#include "core/paths.h"
#include "core/platform.h"
#include "settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>

using namespace Qt::StringLiterals;

namespace tovalin {

namespace {

// What one start may hand over: more is not a list of files.
constexpr qint64 MAX_MESSAGE = 4 * 1024 * 1024;

// A folder for the socket that only this user can enter, or "" when there
// is none. The session's runtime folder when there is one and it is this
// user's alone; otherwise one of the program's own in the temporary folder,
// made for this user and checked to be theirs. In a folder any user may
// write, a name any user can work out would let another user listen first
// and be handed this user's files.
QString socket_folder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && core::platform::private_folder(core::to_path(runtime), false))
        return runtime;
    const QString own = QDir(QDir::tempPath()).filePath(u"tovalin-"_s + QString::fromStdString(core::platform::user_number()));
    if (core::platform::private_folder(core::to_path(own), true))
        return own;
    return {};
}

}  // namespace

QString instance_name()
{
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("USERNAME");
    const QByteArray key = (user + u'\n' + QString::fromStdU16String(base_dir().u16string())).toUtf8();
    const QString name = u"tovalin-"_s + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
    // A named pipe (Windows) is only opened to this user, and each end checks
    // who the other runs as.
    if (!core::platform::local_sockets_are_files())
        return name;
    const QString folder = socket_folder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(name);
}

bool hand_over(const QString& name, const QStringList& files, int wait_ms)
{
    const QByteArray message = QJsonDocument(QJsonArray::fromStringList(files)).toJson(QJsonDocument::Compact) + '\n';
    if (message.size() > MAX_MESSAGE)
        return false;  // this start opens the files itself
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(wait_ms))
        return false;
    // The list goes to a window of this user's only.
    if (!core::platform::peer_is_same_user(socket.socketDescriptor(), false))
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
    if (name.isEmpty())
        return false;
    if (server->listen(name))
        return true;
    // A window that answers is still there (it was slow to take a hand-over,
    // or started at the same moment): its socket stays; this start runs
    // without one.
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(500) && core::platform::peer_is_same_user(probe.socketDescriptor(), false))
        return false;
    // A socket file left by a program that ended without closing it, or one
    // that another user's program answers on.
    QLocalServer::removeServer(name);
    return server->listen(name);
}

void InstanceServer::_connection()
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        // Only a start of this user's hands files over.
        if (!core::platform::peer_is_same_user(socket->socketDescriptor(), true)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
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
