/*
 * Gathers, as pairs of place and message, what would keep recordings from starting or being saved.
 * CheckProgramSetup loads the settings, then goes through the recorder, the blocks, the launch
 * window, the date range, the reservation files and the slot folders, appending what each check
 * finds, so that one problem does not hide the next. Conversion errors and files that do not open
 * become entries in the list instead of ending the run. Reservation folders are probed through a
 * cache that lives for one call, while the verdict is reached anew for each recording's length.
 */
#include "recorder/SetupCheck.h"

#include "platform/AppError.h"
#include "platform/Convert.h"
#include "platform/WindowsProgram.h"
#include "recorder/FolderCheck.h"
#include "recorder/JobSection.h"
#include "recorder/Launch.h"
#include "recorder/SlotTable.h"
#include "schedule/Scheduler.h"
#include "schedule/Tick.h"
#include "settings/SettingsFile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace {

// One probe per folder: many reservations share one.
class FolderProbes {
public:
    std::optional<QString> problem(const QString &folder, int minutes)
    {
        // Text that is empty or not acceptable as a folder is judged directly and never enters the
        // cache.
        if (folder.isEmpty() || !IsAcceptableFolderText(folder))
            return CheckSaveFolder(folder, minutes);
        // The key is the text as written, so two spellings of one folder get a probe each.
        auto it = m_states.find(folder);
        if (it == m_states.end())
            it = m_states.insert(folder, ProbeFolder(folder));
        // Records of 30 and 120 minutes in one folder share its state but are judged separately.
        return FolderProblem(folder, *it, minutes);
    }

private:
    QHash<QString, FolderState> m_states;
};

// Zero padding gives the date a fixed width (4+1+2+1+2 = 10 characters), which the date range
// message relies on when it cuts the text with left(10).
QString dateText(TDateTime value)
{
    const DateTimeUtil::Parts p = DateTimeUtil::decode(value);
    return QStringLiteral("%1/%2/%3 %4:%5")
        .arg(p.year, 4, 10, QLatin1Char('0'))
        .arg(p.month, 2, 10, QLatin1Char('0'))
        .arg(p.day, 2, 10, QLatin1Char('0'))
        .arg(p.hour, 2, 10, QLatin1Char('0'))
        .arg(p.minute, 2, 10, QLatin1Char('0'));
}

} // namespace

QString SetupProblemLine(const SetupProblem &problem)
{
    return problem.where + QStringLiteral(": ") + problem.message;
}

std::vector<SetupProblem> CheckRecorder(const QString &recorderPath, const QString &wine)
{
    const QString where = QStringLiteral("Tunra");
    if (recorderPath.trimmed().isEmpty())
        return {{where, QStringLiteral("Tunra の場所が設定されていません")}};
    const QFileInfo info(recorderPath);
    if (!info.exists())
        return {{where, QStringLiteral("%1 がありません").arg(recorderPath)}};
    if (!info.isFile())
        return {{where, QStringLiteral("%1 はプログラムではありません").arg(recorderPath)}};
    // Decided before the executable bit is looked at: a Windows program is run through Wine, so it
    // passes without that bit as long as a Wine is found.
    if (WindowsProgram::isWindowsProgram(recorderPath)) {
        if (WindowsProgram::findWine(wine).isEmpty())
            return {{where,
                QStringLiteral("%1 は Windows のプログラムですが、%2").arg(recorderPath, wineMissingText())}};
        return {};
    }
    if (!info.isExecutable())
        return {{where, QStringLiteral("%1 はプログラムではありません（実行できません）").arg(recorderPath)}};
    return {};
}

std::vector<SetupProblem> CheckBlock(const ScheduleBlock &block, TDateTime clockNow)
{
    std::vector<SetupProblem> problems;
    if (!block.on)
        return problems;
    const QString where = QStringLiteral("Block%1").arg(block.number);
    try {
        const BlockTime time = ReadBlockTime(block);
        // Any day does for the conversions; today's date keeps the date pattern's output real.
        const TDateTime start = BlockStartOn(block, time, DateTimeUtil::datePart(clockNow));
        // The results of the next calls are dropped; they run for the ConvertError they throw on a
        // text that does not convert.
        const NextStart next = BlockNextStart(block, start);
        ComputeJobTimes(next.start, next.hour, next.minute, next.duration);
        JobFilePrefix(next);
    } catch (const ConvertError &error) {
        problems.push_back({where, error.message()});
        // A block whose texts do not convert gets this one entry, and its folder is not probed.
        return problems;
    }
    if (const auto problem = CheckSaveFolder(block.folder, strToIntDef(block.duration, 0)))
        problems.push_back({where, *problem});
    return problems;
}

void AddFolderProblems(ReservationCheck &check, const QString &overrideFolder)
{
    FolderProbes probes;
    for (int k = 1; k <= check.table.count(); ++k) {
        const ReservationRecord &record = check.table.record(k);
        const QString folder = overrideFolder.isEmpty() ? record.folder : overrideFolder;
        if (const auto problem = probes.problem(folder, record.duration))
            check.report.problems.push_back({record.line, *problem});
    }
    // The folder problems were appended after the reading's own: 3, 7 and then 5 becomes 3, 5, 7.
    // Being stable, the sort keeps the reading's problem first when both name the same line.
    std::stable_sort(check.report.problems.begin(), check.report.problems.end(),
        [](const auto &a, const auto &b) { return a.line < b.line; });
}

QStringList ReservationFolderProblems(
    const ReservationTable &table, int fileNumber, const OverrideFolders &overrideFolders)
{
    QStringList lines;
    FolderProbes probes;
    for (int k = 1; k <= table.count(); ++k) {
        const ReservationRecord &record = table.record(k);
        if (record.fileNumber != fileNumber)
            continue;
        // The start is built as for a launch, so the folder checked is the one after any
        // replacement.
        const NextStart next = RecordNextStart(table, k, overrideFolders);
        if (const auto problem = probes.problem(next.folder, record.duration))
            lines
                << QStringLiteral("%1 行目（%2）: %3").arg(record.line).arg(dateText(record.start), *problem);
    }
    return lines;
}

std::vector<SetupProblem> CheckProgramSetup(
    const QString &settingsPath, const QString &programFolder, TDateTime clockNow, const QLocale &locale)
{
    // The start-up's load.
    const SettingsFile file(settingsPath);
    const auto [blockSettings, residentMode, settings, reservationFiles, overrideFolders]
        = LoadStartValues(file);
    const QString recorderPath = file.loadStretch3(QString());

    std::vector<SetupProblem> problems;
    const auto add = [&problems](std::vector<SetupProblem> more) {
        problems.insert(problems.end(), more.begin(), more.end());
    };
    add(CheckRecorder(recorderPath, settings.Wine));
    // Blocks count from 1 and the settings array from 0, so Block1 is read from index 0.
    for (int number = 1; number <= BLOCK_COUNT; ++number)
        add(CheckBlock(
            ScheduleBlockFromSettings(number, blockSettings[static_cast<size_t>(number - 1)]), clockNow));

    if (const QString notice = LaunchWindowNotice(settings); !notice.isEmpty())
        problems.push_back({QStringLiteral("DEFAULT"), notice});
    try {
        const DateRange range = DateRangeOf(settings);
        // Only a range that has already ended is reported here, not one that has yet to begin.
        if (range.last < clockNow)
            problems.push_back({QStringLiteral("DateRange"),
                QStringLiteral("予約の日付範囲は %1 で終わっています").arg(dateText(range.last).left(10))});
    } catch (const ConvertError &error) {
        problems.push_back({QStringLiteral("DateRange"), error.message()});
    }

    // The index also picks the file's replacement folder, so empty paths are skipped in place
    // rather than removed from the list.
    for (size_t i = 0; i < reservationFiles.size(); ++i) {
        const QString &path = reservationFiles[i];
        if (path.isEmpty())
            continue;
        ReservationCheck check = CheckReservationFile(path, clockNow, locale);
        if (!check.opened) {
            problems.push_back({path, check.openError});
            continue;
        }
        AddFolderProblems(check, overrideFolders[i]);
        for (const ReservationReadReport::Problem &p : check.report.problems)
            problems.push_back({QStringLiteral("%1:%2").arg(path).arg(p.line), p.message});
    }

    // An empty path was already reported by CheckRecorder and leaves no file name to look for in
    // the slot folders.
    if (!recorderPath.trimmed().isEmpty()) {
        const QString program = QFileInfo(recorderPath).fileName();
        // Slots beyond the number usable under Process_max are not checked.
        for (int slot = 1; slot <= SlotTable::usableSlots(settings.Process_max); ++slot) {
            const QString folder = SlotTable::slotFolder(programFolder, slot);
            if (!QFileInfo(QDir(folder).filePath(program)).isFile())
                problems.push_back(
                    {folder, QStringLiteral("%1 がありません（環境コピーで作られます）").arg(program)});
        }
    }
    return problems;
}
