/*
 * Reads one reservation file into a table of its own and turns the outcome into text lines. A file
 * that cannot be opened leaves only its message, while a read that breaks off later still leaves
 * the records and problems gathered so far.
 */
#include "schedule/ReservationCheck.h"

#include "platform/AppError.h"

#include <QFile>

ReservationCheck CheckReservationFile(const QString &fileName, TDateTime readingMoment, const QLocale &locale)
{
    ReservationCheck check;
    check.fileName = fileName;
    // Makes the reader note a line that does not convert and go on, where it would otherwise throw
    // at the first one.
    check.report.keepGoing = true;
    QFile file(fileName);
    try {
        OpenReservationFile(file);
    } catch (const AppError &error) {
        check.openError = error.message();
        return check;
    }
    check.opened = true;
    try {
        ReadReservations(file, fileName, 1, check.table, readingMoment, locale, &check.report);
    } catch (const AppError &) {
        // A read failure ends the file; the reader has noted it with its line.
    }
    return check;
}

QStringList ReservationCheckLines(const ReservationCheck &check)
{
    QStringList lines;
    if (!check.opened) {
        lines << check.openError;
        return lines;
    }
    // Problems come in the order the reader met them, so the summary is always the last line.
    for (const ReservationReadReport::Problem &problem : check.report.problems)
        lines << QStringLiteral("%1:%2: %3")
                     .arg(check.fileName, QString::number(problem.line), problem.message);
    lines << QStringLiteral("%1: records %2, outside the window %3, errors %4, encoding %5")
                 .arg(check.fileName, QString::number(check.report.recordsInWindow),
                     QString::number(check.report.linesOutsideWindow), QString::number(check.errorCount()),
                     QLatin1String(TextCodec::displayName(check.report.encoding)));
    return lines;
}
