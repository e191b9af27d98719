#include "app/Application.h"

#include "app/TForm1.h"

#include <QApplication>

int runApplication(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tempolin"));
    // The program ends when its window is closed, not when the window hides to the
    // notification area or the last error box closes.
    QApplication::setQuitOnLastWindowClosed(false);
    TForm1 form;
    QObject::connect(&form, &TForm1::windowClosed, &app, &QCoreApplication::quit);
    form.FormCreate();
    form.reportMissedSinceLastRun();
    form.show();
    return QApplication::exec();
}
