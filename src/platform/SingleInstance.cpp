/*
 * Uses a lock file to tell the first instance in a folder from later ones, and a local socket to
 * let a later one reach the first. start() tries the lock: the winner listens, the loser sends a
 * one-line request and waits for a one-line answer. Both derive the socket name from the canonical
 * folder, so they meet however the folder was spelled. answer() is driven by signals, so the
 * running instance replies only while its event loop runs.
 */
#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>

#include <unistd.h>

namespace {

// The newline marks the end of a message for canReadLine(); readLine() keeps it, so the
// comparisons include it.
const QByteArray kRequest = QByteArrayLiteral("show\n");
const QByteArray kAnswer = QByteArrayLiteral("shown\n");

QString canonicalFolder(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : canonical;
}

} // namespace

SingleInstance::SingleInstance(const QString &programFolder, QObject *parent)
    : QObject(parent)
    , m_folder(canonicalFolder(programFolder))
    , m_lockFile(m_folder + QStringLiteral("/tempolin.lock"))
{
    // Held for the whole run: only a lock of a process that no longer runs is stale, never an old one.
    m_lockFile.setStaleLockTime(0);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::answer);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName(const QString &programFolder)
{
    const QByteArray hash
        = QCryptographicHash::hash(canonicalFolder(programFolder).toUtf8(), QCryptographicHash::Sha256)
              .toHex();
    // The user id keeps users who share a folder apart; 32 of the 64 hex digits keep the name
    // short however long the path is.
    return QStringLiteral("tempolin-%1-%2")
        .arg(QString::number(::getuid()), QString::fromLatin1(hash.left(32)));
}

SingleInstance::Outcome SingleInstance::start(int answerMs)
{
    // tryLock removes a lock file whose process has died before it tries.
    if (m_lockFile.tryLock(0)) {
        listen();
        return Outcome::Running;
    }
    // Only LockFailedError means that another instance holds the lock. On other errors this one
    // runs without lock or server.
    if (m_lockFile.error() != QLockFile::LockFailedError) {
        m_warning = QStringLiteral("%1 をロックできません").arg(m_lockFile.fileName());
        return Outcome::Running;
    }
    return askRunningInstance(answerMs) ? Outcome::Shown : Outcome::NoAnswer;
}

void SingleInstance::listen()
{
    const QString name = serverName(m_folder);
    // A socket left by a killed instance is ours to remove: the lock is ours now.
    QLocalServer::removeServer(name);
    // Must precede listen(), which applies it: only the same user may connect.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(name))
        m_warning = QStringLiteral("%1 で待ち受けできません（%2）").arg(name, m_server.errorString());
}

void SingleInstance::answer()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            // A request may arrive in parts; the next readyRead looks again.
            if (!socket->canReadLine())
                return;
            if (socket->readLine() == kRequest) {
                // Emitted before the answer is written, so directly connected slots have finished
                // when the other side reads "shown".
                emit showRequested();
                socket->write(kAnswer);
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}

bool SingleInstance::askRunningInstance(int answerMs) const
{
    // The running instance may be between taking the lock and listening: try again until the
    // deadline.
    const QDeadlineTimer deadline(answerMs);
    const QString name = serverName(m_folder);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(name);
        // Each wait gets what is left of the deadline: 1200 ms spent out of 5000 leaves 3800 for
        // the rest.
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(kRequest);
            if (!socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime()))))
                continue;
            while (!socket.canReadLine()
                && socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                ;
            // Once the request is sent there is no second try: a timeout, a disconnect or another
            // answer gives false.
            return socket.canReadLine() && socket.readLine() == kAnswer;
        }
        // Keeps the loop from spinning when connecting fails at once.
        QThread::msleep(50);
    }
    return false;
}
