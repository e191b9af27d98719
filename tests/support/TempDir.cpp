/*
 * Gives tests a scratch folder where failed setup or writing throws, while a file that cannot be
 * opened reads as empty.
 */
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

TempDir::TempDir()
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

QString TempDir::write(const QString &name, const QByteArray &bytes) const
{
    const QString path = filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file");
    return path;
}

QByteArray TempDir::read(const QString &name) const
{
    // An absolute name, such as the path write() returns, is used as is because
    // QTemporaryDir::filePath() returns an empty string for one.
    QFile f(name.startsWith(QLatin1Char('/')) ? name : filePath(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}
