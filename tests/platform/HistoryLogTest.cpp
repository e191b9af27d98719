/*
 * Writes history lines with a clock under the test's control and compares the log file byte for
 * byte: the line format, the change to an old file when the log is full, and the recovery from
 * writes that stop half-way. Each line must be whole or absent, so a cut line is removed by the
 * write that failed, or by the next one if it was left from before. Failures are reported through
 * the return value and the outcome callback.
 */
#include "platform/HistoryLog.h"
#include "support/Mounts.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace DateTimeUtil;

// Stands still until a test sets `value`. The 900 milliseconds show that the stamp is cut and not
// rounded: 20:57:03.900 is written as 20:57:03.
class StepClock final : public Clock {
public:
    TDateTime now() const override { return value; }
    TDateTime value = encode(2011, 5, 2, 20, 57, 3, 900);
};

class History : public ::testing::Test {
protected:
    QByteArray contents(const QString &name = QStringLiteral("tempolin.log")) const { return dir.read(name); }

    TempDir dir;
    StepClock clock;
    // Declared after the folder and the clock because its initializer uses both.
    HistoryLog log{dir.filePath(QStringLiteral("tempolin.log")), clock};
};

TEST_F(History, OneUtf8LinePerEventStampedWithTheClockToTheSecond)
{
    EXPECT_TRUE(log.write(HistoryEvent::Start, QStringLiteral("slot=01 folder=\"/録音\"")));
    // The log asks the clock at each write, so a change made after its construction counts for the
    // next line.
    clock.value = encode(2011, 5, 2, 21, 0, 0);
    EXPECT_TRUE(log.write(HistoryEvent::SleepLock, QStringLiteral("held \"まもなく録音\"")));
    EXPECT_EQ(contents(),
        QByteArray(
            "2011-05-02 20:57:03\tstart\tslot=01 folder=\"/\xE9\x8C\xB2\xE9\x9F\xB3\"\n"
            "2011-05-02 21:00:00\tsleep-lock\theld \"\xE3\x81\xBE\xE3\x82\x82\xE3\x81\xAA\xE3\x81\x8F\xE9"
            "\x8C\xB2\xE9\x9F\xB3\"\n"));
}

TEST_F(History, TabsAndLineEndsInDetailsCannotBreakTheLineFormat)
{
    log.write(HistoryEvent::Error, QStringLiteral("line one\nline\ttwo\r\n"));
    // Tab, carriage return and line feed each become one space, so the `\r\n` at the end leaves
    // two spaces before the log's own line end.
    EXPECT_EQ(contents(), QByteArray("2011-05-02 20:57:03\terror\tline one line two  \n"));
}

TEST_F(History, EveryEventHasItsWord)
{
    const std::pair<HistoryEvent, const char *> cases[]
        = {{HistoryEvent::Start, "start"}, {HistoryEvent::End, "end"}, {HistoryEvent::Missed, "missed"},
            {HistoryEvent::NoSlot, "no-slot"}, {HistoryEvent::PowerOff, "poweroff"},
            {HistoryEvent::Error, "error"}, {HistoryEvent::Save, "save"}, {HistoryEvent::Read, "read"},
            {HistoryEvent::SleepLock, "sleep-lock"}, {HistoryEvent::RestartAdopted, "restart-adopted"}};
    for (const auto &[event, word] : cases)
        EXPECT_EQ(historyEventName(event), QLatin1String(word));
}

TEST_F(History, QuotedEscapesQuotesAndBackslashes)
{
    // `a"b\c` becomes `"a\"b\\c"`. The quotes are added even around nothing, so an empty value
    // stays visible in the line.
    EXPECT_EQ(HistoryLog::quoted(QStringLiteral("a\"b\\c")), QStringLiteral("\"a\\\"b\\\\c\""));
    EXPECT_EQ(HistoryLog::quoted(QString()), QStringLiteral("\"\""));
}

TEST_F(History, AFullFileBecomesTheOneOldFileAndANewOneBegins)
{
    const QByteArray line("2011-05-02 20:57:03\tsave\tx\n"); // what the next write adds
    // One byte less than would still fit, then exactly full: only the second write rotates.
    dir.write(QStringLiteral("tempolin.log"), QByteArray(HistoryLog::MaxBytes - line.size() - 1, 'a') + '\n');
    dir.write(QStringLiteral("tempolin.log.1"), "older history\n");
    ASSERT_TRUE(log.write(HistoryEvent::Save, QStringLiteral("x")));
    // The line has 27 bytes and the prepared file MaxBytes - 27, so the result is exactly
    // MaxBytes, which is still allowed.
    EXPECT_EQ(contents().size(), HistoryLog::MaxBytes);
    EXPECT_EQ(contents(QStringLiteral("tempolin.log.1")), "older history\n");

    ASSERT_TRUE(log.write(HistoryEvent::Save, QStringLiteral("x")));
    // One more line would pass the limit, so the full file moves to `.1` before the write and the
    // new file holds this line alone.
    EXPECT_EQ(contents(), line);
    const QByteArray old = contents(QStringLiteral("tempolin.log.1"));
    // The earlier `.1` is replaced, not appended to: the size is that of one full file.
    EXPECT_EQ(old.size(), HistoryLog::MaxBytes);
    EXPECT_TRUE(old.endsWith(line));
}

TEST_F(History, AHistoryThatCannotBeWrittenIsLeftOutQuietly)
{
    HistoryLog noFolder(dir.filePath(QStringLiteral("missing/tempolin.log")), clock);
    EXPECT_FALSE(noFolder.write(HistoryEvent::Save, QStringLiteral("x")));

    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("is-a-folder")));
    // Here the path exists but is a folder, so it cannot be opened for writing.
    HistoryLog folder(dir.filePath(QStringLiteral("is-a-folder")), clock);
    EXPECT_FALSE(folder.write(HistoryEvent::Save, QStringLiteral("x")));

    // A log made without a path is switched off; writing to it is allowed and returns false.
    const HistoryLog none;
    EXPECT_FALSE(none.isEnabled());
    EXPECT_FALSE(none.write(HistoryEvent::Save, QStringLiteral("x")));
}

// Whether a write ran in a child process with the file size limited to `limit` bytes: the write
// stops at the limit part-way through the line, as on a full disk.
bool writeUnderSizeLimit(const HistoryLog &log, rlim_t limit)
{
    // The limit applies to the whole process, and an ordinary user cannot raise a hard limit
    // again, so it is set in a child that ends right after the write.
    const pid_t child = ::fork();
    if (child == 0) {
        // By default this signal ends the process at the limit; when it is ignored, the write
        // fails with an error that the log can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // The child leaves by `_exit`, which skips exit handlers and the flushing of stdio
        // buffers, so the test program's pending output is not printed twice. The exit code
        // carries the result: 0 for written.
        const rlimit r{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &r);
        ::_exit(log.write(HistoryEvent::End, QStringLiteral("slot=01 status=0")) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // True only after a normal end with code 0; a child ended by a signal counts as not written.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Both have the exact form of a log line, so that what remains in the file can be compared as
// plain sums of these texts.
const QByteArray kEarlier("2011-05-02 20:00:00\tstart\tslot=01\n");
const QByteArray kAfter("2011-05-02 20:57:03\tsave\tafter\n");

TEST_F(History, ALineCutShortByAFileSizeLimitIsTakenBackWhole)
{
    dir.write(QStringLiteral("tempolin.log"), kEarlier);
    // Five bytes of room let `2011-` reach the file before the write stops.
    EXPECT_FALSE(writeUnderSizeLimit(log, static_cast<rlim_t>(kEarlier.size() + 5)));
    // Those five bytes must be gone again, or the next line would be joined to them.
    EXPECT_EQ(contents(), kEarlier);
    ASSERT_TRUE(log.write(HistoryEvent::Save, QStringLiteral("after")));
    EXPECT_EQ(contents(), kEarlier + kAfter);
}

TEST_F(History, ALineCutShortByAFullDiskIsTakenBackWhole)
{
    const QString folder = dir.filePath(QStringLiteral("disk"));
    // Where the small disk cannot be mounted, the test is skipped with the reason.
    SmallDisk disk(folder, 16);
    if (!disk.mounted())
        GTEST_SKIP() << qPrintable(disk.why());
    // The line's first bytes fit in the page the file has; the rest would need a new one.
    QByteArray almostAPage;
    // Each line has 34 bytes, so the loop stops at 120 lines or 4080 bytes. That leaves 16 bytes
    // in the 4096-byte page, too few for the 41 bytes of the line written below.
    while (almostAPage.size() + kEarlier.size() < 4096 - 5)
        almostAPage += kEarlier;
    dir.write(QStringLiteral("disk/tempolin.log"), almostAPage);
    // Takes up the free room only after the log file has its page; the other way round the file
    // itself could not be written.
    disk.fill(QStringLiteral("filler"));
    const HistoryLog onDisk(folder + QStringLiteral("/tempolin.log"), clock);

    // Repeated because each failure must start from the same clean end; remains would otherwise
    // add up.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(onDisk.write(HistoryEvent::End, QStringLiteral("slot=01 status=0")));
    EXPECT_EQ(contents(QStringLiteral("disk/tempolin.log")), almostAPage);

    QFile::remove(folder + QStringLiteral("/filler"));
    ASSERT_TRUE(onDisk.write(HistoryEvent::Save, QStringLiteral("after")));
    EXPECT_EQ(contents(QStringLiteral("disk/tempolin.log")), almostAPage + kAfter);
}

TEST_F(History, AFragmentLeftBeforeIsCutBackToItsLastWholeLine)
{
    // A fragment is whatever follows the last line end. Without any line end the whole file is one
    // and nothing is kept. The third file has 14001 bytes, of which 9001 stay: its line end lies
    // 5000 bytes before the end, so a look at just the last few bytes would miss it.
    const struct {
        QByteArray found;
        QByteArray kept;
    } cases[] = {
        {"2011-05-01 10:00:00\tsave\tx\n2011-05-01 10:0", "2011-05-01 10:00:00\tsave\tx\n"},
        {"a fragment alone", ""},
        {QByteArray(9000, 'a') + "\n" + QByteArray(5000, 'b'), QByteArray(9000, 'a') + "\n"},
    };
    for (const auto &c : cases) {
        dir.write(QStringLiteral("tempolin.log"), c.found);
        // The cut is made by the write, not by the constructor: `log` existed before these files
        // did.
        ASSERT_TRUE(log.write(HistoryEvent::Save, QStringLiteral("x")));
        EXPECT_EQ(contents(), c.kept + "2011-05-02 20:57:03\tsave\tx\n");
    }
}

TEST_F(History, TheOutcomeOfEachWriteIsToldWithTheReason)
{
    QStringList told;
    HistoryLog noFolder(dir.filePath(QStringLiteral("missing/tempolin.log")), clock);
    noFolder.setOutcome([&](bool written, const QString &error) {
        told << (written ? QStringLiteral("ok") : QStringLiteral("failed: ") + error);
    });
    EXPECT_FALSE(noFolder.write(HistoryEvent::Save, QStringLiteral("x")));
    // The same object is used again after its folder appears, so an earlier failure must not
    // switch the log off for good.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("missing")));
    EXPECT_TRUE(noFolder.write(HistoryEvent::Save, QStringLiteral("x")));
    ASSERT_EQ(told.size(), 2);
    // `failed: ` has 8 characters, so a longer text proves that a reason came with it.
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("failed: ")) && told[0].size() > 8) << qPrintable(told[0]);
    EXPECT_EQ(told[1], QStringLiteral("ok"));
}

} // namespace
