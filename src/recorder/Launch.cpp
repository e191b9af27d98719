#include "recorder/Launch.h"

#include "platform/AppError.h"
#include "platform/Process.h"
#include "platform/WindowsProgram.h"
#include "recorder/JobSection.h"
#include "recorder/SlotRecord.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Removes a "launching" record whose recorder did not start, unless released.
class LaunchingRecord {
public:
    explicit LaunchingRecord(QString path)
        : m_path(std::move(path))
    {
    }
    ~LaunchingRecord()
    {
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }
    LaunchingRecord(const LaunchingRecord &) = delete;
    LaunchingRecord &operator=(const LaunchingRecord &) = delete;
    void release() { m_path.clear(); }

private:
    QString m_path;
};

// A launch that failed on its slot's own account: its folder, its files, its copy of the
// recorder. The next free slot may do.
class SlotFault : public AppError {
public:
    using AppError::AppError;
};

QString recorderIn(const QString &folder, const RecorderPaths &paths)
{
    return folder + QLatin1Char('/') + QFileInfo(paths.recorderPath).fileName();
}

QString starterOf(const RecorderPaths &paths)
{
    return QFileInfo(paths.windowsStarter).isFile() ? paths.windowsStarter : QString();
}

QString statusFileIn(const QString &folder)
{
    return folder + QLatin1Char('/') + WindowsProgram::starterStatusFileName();
}

struct SlotLaunch {
    Process process;
    QString recordFile;
    QString statusFile;
};

// Writes the job and the record into the slot folder and starts its recorder. Leaves the job and
// no record when the recorder does not start.
SlotLaunch launchInto(int number, const NextStart &next, const RecorderPaths &paths, RecorderContext &ctx)
{
    const QString folder = SlotTable::slotFolder(paths.programFolder, number);
    try {
        WriteJobSection(folder + QStringLiteral("/tunra.ini"), next);
    } catch (const JobFileError &error) {
        throw SlotFault(error.message());
    }
    ctx.host.launchStep(LaunchStep::JobWritten);
    ctx.host.processEvents();

    const QString program = recorderIn(folder, paths);
    // Known before the recorder runs: a later run of the program, after a crash at any instant
    // from here on, finds the recorder by this record and does not launch into the slot again.
    // A record that cannot be written fails the launch, as the job does.
    const QString recordFile = SlotRecordPath(folder);
    SlotRecord record = MakeSlotRecord(next, program, ctx.reservations, ReadBootId(paths.bootIdFile));
    try {
        WriteSlotRecord(recordFile, record);
    } catch (const AppError &error) {
        throw SlotFault(error.message());
    }
    LaunchingRecord launching(recordFile);
    ctx.host.launchStep(LaunchStep::RecordWritten);
    Process process;
    QString statusFile;
    if (WindowsProgram::isWindowsProgram(program)) {
        const QString wine = WindowsProgram::findWine(paths.wineCommand);
        if (wine.isEmpty())
            throw AppError(
                QStringLiteral("tunra を起動できません（") + wineMissingText() + QStringLiteral("）"));
        const QString starter = starterOf(paths);
        if (!starter.isEmpty()) {
            // Left by an earlier launch into the slot: the starter writes it anew.
            statusFile = statusFileIn(folder);
            QFile::remove(statusFile);
        }
        const WindowsProgram::StartCommand command = WindowsProgram::wineStart(
            wine, starter, program, QProcessEnvironment::systemEnvironment(), statusFile);
        // A standby prepared for exactly this start saves the starter's own start; any doubt
        // about it and the starter is started here as it would be without one.
        if (!starter.isEmpty())
            process = ctx.slotTable.standby().take(number, command);
        if (!process.isValid())
            process = Process::start(command.arguments, command.environment);
    } else {
        process = Process::start(program);
    }
    if (!process.isValid())
        throw SlotFault(QStringLiteral("tunra を起動できません"));
    launching.release();
    ctx.host.launchStep(LaunchStep::Started);

    // The recorder runs already: a record that cannot be completed still says "launching", and a
    // later run finds the recorder among the running processes.
    try {
        WriteSlotRecord(recordFile,
            CompletedSlotRecord(std::move(record), process, Process::startTimeOf(process.pid()).value_or(0)));
        ctx.host.launchStep(LaunchStep::RecordCompleted);
    } catch (const AppError &) {
    }
    return SlotLaunch{std::move(process), recordFile, statusFile};
}

} // namespace

int LaunchNextStart(
    const NextStart &next, const RecorderPaths &paths, qint32 processMax, RecorderContext &ctx)
{
    const std::vector<int> order = ctx.slotTable.launchOrder(processMax, StartKey::of(next));
    if (order.empty()) {
        ctx.host.setStatusText(noFreeSlotText());
        return 0;
    }

    ctx.host.stopTickTimer();

    // One broken copy (its folder gone, a file in the way, its recorder missing) must not cost
    // the recording while other slots are free: it is passed over, and told once one records.
    std::vector<std::pair<int, QString>> passedOver;
    std::optional<SlotLaunch> launched;
    int number = 0;
    for (const int candidate : order) {
        number = candidate;
        try {
            launched = launchInto(number, next, paths, ctx);
            break;
        } catch (const SlotFault &fault) {
            passedOver.emplace_back(number, fault.message());
        } catch (const AppError &) {
            // The start's own texts or folder, or Wine: no other slot does better.
            if (passedOver.empty())
                throw;
            break;
        }
    }
    if (!launched)
        throw AppError(passedOver.front().second);

    for (const auto &[slot, why] : passedOver)
        ctx.host.slotPassedOver(slot, why);
    SetRunningFlag(next.source, next.recordNumber, true, ctx.blockRunning, ctx.reservations);
    ctx.slotTable.fill(number, next, std::move(launched->process));
    ctx.slotTable.slot(number).recordFile = launched->recordFile;
    ctx.slotTable.slot(number).starterStatusFile = launched->statusFile;
    ctx.host.recorderLaunched(number, next);

    ctx.host.disableSaveButton();
    ctx.host.setStatusText(QStringLiteral("実行中"));
    ctx.host.processEvents();
    return number;
}

std::optional<WindowsProgram::StartCommand> StarterLaunchCommand(int number, const RecorderPaths &paths)
{
    const QString folder = SlotTable::slotFolder(paths.programFolder, number);
    const QString program = recorderIn(folder, paths);
    if (!WindowsProgram::isWindowsProgram(program))
        return std::nullopt;
    const QString wine = WindowsProgram::findWine(paths.wineCommand);
    const QString starter = starterOf(paths);
    if (wine.isEmpty() || starter.isEmpty())
        return std::nullopt;
    return WindowsProgram::wineStart(
        wine, starter, program, QProcessEnvironment::systemEnvironment(), statusFileIn(folder));
}

int StandbySlot(
    const NextStart &coming, TDateTime clockNow, const Settings &settings, const SlotTable &slotTable)
{
    if (coming.source == 0)
        return 0;
    const std::optional<TDateTime> moment = LaunchMoment(coming, settings.PreIdol1, settings.PreIdol2);
    if (!moment)
        return 0;
    const std::int64_t leadMs
        = std::max<std::int64_t>(2 * std::int64_t(EffectiveTimerInterval(settings).seconds), 60) * 1000;
    if (DateTimeUtil::toMilliseconds(*moment) - DateTimeUtil::toMilliseconds(clockNow) > leadMs)
        return 0;
    const std::vector<int> order = slotTable.launchOrder(settings.Process_max, StartKey::of(coming));
    return order.empty() ? 0 : order.front();
}

void KeepStandby(const NextStart &coming, TDateTime clockNow, const Settings &settings,
    const RecorderPaths &paths, SlotTable &slotTable)
{
    StandbyStarter &standby = slotTable.standby();
    standby.reap();
    const int slot = StandbySlot(coming, clockNow, settings, slotTable);
    const std::optional<WindowsProgram::StartCommand> command
        = slot == 0 ? std::nullopt : StarterLaunchCommand(slot, paths);
    if (!command) {
        standby.drop();
        return;
    }
    standby.prepare(slot, *command);
}
