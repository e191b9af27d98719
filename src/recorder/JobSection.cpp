#include "recorder/JobSection.h"

#include "platform/Convert.h"
#include "platform/ProfileFile.h"
#include "platform/TextEncoding.h"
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
    // Only the day comes from `start`; the time of day comes from the texts. Day 25569 at "9" and
    // "0" gives 36819360 - 36819900 + 540 = 0, and a duration of "60" ends at 3600 seconds. An end
    // past midnight simply runs on.
    const std::int64_t startMinutes = day * 1440 - kMinutesOffset + h * 60 + m;
    return JobTimes{startMinutes * 60, (startMinutes + length) * 60};
}

QString JobFilePrefix(const NextStart &next)
{
    const QString pattern = next.dateFormat.isEmpty() ? QStringLiteral("_") : next.dateFormat;
    return FormatDatePatternAfter(next.prefix, pattern, next.start);
}

QString JobFilePrefixFor(const NextStart &next, TextEncoding encoding)
{
    const QString prefix = JobFilePrefix(next);
    if (encoding != TextEncoding::Cp932)
        return prefix;
    // A JIS character in its other Unicode form takes the form CP932 holds, as Windows itself
    // would write it; one CP932 has not (an emoji of a programme guide, an accented letter) gives
    // "_": the recording is made under a name a little different rather than not at all.
    const QString forms = TextCodec::toCp932Forms(prefix);
    if (TextCodec::canEncode(forms, encoding))
        return forms;
    QString written;
    written.reserve(forms.size());
    for (qsizetype i = 0; i < forms.size();) {
        const qsizetype n
            = forms[i].isHighSurrogate() && i + 1 < forms.size() && forms[i + 1].isLowSurrogate() ? 2 : 1;
        const QStringView character = QStringView(forms).mid(i, n);
        if (TextCodec::canEncode(character, encoding))
            written += character;
        else
            written += u'_';
        i += n;
    }
    return written;
}

std::optional<QString> JobFolderProblem(const QString &iniPath, const QString &folder)
{
    if (folder.isEmpty())
        return std::nullopt;
    const TextEncoding encoding = ProfileFile(iniPath, MarklessRule::WindowsAnsi).encoding();
    if (TextCodec::canEncode(folder, encoding))
        return std::nullopt;
    return QStringLiteral("保存フォルダ %1 の名前には %2 の tunra.ini に書き込めない文字が含まれています")
        .arg(folder, QLatin1String(TextCodec::displayName(encoding)));
}

void WriteJobSection(const QString &iniPath, const NextStart &next)
{
    const JobTimes times = ComputeJobTimes(next.start, next.hour, next.minute, next.duration);
    const QString section = QStringLiteral("TPNadd");
    // The recorder reads its ini file as Windows does: without a byte-order mark in CP932.
    ProfileFile ini(iniPath, MarklessRule::WindowsAnsi);
    ini.writeString(section, QStringLiteral("RecTempFolder"), next.folder);
    ini.writeString(section, QStringLiteral("RecFolder"), next.folder);
    // Not so the folder: it must name the folder that exists (JobFolderProblem says it ahead).
    ini.writeString(section, QStringLiteral("RecFilePre"), JobFilePrefixFor(next, ini.encoding()));
    ini.writeInteger(section, QStringLiteral("TIMER_ENABLE"), 1);
    ini.writeString(section, QStringLiteral("TM_START"), QString::number(times.start));
    ini.writeString(section, QStringLiteral("TM_END"), QString::number(times.end));
    ini.writeInteger(section, QStringLiteral("TM_POWERDOWN"), 0);
    try {
        ini.commit();
    } catch (const AppError &error) {
        throw JobFileError(error.message());
    }
}
