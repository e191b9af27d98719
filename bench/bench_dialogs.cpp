// Memory through a long session of dialogs: the window's open dialog (a reservation file's ・・・)
// and its folder chooser (a block's ・・・) opened and cancelled again and again, as a user
// browsing for files does. Prints the heap in use (malloc's own count, which the process's resident
// size hides behind freed pages kept for reuse) after a warm-up and after every further hundred
// dialogs of each kind:
//
//     bench_dialogs [dialogs [open|folder]]   (default 500 of each kind; QT_QPA_PLATFORM defaults
//                                             to offscreen; open or folder: only that kind)
//
// A dialog that keeps something when it is cancelled shows as a heap that grows with the count.
#include "app/TForm1.h"
#include "platform/ProgramPaths.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>

namespace {

long long heapInUse()
{
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
}

// Cancels every dialog as soon as it runs, as a user pressing キャンセル.
void cancelDialogs(QTimer &timer)
{
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    timer.start();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int dialogs = argc > 1 ? std::atoi(argv[1]) : 500;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const bool open = only != QLatin1String("folder");
    const bool folder = only != QLatin1String("open");

    QTemporaryDir program;
    ProgramPaths::setExecutablePath(program.filePath(QStringLiteral("tempolin")));
    QFile settings(program.filePath(QStringLiteral("tempolin.ini")));
    settings.open(QIODevice::WriteOnly);
    settings.write("[ZipProgram]\nName1=/opt/tunra/tunra70.exe\n");
    settings.close();

    TForm1 form;
    form.setSystemBus(QDBusConnection(QStringLiteral("no system bus in the benchmark")));
    form.FormCreate();
    form.Timer1->setEnabled(false);
    form.Timer2->setEnabled(false);
    QTimer canceller;
    cancelDialogs(canceller);

    const auto round = [&] {
        if (open)
            form.Button4Click(); // the open dialog, for reservation file 1
        if (folder)
            form.Block1Button1Click(); // the folder chooser, for block 1
        QCoreApplication::processEvents();
    };
    // Warm-up: the first dialogs build what every later one reuses (fonts, icons, the file
    // system model's first folders).
    for (int i = 0; i < 50; ++i)
        round();
    ::malloc_trim(0);
    const long long start = heapInUse();
    std::printf("dialogs of each kind\theap growth (bytes)\tper dialog (bytes)\n");
    for (int done = 1; done <= dialogs; ++done) {
        round();
        if (done % 100 == 0 || done == dialogs) {
            ::malloc_trim(0);
            const long long growth = heapInUse() - start;
            std::printf(
                "%d\t%lld\t%.1f\n", done, growth, double(growth) / ((open && folder ? 2.0 : 1.0) * done));
            std::fflush(stdout);
        }
    }
    // Ends without tearing the window down, so that a heap profiler sees what the dialogs left
    // alive (heaptrack's "leaked" of a run of N dialogs, compared with a run of fewer).
    std::_Exit(0);
}
