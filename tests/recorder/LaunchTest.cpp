#include "RecorderRig.h"

#include "platform/AppError.h"
#include "recorder/SlotRecord.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

using rig::RecorderRig;
using rig::waitFor;

class Launch : public RecorderRig { };

TEST_F(Launch, StartsTheRecorderOfTheLowestSlotWithItsJob)
{
    install(5);
    // Only the file-name part of the chosen recorder path is used, inside the slot folder.
    paths.recorderPath = QStringLiteral("/somewhere/else/tunra_standin");
    const NextStart next = block(3);

    EXPECT_EQ(launch(next), 1);

    const RecorderSlot &slot = slotTable.slot(1);
    EXPECT_EQ(slot.source, 3);
    EXPECT_EQ(slot.recordNumber, 0);
    EXPECT_EQ(slot.powerOff, 0);
    EXPECT_TRUE(slot.process.isValid());
    EXPECT_EQ(slotTable.busyCount(), 1);
    EXPECT_EQ(blockRunning, (BlockRunning{false, false, true, false, false}));
    EXPECT_EQ(host.timerStops, 1);
    EXPECT_EQ(host.saveDisabled, 1);
    EXPECT_EQ(host.statuses, QStringList{QStringLiteral("実行中")});
    EXPECT_GE(host.events, 2);

    // The recorder runs in a session of its own, reads its job and records under RecFilePre.
    EXPECT_EQ(::getsid(slot.process.pid()), slot.process.pid());
    const QString recording = recFolder + QStringLiteral("/B3_1105012100.mp3");
    EXPECT_TRUE(waitFor([&] { return QFile::exists(recording) && rig::hasEnded(slot.process.pid()); }));
    EXPECT_TRUE(QFile(recording).size() > 0);
    EXPECT_FALSE(QDir(paths.programFolder + QStringLiteral("/02")).exists(QStringLiteral("standin.started")));
}

TEST_F(Launch, TakesTheFirstFreeSlot)
{
    install(5);
    slotTable.fill(1, block(1), Process());
    slotTable.fill(3, block(2), Process());

    EXPECT_EQ(launch(block(4)), 2);
    EXPECT_TRUE(waitFor([&] { return started(2); }));
    EXPECT_EQ(slotTable.busyCount(), 3);
    EXPECT_EQ(slotTable.slot(2).source, 4);
    EXPECT_FALSE(started(1));
    EXPECT_FALSE(started(3));
}

TEST_F(Launch, RecordKeepsItsNumberAndPowerOff)
{
    install(5);
    EXPECT_EQ(launch(record(2, 1)), 1);
    EXPECT_EQ(slotTable.slot(1).source, SOURCE_RESERVATION);
    EXPECT_EQ(slotTable.slot(1).recordNumber, 2);
    EXPECT_EQ(slotTable.slot(1).powerOff, 1);
    EXPECT_FALSE(reservations.record(1).running);
    EXPECT_TRUE(reservations.record(2).running);
    EXPECT_EQ(blockRunning, BlockRunning{});
    EXPECT_TRUE(waitFor([&] { return QFile::exists(recFolder + QStringLiteral("/R2_201105012100_.mp3")); }));
}

TEST_F(Launch, NoFreeSlotShowsTheTextAndChangesNothing)
{
    install(20);
    struct Case {
        qint32 processMax;
        int busyUpTo;
    };
    // Process_max 0 never has a free slot; above 20 it is held to the twenty slots there are.
    for (const Case c : {Case{0, 0}, Case{2, 2}, Case{25, 20}, Case{-1, 0}}) {
        SlotTable table;
        RecorderContext context{table, blockRunning, reservations, host};
        for (int n = 1; n <= c.busyUpTo; ++n)
            table.fill(n, block(1), Process());
        host = rig::FakeHost();
        EXPECT_EQ(LaunchNextStart(block(5), paths, c.processMax, context), 0) << c.processMax;
        EXPECT_EQ(host.statuses, QStringList{noFreeSlotText()});
        EXPECT_EQ(host.timerStops, 0);
        EXPECT_EQ(table.busyCount(), c.busyUpTo);
        EXPECT_FALSE(blockRunning[4]);
    }
    EXPECT_FALSE(started(1));
}

TEST_F(Launch, RecorderThatCannotStartIsAnErrorAndLeavesTheSlotFree)
{
    install(1); // the only slot: there is no other to go on to
    QFile::remove(slotFile(1, QStringLiteral("tunra_standin")));
    try {
        launch(block(2), 1);
        ADD_FAILURE() << "no error";
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("tunra を起動できません"));
    }
    EXPECT_EQ(slotTable.busyCount(), 0);
    EXPECT_FALSE(slotTable.slot(1).isBusy());
    EXPECT_EQ(blockRunning, BlockRunning{});
    EXPECT_EQ(host.timerStops, 1); // the tick stays stopped after an error inside the launch
    EXPECT_EQ(host.saveDisabled, 0);
    EXPECT_TRUE(host.statuses.isEmpty());
    // The job was written before the start failed; the next launch into the slot overwrites it.
    ProfileFile ini(slotFile(1, QStringLiteral("tunra.ini")));
    EXPECT_EQ(ini.readString(QStringLiteral("TPNadd"), QStringLiteral("RecFilePre"), {}),
        QStringLiteral("B2_1105012100"));
}

TEST_F(Launch, BadNumberTextOrMissingSlotFolderChangesNoSlot)
{
    install(1);
    NextStart bad = block(1);
    bad.duration = QStringLiteral("sixty");
    EXPECT_THROW(launch(bad), ConvertError);
    // Process_max raised after the environment copy: slot 02 has no folder, so no job file.
    slotTable.fill(1, block(2), Process());
    EXPECT_THROW(launch(block(1), 2), AppError);
    EXPECT_EQ(slotTable.busyCount(), 1);
    EXPECT_FALSE(blockRunning[0]);
    EXPECT_FALSE(started(1));
}

// Slot 01 broken on its own, 02 a sound copy: the recording is made in 02, and 01 is named with
// its error; 01 keeps what a failed launch leaves, no "launching" record.
TEST_F(Launch, ASlotThatFailsOnItsOwnIsPassedOverForTheNextFreeOne)
{
    struct Case {
        const char *what;
        std::function<void(const QString &folder)> breakSlot;
        const char *why; // %1: slot 01's folder
    };
    // A folder, not empty, in the place of a file: neither read nor replaced, whoever runs this.
    const auto blockWithFolder = [this](const QString &path) {
        QFile::remove(path);
        dir.write(QDir(dir.path()).relativeFilePath(path) + QStringLiteral("/in-the-way"), "x");
    };
    const Case cases[] = {
        {"slot folder removed", [](const QString &folder) { QDir(folder).removeRecursively(); },
            "%1/tunra.ini に書き込めません"},
        {"a file where the slot folder was",
            [this](const QString &folder) {
                QDir(folder).removeRecursively();
                dir.write(QDir(dir.path()).relativeFilePath(folder), "not a folder");
            },
            "%1/tunra.ini に書き込めません"},
        {"tunra.ini neither read nor replaced",
            [&](const QString &folder) { blockWithFolder(folder + QStringLiteral("/tunra.ini")); },
            "%1/tunra.ini に書き込めません"},
        {"slot record not written",
            [&](const QString &folder) { blockWithFolder(folder + QStringLiteral("/tempolin.run")); },
            "%1/tempolin.run に書き込めません"},
        {"recorder missing",
            [](const QString &folder) { QFile::remove(folder + QStringLiteral("/tunra_standin")); },
            "tunra を起動できません"},
        {"recorder not executable",
            [](const QString &folder) {
                QFile::setPermissions(
                    folder + QStringLiteral("/tunra_standin"), QFile::ReadOwner | QFile::WriteOwner);
            },
            "tunra を起動できません"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        paths.programFolder = dir.filePath(QStringLiteral("prog %1").arg(&c - cases));
        install(3);
        const QString broken = SlotTable::slotFolder(paths.programFolder, 1);
        c.breakSlot(broken);
        host = rig::FakeHost();
        blockRunning = {};

        ASSERT_EQ(launch(block(2)), 2);
        EXPECT_EQ(slotTable.slot(2).source, 2);
        EXPECT_FALSE(slotTable.slot(1).isBusy());
        EXPECT_EQ(slotTable.busyCount(), 1);
        EXPECT_EQ(blockRunning, (BlockRunning{false, true, false, false, false}));
        EXPECT_EQ(host.passedOver,
            (std::vector<std::pair<int, QString>>{
                {1, QString::fromUtf8(c.why).replace(QStringLiteral("%1"), broken)}}));
        EXPECT_EQ(host.statuses, QStringList{QStringLiteral("実行中")});
        EXPECT_EQ(host.timerStops, 1);
        EXPECT_EQ(host.saveDisabled, 1);
        EXPECT_TRUE(waitFor([&] { return started(2); }));
        EXPECT_FALSE(started(1));
        EXPECT_FALSE(QFileInfo(slotFile(1, QStringLiteral("tempolin.run"))).isFile());
        EXPECT_TRUE(QFileInfo(slotFile(2, QStringLiteral("tempolin.run"))).isFile());

        stop(slotTable.slot(2).process);
        slotTable.release(2);
    }
}

// No free slot records: the error of the first one tried, once, and no slot, flag or count
// changes; each slot tried keeps what a failed launch leaves.
TEST_F(Launch, WhenEveryFreeSlotFailsTheFirstOnesErrorIsThrown)
{
    struct Case {
        const char *what;
        const char *slot1; // what slot 01 lacks: "folder" or "recorder"
        const char *slot3;
        const char *error; // %1: slot 01's folder
    };
    const Case cases[] = {
        {"recorder of 01, folder of 03", "recorder", "folder", "tunra を起動できません"},
        {"folder of 01, recorder of 03", "folder", "recorder", "%1/tunra.ini に書き込めません"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        paths.programFolder = dir.filePath(QStringLiteral("prog %1").arg(&c - cases));
        install(3);
        SlotTable table;
        RecorderContext context{table, blockRunning, reservations, host};
        table.fill(2, block(1), Process());
        for (const auto &[slot, lacks] : {std::pair{1, c.slot1}, std::pair{3, c.slot3}}) {
            const QString folder = SlotTable::slotFolder(paths.programFolder, slot);
            if (qstrcmp(lacks, "folder") == 0)
                QDir(folder).removeRecursively();
            else
                QFile::remove(folder + QStringLiteral("/tunra_standin"));
        }
        host = rig::FakeHost();

        try {
            LaunchNextStart(block(4), paths, 3, context);
            ADD_FAILURE() << "no error";
        } catch (const AppError &e) {
            EXPECT_EQ(e.message(),
                QString::fromUtf8(c.error).replace(
                    QStringLiteral("%1"), SlotTable::slotFolder(paths.programFolder, 1)));
        }
        EXPECT_EQ(table.busyCount(), 1);
        EXPECT_FALSE(table.slot(1).isBusy());
        EXPECT_FALSE(table.slot(3).isBusy());
        EXPECT_EQ(blockRunning, BlockRunning{});
        EXPECT_TRUE(host.passedOver.empty());
        EXPECT_TRUE(host.statuses.isEmpty());
        EXPECT_EQ(host.timerStops, 1);
        EXPECT_EQ(host.saveDisabled, 0);
        for (int slot : {1, 3})
            EXPECT_FALSE(QFile::exists(slotFile(slot, QStringLiteral("tempolin.run")))) << slot;
    }
}

// An error of the start itself is the same in every slot: the launch ends at the first one,
// without touching the others.
TEST_F(Launch, AnErrorOfTheStartIsNotTriedSlotBySlot)
{
    install(2);
    struct Case {
        const char *what;
        std::function<void(NextStart &)> spoil;
        bool conversion;
    };
    const Case cases[] = {
        {"hour", [](NextStart &n) { n.hour = QStringLiteral("2l"); }, true},
        {"minute", [](NextStart &n) { n.minute = QString(); }, true},
        {"duration", [](NextStart &n) { n.duration = QStringLiteral("sixty"); }, true},
        {"save folder CP932 cannot name",
            [this](NextStart &n) { n.folder = recFolder + QStringLiteral("/Café"); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NextStart next = block(1);
        c.spoil(next);
        // Slot 01 cannot take the job either: the start's error is still the one said.
        QDir(SlotTable::slotFolder(paths.programFolder, 1)).removeRecursively();
        host = rig::FakeHost();
        if (c.conversion) {
            EXPECT_THROW(launch(next), ConvertError);
        } else {
            try {
                launch(next);
                ADD_FAILURE() << "no error";
            } catch (const AppError &e) {
                EXPECT_TRUE(e.message().contains(QStringLiteral("書き込めない文字")))
                    << e.message().toStdString();
            }
        }
        EXPECT_TRUE(host.passedOver.empty());
        EXPECT_EQ(slotTable.busyCount(), 0);
        EXPECT_EQ(blockRunning, BlockRunning{});
        ProfileFile ini(slotFile(2, QStringLiteral("tunra.ini")));
        EXPECT_EQ(
            ini.readString(QStringLiteral("TPNadd"), QStringLiteral("RecFilePre"), QStringLiteral("<none>")),
            QStringLiteral("<none>"));
        EXPECT_FALSE(started(2));
    }
}

// A Windows recorder in the slots (the bytes of a PE image are enough to be told apart) and a
// Wine that notes how it was started.
class LaunchWindowsRecorder : public RecorderRig {
protected:
    LaunchWindowsRecorder()
    {
        QByteArray pe(0x100, '\0');
        pe.replace(0, 2, "MZ");
        pe[0x3C] = '\x80';
        pe.replace(0x80, 4, QByteArray("PE\0\0", 4));
        paths.recorderPath = dir.write(QStringLiteral("install/tunra70.exe"), pe);
        paths.windowsStarter = dir.write(QStringLiteral("bin/tempolin-starter.exe"), pe);
        noted = dir.filePath(QStringLiteral("wine.noted"));
        paths.wineCommand = dir.write(QStringLiteral("wine/wine"),
            "#!/bin/sh\n{ echo \"$$\"; printf '%s\\n' \"$@\"; echo \"WINEDEBUG=${WINEDEBUG-unset}\"; } > '"
                + QFile::encodeName(noted) + "'\n");
        QFile::setPermissions(
            paths.wineCommand, QFile::permissions(paths.wineCommand) | QFileDevice::ExeOwner);
    }

    QStringList wineLines() const { return QString::fromUtf8(dir.read(noted)).split(QLatin1Char('\n')); }

    QString noted;
};

TEST_F(LaunchWindowsRecorder, StartedThroughWineByTheHiddenStarter)
{
    install(2);
    EXPECT_EQ(launch(block(2)), 1);
    const Process &process = slotTable.slot(1).process;
    ASSERT_TRUE(process.isValid());
    ASSERT_TRUE(waitFor([&] { return rig::hasEnded(process.pid()); }));

    // The process held for the slot is Wine itself, given the starter, the slot's own copy and
    // the file in which the starter says whether it started it.
    const QString debug
        = qEnvironmentVariableIsSet("WINEDEBUG") ? qEnvironmentVariable("WINEDEBUG") : QStringLiteral("-all");
    EXPECT_EQ(wineLines(),
        (QStringList{QString::number(process.pid()), paths.windowsStarter,
            slotFile(1, QStringLiteral("tunra70.exe")),
            slotFile(1, QStringLiteral("tempolin-starter.status")), QStringLiteral("WINEDEBUG=") + debug,
            QString()}));
    EXPECT_EQ(slotTable.slot(1).starterStatusFile, slotFile(1, QStringLiteral("tempolin-starter.status")));
    EXPECT_EQ(slotTable.busyCount(), 1);
    EXPECT_TRUE(blockRunning[1]);
    EXPECT_EQ(host.statuses, QStringList{QStringLiteral("実行中")});
}

TEST_F(LaunchWindowsRecorder, WithoutTheStarterMinimizedThroughWinesStart)
{
    install(2);
    QFile::remove(paths.windowsStarter);
    EXPECT_EQ(launch(block(2)), 1);
    ASSERT_TRUE(waitFor([&] { return rig::hasEnded(slotTable.slot(1).process.pid()); }));
    EXPECT_EQ(wineLines().mid(1, 5),
        (QStringList{QStringLiteral("start"), QStringLiteral("/wait"), QStringLiteral("/min"),
            QStringLiteral("/unix"), slotFile(1, QStringLiteral("tunra70.exe"))}));
}

// Our file names are UTF-8 whatever the session's locale; Wine reads its command line in its
// locale's character set, so a program folder with Japanese in it must reach it as UTF-8.
TEST_F(LaunchWindowsRecorder, WineReadsTheSlotPathAsUtf8InAnyLocale)
{
    const char *const names[] = {"LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"};
    std::vector<std::optional<QByteArray>> saved;
    for (const char *name : names)
        saved.push_back(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    const auto restore = qScopeGuard([&] {
        for (size_t i = 0; i < std::size(names); ++i) {
            if (saved[i])
                qputenv(names[i], *saved[i]);
            else
                qunsetenv(names[i]);
        }
    });
    QFile::remove(paths.wineCommand);
    dir.write(QStringLiteral("wine/wine"),
        "#!/bin/sh\n{ locale charmap; locale 2>/dev/null | grep '^LC_MESSAGES='; } > '"
            + QFile::encodeName(noted) + "' 2>/dev/null\n");
    QFile::setPermissions(paths.wineCommand, QFile::permissions(paths.wineCommand) | QFileDevice::ExeOwner);

    struct Case {
        const char *what;
        std::initializer_list<std::pair<const char *, const char *>> session; // the rest unset
        const char *messages; // the locale of Wine's messages
    };
    const Case cases[] = {
        {"no locale at all", {}, "POSIX"},
        {"LANG=C", {{"LANG", "C"}}, "C"},
        // LC_ALL holds every category: all of them go from C to C.UTF-8, which Wine takes as C.
        {"LC_ALL=POSIX over a UTF-8 LANG", {{"LC_ALL", "POSIX"}, {"LANG", "C.UTF-8"}}, "C.UTF-8"},
        {"a locale that is not installed", {{"LANG", "xx_YY.UTF-8"}}, "xx_YY.UTF-8"},
        {"LC_CTYPE=C under a UTF-8 LANG", {{"LANG", "C.UTF-8"}, {"LC_CTYPE", "C"}}, "C.UTF-8"},
        {"a UTF-8 locale already", {{"LANG", "C.UTF-8"}}, "C.UTF-8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *name : names)
            qunsetenv(name);
        for (const auto &[name, value] : c.session)
            qputenv(name, value);
        // The slot path Wine is given has Japanese in it, as a program folder may.
        paths.programFolder = dir.filePath(QStringLiteral("録音 %1").arg(&c - cases));
        install(1);
        QFile::remove(noted);
        ASSERT_EQ(launch(block(2), 1), 1);
        ASSERT_TRUE(waitFor([&] { return rig::hasEnded(slotTable.slot(1).process.pid()); }));
        EXPECT_EQ(dir.read(noted).toStdString(), "UTF-8\nLC_MESSAGES=\"" + std::string(c.messages) + "\"\n");
        stop(slotTable.slot(1).process);
        slotTable.release(1);
    }
}

// A Wine that acts as our starter: in its standby form it waits for one byte on its input and
// goes on only for "g"; as the recorder it notes its pid, says "started" in the status file and
// runs a while, so that what runs where can be seen.
class LaunchWithStandby : public LaunchWindowsRecorder {
protected:
    LaunchWithStandby()
    {
        log = dir.filePath(QStringLiteral("wine.log"));
        QFile::remove(paths.wineCommand);
        dir.write(QStringLiteral("wine/wine"),
            "#!/bin/sh\nlog='" + QFile::encodeName(log)
                + "'\n"
                  "if [ \"$2\" = --standby ]; then\n"
                  "  echo \"standby $$\" >> \"$log\"\n"
                  "  go=$(head -c 1)\n"
                  "  if [ \"$go\" != g ]; then echo \"no-go $$\" >> \"$log\"; exit 4; fi\n"
                  "  set -- \"$1\" \"$3\" \"$4\"\n"
                  "fi\n"
                  "echo \"recorder $$ $2\" >> \"$log\"\n"
                  "echo started > \"$3\"\n"
                  "exec sleep 30\n");
        QFile::setPermissions(
            paths.wineCommand, QFile::permissions(paths.wineCommand) | QFileDevice::ExeOwner);
        install(3);
    }

    QStringList logLines() const
    {
        QStringList lines = QString::fromUtf8(dir.read(log)).split(QLatin1Char('\n'));
        lines.removeAll(QString());
        return lines;
    }
    QString recorderLine(int slot, pid_t pid) const
    {
        return QStringLiteral("recorder %1 %2").arg(pid).arg(slotFile(slot, QStringLiteral("tunra70.exe")));
    }

    // A standby for `slot`, waiting for its go.
    pid_t standBy(int slot, const std::optional<WindowsProgram::StartCommand> &command = std::nullopt)
    {
        StandbyStarter &standby = slotTable.standby();
        EXPECT_TRUE(standby.prepare(slot, command ? *command : *StarterLaunchCommand(slot, paths)));
        const pid_t pid = standby.pid();
        EXPECT_TRUE(waitFor([&] { return logLines().contains(QStringLiteral("standby %1").arg(pid)); }));
        return pid;
    }

    // Ended, reaped or not yet.
    static bool gone(pid_t pid)
    {
        return rig::hasEnded(pid) || !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
    }

    QString log;
};

TEST_F(LaunchWithStandby, TheLaunchGivesTheGoToTheStandbyOfItsSlot)
{
    const pid_t standby = standBy(1);
    QFile::remove(slotFile(1, QStringLiteral("tempolin-starter.status")));
    dir.write(QStringLiteral("prog/01/tempolin-starter.status"), "not-started 2\n");

    EXPECT_EQ(launch(block(2)), 1);
    // The standby is the slot's process, recorded as such, and it alone started the recorder.
    const RecorderSlot &slot = slotTable.slot(1);
    EXPECT_EQ(slot.process.pid(), standby);
    EXPECT_FALSE(slotTable.standby().isReady());
    ASSERT_TRUE(waitFor([&] { return logLines().size() == 2; }));
    EXPECT_EQ(logLines(), (QStringList{QStringLiteral("standby %1").arg(standby), recorderLine(1, standby)}));
    EXPECT_EQ(ReadSlotRecord(slot.recordFile).value_or(SlotRecord()).pid, standby);
    // The status of an earlier launch was removed before the go: what is there is the standby's.
    EXPECT_EQ(dir.read(slot.starterStatusFile), QByteArray("started\n"));
    EXPECT_EQ(slotTable.busyCount(), 1);
    EXPECT_TRUE(blockRunning[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(logLines().size(), 2) << "no second recorder";
}

// A standby that is not exactly for this launch is dropped without a go, and the launch starts the
// starter itself as it does without one.
TEST_F(LaunchWithStandby, OneNotForThisLaunchIsDroppedAndTheLaunchStillRecords)
{
    struct Case {
        const char *what;
        std::function<pid_t()> prepare;
    };
    const Case cases[] = {
        {"ended",
            [&] {
                const pid_t pid = standBy(1);
                ::kill(pid, SIGKILL);
                EXPECT_TRUE(waitFor([&] { return rig::hasEnded(pid); }));
                return pid;
            }},
        {"for another slot", [&] { return standBy(2); }},
        {"for another command",
            [&] {
                WindowsProgram::StartCommand other = *StarterLaunchCommand(1, paths);
                other.environment << QStringLiteral("WINEPREFIX=/elsewhere");
                return standBy(1, other);
            }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(log);
        const pid_t standby = c.prepare();

        ASSERT_EQ(launch(block(2)), 1);
        const pid_t held = slotTable.slot(1).process.pid();
        EXPECT_NE(held, standby);
        EXPECT_FALSE(slotTable.standby().isReady());
        EXPECT_TRUE(waitFor([&] { return gone(standby); })) << "the standby was ended";
        ASSERT_TRUE(waitFor([&] { return logLines().contains(recorderLine(1, held)); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(logLines().filter(QStringLiteral("recorder ")), QStringList{recorderLine(1, held)});
        EXPECT_EQ(ReadSlotRecord(slotTable.slot(1).recordFile).value_or(SlotRecord()).pid, held);
        stop(slotTable.slot(1).process);
        slotTable.release(1);
        SetRunningFlag(2, 0, false, blockRunning, reservations);
    }
}

// Closing its input is a standby's end: it starts nothing. Dropped, or gone with the table as when
// the program quits, it leaves no process behind.
TEST_F(LaunchWithStandby, AStandbyWithoutGoStartsNothingAndLeavesNoProcess)
{
    {
        int input = -1;
        const WindowsProgram::StartCommand command
            = WindowsProgram::standbyStart(*StarterLaunchCommand(1, paths));
        Process standby = Process::startWithInput(command.arguments, command.environment, &input);
        ASSERT_TRUE(
            waitFor([&] { return logLines().contains(QStringLiteral("standby %1").arg(standby.pid())); }));
        ::close(input);
        ASSERT_EQ(standby.waitForExit(std::chrono::seconds(20)), Process::WaitResult::Exited);
        EXPECT_EQ(standby.exitStatus(), 4);
    }
    const pid_t dropped = standBy(2);
    slotTable.standby().drop();
    EXPECT_FALSE(slotTable.standby().isReady());
    pid_t left = 0;
    {
        SlotTable table;
        ASSERT_TRUE(table.standby().prepare(3, *StarterLaunchCommand(3, paths)));
        left = table.standby().pid();
        ASSERT_TRUE(waitFor([&] { return logLines().contains(QStringLiteral("standby %1").arg(left)); }));
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(left))) << "ended and reaped";
    // Killed by the drop, which reaps it at once when it has ended by then, or later.
    ASSERT_TRUE(waitFor([&] { return gone(dropped); }));
    slotTable.standby().reap();
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(dropped))) << "reaped";
    EXPECT_TRUE(logLines().filter(QStringLiteral("recorder ")).isEmpty());
}

// After a tick: a standby for the slot the coming start will take, when its launch is near and
// that slot's recorder runs through our starter; none otherwise.
TEST_F(LaunchWithStandby, KeptForTheSlotTheComingLaunchTakesWhenItIsNear)
{
    Settings settings;
    settings.Process_max = 3;
    settings.PreIdol1 = 30;
    settings.PreIdol2 = 180;
    settings.TimerInterval = 60;
    const NextStart coming = block(2, DateTimeUtil::encode(2011, 5, 1, 21, 0));
    const TDateTime launchAt = *LaunchMoment(coming, settings.PreIdol1, settings.PreIdol2);
    const auto secondsBefore = [&](int seconds) { return DateTimeUtil::addSeconds(launchAt, -seconds); };

    // The decision alone: which slot, and when.
    EXPECT_EQ(StandbySlot(coming, secondsBefore(120), settings, slotTable), 1);
    EXPECT_EQ(StandbySlot(coming, secondsBefore(121), settings, slotTable), 0) << "more than two ticks ahead";
    EXPECT_EQ(StandbySlot(coming, DateTimeUtil::addSeconds(launchAt, 5), settings, slotTable), 1)
        << "due and not launched yet";
    EXPECT_EQ(StandbySlot(NextStart(), secondsBefore(10), settings, slotTable), 0) << "nothing coming";
    settings.TimerInterval = 5;
    EXPECT_EQ(StandbySlot(coming, secondsBefore(60), settings, slotTable), 1) << "at least a minute";
    EXPECT_EQ(StandbySlot(coming, secondsBefore(61), settings, slotTable), 0);
    settings.TimerInterval = 90;
    settings.PreIdol2 = 600;
    EXPECT_EQ(StandbySlot(coming, DateTimeUtil::addSeconds(*LaunchMoment(coming, 30, 600), -180), settings,
                  slotTable),
        1)
        << "two ticks of 90 s";
    settings.TimerInterval = 60;
    settings.PreIdol2 = 180;
    slotTable.fill(1, block(1), Process());
    EXPECT_EQ(StandbySlot(coming, secondsBefore(10), settings, slotTable), 2) << "slot 1 is busy";
    slotTable.slot(2).endedEarlyFor = StartKey::of(coming);
    EXPECT_EQ(StandbySlot(coming, secondsBefore(10), settings, slotTable), 3) << "as launchOrder tries them";
    slotTable.fill(2, block(3), Process());
    slotTable.fill(3, block(4), Process());
    EXPECT_EQ(StandbySlot(coming, secondsBefore(10), settings, slotTable), 0) << "no free slot";
    settings.Process_max = 1;
    slotTable.reset();
    EXPECT_EQ(StandbySlot(coming, secondsBefore(10), settings, slotTable), 1);
    settings.PreIdol2 = -1;
    EXPECT_EQ(StandbySlot(coming, secondsBefore(10), settings, slotTable), 0) << "nothing is launched";
    settings.PreIdol2 = 180;
    settings.Process_max = 3;

    // Kept, replaced and dropped.
    StandbyStarter &standby = slotTable.standby();
    KeepStandby(coming, secondsBefore(10), settings, paths, slotTable);
    ASSERT_TRUE(standby.isReady());
    EXPECT_EQ(standby.slot(), 1);
    EXPECT_EQ(standby.command(), *StarterLaunchCommand(1, paths));
    const pid_t first = standby.pid();
    KeepStandby(coming, secondsBefore(5), settings, paths, slotTable);
    EXPECT_EQ(standby.pid(), first) << "the same one is kept from tick to tick";
    slotTable.fill(1, block(1), Process());
    KeepStandby(coming, secondsBefore(5), settings, paths, slotTable);
    EXPECT_EQ(standby.slot(), 2);
    EXPECT_NE(standby.pid(), first);
    EXPECT_TRUE(waitFor([&] { return gone(first); }));
    slotTable.release(1);

    const pid_t second = standby.pid();
    ::kill(second, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return rig::hasEnded(second); }));
    KeepStandby(coming, secondsBefore(5), settings, paths, slotTable);
    EXPECT_TRUE(standby.isReady());
    EXPECT_NE(standby.pid(), second) << "one that ended is made anew";

    KeepStandby(coming, secondsBefore(200), settings, paths, slotTable);
    EXPECT_FALSE(standby.isReady()) << "the launch is far";

    struct Without {
        const char *what;
        std::function<void()> change;
    };
    const QString starter = paths.windowsStarter;
    const QString wine = paths.wineCommand;
    const Without cases[] = {
        {"a Linux recorder",
            [&] {
                QFile::copy(rig::standInPath(), dir.filePath(QStringLiteral("install/linux")));
                paths.recorderPath = dir.filePath(QStringLiteral("install/linux"));
                install(3);
            }},
        {"no starter",
            [&] { paths.windowsStarter = dir.filePath(QStringLiteral("nowhere/tempolin-starter.exe")); }},
        {"no Wine", [&] { paths.wineCommand = dir.filePath(QStringLiteral("nowhere/wine")); }},
    };
    const QString windowsRecorder = paths.recorderPath;
    for (const Without &c : cases) {
        SCOPED_TRACE(c.what);
        KeepStandby(coming, secondsBefore(5), settings, paths, slotTable);
        ASSERT_TRUE(standby.isReady());
        c.change();
        KeepStandby(coming, secondsBefore(5), settings, paths, slotTable);
        EXPECT_FALSE(standby.isReady());
        paths.windowsStarter = starter;
        paths.wineCommand = wine;
        if (paths.recorderPath != windowsRecorder) {
            paths.recorderPath = windowsRecorder;
            install(3);
        }
    }
    EXPECT_TRUE(logLines().filter(QStringLiteral("recorder ")).isEmpty()) << "no standby went on by itself";
}

TEST_F(LaunchWindowsRecorder, NoWineIsAClearErrorAndLeavesTheSlotFree)
{
    install(2);
    paths.wineCommand = dir.filePath(QStringLiteral("nowhere/wine"));
    try {
        launch(block(2));
        ADD_FAILURE() << "no error";
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(),
            QStringLiteral("tunra を起動できません（Windows のプログラムを動かす wine が見つかりません）"));
    }
    EXPECT_EQ(slotTable.busyCount(), 0);
    EXPECT_FALSE(slotTable.slot(1).isBusy());
    EXPECT_EQ(blockRunning, BlockRunning{});
    EXPECT_TRUE(host.statuses.isEmpty());
    EXPECT_FALSE(QFile::exists(noted));

    // Wine is missing for every slot: the next one is not tried.
    ProfileFile second(slotFile(2, QStringLiteral("tunra.ini")));
    EXPECT_EQ(
        second.readString(QStringLiteral("TPNadd"), QStringLiteral("RecFilePre"), QStringLiteral("<none>")),
        QStringLiteral("<none>"));
    EXPECT_TRUE(host.passedOver.empty());
    for (int slot : {1, 2})
        EXPECT_FALSE(QFile::exists(slotFile(slot, QStringLiteral("tempolin.run")))) << slot;

    // A Linux program under the same name needs no Wine: started directly.
    paths.recorderPath = dir.filePath(QStringLiteral("install/tunra70.exe"));
    QFile::remove(paths.recorderPath);
    QFile::copy(rig::standInPath(), paths.recorderPath);
    install(2);
    EXPECT_EQ(launch(block(2)), 1);
    EXPECT_TRUE(waitFor([&] { return started(1); }));
    EXPECT_FALSE(QFile::exists(noted));
}

} // namespace
