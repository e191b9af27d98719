// The pages 予定 and 履歴: a refresh of 予定 with a full reservation table and five blocks on
// every day, and the heap the two pages hold with their rows.
#include "app/HistoryPage.h"
#include "app/UpcomingPage.h"
#include "recorder/HistoryModel.h"
#include "recorder/UpcomingModel.h"

#include <QApplication>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <malloc.h>

namespace {

using namespace DateTimeUtil;

const TDateTime kNow = encode(2011, 5, 2, 12, 0, 0);

ScheduleBlocks everyDayBlocks(int hourShift)
{
    ScheduleBlocks blocks;
    for (int i = 0; i < BLOCK_COUNT; ++i) {
        ScheduleBlock &b = blocks[static_cast<size_t>(i)];
        b.number = i + 1;
        b.on = true;
        b.days.fill(true);
        b.hour = QString::number(13 + i + hourShift);
        b.minute = QStringLiteral("30");
        b.duration = QStringLiteral("60");
        b.folder = QStringLiteral("/tmp");
        b.prefix = QStringLiteral("NEWS");
        b.dateFormat = QStringLiteral("yymmddhhmm");
    }
    return blocks;
}

ReservationTable fullTable()
{
    ReservationTable table;
    for (int k = 0; k < ReservationTable::MAX_RESERVATIONS; ++k) {
        ReservationRecord r;
        // Spread over the eight days, overlapping so that many are over.
        r.start = addSeconds(kNow, std::int64_t(k) * 337 + 60);
        r.duration = 30;
        r.folder = QStringLiteral("/tmp/rec%1").arg(k % 4);
        r.prefix = QStringLiteral("R");
        r.fileNumber = 1 + k % 3;
        r.line = 1 + k / 3;
        table.append(r);
    }
    return table;
}

Upcoming build(const ScheduleBlocks &blocks, const ReservationTable &table)
{
    static const OverrideFolders overrides{QString(), QStringLiteral("/tmp/override"), QString()};
    static const Settings settings;
    static const std::vector<RunningRecording> none;
    return BuildUpcoming({kNow, blocks, table, overrides, settings, none, {}});
}

// The refresh a tick or an edit makes: the listing, the marks and the folder checks, and the
// page's model taking the rows into a shown table. `changed` moves the five blocks by an hour
// each time, so every block row is taken out and put in again.
void BM_UpcomingRefresh(benchmark::State &state)
{
    const bool changed = state.range(0) != 0;
    const ReservationTable table = fullTable();
    UpcomingPage page;
    page.resize(620, 480);
    page.show();
    page.refresh(build(everyDayBlocks(0), table));
    int shift = 0;
    for (auto _ : state) {
        if (changed)
            shift = 1 - shift;
        page.refresh(build(everyDayBlocks(shift), table));
        QCoreApplication::processEvents();
    }
    state.counters["rows"] = page.model()->rowCount();
}
BENCHMARK(BM_UpcomingRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BuildUpcomingOnly(benchmark::State &state)
{
    const ReservationTable table = fullTable();
    const ScheduleBlocks blocks = everyDayBlocks(0);
    for (auto _ : state) {
        Upcoming upcoming = build(blocks, table);
        benchmark::DoNotOptimize(upcoming);
    }
}
BENCHMARK(BM_BuildUpcomingOnly)->Unit(benchmark::kMillisecond);

// The listing alone, the part the command line shares.
void BM_ListStartsOnly(benchmark::State &state)
{
    const ReservationTable table = fullTable();
    const ScheduleBlocks blocks = everyDayBlocks(0);
    const Settings settings;
    const OverrideFolders overrides{QString(), QStringLiteral("/tmp/override"), QString()};
    for (auto _ : state) {
        Listing listing = ListStarts(kNow, LISTING_DEFAULT_DAYS, blocks, table, overrides, settings);
        benchmark::DoNotOptimize(listing);
    }
}
BENCHMARK(BM_ListStartsOnly)->Unit(benchmark::kMillisecond);

// The model taking changed rows without a view.
void BM_ModelRefreshOnly(benchmark::State &state)
{
    const ReservationTable table = fullTable();
    const Upcoming first = build(everyDayBlocks(0), table);
    const Upcoming second = build(everyDayBlocks(1), table);
    UpcomingModel model;
    model.refresh(first);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        model.refresh(flip ? second : first);
    }
}
BENCHMARK(BM_ModelRefreshOnly)->Unit(benchmark::kMillisecond);

size_t heapInUse()
{
    return mallinfo2().uordblks;
}

// Heap held by each page with its rows, shown: 予定 with every row of the full table, 履歴 with
// a history of 2000 lines (of which it keeps its 500).
void BM_PagesMemory(benchmark::State &state)
{
    const ReservationTable table = fullTable();
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("tempolin.log"));
    {
        QFile file(log);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        for (int k = 0; k < 2000; ++k)
            file.write("2011-05-02 12:00:00\tstart\tslot=01 source=\"block 1\" start=\"2011-05-02 21:00:00\" "
                       "end=\"2011-05-02 22:00:00\" folder=\"/home/me/radio\" RecFilePre=\"NEWS\" pid=1234 "
                       "wine=no\n");
    }
    double upcomingBytes = 0, historyBytes = 0, rows = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const size_t before = heapInUse();
        auto *upcoming = new UpcomingPage;
        upcoming->resize(620, 480);
        upcoming->show();
        upcoming->refresh(build(everyDayBlocks(0), table));
        QCoreApplication::processEvents();
        const size_t afterUpcoming = heapInUse();
        auto *history = new HistoryPage(log);
        history->resize(620, 480);
        history->show();
        QCoreApplication::processEvents();
        const size_t afterHistory = heapInUse();
        upcomingBytes = double(afterUpcoming - before);
        historyBytes = double(afterHistory - afterUpcoming);
        rows = upcoming->model()->rowCount() + history->model()->rowCount();
        delete history;
        delete upcoming;
        QCoreApplication::processEvents();
    }
    state.counters["upcoming_KiB"] = upcomingBytes / 1024;
    state.counters["history_KiB"] = historyBytes / 1024;
    state.counters["rows"] = rows;
}
BENCHMARK(BM_PagesMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
