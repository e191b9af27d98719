#include "platform/HistoryLog.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using namespace DateTimeUtil;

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
    HistoryLog log{dir.filePath(QStringLiteral("tempolin.log")), clock};
};

TEST_F(History, OneUtf8LinePerEventStampedWithTheClockToTheSecond)
{
    EXPECT_TRUE(log.write(HistoryEvent::Start, QStringLiteral("slot=01 folder=\"/録音\"")));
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
    EXPECT_EQ(HistoryLog::quoted(QStringLiteral("a\"b\\c")), QStringLiteral("\"a\\\"b\\\\c\""));
    EXPECT_EQ(HistoryLog::quoted(QString()), QStringLiteral("\"\""));
}

TEST_F(History, AFullFileBecomesTheOneOldFileAndANewOneBegins)
{
    const QByteArray line("2011-05-02 20:57:03\tsave\tx\n"); // what the next write adds
    // One byte less than would still fit, then exactly full: only the second write rotates.
    dir.write(QStringLiteral("tempolin.log"), QByteArray(HistoryLog::MaxBytes - line.size(), 'a'));
    dir.write(QStringLiteral("tempolin.log.1"), "older history\n");
    ASSERT_TRUE(log.write(HistoryEvent::Save, QStringLiteral("x")));
    EXPECT_EQ(contents().size(), HistoryLog::MaxBytes);
    EXPECT_EQ(contents(QStringLiteral("tempolin.log.1")), "older history\n");

    ASSERT_TRUE(log.write(HistoryEvent::Save, QStringLiteral("x")));
    EXPECT_EQ(contents(), line);
    const QByteArray old = contents(QStringLiteral("tempolin.log.1"));
    EXPECT_EQ(old.size(), HistoryLog::MaxBytes);
    EXPECT_TRUE(old.endsWith(line));
}

TEST_F(History, AHistoryThatCannotBeWrittenIsLeftOutQuietly)
{
    HistoryLog noFolder(dir.filePath(QStringLiteral("missing/tempolin.log")), clock);
    EXPECT_FALSE(noFolder.write(HistoryEvent::Save, QStringLiteral("x")));

    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("is-a-folder")));
    HistoryLog folder(dir.filePath(QStringLiteral("is-a-folder")), clock);
    EXPECT_FALSE(folder.write(HistoryEvent::Save, QStringLiteral("x")));

    const HistoryLog none;
    EXPECT_FALSE(none.isEnabled());
    EXPECT_FALSE(none.write(HistoryEvent::Save, QStringLiteral("x")));
}

} // namespace
