#include "recorder/JobSection.h"

#include "platform/Convert.h"
#include "platform/ProfileFile.h"
#include "recorder/DatePattern.h"

namespace {

// Minutes from 1970-01-01 00:00 UTC to day 0 (1899-12-30) shifted by UTC+9.
constexpr std::int64_t kMinutesOffset = DateTimeUtil::kUnixEpochDay * 1440 + 9 * 60; // 36819900

} // namespace

JobTimes ComputeJobTimes(TDateTime start, const QString &hour, const QString &minute, const QString &duration)
{
    const std::int64_t day = DateTimeUtil::datePart(start);
    const std::int64_t h = strToInt(hour);
    const std::int64_t m = strToInt(minute);
    const std::int64_t length = strToInt(duration);
    const std::int64_t startMinutes = day * 1440 - kMinutesOffset + h * 60 + m;
    return JobTimes{startMinutes * 60, (startMinutes + length) * 60};
}

QString JobFilePrefix(const NextStart &next)
{
    const QString pattern = next.dateFormat.isEmpty() ? QStringLiteral("_") : next.dateFormat;
    return next.prefix + FormatDatePattern(pattern, next.start);
}

void WriteJobSection(const QString &iniPath, const NextStart &next)
{
    const JobTimes times = ComputeJobTimes(next.start, next.hour, next.minute, next.duration);
    const QString section = QStringLiteral("TPNadd");
    // The recorder reads its ini file as Windows does: without a byte-order mark in CP932.
    ProfileFile ini(iniPath, MarklessRule::WindowsAnsi);
    ini.writeString(section, QStringLiteral("RecTempFolder"), next.folder);
    ini.writeString(section, QStringLiteral("RecFolder"), next.folder);
    // A JIS character in its other Unicode form goes into the file name in the form CP932 holds,
    // as Windows itself would write it. Not so the folder: it must name the folder that exists.
    const QString filePrefix = JobFilePrefix(next);
    ini.writeString(section, QStringLiteral("RecFilePre"),
        ini.encoding() == TextEncoding::Cp932 ? TextCodec::toCp932Forms(filePrefix) : filePrefix);
    ini.writeInteger(section, QStringLiteral("TIMER_ENABLE"), 1);
    ini.writeString(section, QStringLiteral("TM_START"), QString::number(times.start));
    ini.writeString(section, QStringLiteral("TM_END"), QString::number(times.end));
    ini.writeInteger(section, QStringLiteral("TM_POWERDOWN"), 0);
    ini.commit();
}
