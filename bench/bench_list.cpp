// `tempolin --list --days 366` against `sort` of the same reservation file: wall time from
// starting the process to its end, and its peak memory, in alternating pairs of one run.
//
//     bench_list [pairs] [path of tempolin]     (default 40 pairs; tempolin from ../bin beside
//                                                this benchmark's folder)
//
// The program folder is a temporary copy of the executable with a settings file of five blocks
// on every day and one reservation file of 2000 reservations within the coming eight days, so
// that every block start of the year and every reservation is listed (2,000 + 5 × 366 lines).
// Both write to /dev/null.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct Sample {
    double ms;
    double cpuMs; // user and system time, steadier than wall time on a busy machine
    double peakMiB;
};

Sample measure(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
    return {std::chrono::duration<double, std::milli>(end - begin).count(),
        (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
            + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0),
        static_cast<double>(usage.ru_maxrss) / 1024.0};
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5)];
}

void report(const char *name, const std::vector<Sample> &samples)
{
    std::vector<double> ms, mib;
    for (const Sample &s : samples) {
        ms.push_back(s.ms);
        mib.push_back(s.peakMiB);
    }
    std::printf(
        "%-9s wall: median %6.1f ms (p10 %6.1f, p90 %6.1f); peak memory median %5.1f MiB (max %5.1f)\n", name,
        percentile(ms, 0.5), percentile(ms, 0.1), percentile(ms, 0.9), percentile(mib, 0.5),
        percentile(mib, 1.0));
}

} // namespace

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    const int pairs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 40;
    const fs::path tempolin = argc >= 3
        ? fs::path(argv[2])
        : fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin/tempolin";

    char pattern[] = "/tmp/bench_list.XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const fs::path folder = pattern;
    fs::copy_file(tempolin, folder / "tempolin");
    const fs::path reservations = folder / "reservations.txt";
    {
        // Starts from tomorrow on, 2000 of them over the next six days, a minute apart in
        // places so that many share a day and a few share a minute.
        const std::time_t now = std::time(nullptr) + 86400;
        std::ofstream out(reservations);
        for (int i = 0; i < 2000; ++i) {
            const std::time_t at = now + std::time_t(i) * 259;
            std::tm local{};
            localtime_r(&at, &local);
            char line[160];
            std::snprintf(line, sizeof line, "%04d/%02d/%02d %02d:%02d,%d,/home/me/radio/%d,prog%d,%d\n",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                30 + i % 90, i % 7, i, i % 50 == 0 ? 1 : 0);
            out << line;
        }
    }
    {
        std::ofstream out(folder / "tempolin.ini");
        const char *days[] = {"WeekMon", "WeekTue", "WeekWed", "WeekThu", "WeekFri", "WeekSat", "WeekSun"};
        for (int b = 1; b <= 5; ++b) {
            out << "[Block" << b << "]\r\nMode=0\r\n";
            for (const char *d : days)
                out << d << "=1\r\n";
            out << "StartTimeHour=" << 4 * b << "\r\nStartTimeSecond=30\r\nminute=60\r\nFolder=/home/me/block"
                << b << "\r\nPrefix1=BLOCK" << b << "_\r\nPrefix2=yyyymmdd_hhnn\r\n";
        }
        out << "[DEFAULT]\r\nYoyakuFile=" << reservations.string() << "\r\nProcess_max=20\r\n";
    }

    const std::vector<std::string> list = {(folder / "tempolin").string(), "--list", "--days", "366"};
    const std::vector<std::string> sort = {"sort", reservations.string()};
    // The locale of the program's users, for both.
    setenv("LANG", "ja_JP.UTF-8", 1);
    unsetenv("LC_ALL");
    measure(list); // warm the page cache for both
    measure(sort);
    std::vector<Sample> listed, sorted;
    for (int i = 0; i < pairs; ++i) {
        if (i % 2 == 0) {
            sorted.push_back(measure(sort));
            listed.push_back(measure(list));
        } else {
            listed.push_back(measure(list));
            sorted.push_back(measure(sort));
        }
    }
    fs::remove_all(folder);

    std::printf("%d pairs\n", pairs);
    report("sort", sorted);
    report("--list", listed);
    std::vector<double> ratios, cpuRatios;
    for (size_t i = 0; i < listed.size(); ++i) {
        ratios.push_back(listed[i].ms / sorted[i].ms);
        cpuRatios.push_back(listed[i].cpuMs / std::max(sorted[i].cpuMs, 0.001));
    }
    std::printf("--list / sort: wall time %.2f (median of the pairs' ratios; p10 %.2f, p90 %.2f)\n",
        percentile(ratios, 0.5), percentile(ratios, 0.1), percentile(ratios, 0.9));
    std::vector<double> listedCpu, sortedCpu;
    for (size_t i = 0; i < listed.size(); ++i) {
        listedCpu.push_back(listed[i].cpuMs);
        sortedCpu.push_back(sorted[i].cpuMs);
    }
    std::printf(
        "CPU time: --list median %.1f ms, sort %.1f ms; --list / sort %.2f (median of the pairs' ratios; "
        "p10 %.2f, p90 %.2f)\n",
        percentile(listedCpu, 0.5), percentile(sortedCpu, 0.5), percentile(cpuRatios, 0.5),
        percentile(cpuRatios, 0.1), percentile(cpuRatios, 0.9));
    return 0;
}
