// The tick driving recorder control as the window wires it: a block due in three minutes starts
// the stand-in recorder in slot 01, which records, and the slot is freed after it exits.
#include "RecorderRig.h"

#include "schedule/Tick.h"

#include <QDateTime>

namespace {

using namespace std::chrono_literals;

// A TickHost over recorder control, as the window implements it.
class WiredHost : public TickHost {
public:
    WiredHost(
        RecorderContext &ctx, const RecorderPaths &paths, PowerOffTimer &powerOff, ScheduleBlocks blocks)
        : m_ctx(ctx)
        , m_paths(paths)
        , m_powerOff(powerOff)
        , m_blocks(std::move(blocks))
    {
    }
    const std::array<QString, 6> &dateRangeTexts() const override
    {
        static const std::array<QString, 6> range{QStringLiteral("2010"), QStringLiteral("1"),
            QStringLiteral("1"), QStringLiteral("2099"), QStringLiteral("12"), QStringLiteral("31")};
        return range;
    }
    const ScheduleBlocks &readBlocks() const override
    {
        m_read = m_blocks;
        for (size_t i = 0; i < m_read.size(); ++i)
            m_read[i].running = m_ctx.blockRunning[i];
        return m_read;
    }
    const OverrideFolders &overrideFolders() const override
    {
        static const OverrideFolders none;
        return none;
    }
    int busyCount() const override { return m_ctx.slotTable.busyCount(); }
    void pollRecorderSlots() override { PollRecorderSlots(m_ctx, m_powerOff); }
    QString statusText() const override { return m_status; }
    void setStatusText(const QString &text) override { m_status = text; }
    void setTrayHint(const QString &) override { }
    int launch(const NextStart &next) override { return LaunchNextStart(next, m_paths, processMax, m_ctx); }

    qint32 processMax = 5;

private:
    RecorderContext &m_ctx;
    const RecorderPaths &m_paths;
    PowerOffTimer &m_powerOff;
    ScheduleBlocks m_blocks;
    mutable ScheduleBlocks m_read; // with the running flags of the last reading
    QString m_status;
};

// The wall clock of a machine set to UTC+9, the zone the job times are read in, so that the
// stand-in (which compares with UTC seconds) sees the start when it really comes.
TDateTime tokyoNow()
{
    const qint64 utcMs = QDateTime::currentMSecsSinceEpoch();
    return DateTimeUtil::fromMilliseconds(
        DateTimeUtil::kUnixEpochDay * DateTimeUtil::kMsPerDay + utcMs + 9 * 3600 * 1000);
}

class TickWiring : public rig::RecorderRig { };

TEST_F(TickWiring, BlockDueInThreeMinutesRecordsInSlotOneAndFreesIt)
{
    // The stand-in's clock runs 60 times faster: three minutes take three seconds.
    dir.write(QStringLiteral("install/tunra.ini"), "[Setting]\nDevice=1\n[StandIn]\nSpeed=60\n");
    install(5);

    const TDateTime clock = tokyoNow();
    const auto p = DateTimeUtil::decode(DateTimeUtil::addSeconds(clock, 180));
    ScheduleBlocks blocks;
    for (int i = 0; i < BLOCK_COUNT; ++i)
        blocks[static_cast<size_t>(i)].number = i + 1;
    ScheduleBlock &b = blocks[1];
    b.on = true;
    b.days.fill(true);
    b.hour = QString::number(p.hour);
    b.minute = QString::number(p.minute);
    b.duration = QStringLiteral("1");
    b.folder = recFolder;
    b.prefix = QStringLiteral("NEWS");
    b.dateFormat = QStringLiteral("yymmddhhmm");

    WiredHost tickHost(ctx, paths, powerOffTimer, blocks);
    Settings settings;
    EXPECT_EQ(RunTick(tickHost, settings, reservations, clock, QStringLiteral("Tempolin 1.6.0.0")),
        TickResult::Launched);
    EXPECT_EQ(slotTable.slot(1).source, 2);
    EXPECT_TRUE(blockRunning[1]);
    EXPECT_EQ(host.statuses.last(), QStringLiteral("実行中"));

    const QString name = QStringLiteral("NEWS%1%2%3%4%5")
                             .arg(p.year % 100, 2, 10, QLatin1Char('0'))
                             .arg(p.month, 2, 10, QLatin1Char('0'))
                             .arg(p.day, 2, 10, QLatin1Char('0'))
                             .arg(p.hour, 2, 10, QLatin1Char('0'))
                             .arg(p.minute, 2, 10, QLatin1Char('0'));
    EXPECT_TRUE(rig::waitFor([&] { return slotEnded(1); }, 60s));
    EXPECT_TRUE(QFile::exists(recFolder + QLatin1Char('/') + name + QStringLiteral(".mp3")))
        << name.toStdString();

    // A tick after the recording's end (by the tick's clock; the stand-in's clock ran ahead) collects
    // it, and the block's next start is a day later, not due yet.
    const TDateTime afterEnd = DateTimeUtil::addSeconds(clock, 300);
    EXPECT_EQ(RunTick(tickHost, settings, reservations, afterEnd, QStringLiteral("Tempolin 1.6.0.0")),
        TickResult::CountingDown);
    EXPECT_EQ(slotTable.busyCount(), 0);
    EXPECT_FALSE(blockRunning[1]);
}

TEST_F(TickWiring, ATickWithFiveNeverEndingRecordersReturnsAtOnce)
{
    install(5);
    ScheduleBlocks blocks;
    for (int n = 1; n <= 5; ++n) {
        blocks[static_cast<size_t>(n - 1)].number = n;
        setMode(n, "hang");
        ASSERT_EQ(launch(block(n)), n);
    }
    WiredHost tickHost(ctx, paths, powerOffTimer, blocks);
    Settings settings;
    const int eventsBefore = host.events;
    EXPECT_EQ(RunTick(tickHost, settings, reservations, tokyoNow(), QStringLiteral("Tempolin 1.6.0.0")),
        TickResult::NoStart);
    // Returned with every recorder still running and its slot busy, without once letting the
    // window's events through: nothing in the tick waited for a recorder.
    EXPECT_EQ(host.events, eventsBefore);
    EXPECT_EQ(slotTable.busyCount(), 5);
    for (int n = 1; n <= 5; ++n)
        EXPECT_FALSE(slotEnded(n)) << n;
}

} // namespace
