// Recorder control against the stand-in recorder (tests/standin/tunra_standin; its path is taken
// from TEMPOLIN_STANDIN, else from the build tree beside this benchmark):
//  - launch latency: from calling LaunchNextStart to the recorder running (its start marker written);
//  - the environment copy of 20 slots with a 10 MB executable;
//  - one tick with 5 busy slots whose recorders never end (the poll waits for none of them), and
//    the poll step of it alone.
#include "platform/ProfileFile.h"
#include "recorder/Completion.h"
#include "recorder/EnvironmentCopy.h"
#include "recorder/JobSection.h"
#include "recorder/Launch.h"
#include "recorder/SlotRecord.h"
#include "schedule/Scheduler.h"
#include "schedule/Tick.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The environment variable wins even when the file it names does not exist. Nothing is checked
// here: a wrong path shows later, when Installation's copy fails and its ok stays false.
QString standInPath()
{
    if (const char *env = std::getenv("TEMPOLIN_STANDIN"))
        return QString::fromLocal8Bit(env);
    // Resolving the /proc link gives the real location of this benchmark, so the fallback path
    // does not depend on the folder it was started from.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QFileInfo(self).absolutePath() + QStringLiteral("/../tests/standin/tunra_standin");
}

// Takes the calls recorder control makes to its window and does nothing visible with them.
// processEvents runs no events; it only keeps the longest gap between two calls, the first gap
// counted from construction.
class QuietHost : public RecorderHost {
public:
    void setStatusText(const QString &) override { }
    void processEvents() override
    {
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
    }
    void stopTickTimer() override { }
    void disableSaveButton() override { }

    Clock::time_point last = Clock::now();
    Clock::duration longest{};
};

// Reports success without touching the machine, so a poll or a power-off timer that reaches this
// point cannot shut down the computer running the benchmark.
class NoPower : public PowerControl {
public:
    bool powerOff(QString &) override { return true; }
};

struct Installation {
    QTemporaryDir dir;
    RecorderPaths paths;
    bool ok = false;

    Installation(int slotCount, const char *mode)
    {
        const QString exe = dir.filePath(QStringLiteral("install/tunra_standin"));
        // QFile::copy does not create folders, so the target folder has to exist first.
        QDir().mkpath(dir.filePath(QStringLiteral("install")));
        if (!QFile::copy(standInPath(), exe))
            return;
        QFile::setPermissions(exe, QFile::permissions(standInPath()));
        ProfileFile ini(dir.filePath(QStringLiteral("install/tunra.ini")));
        ini.writeString(QStringLiteral("StandIn"), QStringLiteral("Mode"), QString::fromLatin1(mode));
        ini.commit();
        paths.programFolder = dir.filePath(QStringLiteral("prog"));
        paths.recorderPath = exe;
        CopyRecorderEnvironment(exe, slotCount, paths.programFolder);
        ok = true;
    }
};

// Builds a start of block 1 at 2011-05-01 21:00 for 60 minutes, with the hour and minute texts
// agreeing with the encoded start. The caller passes an existing folder, here the installation's
// temporary one.
NextStart dueBlock(const QString &folder)
{
    NextStart next;
    next.source = 1;
    next.start = DateTimeUtil::encode(2011, 5, 1, 21, 0);
    next.hour = QStringLiteral("21");
    next.minute = QStringLiteral("0");
    next.duration = QStringLiteral("60");
    next.folder = folder;
    next.prefix = QStringLiteral("NEWS");
    next.dateFormat = QStringLiteral("yymmddhhmm");
    return next;
}

// The program-long state a launch and a poll work on, with a window and power-off that do nothing.
struct Rig {
    // The order of these members matters: ctx and powerOff are built from the ones above them, and
    // C++ initialises members in declaration order and destroys them in reverse.
    SlotTable table;
    BlockRunning running{};
    ReservationTable reservations;
    QuietHost host;
    RecorderContext ctx{table, running, reservations, host};
    NoPower power;
    PowerOffTimer powerOff{table, power};
};

// Launches into the same single slot again and again. Each round removes the marker, launches,
// waits for the recorder to write the marker, then polls until the slot is free for the next
// round.
void BM_LaunchLatency(benchmark::State &state)
{
    Installation inst(1, "exit-now");
    if (!inst.ok) {
        state.SkipWithError("stand-in recorder not found; set TEMPOLIN_STANDIN");
        return;
    }
    Rig rig;
    const NextStart next = dueBlock(inst.dir.path());
    const QString marker = inst.paths.programFolder + QStringLiteral("/01/standin.started");
    double launchCallSeconds = 0;

    for (auto _ : state) {
        // A marker left by the previous round would end the wait below at once, and only the
        // launch call would be measured.
        QFile::remove(marker);
        const auto begin = Clock::now();
        LaunchNextStart(next, inst.paths, 1, rig.ctx);
        const auto returned = Clock::now();
        // The marker is looked for about every 50 microseconds, so the measured latency can be too
        // long by roughly one such sleep.
        while (!QFile::exists(marker))
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        const auto running = Clock::now();
        // Only the time from the call to the marker is reported; removing the old marker and
        // freeing the slot stay outside it.
        state.SetIterationTime(std::chrono::duration<double>(running - begin).count());
        launchCallSeconds += std::chrono::duration<double>(returned - begin).count();
        // The stand-in exits at once; free the slot again.
        while (rig.table.busyCount() > 0)
            PollRecorderSlots(rig.ctx, rig.powerOff);
    }
    // The mean time of the LaunchNextStart call alone, in milliseconds: 0.1 s summed over 50
    // rounds gives 0.1 * 1000 / 50 = 2 ms.
    state.counters["LaunchNextStart_ms"]
        = benchmark::Counter(launchCallSeconds * 1000 / static_cast<double>(state.iterations()));
}
// UseManualTime makes the library take the value given to SetIterationTime instead of its own
// clock around the loop body.
BENCHMARK(BM_LaunchLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// The two parts of a launch on their own: the job section written through the profile file, and
// the start of the recorder process (posix_spawn returns once the program has been executed).
void BM_WriteJobSection(benchmark::State &state)
{
    // Needed for slot folder 01, whose tunra.ini the loop rewrites with the same job each time.
    Installation inst(1, "exit-now");
    if (!inst.ok) {
        state.SkipWithError("stand-in recorder not found; set TEMPOLIN_STANDIN");
        return;
    }
    const NextStart next = dueBlock(inst.dir.path());
    const QString ini = inst.paths.programFolder + QStringLiteral("/01/tunra.ini");
    for (auto _ : state)
        WriteJobSection(ini, next);
}
BENCHMARK(BM_WriteJobSection)->Unit(benchmark::kMillisecond)->Iterations(50);

// The record a launch leaves in its slot folder for a later run of the program: written before
// the recorder starts and completed with its pid after, two atomic writes.
void BM_WriteSlotRecord(benchmark::State &state)
{
    QTemporaryDir dir;
    const NextStart next = dueBlock(dir.path());
    const ReservationTable table;
    // The benchmark's own process stands in for a recorder, which gives a real pid and start time
    // without starting anything.
    Process self = Process::adopt(::getpid(), Process::startTimeOf(::getpid()).value_or(0));
    const QString path = SlotRecordPath(dir.path());
    const QString program = dir.filePath(QStringLiteral("tunra_standin"));
    for (auto _ : state) {
        // Making the record is inside the loop, so reading the boot id is timed along with the two
        // writes, as is looking up the start time for the second one.
        const SlotRecord record = MakeSlotRecord(next, program, table, ReadBootId(kernelBootIdFile()));
        WriteSlotRecord(path, record);
        WriteSlotRecord(
            path, CompletedSlotRecord(record, self, Process::startTimeOf(self.pid()).value_or(0)));
    }
}
BENCHMARK(BM_WriteSlotRecord)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_StartProcess(benchmark::State &state)
{
    Installation inst(1, "exit-now");
    if (!inst.ok) {
        state.SkipWithError("stand-in recorder not found; set TEMPOLIN_STANDIN");
        return;
    }
    const QString exe = inst.paths.programFolder + QStringLiteral("/01/tunra_standin");
    for (auto _ : state) {
        Process p = Process::start(exe);
        // Only the start is timed. The wait collects the ended child before the next round, so
        // recorders do not pile up.
        state.PauseTiming();
        p.waitForExit(std::chrono::seconds(10));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartProcess)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_EnvironmentCopy20Slots10MB(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("install/rec70.bin"));
    QDir().mkpath(dir.filePath(QStringLiteral("install")));
    {
        QFile f(exe);
        if (!f.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the recorder file");
            return;
        }
        // One block of 1,048,576 bytes written ten times makes 10,485,760 bytes. The fill runs
        // through the values 0 to 250 in a mixed order (0, 131, 11, ...) instead of repeating one
        // byte.
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < block.size(); ++i)
            block[i] = char(i * 131 % 251);
        for (int i = 0; i < 10; ++i)
            f.write(block);
    }
    // A file created by writing has no execute permission, so it is added for the owner to make
    // this pass as a program.
    QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
    QFile ini(dir.filePath(QStringLiteral("install/tunra.ini")));
    if (ini.open(QIODevice::WriteOnly))
        ini.write("[Setting]\nDevice=1\n");
    ini.close();
    QFile lib(dir.filePath(QStringLiteral("install/gogo.dll")));
    if (lib.open(QIODevice::WriteOnly))
        lib.write(QByteArray(300 * 1024, 'g'));
    lib.close();
    const QString program = dir.filePath(QStringLiteral("prog"));

    // All five rounds copy to the same program folder: the first finds it missing, the later four
    // find what the earlier ones left.
    for (auto _ : state)
        benchmark::DoNotOptimize(CopyRecorderEnvironment(exe, 20, program));
}
BENCHMARK(BM_EnvironmentCopy20Slots10MB)->Unit(benchmark::kMillisecond)->Iterations(5);

// A TickHost over recorder control with every block off: the tick polls the busy slots and
// finds nothing to start.
class BenchTickHost : public TickHost {
public:
    explicit BenchTickHost(Rig &rig)
        : m_rig(rig)
    {
        // Blocks are numbered from 1 while the array counts from 0. Only the number is set, the
        // rest keeps its defaults.
        for (int i = 0; i < BLOCK_COUNT; ++i)
            m_blocks[static_cast<size_t>(i)].number = i + 1;
    }
    const std::array<QString, 6> &dateRangeTexts() const override
    {
        // Static because a reference is returned and must outlive the call. The range, 2010-01-01
        // to 2099-12-31, contains the 2011 clock the tick is given.
        static const std::array<QString, 6> range{QStringLiteral("2010"), QStringLiteral("1"),
            QStringLiteral("1"), QStringLiteral("2099"), QStringLiteral("12"), QStringLiteral("31")};
        return range;
    }
    const ScheduleBlocks &readBlocks() const override { return m_blocks; }
    const OverrideFolders &overrideFolders() const override
    {
        static const OverrideFolders none;
        return none;
    }
    int busyCount() const override { return m_rig.table.busyCount(); }
    void pollRecorderSlots() override { PollRecorderSlots(m_rig.ctx, m_rig.powerOff); }
    QString statusText() const override { return {}; }
    void setStatusText(const QString &) override { }
    void setTrayHint(const QString &) override { }
    // With no block on and no reservations there is nothing to start, so this only completes the
    // interface.
    int launch(const NextStart &) override { return 0; }

private:
    // Held by reference: the rig has to outlive the host.
    Rig &m_rig;
    ScheduleBlocks m_blocks;
};

// Five recorders that never end, in slots 01..05.
struct FiveHanging {
    Installation inst{5, "hang"};
    Rig rig;

    FiveHanging()
    {
        if (!inst.ok)
            return;
        // Each launch gets its own source, so the five count as starts of blocks 1 to 5 and not as
        // one block five times. The limit of 5 matches the slots Installation made.
        for (int n = 1; n <= 5; ++n) {
            NextStart next = dueBlock(inst.dir.path());
            next.source = n;
            LaunchNextStart(next, inst.paths, 5, rig.ctx);
        }
    }
    // The body runs before the members are destroyed, so the recorders are gone before the rig and
    // the temporary folder holding their files.
    ~FiveHanging()
    {
        for (int n = 1; n <= 5; ++n) {
            // A slot that was never launched has no valid process and is skipped, which also
            // covers a failed installation. The hanging recorders do not end by themselves, hence
            // SIGKILL, and the wait then collects them.
            Process &p = rig.table.slot(n).process;
            if (p.isValid()) {
                ::kill(p.pid(), SIGKILL);
                p.waitForExit(std::chrono::seconds(10));
            }
        }
    }
};

void BM_TickFiveNeverEndingSlots(benchmark::State &state)
{
    FiveHanging five;
    if (!five.inst.ok) {
        state.SkipWithError("stand-in recorder not found; set TEMPOLIN_STANDIN");
        return;
    }
    BenchTickHost host(five.rig);
    Settings settings;
    const TDateTime now = DateTimeUtil::encode(2011, 5, 1, 20, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(RunTick(host, settings, five.rig.reservations, now, QStringLiteral("v")));
    // Should read 5. A lower number means that recorders ended during the run and the time is not
    // that of five busy slots.
    state.counters["busy_after"] = benchmark::Counter(five.rig.table.busyCount());
}
BENCHMARK(BM_TickFiveNeverEndingSlots)->Unit(benchmark::kMicrosecond);

// The same five recorders without the tick around the poll, so the difference from the benchmark
// above is what the tick itself costs.
void BM_PollFiveNeverEndingSlots(benchmark::State &state)
{
    FiveHanging five;
    if (!five.inst.ok) {
        state.SkipWithError("stand-in recorder not found; set TEMPOLIN_STANDIN");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(PollRecorderSlots(five.rig.ctx, five.rig.powerOff));
    state.counters["busy_after"] = benchmark::Counter(five.rig.table.busyCount());
}
BENCHMARK(BM_PollFiveNeverEndingSlots)->Unit(benchmark::kMicrosecond);

} // namespace

// The slot watcher and the power-off delay belong to an event loop, as in the program.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize takes out the options it knows; anything left over is reported as an error
    // instead of being ignored.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// A tick with 20 starts due at once and 20 free slots: every start launched in that one tick
// (the stand-in recorders exit at once, their jobs lying in the past of the real clock).
class TwentyDueHost : public TickHost {
public:
    TwentyDueHost(Rig &rig, const RecorderPaths &paths)
        : m_rig(rig)
        , m_paths(paths)
    {
        for (int i = 0; i < BLOCK_COUNT; ++i)
            m_blocks[static_cast<size_t>(i)].number = i + 1;
    }
    const std::array<QString, 6> &dateRangeTexts() const override
    {
        static const std::array<QString, 6> range{QStringLiteral("2010"), QStringLiteral("1"),
            QStringLiteral("1"), QStringLiteral("2099"), QStringLiteral("12"), QStringLiteral("31")};
        return range;
    }
    const ScheduleBlocks &readBlocks() const override { return m_blocks; }
    const OverrideFolders &overrideFolders() const override
    {
        static const OverrideFolders none;
        return none;
    }
    int busyCount() const override { return m_rig.table.busyCount(); }
    // Left empty on purpose of the count: the recorders exit at once, and a poll could free their
    // slots before the benchmark checks that 20 are busy.
    void pollRecorderSlots() override { }
    QString statusText() const override { return {}; }
    void setStatusText(const QString &) override { }
    void setTrayHint(const QString &) override { }
    // The limit of 20 agrees with the slot folders made by Installation and with Process_max in
    // the settings.
    int launch(const NextStart &next) override { return LaunchNextStart(next, m_paths, 20, m_rig.ctx); }

private:
    Rig &m_rig;
    const RecorderPaths &m_paths;
    ScheduleBlocks m_blocks;
};

// Each round builds a new rig, so the tick meets 20 free slots, while the slot folders on disk are
// shared by all rounds.
void BM_TickLaunchingTwentyStarts(benchmark::State &state)
{
    Installation inst(20, "exit-now");
    if (!inst.ok) {
        state.SkipWithError("stand-in recorder not found; set TEMPOLIN_STANDIN");
        return;
    }
    // Three minutes before the common start of 21:00. Whether the tick takes all the starts as due
    // is checked by the count of busy slots after it.
    const TDateTime clock = DateTimeUtil::encode(2011, 5, 1, 20, 57);
    for (auto _ : state) {
        state.PauseTiming();
        Rig rig;
        for (int k = 1; k <= 20; ++k) {
            ReservationRecord r;
            r.start = DateTimeUtil::encode(2011, 5, 1, 21, 0);
            r.duration = 60;
            r.folder = inst.dir.path();
            r.prefix = QStringLiteral("R");
            r.fileNumber = 1;
            // The reservations differ only in their line, 1 to 20, as if they stood one below the
            // other in file 1.
            r.line = k;
            rig.reservations.append(r);
        }
        TwentyDueHost host(rig, inst.paths);
        Scheduler scheduler;
        Settings settings;
        settings.Process_max = 20;
        state.ResumeTiming();
        scheduler.tick(host, settings, rig.reservations, clock, QStringLiteral("v"));
        state.PauseTiming();
        if (rig.table.busyCount() != 20)
            state.SkipWithError("not every start was launched");
        // The recorders are waited for outside the timed part, so none of this round is still
        // running in a slot folder when the next round launches there.
        for (int n = 1; n <= 20; ++n) {
            Process &p = rig.table.slot(n).process;
            if (p.isValid())
                p.waitForExit(std::chrono::seconds(10));
        }
        state.ResumeTiming();
    }
}
// Registration happens while static objects are initialised, before main runs, so this benchmark
// is included although it stands below main.
BENCHMARK(BM_TickLaunchingTwentyStarts)->Unit(benchmark::kMillisecond)->Iterations(10);
