#include "app/Application.h"

#include <QApplication>
#include <QWidget>

int runApplication(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tempolin"));
    QWidget window;
    window.show();
    return app.exec();
}
