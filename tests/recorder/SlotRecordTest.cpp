// A recorder started by an earlier run of the program and still running is taken back at start-up.
#include "RecorderRig.h"

#include "recorder/SlotRecord.h"

#include <csignal>

namespace {

using namespace std::chrono_literals;
using DateTimeUtil::encode;

class SlotRecords : public rig::RecorderRig {
protected:
    QString recordFile(int slot) const { return slotFile(slot, QStringLiteral("tempolin.run")); }

    // The state of a new run of the program, which knows nothing of the recorders running.
    struct NextRun {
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
    ASSERT_EQ(launch(record(2, 1), 5), 2);
    const Process &p = slotTable.slot(2).process;

    const std::optional<SlotRecord> r = ReadSlotRecord(recordFile(2));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pid, p.pid());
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

    EXPECT_EQ(AdoptRunningRecorders(paths.programFolder, 5, next.ctx), (std::vector<int>{2, 3}));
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
    EXPECT_TRUE(PollRecorderSlots(5, next.ctx, powerOff).empty());
    ::kill(slotTable.slot(2).process.pid(), SIGTERM);
    ASSERT_TRUE(rig::waitFor([&] { return slotEnded(2); }));
    EXPECT_EQ(PollRecorderSlots(5, next.ctx, powerOff), std::vector<int>{2});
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
        EXPECT_TRUE(AdoptRunningRecorders(paths.programFolder, 5, next.ctx).empty());
        EXPECT_EQ(next.slotTable.busyCount(), 0);
        EXPECT_FALSE(next.blockRunning[0]);
        EXPECT_FALSE(QFile::exists(recordFile(1)));
    }

    // A damaged record is dropped too.
    dir.write(QStringLiteral("prog/01/tempolin.run"), "[Recorder]\nPid=12x\n");
    NextRun next;
    EXPECT_TRUE(AdoptRunningRecorders(paths.programFolder, 5, next.ctx).empty());
    EXPECT_FALSE(QFile::exists(recordFile(1)));
    EXPECT_TRUE(p.isValid());
}

TEST_F(SlotRecords, OnlySlotsUpToProcessMaxAreTakenBack)
{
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
    EXPECT_EQ(AdoptRunningRecorders(paths.programFolder, 3, next.ctx), std::vector<int>{1});
    EXPECT_TRUE(QFile::exists(recordFile(4))) << "left for a run that uses slot 04 again";
}

} // namespace
