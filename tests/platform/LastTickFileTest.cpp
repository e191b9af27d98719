/*
 * Checks the small state file that holds one moment, first as text alone and then on disk. The
 * text has one strict form, and anything else reads as no moment. On disk, moments are offered
 * with `note`, which decides whether to write by comparing with the last one written.
 */
#include "platform/LastTickFile.h"
#include "support/TempDir.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using namespace DateTimeUtil;

TEST(LastTickText, RoundTripsToTheMillisecond)
{
    const TDateTime moment = encode(2011, 5, 2, 20, 57, 3, 45);
    // The milliseconds are padded to three digits, so 45 becomes `045`.
    EXPECT_EQ(LastTickFile::format(moment), "lastTick=2011-05-02 20:57:03.045\n");
    const auto back = LastTickFile::parse(LastTickFile::format(moment));
    ASSERT_TRUE(back);
    EXPECT_EQ(toMilliseconds(*back), toMilliseconds(moment));
}

TEST(LastTickText, AnythingElseIsNoMoment)
{
    // Wrong in turn: missing parts, a day or an hour that does not exist, another separator, a
    // letter among the digits, another key and a leading byte order mark.
    const char *const texts[] = {"", "lastTick=", "lastTick=2011-05-02 20:57:03",
        "lastTick=2011-02-30 20:57:03.000", "lastTick=2011-05-02 24:00:00.000",
        "lastTick=2011-05-02T20:57:03.000", "lastTick=2011-0x-02 20:57:03.000",
        "last=2011-05-02 20:57:03.000", "\xEF\xBB\xBFlastTick=2011-05-02 20:57:03.000"};
    for (const char *text : texts)
        EXPECT_FALSE(LastTickFile::parse(QByteArrayView(text))) << text;
    // White space around the line is accepted, and so is a Windows line end.
    EXPECT_TRUE(LastTickFile::parse("  lastTick=2011-05-02 20:57:03.000\r\n"));
}

class LastTick : public ::testing::Test {
protected:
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
    // The minute counts from the last write, not the last call. The forced write at 61 restarts
    // it: 100 is only 39 seconds later and is dropped, 121 is 60 later and is written. Going back
    // from 121 to 30 is a step of 91 seconds and is written too; otherwise nothing would be saved
    // until the clock had caught up.
    const Step steps[] = {{0, false, true}, {30, false, false}, {59, false, false}, {60, false, true},
        {61, true, true}, {100, false, false}, {121, false, true},
        // the clock set back by more than a minute
        {30, false, true}};
    for (const Step &s : steps) {
        const TDateTime moment = addSeconds(t0, s.seconds);
        EXPECT_EQ(file.note(moment, s.force), s.written) << s.seconds;
        if (s.written) {
            // A new object reads the file, so the moment cannot come from the memory of the one
            // that wrote it.
            const auto read = LastTickFile(path).read();
            ASSERT_TRUE(read);
            EXPECT_EQ(toMilliseconds(*read), toMilliseconds(moment));
        }
    }
    // Nothing but the file itself is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
        QStringList{QStringLiteral("tempolin.state")});
}

TEST_F(LastTick, AnUnwritableFolderRaisesNothing)
{
    LastTickFile file(dir.filePath(QStringLiteral("missing/tempolin.state")));
    // A failed write returns false, just as one that was not due.
    EXPECT_FALSE(file.note(t0));
    EXPECT_FALSE(file.read());
}

} // namespace
