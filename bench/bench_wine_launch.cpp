// A Windows recorder's launch under Wine: from starting the Linux process until the recorder's own
// code runs, through Tempolin's starter (`wine64 tempolin-starter.exe /path/recorder.exe`, as a
// launch does) against starting the recorder directly (`wine64 recorder.exe`). The recorder is a
// tiny Windows program that writes the wall-clock time at which its code starts. A third kind,
// the floor, starts it through the least a Windows parent can be (one CreateProcessW and a wait):
// what any starter of a second Windows process costs at the least.
//
// The standby kind is the starter in its --standby form, as Tempolin starts it ahead of a launch:
// started, given time to prepare (kSettleWarm or kSettleCold, far less than the tick or more by which
// Tempolin makes it ahead), then the go on its input; measured from writing the go until the recorder's code
// runs. Its own start, paid ahead of the launch, is reported as "standby-start": from starting it
// until it ended, given the end of its input at once (it prepares, reads the end and exits).
//
//     bench_wine_launch [warm pairs] [cold pairs]     (default 20 and 5)
//
// Warm: the wineserver and Wine's service processes already run (as while Tempolin has launched
// before). Cold: every start begins without a wineserver (the page cache stays warm); for the
// standby that is its own start, so its go meets the Wine it brought up: as cold as a launch
// through a standby can be. The kinds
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
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

const std::string kWine = "/usr/lib/wine/wine64";
const std::string kWineServer = "/usr/lib/wine/wineserver";

std::vector<char *> argvOf(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Started with a pipe on its standard input; *input is our end.
pid_t startWithInput(const std::vector<std::string> &args, int *input)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::exit(1);
    }
    std::vector<char *> argv = argvOf(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(ends[0]);
    *input = ends[1];
    return pid;
}

int waitFor(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int runAndWait(const std::vector<std::string> &args)
{
    std::vector<char *> argv = argvOf(args);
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

// Time a standby is given to prepare before its go: several times its own start, warm or cold.
constexpr auto kSettleWarm = std::chrono::milliseconds(1000);
constexpr auto kSettleCold = std::chrono::milliseconds(3000);

enum class How { Run, Standby, StandbyStart };

// The standby's exit code when its input ends before a go (0x7E000004 cut to 8 bits by Linux).
constexpr int kNoGoStatus = 4;

// Milliseconds from starting args (a standby: from its go) until the recorder's stamp; for
// StandbyStart, until the standby, given the end of its input, has ended.
double measure(const std::vector<std::string> &args, const fs::path &stamp, How how = How::Run,
    std::chrono::milliseconds settle = kSettleWarm)
{
    fs::remove(stamp);
    std::chrono::system_clock::time_point begin;
    int code = 0;
    if (how == How::Run) {
        begin = std::chrono::system_clock::now();
        code = runAndWait(args);
    } else if (how == How::StandbyStart) {
        begin = std::chrono::system_clock::now();
        int input = -1;
        const pid_t pid = startWithInput(args, &input);
        close(input);
        code = waitFor(pid) == kNoGoStatus ? 0 : 1;
        const auto end = std::chrono::system_clock::now();
        if (code != 0 || fs::exists(stamp)) {
            std::fprintf(stderr, "a standby without go did not end as it should\n");
            std::exit(1);
        }
        return std::chrono::duration<double, std::milli>(end - begin).count();
    } else {
        int input = -1;
        const pid_t pid = startWithInput(args, &input);
        std::this_thread::sleep_for(settle);
        if (fs::exists(stamp)) {
            std::fprintf(stderr, "the standby started the recorder before its go\n");
            std::exit(1);
        }
        begin = std::chrono::system_clock::now();
        const char go = 'g';
        if (write(input, &go, 1) != 1) {
            std::fprintf(stderr, "no go written\n");
            std::exit(1);
        }
        close(input);
        code = waitFor(pid);
    }
    if (code != 0) {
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
    How how = How::Run;
};

void report(const char *title, std::vector<Kind> &kinds)
{
    std::printf("%s, %zu rounds\n", title, kinds[0].ms.size());
    for (const Kind &kind : kinds) {
        std::printf("  %-13s median %7.1f ms (p10 %7.1f, p90 %7.1f)", kind.name, percentile(kind.ms, 0.5),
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
            kind.ms.push_back(measure(kind.args, stamp, kind.how, cold ? kSettleCold : kSettleWarm));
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
        {"standby", {kWine, starter.string(), "--standby", recorder.string()}, {}, How::Standby},
        {"standby-start", {kWine, starter.string(), "--standby", recorder.string()}, {}, How::StandbyStart},
    };

    // The first start makes the prefix when it is new; then a persistent wineserver keeps the
    // service processes for the warm rounds.
    measure(kinds[0].args, stamp);
    runAndWait({kWineServer, "-p"});
    for (Kind &kind : kinds)
        measure(kind.args, stamp, kind.how);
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
