// LoadReservationFile over a generated file of 1,000,000 lines (about 40 MB), of which 2000 start
// inside the eight-day window, beside the time `wc -l` takes to count the same file's lines.
// Peak memory growth is read from /proc/self/status (VmHWM, reset through /proc/self/clear_refs).
#include "schedule/ReservationFile.h"

#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kLines = 1'000'000;
constexpr int kInWindow = ReservationTable::MAX_RESERVATIONS;

const TDateTime kMoment = DateTimeUtil::encode(2011, 5, 1, 12, 0, 0);

struct TestFile {
    QTemporaryDir dir;
    QString path;
    qint64 bytes = 0;
};

// Lines of past reservations with, evenly spread among them, the 2000 of the coming days;
// a few comments and empty lines as people write them.
const TestFile &testFile()
{
    static const std::unique_ptr<TestFile> file = [] {
        auto f = std::make_unique<TestFile>();
        f->path = f->dir.filePath(QStringLiteral("reservations.txt"));
        QFile out(f->path);
        if (!out.open(QIODevice::WriteOnly))
            return f;
        QByteArray chunk;
        const int every = kLines / kInWindow;
        int inWindow = 0;
        for (int k = 0; k < kLines; ++k) {
            char line[96];
            int n;
            if (k % every == every - 1 && inWindow < kInWindow) {
                const auto p = DateTimeUtil::decode(DateTimeUtil::addSeconds(kMoment, 60 + inWindow * 300L));
                n = std::snprintf(line, sizeof line, "%04d/%02d/%02d %d:%02d,60,D:\\radio\\am,news,0\n",
                    p.year, p.month, p.day, p.hour, p.minute);
                ++inWindow;
            } else if (k % 5000 == 0) {
                n = std::snprintf(line, sizeof line, "# past reservations, block %d\n", k / 5000);
            } else {
                // 2010/01/01 .. 2011/04/30
                const auto p = DateTimeUtil::decode(DateTimeUtil::encode(2010, 1, 1) + (k % 480));
                n = std::snprintf(line, sizeof line, "%04d/%02d/%02d %d:%02d,%d,D:\\radio\\am,news,%d\n",
                    p.year, p.month, p.day, k % 24, k % 60, 30 + k % 90, k % 2);
            }
            chunk.append(line, n);
            if (chunk.size() > (1 << 20)) {
                out.write(chunk);
                chunk.clear();
            }
        }
        out.write(chunk);
        f->bytes = out.size();
        return f;
    }();
    return *file;
}

// A field of /proc/self/status in kB.
long statusKb(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, key.size(), key) == 0)
            return std::stol(line.substr(key.size()));
    }
    return -1;
}

bool resetPeakRss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

void BM_LoadReservationFile(benchmark::State &state)
{
    const TestFile &file = testFile();
    const QLocale ja(QStringLiteral("ja_JP"));
    const bool peakReset = resetPeakRss();
    const long rssBefore = statusKb("VmRSS");
    for (auto _ : state) {
        ReservationTable table;
        const QString status = LoadReservationFile(file.path, 1, table, 0, kMoment, ja);
        if (table.count() != kInWindow) {
            state.SkipWithError("unexpected record count");
            break;
        }
        benchmark::DoNotOptimize(status);
    }
    const long peak = statusKb("VmHWM");
    state.counters["lines_per_s"] = benchmark::Counter(
        static_cast<double>(kLines) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["MB"] = static_cast<double>(file.bytes) / 1e6;
    // -1: the peak could not be reset, so it would include the file's generation.
    state.counters["peak_growth_kB"] = peakReset ? static_cast<double>(peak - rssBefore) : -1.0;
    state.counters["rss_before_kB"] = static_cast<double>(rssBefore);
}
BENCHMARK(BM_LoadReservationFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: counting the same file's lines with wc, started as a process.
void BM_WcLines(benchmark::State &state)
{
    const TestFile &file = testFile();
    for (auto _ : state) {
        QProcess wc;
        wc.start(QStringLiteral("wc"), {QStringLiteral("-l"), file.path});
        if (!wc.waitForFinished(60'000) || wc.exitCode() != 0) {
            state.SkipWithError("wc -l failed");
            break;
        }
        const QByteArray out = wc.readAllStandardOutput();
        benchmark::DoNotOptimize(out);
    }
    state.counters["lines_per_s"] = benchmark::Counter(
        static_cast<double>(kLines) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WcLines)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
