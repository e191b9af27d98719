#pragma once

#include <QString>

// The version as the About frame, the tray hint and --version show it.
inline QString ProgramVersionText()
{
    return QStringLiteral("Tempolin 1.6.0.0");
}
