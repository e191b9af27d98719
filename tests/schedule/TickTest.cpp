/*
 * Runs single ticks of the scheduler against a fake host and checks what comes out: the result,
 * the status line, the tray hint, the recorder polls and the launch request. FakeHost keeps the
 * inputs and records the calls; TickCycle adds the settings and the reservation table, and its
 * tick() hands them to RunTick with a clock time. All three live for the whole test, so a tick
 * sees what earlier ones left, such as the date range RunTick writes into the settings.
 */
#include "schedule/Tick.h"
#include "platform/AppError.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <optional>

using namespace DateTimeUtil;

namespace {

// The window and recorder side of a tick, as plain values.
class FakeHost : public TickHost {
public:
    FakeHost()
    {
        for (int i = 0; i < BLOCK_COUNT; ++i) {
            blocks[static_cast<size_t>(i)].number = i + 1;
            blocks[static_cast<size_t>(i)].hour = blocks[static_cast<size_t>(i)].minute
                = QStringLiteral("00");
        }
    }

    const std::array<QString, 6> &dateRangeTexts() const override { return range; }
    const ScheduleBlocks &readBlocks() const override { return blocks; }
    const OverrideFolders &overrideFolders() const override
    {
        // Static, because the method returns a reference that has to outlive the call.
        static const OverrideFolders none;
        return none;
    }
    int busyCount() const override { return busy; }
    void pollRecorderSlots() override { ++polls; }
    QString statusText() const override { return status; }
    void setStatusText(const QString &text) override { status = text; }
    void setTrayHint(const QString &text) override { hint = text; }
    // Only notes the request: nothing is marked as running, so a later tick can launch the same
    // start again.
    int launch(const NextStart &next) override
    {
        launched = next;
        return 1;
    }

    std::array<QString, 6> range{QStringLiteral("2010"), QStringLiteral("01"), QStringLiteral("01"),
        QStringLiteral("2099"), QStringLiteral("12"), QStringLiteral("31")};
    ScheduleBlocks blocks;
    int busy = 0;
    int polls = 0;
    QString status = QStringLiteral("before");
    QString hint = QStringLiteral("Tempolin");
    std::optional<NextStart> launched;
};

const QString kVersion = QStringLiteral("Tempolin 1.6.0.0");
const QLocale kJapanese(QLocale::Japanese, QLocale::Japan);

class TickCycle : public ::testing::Test {
protected:
    void blockAtNine() // Sunday 1 May 2011, 21:00, 60 minutes
    {
        ScheduleBlock &b = host.blocks[0];
        b.on = true;
        b.days[6] = true;
        b.hour = QStringLiteral("21");
        b.minute = QStringLiteral("00");
        b.duration = QStringLiteral("60");
    }
    TickResult tick(TDateTime clock) { return RunTick(host, settings, table, clock, kVersion, kJapanese); }

    FakeHost host;
    Settings settings;
    ReservationTable table;
};

} // namespace

TEST_F(TickCycle, CountdownAndLaunchWindow)
{
    blockAtNine();
    struct Case {
        int h, m, s;
        TickResult result;
        const char16_t *status;
    };
    // The rows fit a default PreIdol1 of 30 seconds added to the clock. At 20:57:00 now is
    // 20:57:30, so 2 min 30 s remain, shown as 2 minutes; at 20:59:30 now is exactly 21:00:00, the
    // last second that still finds the start. The countdown text is set on a launch too.
    const Case cases[] = {
        {20, 0, 0, TickResult::CountingDown, u"2011/05/01 21:00:00=59分後に予約開始時刻"},
        {20, 56, 0, TickResult::CountingDown, u"2011/05/01 21:00:00=3分後に予約開始時刻"},
        {20, 57, 0, TickResult::Launched, u"2011/05/01 21:00:00=2分後に予約開始時刻"},
        {20, 59, 30, TickResult::Launched, u"2011/05/01 21:00:00=0分後に予約開始時刻"},
    };
    for (const Case &c : cases) {
        host.launched.reset();
        EXPECT_EQ(tick(encode(2011, 5, 1, c.h, c.m, c.s)), c.result) << c.h << ":" << c.m << ":" << c.s;
        EXPECT_EQ(host.status, QString::fromUtf16(c.status));
        EXPECT_EQ(host.hint, host.status);
        EXPECT_EQ(host.launched.has_value(), c.result == TickResult::Launched);
    }
    EXPECT_EQ(host.launched->start, encode(2011, 5, 1, 21, 0));

    // One second later the start has passed and the block needs a Monday flag.
    host.status = QStringLiteral("kept");
    EXPECT_EQ(tick(encode(2011, 5, 1, 20, 59, 31)), TickResult::NoStart);
    EXPECT_EQ(host.status, QStringLiteral("kept"));
    EXPECT_EQ(host.hint, kVersion);
}

TEST_F(TickCycle, ExactHoursCountInFull)
{
    blockAtNine();
    // Without the offset a full 3600 seconds remain, so 60 minutes are shown where the default
    // gives 59.
    settings.PreIdol1 = 0;
    tick(encode(2011, 5, 1, 20, 0, 0));
    EXPECT_EQ(host.status, QStringLiteral("2011/05/01 21:00:00=60分後に予約開始時刻"));
}

TEST_F(TickCycle, NegativeOffsetsMoveNowBack)
{
    blockAtNine();
    settings.PreIdol1 = -60;
    settings.PreIdol2 = 0;
    EXPECT_EQ(tick(encode(2011, 5, 1, 21, 0, 30)), TickResult::CountingDown); // now = 20:59:30
    EXPECT_EQ(host.status, QStringLiteral("2011/05/01 21:00:00=0分後に予約開始時刻"));
    // Now is 21:00:00 with nothing left to wait, and zero seconds meets a PreIdol2 of 0; the 30
    // seconds of the tick before did not.
    EXPECT_EQ(tick(encode(2011, 5, 1, 21, 1, 0)), TickResult::Launched);
}

TEST_F(TickCycle, OutsideTheRangeStillCollectsRecordings)
{
    blockAtNine();
    host.busy = 1;
    host.range = {QStringLiteral("2012"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("2099"),
        QStringLiteral("12"), QStringLiteral("31")};
    // The same clock launches inside the range, so here it is the range alone that holds the block
    // back. Recordings are polled all the same.
    EXPECT_EQ(tick(encode(2011, 5, 1, 20, 57)), TickResult::OutOfRange);
    EXPECT_EQ(host.polls, 1);
    EXPECT_FALSE(host.launched);
    EXPECT_EQ(host.status, QStringLiteral("2012/01/01～2099/12/31 23:59:59の日付範囲外"));
    EXPECT_EQ(host.hint, QStringLiteral("Tempolin")); // left as it was
    EXPECT_EQ(settings.Start_yyyy, 2012);
}

TEST_F(TickCycle, RangeEndsAreIncluded)
{
    blockAtNine();
    settings.PreIdol1 = 0;
    host.range = {QStringLiteral("2011"), QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("2011"),
        QStringLiteral("5"), QStringLiteral("1")};
    EXPECT_EQ(tick(encode(2011, 5, 1, 0, 0, 0)), TickResult::CountingDown);
    EXPECT_EQ(tick(encode(2011, 5, 1, 20, 59, 59)), TickResult::Launched);
    // With the block off, NoStart instead of OutOfRange shows that the last second of the end day
    // is still inside; midnight after it is not.
    host.blocks[0].on = false;
    EXPECT_EQ(tick(encode(2011, 5, 1, 23, 59, 59)), TickResult::NoStart);
    EXPECT_EQ(tick(encode(2011, 5, 2, 0, 0, 0)), TickResult::OutOfRange);
}

TEST_F(TickCycle, DateRangeTextsFallBackToDefaults)
{
    host.range = {QStringLiteral("x"), QStringLiteral("ab"), QStringLiteral(""), QStringLiteral("2099"),
        QStringLiteral("12"), QStringLiteral("31")};
    tick(encode(2011, 5, 1, 12, 0));
    EXPECT_EQ(settings.Start_yyyy, 2010);
    EXPECT_EQ(settings.Start_mm, 1);
    EXPECT_EQ(settings.Start_dd, 1);
}

TEST_F(TickCycle, ImpossibleRangeDateIsAnError)
{
    // 2010, 2 and 30 each read as numbers, so no default steps in, and the missing 30 February
    // throws out of the tick.
    host.range[1] = QStringLiteral("2");
    host.range[2] = QStringLiteral("30");
    EXPECT_THROW(tick(encode(2011, 5, 1, 12, 0)), ConvertError);
}

TEST_F(TickCycle, BadHourTextLaunchesNothingOfItsBlock)
{
    blockAtNine();
    // A letter l for the digit 1. SelectNextStart throws on such a text, but the tick ends as
    // NoStart.
    host.blocks[0].hour = QStringLiteral("2l");
    EXPECT_EQ(tick(encode(2011, 5, 1, 20, 57)), TickResult::NoStart);
    EXPECT_FALSE(host.launched);
}

TEST_F(TickCycle, PollOnlyWhenASlotIsBusy)
{
    tick(encode(2011, 5, 1, 12, 0));
    EXPECT_EQ(host.polls, 0);
    // Two busy slots still mean one poll per tick.
    host.busy = 2;
    tick(encode(2011, 5, 1, 12, 0));
    EXPECT_EQ(host.polls, 1);
}
