/*
 * Builds the key=value details of the history's recording lines and holds the two time limits for
 * a recording's end.
 */
#include "recorder/HistoryText.h"

#include "platform/HistoryLog.h"

// All values go in by one arg() call, so a "%1" inside a folder name is not replaced. The slot has
// two digits because ParseHistoryLine() looks for exactly two.
QString startDetails(const StartFacts &f)
{
    return QStringLiteral("slot=%1 source=%2 start=%3 end=%4 folder=%5 RecFilePre=%6 pid=%7 wine=%8")
        .arg(QStringLiteral("%1").arg(f.slot, 2, 10, QLatin1Char('0')), HistoryLog::quoted(f.source),
            HistoryLog::quoted(HistoryLog::timeText(f.start)),
            HistoryLog::quoted(HistoryLog::timeText(f.end)), HistoryLog::quoted(f.folder),
            HistoryLog::quoted(f.recFilePre), QString::number(f.pid),
            f.throughWine ? QStringLiteral("yes") : QStringLiteral("no"));
}

QString endDetails(const EndFacts &f)
{
    QString text
        = QStringLiteral("slot=%1 source=%2 %3=%4 ran=%5s")
              .arg(QStringLiteral("%1").arg(f.slot, 2, 10, QLatin1Char('0')), HistoryLog::quoted(f.source),
                  f.killed ? QStringLiteral("signal") : QStringLiteral("exit"),
                  f.statusKnown ? QString::number(f.status) : QStringLiteral("unknown"),
                  QString::number(f.ranSeconds));
    // Must stay last: HistoryModel.cpp tests whether the details end in " early".
    if (f.early)
        text += QStringLiteral(" early");
    return text;
}

// Exactly 60 seconds before the end is not early yet.
bool EndedEarly(TDateTime endedAt, TDateTime scheduledEnd)
{
    return DateTimeUtil::toMilliseconds(scheduledEnd) - DateTimeUtil::toMilliseconds(endedAt) > 60'000;
}

// Starts just beyond 600,000 ms; before the scheduled end the difference is negative.
bool RunsPastItsEnd(TDateTime now, TDateTime scheduledEnd)
{
    return DateTimeUtil::toMilliseconds(now) - DateTimeUtil::toMilliseconds(scheduledEnd) > 10 * 60'000;
}
