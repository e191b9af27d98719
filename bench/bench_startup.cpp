// Start-up: from starting a process to its window shown (first painted), and the process's peak
// memory, for Tempolin's own start and for a minimal Qt window with two tabs and a status bar,
// measured in the same run in alternating pairs. Both are started as children of this
// benchmark, from the same executable, so that both load the same libraries:
//
//     bench_startup [pairs]          (default 40; QT_QPA_PLATFORM defaults to offscreen)
//     bench_startup --shot PREFIX    (the window after the same start, each page saved as
//                                     PREFIX-<page>.png, to compare its looks before and after a
//                                     change of the start-up)
//
// The Tempolin child runs the program's start as the program does (Qt translations, the window,
// FormCreate with a settings file in a temporary program folder, show); the minimal child builds
// a QTabWidget with two pages and a QStatusBar at the same size. Each child writes one line once
// its window has been painted and ends at once.
#include "app/QtTranslations.h"
#include "app/TForm1.h"
#include "platform/ProgramPaths.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QPixmap>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Reports the first paint of the watched window and ends the process.
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            // Let the paint finish, then report; the time until then is the start-up.
            QMetaObject::invokeMethod(
                this,
                [] {
                    std::fputs("shown\n", stdout);
                    std::fflush(stdout);
                    std::_Exit(0);
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }
};

int runTempolin(int argc, char **argv, const QString &folder)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tempolin"));
    installQtTranslations(QLocale::system(), &app);
    QApplication::setQuitOnLastWindowClosed(false);
    ProgramPaths::setExecutablePath(folder + QStringLiteral("/tempolin"));
    TForm1 form;
    FirstPaint watcher;
    form.installEventFilter(&watcher);
    form.FormCreate();
    form.show();
    return QApplication::exec();
}

int saveShots(int argc, char **argv, const QString &folder, const QString &prefix)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tempolin"));
    installQtTranslations(QLocale::system(), &app);
    QApplication::setQuitOnLastWindowClosed(false);
    ProgramPaths::setExecutablePath(folder + QStringLiteral("/tempolin"));
    TForm1 form;
    form.FormCreate();
    form.show();
    auto *pages = form.findChild<QTabWidget *>(QStringLiteral("PageControl1"));
    if (!pages)
        return 1;
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        QApplication::processEvents();
        if (!form.grab().save(QStringLiteral("%1-%2.png").arg(prefix).arg(i)))
            return 1;
    }
    return 0;
}

int runMinimal(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    auto *tabs = new QTabWidget;
    tabs->addTab(new QWidget, QStringLiteral("環境設定"));
    tabs->addTab(new QWidget, QStringLiteral("予約"));
    auto *status = new QStatusBar;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(tabs);
    layout->addWidget(status);
    window.resize(631, 528);
    FirstPaint watcher;
    window.installEventFilter(&watcher);
    window.show();
    return QApplication::exec();
}

struct Sample {
    double ms;
    long peakKiB;
    double cpuMs; // user and system time of the child, steadier than wall time on a busy machine
};

// Starts this executable with args; the time until its line arrives and its peak memory.
Sample measure(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    const std::string self = "/proc/self/exe";
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char line[64] = {};
    const ssize_t got = read(out[0], line, sizeof line - 1);
    const auto shown = std::chrono::steady_clock::now();
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (got <= 0 || std::strncmp(line, "shown", 5) != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "child %s did not show its window\n", args[1].c_str());
        std::exit(1);
    }
    return {std::chrono::duration<double, std::milli>(shown - begin).count(), usage.ru_maxrss,
        (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
            + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0)};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

void report(const char *name, const std::vector<Sample> &samples)
{
    std::vector<double> ms, mib;
    for (const Sample &s : samples) {
        ms.push_back(s.ms);
        mib.push_back(static_cast<double>(s.peakKiB) / 1024.0);
    }
    std::printf(
        "%-9s start to window shown: median %6.1f ms (p10 %6.1f, p90 %6.1f); peak memory median %5.1f MiB\n",
        name, median(ms), percentile(ms, 0.1), percentile(ms, 0.9), median(mib));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        if (std::strcmp(argv[2], "minimal") == 0)
            return runMinimal(argc, argv);
        if (std::strcmp(argv[2], "tempolin") == 0 && argc >= 4)
            return runTempolin(argc, argv, QString::fromLocal8Bit(argv[3]));
        return 2;
    }

    const bool shots = argc >= 3 && std::strcmp(argv[1], "--shot") == 0;
    const int pairs = argc >= 2 && !shots ? std::max(1, std::atoi(argv[1])) : 40;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("LANG", "ja_JP.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");

    // A program folder with a settings file, as after the first save: no first-run search.
    QTemporaryDir folder;
    QFile settings(folder.filePath(QStringLiteral("tempolin.ini")));
    if (!folder.isValid() || !settings.open(QIODevice::WriteOnly))
        return 1;
    settings.write(
        "[Block1]\r\nMode=0\r\nWeekMon=1\r\nStartTimeHour=21\r\nStartTimeSecond=00\r\nminute=60\r\n"
        "[DEFAULT]\r\nTunraTrayicon=0\r\nTimerInterval=60\r\n");
    settings.close();
    const std::string folderPath = folder.path().toStdString();
    if (shots)
        return saveShots(argc, argv, folder.path(), QString::fromLocal8Bit(argv[2]));

    std::vector<Sample> tempolin, minimal;
    measure({"bench_startup", "--child", "minimal"}); // warm the page cache for both
    measure({"bench_startup", "--child", "tempolin", folderPath});
    for (int i = 0; i < pairs; ++i) {
        // Alternate which goes first, so neither always runs on a warmer machine.
        if (i % 2 == 0) {
            minimal.push_back(measure({"bench_startup", "--child", "minimal"}));
            tempolin.push_back(measure({"bench_startup", "--child", "tempolin", folderPath}));
        } else {
            tempolin.push_back(measure({"bench_startup", "--child", "tempolin", folderPath}));
            minimal.push_back(measure({"bench_startup", "--child", "minimal"}));
        }
    }
    std::printf("%d pairs, QT_QPA_PLATFORM=%s\n", pairs, std::getenv("QT_QPA_PLATFORM"));
    report("minimal", minimal);
    report("tempolin", tempolin);
    std::vector<double> ratios, tempolinPeak, minimalPeak;
    for (size_t i = 0; i < tempolin.size(); ++i) {
        ratios.push_back(tempolin[i].ms / minimal[i].ms);
        tempolinPeak.push_back(static_cast<double>(tempolin[i].peakKiB));
        minimalPeak.push_back(static_cast<double>(minimal[i].peakKiB));
    }
    std::vector<double> peakRatios, cpuRatios;
    for (size_t i = 0; i < tempolin.size(); ++i) {
        peakRatios.push_back(tempolinPeak[i] / minimalPeak[i]);
        cpuRatios.push_back(tempolin[i].cpuMs / minimal[i].cpuMs);
    }
    std::printf(
        "tempolin / minimal: time %.2f (median of the pairs' ratios; p10 %.2f, p90 %.2f), peak memory "
        "%.2f (p10 %.2f, p90 %.2f)\n",
        median(ratios), percentile(ratios, 0.1), percentile(ratios, 0.9), median(peakRatios),
        percentile(peakRatios, 0.1), percentile(peakRatios, 0.9));
    std::printf("tempolin / minimal: CPU time %.2f (median of the pairs' ratios; p10 %.2f, p90 %.2f)\n",
        median(cpuRatios), percentile(cpuRatios, 0.1), percentile(cpuRatios, 0.9));
    return 0;
}
