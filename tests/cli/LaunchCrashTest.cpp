// The built program killed by SIGKILL at chosen instants of a launch, then started again: the
// recorder of the start is never doubled, a recorder that outlived the kill is taken back, and a
// start whose recorder never ran is launched once.
//
// strace traces only the program's main thread (no -f: the recorder it spawns is never touched)
// and delivers SIGKILL at the entry of the n-th call that passes its filters, so the call itself
// does not happen. The calls are picked by path (-P) or, for the unnamed temporary file of an
// atomic write, as the n-th fsync; the line strace prints for the killed call and the files left
// behind confirm that the kill came where it was meant to.
#include "cli/ProgramFolder.h"
#include "platform/SingleInstance.h"

#include <QDate>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QTime>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include <signal.h>

namespace {

enum class RecordLeft { None, Launching, Running };

struct KillPoint {
    const char *name;
    // strace's filters, "%1" standing for slot 01's folder and "%p" for the program's pid; the
    // calls they let through are counted.
    std::vector<const char *> filters;
    const char *call;
    int when; // the call's number among those let through
    const char *killedLine; // the line strace prints for the killed call, "%1" as above
    // What the kill leaves: the recorder running or not, the slot record's state.
    bool recorderRuns;
    RecordLeft record;
};

void PrintTo(const KillPoint &point, std::ostream *os)
{
    *os << point.name;
}

// The launch of block 1 into slot 01, in order: the job into tunra.ini, the slot record
// "launching", the recorder, the record completed with its pid, each file written into an unnamed
// file that is fsync'ed, linked under a temporary name and renamed over the old one. The program
// also opens the slot folder to list it, for leftovers of copies and of cut-short writes, before
// the launch and before each write; the counts below are those of the launch as it is, and a
// change to it shows as a kill at another call than the one named.
const KillPoint kKillPoints[] = {
    {"BeforeTheJobIsRenamedIntoPlace", {"-P", "%1/.tunra.ini.save-%p", "-e", "trace=rename"}, "rename", 1,
        R"(^rename\("%1/\.tunra\.ini\.save-\d+", "%1/tunra\.ini"\) = \?$)", false, RecordLeft::None},
    {"AtTheOpeningOfTheRecordsTemporaryFile", {"-P", "%1", "-e", "trace=openat"}, "openat", 6,
        R"(^openat\(AT_FDCWD, "%1", O_WRONLY\|O_CLOEXEC\|O_TMPFILE, 0666\) = \?$)", false, RecordLeft::None},
    {"BeforeTheRecordIsSynced", {"-y", "-e", "trace=fsync"}, "fsync", 2, R"(^fsync\(\d+<%1/#\d+>.*\) = \?$)",
        false, RecordLeft::None},
    {"BeforeTheRecordIsRenamedIntoPlace", {"-P", "%1/.tempolin.run.save-%p", "-e", "trace=rename"}, "rename",
        1, R"(^rename\("%1/\.tempolin\.run\.save-\d+", "%1/tempolin\.run"\) = \?$)", false, RecordLeft::None},
    // The recorder's executable is read (Windows program or not) right before it is spawned.
    {"AfterTheRecordBeforeTheSpawn", {"-P", "%1/tunra70.exe", "-e", "trace=openat"}, "openat", 1,
        R"(^openat\(AT_FDCWD, "%1/tunra70\.exe", O_RDONLY\|O_CLOEXEC\) = \?$)", false, RecordLeft::Launching},
    {"AfterTheSpawnBeforeTheCompletedRecordIsSynced", {"-y", "-e", "trace=fsync"}, "fsync", 3,
        R"(^fsync\(\d+<%1/#\d+>.*\) = \?$)", true, RecordLeft::Launching},
    {"BeforeTheCompletedRecordIsRenamedIntoPlace", {"-P", "%1/.tempolin.run.save-%p", "-e", "trace=rename"},
        "rename", 2, R"(^rename\("%1/\.tempolin\.run\.save-\d+", "%1/tempolin\.run"\) = \?$)", true,
        RecordLeft::Launching},
    // Read again for the history's start line, after the record is complete.
    {"AfterTheCompletedRecord", {"-P", "%1/tunra70.exe", "-e", "trace=openat"}, "openat", 2,
        R"(^openat\(AT_FDCWD, "%1/tunra70\.exe", O_RDONLY\|O_CLOEXEC\) = \?$)", true, RecordLeft::Running},
};

bool waitFor(const std::function<bool()> &condition, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The state letter of /proc/PID/stat (R, S, T, Z...), 0 without such a process.
char processState(pid_t pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 ? stat.at(close + 2) : 0;
}

bool alive(pid_t pid)
{
    // A zombie is not a recorder that still runs.
    const char state = processState(pid);
    return state != 0 && state != 'Z';
}

// The live processes whose executable lies in `folder` or below it, by executable.
QMultiMap<QString, pid_t> processesIn(const QString &folder)
{
    QMultiMap<QString, pid_t> found;
    const QString prefix = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&ok));
        if (!ok)
            continue;
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/") + entry + QStringLiteral("/exe"));
        if (exe.startsWith(prefix) && alive(pid))
            found.insert(exe, pid);
    }
    return found;
}

struct HistoryLine {
    QString event;
    QString details;
};

QList<HistoryLine> historyOf(const QString &folder)
{
    QList<HistoryLine> lines;
    const QString text = QString::fromUtf8(readFile(folder + QStringLiteral("/tempolin.log")));
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() >= 3)
            lines.append({fields[1], fields.mid(2).join(QLatin1Char('\t'))});
    }
    return lines;
}

QList<HistoryLine> linesOf(const QList<HistoryLine> &history, const QString &event, const QString &source)
{
    QList<HistoryLine> found;
    for (const HistoryLine &line : history) {
        if (line.event == event && line.details.contains(QStringLiteral("source=\"%1\"").arg(source)))
            found.append(line);
    }
    return found;
}

QString historyText(const QString &folder)
{
    return QString::fromUtf8(readFile(folder + QStringLiteral("/tempolin.log")));
}

class LaunchCrashTest : public ::testing::TestWithParam<KillPoint> {
protected:
    void SetUp() override
    {
        m_strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        ASSERT_FALSE(m_strace.isEmpty()) << "strace is missing (scripts/deps.sh test installs it)";
        preparePrograms();
    }

    void TearDown() override
    {
        if (m_second) {
            m_second->kill();
            m_second->waitForFinished();
        }
        for (QProcess *process : {&m_tracer, &m_traced}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
        // The recorders run in sessions of their own, and a program that strace let go on runs too.
        const QMultiMap<QString, pid_t> left = processesIn(m_folder.folder);
        for (const pid_t pid : left)
            ::kill(pid, SIGKILL);
        waitFor([&] { return processesIn(m_folder.folder).isEmpty(); }, 10'000);
        QLocalServer::removeServer(SingleInstance::serverName(m_folder.folder));
    }

    QString slot(int n) const
    {
        return m_folder.folder + QStringLiteral("/%1").arg(n, 2, 10, QLatin1Char('0'));
    }

    // The stand-in recorder as the chosen recorder and in five slots, where it never ends; two
    // blocks due at once, block 1 a minute before block 2, within a launch window of ten minutes.
    void preparePrograms()
    {
        const QString recorder = m_folder.folder + QStringLiteral("/tunra70.exe");
        ASSERT_TRUE(QFile::copy(QStringLiteral(TUNRA_STANDIN_PATH), recorder));
        for (int n = 1; n <= 5; ++n) {
            ASSERT_TRUE(QDir().mkpath(slot(n)));
            ASSERT_TRUE(QFile::copy(recorder, slot(n) + QStringLiteral("/tunra70.exe")));
            QFile ini(slot(n) + QStringLiteral("/tunra.ini"));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write("[Tunra]\r\nVersion=7.0\r\n\r\n[StandIn]\r\nMode=hang\r\n");
        }
        const QString recordings = m_folder.folder + QStringLiteral("/rec");
        ASSERT_TRUE(QDir().mkpath(recordings));

        // Five to six minutes ahead: a start of the minute, due at once, whose window stays open
        // for minutes, far longer than the test takes.
        const QDateTime now = QDateTime::currentDateTime();
        const QTime minute(now.time().hour(), now.time().minute());
        const QTime start1 = minute.addSecs(6 * 60);
        const QTime start2 = minute.addSecs(7 * 60);

        using Keys = std::vector<std::pair<QByteArray, QByteArray>>;
        QByteArray ini;
        const auto section = [&](const QByteArray &name, const Keys &keys) {
            ini += "[" + name + "]\r\n";
            for (const auto &[key, value] : keys)
                ini += key + "=" + value + "\r\n";
            ini += "\r\n";
        };
        const auto block = [&](int number, std::optional<QTime> start) {
            const QByteArray on = start ? "1" : "0";
            Keys keys{{"Mode", start ? "0" : "1"}};
            for (const char *day :
                {"WeekMon", "WeekTue", "WeekWed", "WeekThu", "WeekFri", "WeekSat", "WeekSun"})
                keys.emplace_back(day, on);
            keys.emplace_back("StartTimeHour", start ? start->toString(QStringLiteral("HH")).toUtf8() : "00");
            keys.emplace_back(
                "StartTimeSecond", start ? start->toString(QStringLiteral("mm")).toUtf8() : "00");
            keys.emplace_back("minute", "30");
            keys.emplace_back("Folder", recordings.toUtf8());
            keys.emplace_back("Prefix1", "B" + QByteArray::number(number) + "_");
            keys.emplace_back("Prefix2", "yymmddhhnn");
            section("Block" + QByteArray::number(number), keys);
        };
        block(1, start1);
        section("ZipProgram", {{"Name1", recorder.toUtf8()}});
        section("DEFAULT",
            {{"TunraTrayicon", "0"}, {"PreIdol1", "30"}, {"PreIdol2", "600"}, {"TimerInterval", "60"},
                {"HiddenInterval", "300"}, {"YoyakuFile", ""}, {"Yoyaku_dir", ""}, {"YoyakuFile2", ""},
                {"YoyakuFile3", ""}, {"Yoyaku_dir2", ""}, {"Yoyaku_dir3", ""}, {"Process_max", "5"}});
        section("DateRange",
            {{"Start_yyyy", "2010"}, {"Start_mm", "1"}, {"Start_dd", "1"}, {"end_yyyy", "2099"},
                {"end_mm", "12"}, {"end_dd", "31"}});
        block(2, start2);
        for (int n = 3; n <= 5; ++n)
            block(n, std::nullopt);
        QFile settings(m_folder.folder + QStringLiteral("/tempolin.ini"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(ini);
    }

    static QProcessEnvironment environment()
    {
        QProcessEnvironment env = programEnvironment(true);
        // Neither the desktop's notices nor the machine's logind: the program does without both.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        return env;
    }

    // Runs the program under strace until it is killed; the line strace printed for the call it
    // was killed at, empty when it was not killed there. The program is started stopped and
    // strace attached to it before it runs, so that its pid is known to the filters: a rename is
    // matched by its first path, the temporary file named after the pid.
    // strace attaches to a process that is not its child: root, or Yama's ptrace_scope 0.
    QString runUntilKilled(const KillPoint &point)
    {
        m_traced.setProcessEnvironment(environment());
        m_traced.setWorkingDirectory(m_folder.folder);
        m_traced.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("kill -STOP $$; exec \"$0\""), m_folder.program});
        if (!m_traced.waitForStarted()) {
            ADD_FAILURE() << "cannot start the program";
            return QString();
        }
        const pid_t pid = static_cast<pid_t>(m_traced.processId());
        if (!waitFor([&] { return processState(pid) == 'T'; }, 30'000)) {
            ADD_FAILURE() << "the program's start did not stop";
            return QString();
        }

        const QString slot1 = QFileInfo(slot(1)).canonicalFilePath();
        const QString trace = m_folder.dir.filePath(QStringLiteral("strace.txt"));
        QStringList arguments{QStringLiteral("-o"), trace, QStringLiteral("-p"), QString::number(pid)};
        for (const char *filter : point.filters)
            arguments << QString::fromLatin1(filter)
                             .replace(QStringLiteral("%1"), slot1)
                             .replace(QStringLiteral("%p"), QString::number(pid));
        arguments << QStringLiteral("-e")
                  << QStringLiteral("inject=%1:signal=SIGKILL:when=%2")
                         .arg(QLatin1String(point.call))
                         .arg(point.when);
        m_tracer.start(m_strace, arguments);
        QByteArray said;
        const QDeadlineTimer attaching(30'000);
        while (!said.contains("attached") && m_tracer.state() != QProcess::NotRunning
            && !attaching.hasExpired()) {
            m_tracer.waitForReadyRead(100);
            said += m_tracer.readAllStandardError();
        }
        if (!said.contains("attached")) {
            ADD_FAILURE() << "strace did not attach: " << said.toStdString();
            return QString();
        }
        ::kill(pid, SIGCONT);
        if (!m_traced.waitForFinished(60'000)) {
            ADD_FAILURE() << "the program was not killed under strace";
            return QString();
        }
        m_tracer.waitForFinished(30'000);

        const QStringList lines
            = QString::fromUtf8(readFile(trace)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const qsizetype killed = lines.indexOf(QStringLiteral("+++ killed by SIGKILL +++"));
        if (killed < 1) {
            ADD_FAILURE() << "strace did not kill the program: "
                          << QByteArray(said + m_tracer.readAllStandardError()).toStdString()
                          << lines.join(QLatin1Char('\n')).right(2000).toStdString();
            return QString();
        }
        // Above the kill: strace's report of the injected signal, and the call it came at.
        for (qsizetype i = killed - 1; i >= 0; --i) {
            if (!lines[i].startsWith(QStringLiteral("---")))
                return lines[i];
        }
        return QString();
    }

    ProgramFolder m_folder;
    QString m_strace;
    QProcess m_traced; // the program, killed under strace
    QProcess m_tracer; // strace
    std::unique_ptr<QProcess> m_second;
};

TEST_P(LaunchCrashTest, TheNextStartNeitherDoublesNorLosesTheRecorder)
{
    const KillPoint &point = GetParam();
    const QString slot1 = QFileInfo(slot(1)).canonicalFilePath();
    const QString started1 = slot(1) + QStringLiteral("/standin.started");
    const QString record1 = slot(1) + QStringLiteral("/tempolin.run");

    // The kill came at the call meant, and left what that instant leaves.
    const QString killedAt = runUntilKilled(point);
    ASSERT_TRUE(QRegularExpression(QString::fromLatin1(point.killedLine)
                                       .replace(QStringLiteral("%1"), QRegularExpression::escape(slot1)))
                    .match(killedAt)
                    .hasMatch())
        << "killed at: " << killedAt.toStdString();
    std::optional<pid_t> survivor;
    // A recorder spawned just before the kill may not have written its start mark yet.
    if (point.recorderRuns)
        waitFor([&] { return !readFile(started1).isEmpty(); }, 10'000);
    if (QFile::exists(started1))
        survivor = static_cast<pid_t>(readFile(started1).toInt());
    ASSERT_EQ(survivor.has_value(), point.recorderRuns);
    if (survivor) {
        ASSERT_TRUE(alive(*survivor)) << "the recorder ended with the program";
    }
    const QByteArray recordLeft = readFile(record1);
    switch (point.record) {
    case RecordLeft::None:
        ASSERT_FALSE(QFile::exists(record1)) << recordLeft.toStdString();
        break;
    case RecordLeft::Launching:
        ASSERT_TRUE(recordLeft.contains("State=launching")) << recordLeft.toStdString();
        break;
    case RecordLeft::Running:
        ASSERT_TRUE(recordLeft.contains("State=running")) << recordLeft.toStdString();
        break;
    }
    ASSERT_TRUE(
        linesOf(historyOf(m_folder.folder), QStringLiteral("start"), QStringLiteral("block 1")).isEmpty())
        << "the first run got as far as its history line: " << historyText(m_folder.folder).toStdString();

    // Started again, as after a crash: its first tick launches block 2 after block 1.
    m_second = std::make_unique<QProcess>();
    m_second->setProcessEnvironment(environment());
    m_second->setWorkingDirectory(m_folder.folder);
    m_second->start(m_folder.program, {});
    ASSERT_TRUE(m_second->waitForStarted());
    ASSERT_TRUE(waitFor(
        [&] {
            return !linesOf(historyOf(m_folder.folder), QStringLiteral("start"), QStringLiteral("block 2"))
                        .isEmpty();
        },
        60'000))
        << "block 2 was not launched: " << historyText(m_folder.folder).toStdString()
        << m_second->readAllStandardError().toStdString();

    const QList<HistoryLine> history = historyOf(m_folder.folder);
    const QList<HistoryLine> launched1 = linesOf(history, QStringLiteral("start"), QStringLiteral("block 1"));
    const QList<HistoryLine> adopted1
        = linesOf(history, QStringLiteral("restart-adopted"), QStringLiteral("block 1"));
    const QString log = historyText(m_folder.folder);
    if (survivor) {
        // Taken back, and the start not launched again.
        ASSERT_EQ(adopted1.size(), 1) << log.toStdString();
        EXPECT_TRUE(adopted1[0].details.startsWith(QStringLiteral("slot=01 ")));
        EXPECT_TRUE(adopted1[0].details.endsWith(QStringLiteral(" pid=%1").arg(*survivor)))
            << log.toStdString();
        EXPECT_TRUE(launched1.isEmpty()) << log.toStdString();
        EXPECT_EQ(readFile(started1).toInt(), *survivor);
    } else {
        // Nothing ran: launched once, into the slot the killed launch had chosen.
        EXPECT_TRUE(adopted1.isEmpty()) << log.toStdString();
        ASSERT_EQ(launched1.size(), 1) << log.toStdString();
        EXPECT_TRUE(launched1[0].details.startsWith(QStringLiteral("slot=01 "))) << log.toStdString();
        // The history line follows the spawn: the recorder may still be on its way to its marker.
        ASSERT_TRUE(waitFor([&] { return readFile(started1).toInt() > 0; }, 30'000))
            << "the recorder launched again in slot 01 never ran";
    }

    // One recorder for each start, in slots 01 and 02, and nowhere else.
    const QMultiMap<QString, pid_t> running = processesIn(m_folder.folder);
    const QString exe1 = slot1 + QStringLiteral("/tunra70.exe");
    const QString exe2 = QFileInfo(slot(2)).canonicalFilePath() + QStringLiteral("/tunra70.exe");
    EXPECT_EQ(running.values(exe1), QList<pid_t>{static_cast<pid_t>(readFile(started1).toInt())});
    EXPECT_EQ(running.count(exe2), 1);
    EXPECT_EQ(running.size(), 3) << "the program and two recorders, not " << running.size();
    for (int n = 3; n <= 5; ++n)
        EXPECT_FALSE(QFile::exists(slot(n) + QStringLiteral("/standin.started")))
            << "a recorder started in slot " << n;

    // The slot's files as after a launch that was never interrupted: the record names the
    // recorder, and no temporary file of a write cut short is left.
    const QByteArray record = readFile(record1);
    EXPECT_TRUE(record.contains("State=running")) << record.toStdString();
    EXPECT_TRUE(record.contains(QByteArray("Pid=" + readFile(started1) + "\n"))) << record.toStdString();
    const QStringList leftovers
        = QDir(slot(1)).entryList({QStringLiteral(".*.save-*")}, QDir::Files | QDir::Hidden | QDir::System);
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(KillPoints, LaunchCrashTest, ::testing::ValuesIn(kKillPoints),
    [](const ::testing::TestParamInfo<KillPoint> &info) { return std::string(info.param.name); });

} // namespace
