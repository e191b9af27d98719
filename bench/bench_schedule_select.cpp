// SelectNextStart over a full reservation table and five active blocks, as every tick runs it.
#include "schedule/Schedule.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

namespace {
// Atomic because any thread may allocate; relaxed order is enough, since only the count itself is
// read.
std::atomic<long> g_allocations{0};
}

// Qt allocates through malloc, not operator new: count at that level.
extern "C" {
// glibc's own entry points. The replacements below must call these, because calling malloc from
// malloc would recurse without end; free needs no replacement, since the blocks still come from
// glibc.
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *malloc(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void *calloc(std::size_t n, std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void *realloc(void *p, std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}

static void BM_SelectNextStart(benchmark::State &state)
{
    using namespace DateTimeUtil;
    const TDateTime now = encode(2011, 5, 1, 12, 0, 0);
    ScheduleBlocks blocks;
    for (int i = 0; i < BLOCK_COUNT; ++i) {
        ScheduleBlock &b = blocks[static_cast<size_t>(i)];
        b.number = i + 1;
        b.on = true;
        b.days.fill(true);
        // With five blocks the starts are 13:30 to 17:30 daily, so against a now of 12:00 none of
        // today's has passed.
        b.hour = QString::number(13 + i);
        b.minute = QStringLiteral("30");
        b.duration = QStringLiteral("60");
        b.folder = QStringLiteral("/rec");
        b.prefix = QStringLiteral("NEWS");
        b.dateFormat = QStringLiteral("yymmddhhmm");
    }
    ReservationTable table;
    // k = 0 starts 33700 seconds (9 h 21 min 40 s) before now, k = 100 exactly at now and k = 101
    // 337 seconds after it.
    for (int k = 0; k < ReservationTable::MAX_RESERVATIONS; ++k) {
        ReservationRecord r;
        // Spread over the coming eight days; some already passed.
        r.start = addSeconds(now, (k - 100) * 337);
        r.duration = 30;
        r.folder = QStringLiteral("/rec/file");
        r.prefix = QStringLiteral("R");
        r.fileNumber = 1 + k % 3;
        table.append(r);
    }
    const OverrideFolders overrides{QString(), QStringLiteral("/override"), QString()};

    long allocations = 0;
    for (auto _ : state) {
        // The two readings enclose the call alone, so what the benchmark library allocates between
        // iterations stays out.
        const long before = g_allocations.load(std::memory_order_relaxed);
        NextStart next = SelectNextStart(now, blocks, table, overrides);
        benchmark::DoNotOptimize(next);
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    // kAvgIterations divides the sum by the iterations: 3000 allocations over 1000 calls show as
    // 3.
    state.counters["allocs_per_call"]
        = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SelectNextStart);

BENCHMARK_MAIN();
