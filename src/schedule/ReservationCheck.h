#pragma once

#include "platform/DateTime.h"
#include "schedule/ReservationFile.h"

#include <QLocale>
#include <QString>
#include <QStringList>

// A reservation file read as the program reads it, but on past every bad line, so that the user
// learns all that is wrong with it at once.
struct ReservationCheck {
    QString fileName;
    bool opened = false;
    QString openError; // the program's message when the file cannot be opened
    ReservationReadReport report;
    ReservationTable table; // the records read, as if the file were the only one

    int errorCount() const { return static_cast<int>(report.problems.size()); }
};

ReservationCheck CheckReservationFile(
    const QString &fileName, TDateTime readingMoment, const QLocale &locale = QLocale());

// "FILE:LINE: message" for each problem, then the summary line
// "FILE: records N, outside the window N, errors N, encoding E" (E as TextCodec::displayName).
QStringList ReservationCheckLines(const ReservationCheck &check);
