#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

// A tmpfs of a few kilobytes mounted on a fresh folder, so that writes meet a full disk (ENOSPC)
// as they would on a real one. Mounting takes root (or a user namespace); where it is refused,
// why() says so and the test skips. Unmounted with the object.
class SmallDisk {
public:
    SmallDisk(const QString &folder, int kilobytes)
        : m_folder(folder)
    {
        QDir().mkpath(folder);
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0755";
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0)
            m_mounted = true;
        else
            m_why = QStringLiteral("cannot mount a tmpfs here: ")
                + QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return m_mounted; }
    const QString &why() const { return m_why; }

    // Fills what is left of the disk, leaving about `spare` bytes free.
    void fill(const QString &name, qint64 spare = 0) const
    {
        QFile file(m_folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        const QByteArray block(512, 'x');
        while (file.write(block) == block.size() && file.flush()) { }
        file.close();
        if (spare > 0)
            file.resize(file.size() - spare);
    }

private:
    QString m_folder;
    bool m_mounted = false;
    QString m_why;
};

// The folder made read-only where it is, by a read-only bind mount over itself: root's writes
// fail there as anyone's would (permission bits do not stop root). Where mounting is refused,
// why() says so and the test skips. Undone with the object.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString &folder)
        : m_folder(QFile::encodeName(folder))
    {
        if (::mount(m_folder.constData(), m_folder.constData(), nullptr, MS_BIND, nullptr) != 0) {
            m_why = QStringLiteral("cannot bind-mount here: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_bound = true;
        if (::mount(nullptr, m_folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            m_why
                = QStringLiteral("cannot remount read-only: ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    ~ReadOnlyFolder() { undo(); }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    bool readOnly() const { return m_bound && m_why.isEmpty(); }
    const QString &why() const { return m_why; }
    void undo()
    {
        if (m_bound)
            ::umount2(m_folder.constData(), MNT_DETACH);
        m_bound = false;
    }

private:
    QByteArray m_folder;
    bool m_bound = false;
    QString m_why;
};
