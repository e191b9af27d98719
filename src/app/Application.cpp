#include "app/Application.h"

#include "app/QtTranslations.h"
#include "app/TForm1.h"
#include "platform/ProgramPaths.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>

#include <cstdio>

namespace {

void printError(const QString &text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stderr);
}

} // namespace

int runApplication(int argc, char **argv)
{
    QApplication app(argc, argv);
    installQtTranslations(QLocale::system(), &app);

    // One instance per program folder, settled before anything reads the settings or touches the
    // slots. The lock file names the program as the system knows its process, so that only the
    // lock of a process that has ended is taken over.
    QApplication::setApplicationName(QFileInfo(ProgramPaths::executablePath()).fileName());
    // An installed program's folder in the user's data folder is made at its first start.
    if (const QString error = ProgramPaths::makeProgramFolder(); !error.isEmpty()) {
        printError(error);
        QMessageBox::critical(nullptr, QStringLiteral("Tempolin"), error);
        return 1;
    }
    SingleInstance instance(ProgramPaths::programFolder());
    switch (instance.start()) {
    case SingleInstance::Outcome::Shown:
        return 0;
    case SingleInstance::Outcome::NoAnswer: {
        const QString text
            = QStringLiteral("Tempolinはこのフォルダー（%1）ですでに動いていますが、応答がありません")
                  .arg(ProgramPaths::programFolder());
        printError(text);
        QMessageBox::critical(nullptr, QStringLiteral("Tempolin"), text);
        return 1;
    }
    case SingleInstance::Outcome::Running:
        if (!instance.warning().isEmpty())
            printError(instance.warning());
        break;
    }

    QApplication::setApplicationName(QStringLiteral("Tempolin"));
    // The program ends when its window is closed, not when the window hides to the
    // notification area or the last error box closes.
    QApplication::setQuitOnLastWindowClosed(false);
    TForm1 form;
    QObject::connect(&form, &TForm1::windowClosed, &app, &QCoreApplication::quit);
    QObject::connect(&instance, &SingleInstance::showRequested, &form, &TForm1::restoreFromNotificationArea);
    form.FormCreate();
    form.reportMissedSinceLastRun();
    form.show();
    return QApplication::exec();
}
