/*
 * Checks the state file that holds the moment of the last tick and the starts still waiting, first
 * as text and then on disk. The text tests use the static format(), parse() and parseWaiting() and
 * touch no file. The fixture's tests write through one LastTickFile and read through a fresh one
 * on the same path, so the values compared come from the file and not from the writer's memory. A
 * list given to setWaiting() must be in the file after the next note() that writes.
 */
#include "platform/LastTickFile.h"
#include "support/TempDir.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using namespace DateTimeUtil;

TEST(LastTickText, RoundTripsToTheMillisecond)
{
    // The 45 milliseconds must be written as 045, since .45 would mean 450.
    const TDateTime moment = encode(2011, 5, 2, 20, 57, 3, 45);
    EXPECT_EQ(LastTickFile::format(moment), "lastTick=2011-05-02 20:57:03.045\n");
    const auto back = LastTickFile::parse(LastTickFile::format(moment));
    ASSERT_TRUE(back);
    EXPECT_EQ(toMilliseconds(*back), toMilliseconds(moment));
}

TEST(LastTickText, AnythingElseIsNoMoment)
{
    // Some of these have the right shape and still fail: 30 February and hour 24 do not exist, and
    // "0x" fills the two places of the month without being a number.
    const char *const texts[] = {"", "lastTick=", "lastTick=2011-05-02 20:57:03",
        "lastTick=2011-02-30 20:57:03.000", "lastTick=2011-05-02 24:00:00.000",
        "lastTick=2011-05-02T20:57:03.000", "lastTick=2011-0x-02 20:57:03.000",
        "last=2011-05-02 20:57:03.000", "\xEF\xBB\xBFlastTick=2011-05-02 20:57:03.000"};
    for (const char *text : texts)
        EXPECT_FALSE(LastTickFile::parse(QByteArrayView(text))) << text;
    EXPECT_TRUE(LastTickFile::parse("  lastTick=2011-05-02 20:57:03.000\r\n"));
}

TEST(LastTickText, KeepsTheWaitingStartsAfterTheMomentAndLeavesOutLinesThatDoNotRead)
{
    const TDateTime moment = encode(2011, 5, 2, 20, 57, 3, 45);
    // Only the source and the start are set, so the other fields show their defaults in the text:
    // zeros, and nothing after the last comma. The second start fills every field, and its error
    // holds a comma, Japanese text and a line break, which must neither split the line nor get
    // lost.
    WaitingStart block;
    block.source = 2;
    block.start = encode(2011, 5, 2, 21, 0);
    WaitingStart record;
    record.source = 6;
    record.fileNumber = 3;
    record.line = 1200;
    record.start = encode(2011, 5, 2, 20, 58, 59, 999);
    record.launches = 2;
    record.failed = true;
    record.heldByBlock = true;
    record.error = QStringLiteral("保存フォルダ /mnt/録音,2 がありません\n次行");
    const QByteArray text = LastTickFile::format(moment, {block, record});
    EXPECT_TRUE(
        text.startsWith("lastTick=2011-05-02 20:57:03.045\nwaiting=2,0,0,2011-05-02 21:00:00.000,0,0,0,\n"));
    for (const char c : text)
        EXPECT_TRUE(c > 0 && c < 0x7f) << "an ASCII file";
    EXPECT_EQ(toMilliseconds(*LastTickFile::parse(text)), toMilliseconds(moment));
    EXPECT_EQ(LastTickFile::parseWaiting(text), (std::vector<WaitingStart>{block, record}));

    const QByteArray good = "waiting=1,0,0,2011-05-02 21:00:00.000,1,0,0,\n";
    // Each differs from the good line in one place: no milliseconds, a 2 in place of a 0, no last
    // comma (so one field short), a letter, a negative number, another key.
    const char *const bad[]
        = {"waiting=1,0,0,2011-05-02 21:00:00,1,0,0,\n", "waiting=1,0,0,2011-05-02 21:00:00.000,1,2,0,\n",
            "waiting=1,0,0,2011-05-02 21:00:00.000,1,0,0\n", "waiting=x,0,0,2011-05-02 21:00:00.000,1,0,0,\n",
            "waiting=1,0,0,2011-05-02 21:00:00.000,-1,0,0,\n", "wait=1,0,0,2011-05-02 21:00:00.000,1,0,0,\n"};
    for (const char *line : bad) {
        // The bad line stands before the good one. A reader that gave up there would return 0
        // starts, one that accepted it 2.
        const QByteArray withBad = "lastTick=2011-05-02 20:57:03.045\n" + QByteArray(line) + good;
        EXPECT_EQ(LastTickFile::parseWaiting(withBad).size(), 1u) << line;
    }
    // A line cut by the end of the file, and lines without a moment before them, are not read.
    const QByteArray cut = "lastTick=2011-05-02 20:57:03.045\n" + good.chopped(1);
    EXPECT_TRUE(LastTickFile::parseWaiting(cut).empty());
    EXPECT_TRUE(LastTickFile::parseWaiting(QByteArray(good + good)).empty());
    // The file of an earlier version, the moment alone.
    EXPECT_TRUE(LastTickFile::parseWaiting(LastTickFile::format(moment)).empty());
}

class LastTick : public ::testing::Test {
protected:
    // The path below is initialised from this folder, so the folder has to be declared first.
    TempDir dir;
    QString path = dir.filePath(QStringLiteral("tempolin.state"));
    TDateTime t0 = encode(2011, 5, 2, 20, 0, 0);
};

TEST_F(LastTick, NoFileIsAFirstStart)
{
    EXPECT_FALSE(LastTickFile(path).read());
}

TEST_F(LastTick, WrittenAtMostOnceAMinuteUnlessForced)
{
    LastTickFile file(path);
    struct Step {
        int seconds;
        bool force;
        bool written;
    };
    // The minute counts from the last write, not from the last call. The forced write at 61 starts
    // it anew: 100 is 39 seconds later and refused, 121 is 60 seconds later and written. The final
    // 30 lies 91 seconds before the last write; if it were refused, nothing would be written until
    // the clock had caught up.
    const Step steps[] = {{0, false, true}, {30, false, false}, {59, false, false}, {60, false, true},
        {61, true, true}, {100, false, false}, {121, false, true},
        // the clock set back by more than a minute
        {30, false, true}};
    for (const Step &s : steps) {
        const TDateTime moment = addSeconds(t0, s.seconds);
        EXPECT_EQ(file.note(moment, s.force), s.written) << s.seconds;
        if (s.written) {
            const auto read = LastTickFile(path).read();
            ASSERT_TRUE(read);
            EXPECT_EQ(toMilliseconds(*read), toMilliseconds(moment));
        }
    }
    // Nothing but the file itself is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
        QStringList{QStringLiteral("tempolin.state")});
}

TEST_F(LastTick, TheWaitingStartsGoWithEveryWriteUntilChanged)
{
    LastTickFile file(path);
    WaitingStart w;
    w.source = 1;
    w.start = addSeconds(t0, 120);
    EXPECT_TRUE(file.setWaiting({w}));
    EXPECT_FALSE(file.setWaiting({w})) << "the same starts";
    ASSERT_TRUE(file.note(t0));
    EXPECT_EQ(LastTickFile(path).readWaiting(), std::vector<WaitingStart>{w});
    EXPECT_TRUE(file.setWaiting({}));
    // Only one second after the last write, so without force the emptied list would not reach the
    // file.
    ASSERT_TRUE(file.note(addSeconds(t0, 1), true));
    EXPECT_TRUE(LastTickFile(path).readWaiting().empty());
    EXPECT_TRUE(LastTickFile(dir.filePath(QStringLiteral("none"))).readWaiting().empty());
}

TEST_F(LastTick, AnUnwritableFolderRaisesNothing)
{
    // The folder "missing" does not exist. The failure shows only in the results: false from
    // note(), no moment from read().
    LastTickFile file(dir.filePath(QStringLiteral("missing/tempolin.state")));
    EXPECT_FALSE(file.note(t0));
    EXPECT_FALSE(file.read());
}

} // namespace
