#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>
#include <unistd.h>

// A tmpfs of its own mounted on a folder for the life of the object: small enough to be full, or
// read-only, whatever rights the test runs with. Needs root and a mount namespace that allows it;
// skipReason() says why not otherwise.
class SmallMount {
public:
    // `options` as mount(8) takes them, e.g. "size=1m" or "size=1m,ro".
    SmallMount(const QString &folder, const QString &options)
        : m_folder(folder)
    {
        if (::geteuid() != 0) {
            m_skip = "mounting a tmpfs needs root";
            return;
        }
        QDir().mkpath(folder);
        QProcess mount;
        mount.start(QStringLiteral("mount"),
            {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), options,
                QStringLiteral("tmpfs"), folder});
        if (!mount.waitForFinished(20000) || mount.exitStatus() != QProcess::NormalExit
            || mount.exitCode() != 0) {
            m_skip = "mount refused a tmpfs here: " + mount.readAllStandardError().trimmed().toStdString();
            return;
        }
        m_mounted = true;
    }

    ~SmallMount()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_folder});
    }

    SmallMount(const SmallMount &) = delete;
    SmallMount &operator=(const SmallMount &) = delete;

    const std::string &skipReason() const { return m_skip; }
    const QString &folder() const { return m_folder; }

private:
    QString m_folder;
    std::string m_skip;
    bool m_mounted = false;
};
