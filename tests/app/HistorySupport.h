#pragma once

#include "support/TempDir.h"

#include <QStringList>

// The details of the program's history lines of one event, in order.
inline QStringList historyOf(const TempDir &dir, const char *event)
{
    QStringList details;
    const QString text = QString::fromUtf8(dir.read(QStringLiteral("tempolin.log")));
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(QLatin1Char('\t'));
        if (parts.size() == 3 && parts[1] == QLatin1String(event))
            details << parts[2];
    }
    return details;
}
