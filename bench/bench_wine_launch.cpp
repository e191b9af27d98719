// A Windows recorder's launch under Wine: from starting the Linux process until the recorder's own
// code runs, through Tempolin's starter (`wine64 tempolin-starter.exe /path/recorder.exe`, as a
// launch does) against starting the recorder directly (`wine64 recorder.exe`). The recorder is a
// tiny Windows program that writes the wall-clock time at which its code starts. A third kind,
// the floor, starts it through the least a Windows parent can be (one CreateProcessW and a wait):
// what any starter of a second Windows process costs at the least.
//
//     bench_wine_launch [warm pairs] [cold pairs]     (default 20 and 5)
//
// Warm: the wineserver and Wine's service processes already run (as while Tempolin has launched
// before). Cold: every start begins without a wineserver (the page cache stays warm). The kinds
// alternate their order from one round to the next. WINEPREFIX is used when set; otherwise a
// temporary prefix is made (its first start takes a while) and removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

const std::string kWine = "/usr/lib/wine/wine64";
const std::string kWineServer = "/usr/lib/wine/wineserver";

int runAndWait(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Milliseconds from starting args until the recorder's stamp.
double measure(const std::vector<std::string> &args, const fs::path &stamp)
{
    fs::remove(stamp);
    const auto begin = std::chrono::system_clock::now();
    if (runAndWait(args) != 0) {
        std::fprintf(stderr, "%s %s failed\n", args[0].c_str(), args[1].c_str());
        std::exit(1);
    }
    long long micro = 0;
    std::ifstream in(stamp);
    if (!(in >> micro)) {
        std::fprintf(stderr, "no stamp from %s\n", args[1].c_str());
        std::exit(1);
    }
    const auto since
        = std::chrono::duration_cast<std::chrono::microseconds>(begin.time_since_epoch()).count();
    return static_cast<double>(micro - since) / 1000.0;
}

void stopWineServer()
{
    runAndWait({kWineServer, "-k"});
    runAndWait({kWineServer, "-w"});
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5)];
}

struct Kind {
    const char *name;
    std::vector<std::string> args;
    std::vector<double> ms;
};

void report(const char *title, std::vector<Kind> &kinds)
{
    std::printf("%s, %zu rounds\n", title, kinds[0].ms.size());
    for (const Kind &kind : kinds) {
        std::printf("  %-8s median %7.1f ms (p10 %7.1f, p90 %7.1f)", kind.name, percentile(kind.ms, 0.5),
            percentile(kind.ms, 0.1), percentile(kind.ms, 0.9));
        if (&kind != &kinds[0]) {
            std::vector<double> ratios;
            for (size_t i = 0; i < kind.ms.size(); ++i)
                ratios.push_back(kind.ms[i] / kinds[0].ms[i]);
            std::printf("  / direct: %.2f (median of the rounds' ratios; p10 %.2f, p90 %.2f)",
                percentile(ratios, 0.5), percentile(ratios, 0.1), percentile(ratios, 0.9));
        }
        std::printf("\n");
    }
}

void measureRounds(std::vector<Kind> &kinds, int rounds, bool cold, const fs::path &stamp)
{
    for (int i = 0; i < rounds; ++i) {
        for (size_t k = 0; k < kinds.size(); ++k) {
            Kind &kind = kinds[(k + static_cast<size_t>(i)) % kinds.size()];
            if (cold)
                stopWineServer();
            kind.ms.push_back(measure(kind.args, stamp));
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    const int warmRounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 20;
    const int coldRounds = argc >= 3 ? std::max(0, std::atoi(argv[2])) : 5;
    const fs::path here = fs::canonical("/proc/self/exe").parent_path();
    const fs::path starter = here.parent_path() / "bin/tempolin-starter.exe";
    const fs::path recorder = here / "bench_stamp.exe";
    if (!fs::exists(starter) || !fs::exists(recorder) || !fs::exists(kWine)) {
        std::fprintf(stderr, "needs %s, %s and %s\n", starter.c_str(), recorder.c_str(), kWine.c_str());
        return 1;
    }

    char pattern[] = "/tmp/bench_wine_launch.XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const fs::path work = pattern;
    const bool ownPrefix = std::getenv("WINEPREFIX") == nullptr;
    if (ownPrefix)
        setenv("WINEPREFIX", (work / "prefix").c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1); // no Mono or Gecko question in a new prefix
    const fs::path stamp = work / "stamp";
    setenv("BENCH_STAMP_FILE", stamp.c_str(), 1);

    std::string windowsRecorder = "Z:" + recorder.string();
    std::replace(windowsRecorder.begin(), windowsRecorder.end(), '/', '\\');
    std::vector<Kind> kinds = {
        {"direct", {kWine, recorder.string()}, {}},
        {"starter", {kWine, starter.string(), recorder.string()}, {}},
        {"floor", {kWine, recorder.string(), windowsRecorder}, {}},
    };

    // The first start makes the prefix when it is new; then a persistent wineserver keeps the
    // service processes for the warm rounds.
    measure(kinds[0].args, stamp);
    runAndWait({kWineServer, "-p"});
    for (Kind &kind : kinds)
        measure(kind.args, stamp);
    measureRounds(kinds, warmRounds, false, stamp);
    report("warm (wineserver running)", kinds);

    if (coldRounds > 0) {
        for (Kind &kind : kinds)
            kind.ms.clear();
        measureRounds(kinds, coldRounds, true, stamp);
        report("cold (no wineserver)", kinds);
    }
    stopWineServer();
    fs::remove_all(work);
    return 0;
}
