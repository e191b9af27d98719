// A recorder started by an earlier run of the program and still running is taken back at start-up.
#include "RecorderRig.h"

#include "platform/AppError.h"
#include "recorder/SlotRecord.h"

#include <QDir>

#include <csignal>
#include <optional>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using DateTimeUtil::encode;

// Launches go through the rig's own state, which plays the earlier run, while a NextRun plays the
// program started afterwards. The two share nothing but the files in the slot folders and the live
// processes, so whatever NextRun learns must come from those.
class SlotRecords : public rig::RecorderRig {
protected:
    QString recordFile(int slot) const { return slotFile(slot, QStringLiteral("tempolin.run")); }

    // The state of a new run of the program, which knows nothing of the recorders running.
    struct NextRun {
        // These members stand before ctx because it is built from them, and members are
        // initialised in the order of their declaration.
        SlotTable slotTable;
        BlockRunning blockRunning{};
        ReservationTable reservations;
        rig::FakeHost host;
        RecorderContext ctx{slotTable, blockRunning, reservations, host};
    };
};

TEST_F(SlotRecords, ALaunchLeavesARecordOfItsRecorder)
{
    install(5);
    setMode(2, "hang");
    ASSERT_EQ(launch(block(4)), 1);
    // Slot 1 still belongs to block 4, since no poll has freed it, so reservation 2 goes to slot
    // 2. Its "hang" mode keeps the process alive while its start time is read below.
    ASSERT_EQ(launch(record(2, 1), 5), 2);
    const Process &p = slotTable.slot(2).process;

    const std::optional<SlotRecord> r = ReadSlotRecord(recordFile(2));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pid, p.pid());
    // A pid can be used again after its process ends, so the record also keeps the start time of
    // the process. If that time could not be read, both sides might be 0 and still match, which is
    // why the next check asks for more than 0.
    EXPECT_EQ(r->processStart, Process::startTimeOf(p.pid()).value_or(0));
    EXPECT_GT(r->processStart, 0u);
    EXPECT_EQ(r->source, SOURCE_RESERVATION);
    EXPECT_EQ(r->start, encode(2011, 5, 1, 21, 0));
    EXPECT_EQ(r->end, encode(2011, 5, 1, 21, 1));
    EXPECT_EQ(r->powerOff, 1);
    // Plain UTF-8 text.
    EXPECT_TRUE(dir.read(QStringLiteral("prog/02/tempolin.run")).contains("Start=2011/05/01 21:00:00"));
}

TEST_F(SlotRecords, ARunningRecorderIsTakenBackAndAGoneOneForgotten)
{
    install(5);
    setMode(2, "hang");
    setMode(3, "hang");
    ASSERT_EQ(launch(block(1)), 1); // records and ends at once
    ASSERT_EQ(launch(block(2)), 2);
    ASSERT_EQ(launch(record(3, 1)), 3);
    ASSERT_TRUE(rig::waitFor([&] { return slotEnded(1); }));

    NextRun next;
    ReservationRecord other;
    other.start = encode(2011, 5, 1, 20, 0);
    next.reservations.append(other);
    ReservationRecord same;
    same.start = encode(2011, 5, 1, 21, 0);
    same.prefix = QStringLiteral("same");
    next.reservations.append(same);

    EXPECT_EQ(AdoptRunningRecorders(paths.programFolder, next.ctx), (std::vector<int>{2, 3}));
    EXPECT_FALSE(QFile::exists(recordFile(1))) << "its recorder has ended";
    EXPECT_EQ(next.slotTable.busyCount(), 2);
    EXPECT_EQ(next.slotTable.slot(2).source, 2);
    EXPECT_EQ(next.blockRunning, (BlockRunning{false, true, false, false, false}));
    EXPECT_EQ(next.slotTable.slot(3).recordNumber, 2);
    EXPECT_EQ(next.slotTable.slot(3).powerOff, 1);
    EXPECT_TRUE(next.reservations.record(2).running);
    EXPECT_FALSE(next.reservations.record(1).running);
    EXPECT_TRUE(next.slotTable.slot(2).process.isAdopted());

    // Freed when it ends, like any slot, with its record.
    PowerOffTimer powerOff(next.slotTable, power);
    EXPECT_TRUE(PollRecorderSlots(next.ctx, powerOff).empty());
    ::kill(slotTable.slot(2).process.pid(), SIGTERM);
    ASSERT_TRUE(rig::waitFor([&] { return slotEnded(2); }));
    EXPECT_EQ(PollRecorderSlots(next.ctx, powerOff), std::vector<int>{2});
    EXPECT_FALSE(next.blockRunning[1]);
    EXPECT_FALSE(QFile::exists(recordFile(2)));
    EXPECT_TRUE(QFile::exists(recordFile(3)));
}

TEST_F(SlotRecords, ARecordThatNamesAnotherProcessIsNotTakenBack)
{
    install(5);
    setMode(1, "hang");
    ASSERT_EQ(launch(block(1)), 1);
    const Process &p = slotTable.slot(1).process;
    SlotRecord r = *ReadSlotRecord(recordFile(1));

    struct Case {
        const char *what;
        std::function<void(SlotRecord &)> change;
    };
    const Case cases[] = {
        {"the pid reused by another program", [&](SlotRecord &s) { s.processStart += 1; }},
        {"a pid no process has", [](SlotRecord &s) { s.pid = 0x3ffffff; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SlotRecord changed = r;
        c.change(changed);
        WriteSlotRecord(recordFile(1), changed);
        NextRun next;
        EXPECT_TRUE(AdoptRunningRecorders(paths.programFolder, next.ctx).empty());
        EXPECT_EQ(next.slotTable.busyCount(), 0);
        EXPECT_FALSE(next.blockRunning[0]);
        EXPECT_FALSE(QFile::exists(recordFile(1)));
    }

    // A damaged record is dropped too.
    dir.write(QStringLiteral("prog/01/tempolin.run"), "[Recorder]\nPid=12x\n");
    NextRun next;
    EXPECT_TRUE(AdoptRunningRecorders(paths.programFolder, next.ctx).empty());
    EXPECT_FALSE(QFile::exists(recordFile(1)));
    EXPECT_TRUE(p.isValid());
}

TEST_F(SlotRecords, ARecordOfAnotherBootNamesNoRecorderOfThisOne)
{
    // After a crash and a reboot, a record's pid and start time (counted from the boot) may name a
    // process of the new boot. Taken for the recorder, it held the slot and kept the start's block
    // marked as running for as long as it lived: that start and the block's later ones were never
    // launched, and nothing said so.
    install(5);
    setMode(1, "hang");
    const QByteArray first = "3d1f6b2a-8c47-4e0b-a5f9-7b2e1c9d4a60";
    const QByteArray second = "0f3c9e21-54d8-4b7a-9a1e-2c6d0b8e7f43";
    paths.bootIdFile = dir.filePath(QStringLiteral("boot_id"));
    dir.write(QStringLiteral("boot_id"), first + '\n');
    ASSERT_EQ(launch(block(1)), 1);
    ASSERT_EQ(ReadSlotRecord(recordFile(1))->bootId, QString::fromLatin1(first));
    const QByteArray written = dir.read(QStringLiteral("prog/01/tempolin.run"));
    const QByteArray bootLine = "BootId=" + first + '\n';
    ASSERT_TRUE(written.contains(bootLine));

    const auto launching = [&] {
        SlotRecord r = *ReadSlotRecord(recordFile(1));
        r.launching = true;
        r.pid = 0;
        r.processStart = 0;
        WriteSlotRecord(recordFile(1), r);
    };
    const auto gone = [&] {
        SlotRecord r = *ReadSlotRecord(recordFile(1));
        r.pid = 0x3ffffff;
        WriteSlotRecord(recordFile(1), r);
    };
    const auto withoutBoot = [&] {
        QByteArray old = written;
        old.replace(bootLine, "");
        ASSERT_FALSE(old.contains("BootId"));
        dir.write(QStringLiteral("prog/01/tempolin.run"), old);
    };
    const struct {
        const char *what;
        std::function<void()> record; // changes the record as written by the launch
        std::optional<QByteArray> bootNow; // nothing: the boot cannot be read
        bool takenBack;
        bool earlierBoot; // handed on as a recording of an earlier boot
        bool goneThisBoot; // handed on as a recording of this boot that ended unseen
    } cases[] = {
        {"the boot it was written in", [] {}, first, true, false, false},
        {"another boot", [] {}, second, false, true, false},
        {"another boot, the launch cut short", launching, second, false, true, false},
        {"the boot it was written in, the launch cut short", launching, first, true, false, false},
        {"the boot it was written in, its recorder gone", gone, first, false, false, true},
        {"an older version's record, without a boot", withoutBoot, second, true, false, false},
        {"a boot that cannot be read", [] {}, std::nullopt, true, false, false},
        {"a boot that cannot be read, its recorder gone", gone, std::nullopt, false, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dir.write(QStringLiteral("prog/01/tempolin.run"), written);
        c.record();
        QFile::remove(paths.bootIdFile);
        if (c.bootNow)
            dir.write(QStringLiteral("boot_id"), *c.bootNow + '\n');

        NextRun next;
        std::vector<SlotRecord> earlierBoot;
        std::vector<GoneRecorder> goneThisBoot;
        const std::vector<int> adopted = AdoptRunningRecorders(
            paths.programFolder, next.ctx, paths.bootIdFile, &earlierBoot, &goneThisBoot);
        EXPECT_EQ(adopted, c.takenBack ? std::vector<int>{1} : std::vector<int>{});
        EXPECT_EQ(next.slotTable.busyCount(), c.takenBack ? 1 : 0);
        ASSERT_EQ(goneThisBoot.size(), c.goneThisBoot ? 1u : 0u);
        if (c.goneThisBoot) {
            EXPECT_EQ(goneThisBoot[0].slot, 1);
            EXPECT_EQ(goneThisBoot[0].record.end, encode(2011, 5, 1, 21, 1));
        }
        EXPECT_EQ(next.blockRunning[0], c.takenBack) << "a block marked running is not selected";
        EXPECT_EQ(QFile::exists(recordFile(1)), c.takenBack);
        // What the stop of the computer may have cut short is handed on, whatever its state.
        if (!c.earlierBoot) {
            EXPECT_TRUE(earlierBoot.empty());
        } else {
            ASSERT_EQ(earlierBoot.size(), 1u);
            EXPECT_EQ(earlierBoot[0].source, 1);
            EXPECT_EQ(earlierBoot[0].start, encode(2011, 5, 1, 21, 0));
            EXPECT_EQ(earlierBoot[0].end, encode(2011, 5, 1, 21, 1));
            EXPECT_EQ(earlierBoot[0].bootId, QString::fromLatin1(first));
        }
    }
}

TEST_F(SlotRecords, AQuitMarksItsRecordersRecordsAndATakeBackLeavesThatMarkBehind)
{
    // The mark tells the next boot that the recorder went on after the program quit; without it a
    // record of an earlier boot says the computer stopped while the program still ran.
    install(5);
    setMode(1, "hang");
    const QByteArray first = "3d1f6b2a-8c47-4e0b-a5f9-7b2e1c9d4a60";
    const QByteArray second = "0f3c9e21-54d8-4b7a-9a1e-2c6d0b8e7f43";
    paths.bootIdFile = dir.filePath(QStringLiteral("boot_id"));
    dir.write(QStringLiteral("boot_id"), first + '\n');
    ASSERT_EQ(launch(block(1)), 1);
    const QByteArray unmarked = dir.read(QStringLiteral("prog/01/tempolin.run"));
    ASSERT_FALSE(unmarked.contains("QuitAt")) << "a running program leaves no mark";

    const TDateTime quitAt = encode(2011, 5, 1, 21, 0, 30);
    MarkSlotRecordsQuit(slotTable, quitAt);
    const QByteArray marked = dir.read(QStringLiteral("prog/01/tempolin.run"));
    ASSERT_TRUE(marked.contains("QuitAt=2011/05/01 21:00:30\n"));
    const std::optional<SlotRecord> read = ReadSlotRecord(recordFile(1));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->quitAt, std::optional<TDateTime>(quitAt));
    EXPECT_EQ(read->pid, slotTable.slot(1).process.pid());
    EXPECT_FALSE(QFile::exists(recordFile(2))) << "a free slot has no record to mark";

    const struct {
        const char *what;
        const QByteArray &record;
        QByteArray bootNow;
        bool takenBack;
    } cases[] = {
        {"marked, the same boot", marked, first, true},
        {"unmarked, the same boot", unmarked, first, true},
        {"marked, another boot", marked, second, false},
        {"unmarked, another boot", unmarked, second, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dir.write(QStringLiteral("prog/01/tempolin.run"), c.record);
        dir.write(QStringLiteral("boot_id"), c.bootNow + '\n');
        NextRun next;
        std::vector<SlotRecord> earlierBoot;
        const std::vector<int> adopted
            = AdoptRunningRecorders(paths.programFolder, next.ctx, paths.bootIdFile, &earlierBoot);
        EXPECT_EQ(adopted, c.takenBack ? std::vector<int>{1} : std::vector<int>{});
        if (c.takenBack) {
            // This run holds the recorder now: a stop of the computer under it is a stop under a run.
            EXPECT_EQ(dir.read(QStringLiteral("prog/01/tempolin.run")), unmarked);
            EXPECT_TRUE(earlierBoot.empty());
        } else {
            ASSERT_EQ(earlierBoot.size(), 1u);
            EXPECT_EQ(earlierBoot[0].quitAt,
                &c.record == &marked ? std::optional<TDateTime>(quitAt) : std::nullopt);
        }
    }
}

TEST_F(SlotRecords, TheBootBeganTheKernelsUptimeBeforeNow)
{
    const TDateTime now = encode(2011, 5, 1, 21, 30);
    const struct {
        const char *what;
        std::optional<QByteArray> uptime; // nothing: no file
        std::optional<TDateTime> began;
    } cases[] = {
        {"the kernel's form", QByteArray("1234.56 4321.09\n"),
            DateTimeUtil::fromMilliseconds(DateTimeUtil::toMilliseconds(now) - 1'234'560)},
        {"whole seconds", QByteArray("600"), encode(2011, 5, 1, 21, 20)},
        {"no file", std::nullopt, std::nullopt},
        {"empty", QByteArray(""), std::nullopt},
        {"not a number", QByteArray("up 3 days\n"), std::nullopt},
        {"negative", QByteArray("-5.00 1.00\n"), std::nullopt},
    };
    const QString file = dir.filePath(QStringLiteral("uptime"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(file);
        if (c.uptime)
            dir.write(QStringLiteral("uptime"), *c.uptime);
        EXPECT_EQ(ReadBootTime(file, now), c.began);
    }
}

TEST_F(SlotRecords, ARecorderAboveALoweredProcessMaxIsTakenBackAndItsSlotLeftToIt)
{
    // Process_max went down from 5 to 3 between two runs while slot 04 recorded: left out, its
    // start would be launched a second time and its slot copied over.
    install(5);
    setMode(1, "hang");
    setMode(4, "hang");
    ASSERT_EQ(launch(block(1)), 1);
    slotTable.slot(2).source = 9; // slots 02 and 03 taken for this test, so that 04 is used
    slotTable.slot(3).source = 9;
    ASSERT_EQ(launch(block(3)), 4);
    slotTable.slot(2).source = 0;
    slotTable.slot(3).source = 0;

    NextRun next;
    EXPECT_EQ(AdoptRunningRecorders(paths.programFolder, next.ctx), (std::vector<int>{1, 4}));
    EXPECT_TRUE(next.blockRunning[2]) << "block 3 is not selected while its recorder runs";
    EXPECT_EQ(next.slotTable.slot(4).process.pid(), slotTable.slot(4).process.pid());
    EXPECT_EQ(next.slotTable.firstFreeSlot(3), 2);
    EXPECT_EQ(next.slotTable.launchOrder(3, StartKey::of(block(2))), (std::vector<int>{2, 3}));
}

// The host of a launch in a child process that the test kills at one step.
class KillingHost : public rig::FakeHost {
public:
    explicit KillingHost(LaunchStep at)
        : m_at(at)
    {
    }
    void launchStep(LaunchStep step) override
    {
        // SIGKILL cannot be caught, so no destructor or handler tidies up and the files stay just
        // as they were at this step.
        if (step == m_at)
            ::raise(SIGKILL);
    }

private:
    LaunchStep m_at;
};

TEST_F(SlotRecords, AProgramKilledAtAnyStepOfALaunchNeverDoublesNorLosesItsRecorder)
{
    install(5);
    setMode(1, "hang");
    const QString program = slotFile(1, QStringLiteral("tunra_standin"));
    const struct {
        LaunchStep at;
        bool recorderRuns;
    } cases[] = {
        {LaunchStep::JobWritten, false},
        {LaunchStep::RecordWritten, false},
        {LaunchStep::Started, true},
        {LaunchStep::RecordCompleted, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.at));
        const pid_t child = ::fork();
        if (child == 0) {
            KillingHost host(c.at);
            RecorderContext killed{slotTable, blockRunning, reservations, host};
            try {
                LaunchNextStart(block(1), paths, 5, killed);
            } catch (...) {
            }
            ::_exit(3); // the step was never reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ASSERT_EQ(ProcessesRunning(program).size(), c.recorderRuns ? 1u : 0u);

        // The next run of the program.
        NextRun next;
        const std::vector<int> adopted = AdoptRunningRecorders(paths.programFolder, next.ctx);
        if (c.recorderRuns) {
            EXPECT_EQ(adopted, std::vector<int>{1});
            EXPECT_TRUE(next.blockRunning[0]) << "so the start is not selected again";
            const std::optional<SlotRecord> r = ReadSlotRecord(recordFile(1));
            ASSERT_TRUE(r);
            EXPECT_FALSE(r->launching);
            EXPECT_EQ(r->pid, ProcessesRunning(program).at(0));
            EXPECT_EQ(next.slotTable.slot(1).process.pid(), r->pid);
        } else {
            EXPECT_TRUE(adopted.empty());
            EXPECT_FALSE(QFile::exists(recordFile(1))) << "no recorder ran from it";
        }
        // Whatever the next run launches goes where no recorder runs.
        rig::FakeHost host;
        RecorderContext ctx{next.slotTable, next.blockRunning, next.reservations, host};
        const int slot = LaunchNextStart(block(2), paths, 5, ctx);
        EXPECT_EQ(slot, c.recorderRuns ? 2 : 1);
        EXPECT_EQ(ProcessesRunning(program).size(), 1u) << "one recorder in slot 01, never two";

        for (const pid_t pid : ProcessesRunning(program))
            ::kill(pid, SIGKILL);
        for (int n = 1; n <= 2; ++n)
            rig::stopProcess(next.slotTable.slot(n).process);
        ASSERT_TRUE(rig::waitFor([&] { return ProcessesRunning(program).empty(); }));
        QFile::remove(recordFile(1));
        QFile::remove(recordFile(2));
    }
}

TEST_F(SlotRecords, ARecordFromAStartThatFailedIsRemovedAndAWriteErrorFailsTheLaunch)
{
    install(5);
    // A recorder that cannot be started leaves no record (in the only slot: no other is tried).
    QFile::rename(slotFile(1, QStringLiteral("tunra_standin")), slotFile(1, QStringLiteral("gone")));
    EXPECT_THROW(launch(block(1), 1), AppError);
    EXPECT_FALSE(QFile::exists(recordFile(1)));
    EXPECT_EQ(slotTable.busyCount(), 0);

    // A record that cannot be written: no recorder is started.
    ASSERT_TRUE(QDir().mkpath(recordFile(2) + QStringLiteral("/in-the-way")));
    slotTable.slot(1).source = 9;
    try {
        launch(block(1), 2);
        ADD_FAILURE() << "launched without a record";
    } catch (const AppError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("に書き込めません"))) << qPrintable(e.message());
    }
    slotTable.slot(1).source = 0;
    EXPECT_FALSE(started(2));
    EXPECT_EQ(slotTable.busyCount(), 0);
}

TEST_F(SlotRecords, ARecorderIsFoundByItsExecutableOrAsAnArgumentAlsoInWinesForm)
{
    install(1);
    const QString program = slotFile(1, QStringLiteral("tunra_standin"));
    QString windows = program;
    windows.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const struct {
        const char *what;
        QStringList arguments;
    } cases[] = {
        {"its executable", {program}},
        {"an argument",
            {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("while :; do sleep 1; done"),
                program}},
        {"Wine's form",
            {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("while :; do sleep 1; done"),
                QStringLiteral("Z:") + windows}},
    };
    setMode(1, "hang");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Process p = Process::start(c.arguments, {});
        ASSERT_TRUE(p.isValid());
        // The shell's loop forks a child for each sleep, which carries the shell's arguments
        // until it execs; such a child is found too while it lasts, so wait for it to go.
        const std::vector<pid_t> expected{p.pid()};
        EXPECT_TRUE(rig::waitFor([&] { return ProcessesRunning(program) == expected; }))
            << "found " << ::testing::PrintToString(ProcessesRunning(program));
        EXPECT_TRUE(ProcessesRunning(slotFile(1, QStringLiteral("tunra.ini"))).empty());
        rig::stopProcess(p);
    }
}

TEST_F(SlotRecords, ATakenBackReservationMarksItsOwnRecordAmongThoseOfTheSameStart)
{
    // Two reservations at 21:00: file 1 line 3 and file 2 line 5. Only file 2's was launched
    // (file 1's was added while it waited, and the program started again to read it).
    install(5);
    setMode(1, "hang");
    reservations.clear();
    const auto reservation = [](int fileNumber, int line) {
        ReservationRecord r;
        r.start = encode(2011, 5, 1, 21, 0);
        r.duration = 1;
        r.fileNumber = fileNumber;
        r.line = line;
        return r;
    };
    reservations.append(reservation(2, 5));
    ASSERT_EQ(launch(record(1, 0)), 1);

    NextRun next;
    next.reservations.append(reservation(1, 3));
    next.reservations.append(reservation(2, 5));
    EXPECT_EQ(AdoptRunningRecorders(paths.programFolder, next.ctx), std::vector<int>{1});
    EXPECT_EQ(next.slotTable.slot(1).recordNumber, 2);
    EXPECT_TRUE(next.reservations.record(2).running) << "left clear, its start is launched a second time";
    EXPECT_FALSE(next.reservations.record(1).running) << "marked, it is never launched";
    EXPECT_EQ(next.slotTable.slot(1).fileNumber, 2);
    EXPECT_EQ(next.slotTable.slot(1).line, 5);
}

// Its own line gone from the files while the program was down: another reservation of the same
// start is taken for it only when it asks for the same length (its file rewritten, the
// reservation moved to another file). One of another length is another recording: marked, it
// would be neither launched nor reported.
TEST_F(SlotRecords, ATakenBackReservationWhoseLineIsGoneMarksOnlyOneOfItsLength)
{
    install(5);
    setMode(1, "hang");
    reservations.clear();
    ReservationRecord own;
    own.start = encode(2011, 5, 1, 21, 0);
    own.duration = 1;
    own.fileNumber = 1;
    own.line = 3;
    reservations.append(own);
    ASSERT_EQ(launch(record(1, 0)), 1); // a recording of one minute

    const struct {
        const char *what;
        int fileNumber;
        int line;
        qint32 duration;
        bool marked;
    } cases[] = {
        {"moved to another file", 2, 5, 1, true},
        {"another file's recording of 30 minutes", 2, 5, 30, false},
        {"its file rewritten, on another line", 1, 7, 1, true},
        {"another line of its file, of 30 minutes", 1, 7, 30, false},
        {"its own line, its length changed since", 1, 3, 30, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        NextRun next;
        ReservationRecord r = own;
        r.fileNumber = c.fileNumber;
        r.line = c.line;
        r.duration = c.duration;
        next.reservations.append(r);
        EXPECT_EQ(AdoptRunningRecorders(paths.programFolder, next.ctx), std::vector<int>{1});
        EXPECT_EQ(next.reservations.record(1).running, c.marked);
        EXPECT_EQ(next.slotTable.slot(1).recordNumber, c.marked ? 1 : 0);
        // The slot still names the recording it holds.
        EXPECT_EQ(next.slotTable.slot(1).fileNumber, c.marked ? c.fileNumber : 1);
        EXPECT_EQ(next.slotTable.slot(1).line, c.marked ? c.line : 3);
    }
}

TEST_F(SlotRecords, ATakenBackReservationKeepsItsFileAndLine)
{
    install(5);
    setMode(1, "hang");
    reservations.clear();
    for (int k = 1; k <= 2; ++k) {
        ReservationRecord r;
        r.fileNumber = k + 1;
        r.line = 16 + k;
        reservations.append(r);
    }
    ASSERT_EQ(launch(record(2, 0)), 1);
    const std::optional<SlotRecord> r = ReadSlotRecord(recordFile(1));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fileNumber, 3);
    EXPECT_EQ(r->line, 18);
}

} // namespace

TEST_F(SlotRecords, TheFirstRecordAfterAWriteCutShortTakesAwayItsTemporaryFile)
{
    install(5);
    setMode(1, "hang");
    // Left by a program killed while writing the slot's first record, and by one still running.
    dir.write(QStringLiteral("prog/01/.tempolin.run.save-67108863"), "[Recorder]\nState=launch");
    const QString running = QStringLiteral("prog/01/.tempolin.run.save-%1").arg(::getppid());
    dir.write(running, "[Recorder]\n");
    ASSERT_FALSE(QFile::exists(recordFile(1)));

    ASSERT_EQ(launch(block(1)), 1);
    EXPECT_FALSE(QFile::exists(slotFile(1, QStringLiteral(".tempolin.run.save-67108863"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(running))) << "a save that may still be running keeps its file";
    EXPECT_TRUE(ReadSlotRecord(recordFile(1)).has_value());
}
