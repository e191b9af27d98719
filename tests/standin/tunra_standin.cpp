// Behaves as the recorder does towards Tempolin: started with no arguments, it reads the section
// "TPNadd" of the "tunra.ini" beside its own executable, waits for TM_START (seconds since
// 1970-01-01 UTC, compared with time(), so libfaketime moves it too), writes a recording into
// RecFolder under a name beginning with RecFilePre, and exits at TM_END.
//
// Test-only keys of its own in the same file, section [StandIn]:
//   Mode=exit-now | crash | hang   end at once / die by SIGABRT / never end (default: record)
//   Mode=deaf                      never end, and ignore SIGTERM (only SIGKILL ends it)
//   Speed=N                        let its clock run N times faster from its start
// On start it writes its pid into "standin.started" beside the executable.

#include "platform/TextEncoding.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QString>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using IniValues = QHash<QString, QString>; // "section/key", both lower case -> value

IniValues readIni(const QString &path)
{
    IniValues values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    const QByteArray bytes = file.readAll();
    // As Windows reads an ini file: CP932 without a byte-order mark.
    const QString text = TextCodec::decode(bytes, TextCodec::detect(bytes, MarklessRule::WindowsAnsi));
    QString section;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            section = line.mid(1, line.indexOf(QLatin1Char(']')) - 1).trimmed().toLower();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || line.startsWith(QLatin1Char(';')))
            continue;
        const QString key = section + QLatin1Char('/') + line.left(eq).trimmed().toLower();
        if (!values.contains(key))
            values.insert(key, line.mid(eq + 1).trimmed());
    }
    return values;
}

QString value(const IniValues &values, const char *key)
{
    return values.value(QString::fromLatin1(key).toLower());
}

std::int64_t toInt64(const QString &text, std::int64_t fallback)
{
    bool ok = false;
    const std::int64_t v = text.toLongLong(&ok);
    return ok ? v : fallback;
}

class StandInClock {
public:
    explicit StandInClock(std::int64_t speed)
        : m_start(std::time(nullptr))
        , m_speed(speed < 1 ? 1 : speed)
    {
    }
    std::int64_t now() const { return m_start + (std::int64_t(std::time(nullptr)) - m_start) * m_speed; }
    void waitUntil(std::int64_t when) const
    {
        while (now() < when)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

private:
    std::int64_t m_start;
    std::int64_t m_speed;
};

} // namespace

int main()
{
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString folder = QFileInfo(exe).absolutePath();
    const IniValues ini = readIni(folder + QStringLiteral("/tunra.ini"));

    {
        // Only its existence is looked at; written plainly so that it costs no sync.
        QFile started(folder + QStringLiteral("/standin.started"));
        if (started.open(QIODevice::WriteOnly | QIODevice::Truncate))
            started.write(QByteArray::number(::getpid()));
    }

    const QString mode = value(ini, "StandIn/Mode").toLower();
    if (mode == QLatin1String("exit-now"))
        return 0;
    if (mode == QLatin1String("crash")) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        std::abort();
    }
    if (mode == QLatin1String("hang") || mode == QLatin1String("deaf")) {
        if (mode == QLatin1String("deaf"))
            std::signal(SIGTERM, SIG_IGN);
        for (;;)
            ::pause();
    }

    // Without a job there is nothing to record (and no folder to record into).
    if (value(ini, "TPNadd/RecFilePre").isEmpty() && value(ini, "TPNadd/TM_START").isEmpty())
        return 3;

    const StandInClock clock(toInt64(value(ini, "StandIn/Speed"), 1));
    const std::int64_t start = toInt64(value(ini, "TPNadd/TM_START"), 0);
    const std::int64_t end = toInt64(value(ini, "TPNadd/TM_END"), start);
    const QString recFolder = value(ini, "TPNadd/RecFolder");
    const QString prefix = value(ini, "TPNadd/RecFilePre");

    clock.waitUntil(start);
    const QString recording = QDir(recFolder).filePath(prefix + QStringLiteral(".mp3"));
    QFile out(recording);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 2;
    out.write("ID3\x03\x00\x00\x00\x00\x00\x00", 10);
    out.flush();
    clock.waitUntil(end);
    out.write(QByteArray(1024, '\0'));
    out.close();
    return 0;
}
