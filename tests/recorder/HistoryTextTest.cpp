/*
 * Checks the texts that go into the details of history lines and the two time rules behind the
 * early and overrun marks. Facts about a start, an end or a missed start are filled in by hand and
 * the finished text is compared whole, so key order, quoting and spacing are fixed here.
 * historySource supplies the source part for several of them.
 */
#include "recorder/HistoryText.h"

#include <gtest/gtest.h>

using namespace DateTimeUtil;

namespace {

// File numbers count from 1, so file 1 is the first element. Files 2 and 3 have no path here.
const std::array<QString, 3> kFiles{QStringLiteral("/home/me/radio list.txt"), QString(), QString()};

TEST(HistoryText, SourcesNameTheBlockOrTheFileAndLine)
{
    EXPECT_EQ(historySource(3, 0, 0, kFiles), QStringLiteral("block 3"));
    EXPECT_EQ(historySource(SOURCE_RESERVATION, 1, 12, kFiles), QStringLiteral("/home/me/radio list.txt:12"));
    // File 2 has an empty path, so its number is named instead.
    EXPECT_EQ(historySource(SOURCE_RESERVATION, 2, 4, kFiles), QStringLiteral("file 2:4"));
}

TEST(HistoryText, StartLineCarriesWhatWasLaunchedWhereAndHow)
{
    StartFacts f;
    f.slot = 2;
    f.source = historySource(SOURCE_RESERVATION, 1, 12, kFiles);
    f.start = encode(2011, 5, 2, 21, 0);
    f.end = encode(2011, 5, 2, 22, 30);
    // Quotes inside a value must come out as \" or the quoted folder would seem to end early.
    f.folder = QStringLiteral("/rec/\"quoted\"");
    f.recFilePre = QStringLiteral("NEWS201105022100_");
    f.pid = 4321;
    f.throughWine = true;
    EXPECT_EQ(startDetails(f),
        QStringLiteral("slot=02 source=\"/home/me/radio list.txt:12\" start=\"2011-05-02 21:00:00\" "
                       "end=\"2011-05-02 22:30:00\" folder=\"/rec/\\\"quoted\\\"\" "
                       "RecFilePre=\"NEWS201105022100_\" pid=4321 wine=yes"));
}

TEST(HistoryText, EndLineSaysHowTheRecorderEndedAndWhetherEarly)
{
    // Killed, status and early are left at their defaults, which must read as a normal exit=0.
    EndFacts f;
    f.slot = 1;
    f.source = QStringLiteral("block 1");
    f.ranSeconds = 3780;
    EXPECT_EQ(endDetails(f), QStringLiteral("slot=01 source=\"block 1\" exit=0 ran=3780s"));
    // With killed set, status is a signal number and the key changes from exit to signal.
    f.killed = true;
    f.status = 9;
    f.ranSeconds = 600;
    f.early = true;
    EXPECT_EQ(endDetails(f), QStringLiteral("slot=01 source=\"block 1\" signal=9 ran=600s early"));
    // Status still holds 9, but it must not be printed once it is marked unknown.
    f.killed = false;
    f.statusKnown = false;
    EXPECT_EQ(endDetails(f), QStringLiteral("slot=01 source=\"block 1\" exit=unknown ran=600s early"));
}

TEST(HistoryText, EarlyMeansMoreThanAMinuteBeforeTheEnd)
{
    const TDateTime end = encode(2011, 5, 2, 22, 0);
    EXPECT_TRUE(EndedEarly(encode(2011, 5, 2, 21, 0), end));
    // 60.001 seconds before the end is early; exactly 60 seconds, on the next line, is not.
    EXPECT_TRUE(EndedEarly(encode(2011, 5, 2, 21, 58, 59, 999), end));
    EXPECT_FALSE(EndedEarly(encode(2011, 5, 2, 21, 59, 0), end));
    EXPECT_FALSE(EndedEarly(encode(2011, 5, 2, 22, 0, 5), end));
}

TEST(HistoryText, PastItsEndMeansMoreThanTenMinutesAfterTheEnd)
{
    const TDateTime end = encode(2011, 5, 2, 22, 0);
    EXPECT_FALSE(RunsPastItsEnd(encode(2011, 5, 2, 21, 0), end));
    EXPECT_FALSE(RunsPastItsEnd(encode(2011, 5, 2, 22, 10, 0), end));
    // The limit itself, 22:10:00, is still allowed; one millisecond more is too long.
    EXPECT_TRUE(RunsPastItsEnd(encode(2011, 5, 2, 22, 10, 0, 1), end));
    EXPECT_TRUE(RunsPastItsEnd(encode(2011, 5, 3, 1, 0), end));
}

TEST(HistoryText, MissedLineNamesSourceStartAndReason)
{
    // The 1 and the 7 come out as the first file's path and ":7"; the 3 does not appear in the
    // text.
    const MissedStart m{encode(2011, 5, 2, 21, 0), SOURCE_RESERVATION, 3, 1, 7};
    EXPECT_EQ(missedHistoryDetails(m, MissedReason::NotRunning, kFiles),
        QStringLiteral("source=\"/home/me/radio list.txt:7\" start=\"2011-05-02 21:00:00\" "
                       "reason=\"Tempolinが動いていませんでした\""));
}

} // namespace
