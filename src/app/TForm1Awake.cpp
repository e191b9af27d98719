// Keeping the computer awake for recordings, the report of starts that could not be launched,
// and the history of what the program did.
#include "app/TForm1.h"

#include "platform/AppError.h"
#include "platform/ProfileFile.h"
#include "platform/ProgramPaths.h"
#include "platform/ResumeWatcher.h"
#include "platform/SleepInhibitor.h"
#include "platform/WindowsProgram.h"
#include "recorder/HistoryText.h"
#include "recorder/JobSection.h"
#include "recorder/SlotRecord.h"
#include "schedule/KeepAwake.h"
#include "schedule/ReservationFile.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <set>
#include <utility>

#include <sys/wait.h>

// Builds a fresh log on the default path at each call. The outcome callback goes along every time,
// so the result of a write gets back to historyWritten once connectHistory has set
// m_historyOutcome.
HistoryLog TForm1::history() const
{
    HistoryLog log(HistoryLog::defaultPath(), m_clock);
    log.setOutcome(m_historyOutcome);
    return log;
}

std::array<QString, 3> TForm1::reservationFileNames() const
{
    return {Edit1->text(), Edit2->text(), Edit3->text()};
}

ReservationTable TForm1::reservationsSince(TDateTime from, TDateTime to) const
{
    ReservationTable table;
    const std::array<QString, 3> files = reservationFileNames();
    // A reading takes the eight days after its moment: an absence longer than that is read eight
    // days at a time. The readings overlap by a millisecond, so that a start just at the end of
    // one is taken by the next; a line taken by an earlier reading is not taken twice.
    const std::int64_t stepMs = RESERVATION_WINDOW_DAYS * DateTimeUtil::kMsPerDay - 1;
    const std::int64_t toMs = DateTimeUtil::toMilliseconds(to);
    std::set<std::pair<int, int>> taken; // file and line
    const auto take = [&](const ReservationTable &read) {
        for (int k = 1; k <= read.count(); ++k) {
            if (taken.emplace(read.record(k).fileNumber, read.record(k).line).second)
                table.append(read.record(k));
        }
    };
    // As the start reads them: an empty name or a file that cannot be read is passed over, an
    // error inside a file (said by the start's own reading) keeps what came before it.
    for (int number = 1; number <= 3; ++number) {
        const QString &path = files[static_cast<size_t>(number - 1)];
        if (path.isEmpty() || ReservationFileProblem(path))
            continue;
        // From where a tick at `from` could still launch, as every reading takes them.
        std::int64_t momentMs
            = DateTimeUtil::toMilliseconds(ReservationReadingMoment(from, m_settings.PreIdol1));
        do {
            ReservationTable read;
            try {
                LoadReservationFile(path, number, read, 0, DateTimeUtil::fromMilliseconds(momentMs));
            } catch (const AppError &) {
                take(read); // the lines before the error, as a reading keeps them
                break;
            }
            take(read);
            momentMs += stepMs;
        } while (momentMs < toMs && !table.isFull());
    }
    // A recording that an earlier run launched and that still runs was not missed. Its record
    // knows the file and line when the start's reading no longer took the reservation.
    for (int slot = 1; slot <= SlotTable::SLOT_COUNT; ++slot) {
        const RecorderSlot &s = m_slotTable.slot(slot);
        if (s.source < SOURCE_RESERVATION)
            continue;
        int fileNumber = s.fileNumber, line = s.line;
        if (fileNumber == 0) {
            if (const std::optional<SlotRecord> record = ReadSlotRecord(s.recordFile)) {
                fileNumber = record->fileNumber;
                line = record->line;
            }
        }
        for (int k = 1; k <= table.count(); ++k) {
            const ReservationRecord &r = table.record(k);
            if (r.fileNumber == fileNumber && r.line == line
                && DateTimeUtil::toMilliseconds(r.start) / 1000
                    == DateTimeUtil::toMilliseconds(s.start) / 1000)
                table.setRunning(k, true);
        }
    }
    return table;
}

std::vector<MissedStart> TForm1::startsPassedUnseen(
    const ReservationTable &table, TDateTime from, TDateTime to) const
{
    // A block's running flag stands for the one start its recorder was launched for, before the
    // gap: a sleep through that recording passes the block's later starts as any other block's.
    ScheduleBlocks blocks = readBlocks();
    for (ScheduleBlock &block : blocks)
        block.running = false;
    std::vector<MissedStart> found = FindMissedStarts(blocks, table, m_settings, from, to);
    // The start a recorder records now was not missed.
    std::erase_if(found, [this](const MissedStart &m) {
        if (!m.isBlock())
            return false;
        for (int n = 1; n <= SlotTable::SLOT_COUNT; ++n) {
            const RecorderSlot &slot = m_slotTable.slot(n);
            if (slot.source == m.source
                && DateTimeUtil::toMilliseconds(slot.start) == DateTimeUtil::toMilliseconds(m.start))
                return true;
        }
        return false;
    });
    return found;
}

std::vector<MissedStart> TForm1::startsPassedUnseenSinceTick(TDateTime from, TDateTime to) const
{
    std::vector<MissedStart> found = startsPassedUnseen(m_reservationTable, from, to);
    // The table holds the eight days after each file's last reading: a computer asleep for longer
    // passed reservations that no reading took yet. Those are read aside, as a start does.
    std::array<std::optional<std::int64_t>, 3> takenUntilMs;
    const std::int64_t toNowMs = DateTimeUtil::toMilliseconds(to) + std::int64_t(m_settings.PreIdol1) * 1000;
    bool beyond = false;
    for (size_t i = 0; i < takenUntilMs.size(); ++i) {
        if (!m_readAt[i])
            continue;
        takenUntilMs[i]
            = DateTimeUtil::toMilliseconds(ReservationReadingMoment(*m_readAt[i], m_settings.PreIdol1))
            + RESERVATION_WINDOW_DAYS * DateTimeUtil::kMsPerDay;
        beyond = beyond || toNowMs > *takenUntilMs[i];
    }
    if (!beyond)
        return found;
    for (const MissedStart &m : startsPassedUnseen(reservationsSince(from, to), from, to)) {
        if (m.isBlock() || m.fileNumber < 1 || m.fileNumber > 3)
            continue;
        const std::optional<std::int64_t> &until = takenUntilMs[static_cast<size_t>(m.fileNumber - 1)];
        if (until && DateTimeUtil::toMilliseconds(m.start) >= *until)
            found.push_back(m);
    }
    std::stable_sort(found.begin(), found.end(), [](const MissedStart &a, const MissedStart &b) {
        return DateTimeUtil::toMilliseconds(a.start) < DateTimeUtil::toMilliseconds(b.start);
    });
    return found;
}

// Record numbers count from 1. When the source is below SOURCE_RESERVATION or the number is
// outside the table, file and line stay 0 and historySource has to name the start from the source
// alone. With 3 records in the table, number 5 takes that path instead of reading past the end.
QString TForm1::historySourceOf(int source, int recordNumber) const
{
    int fileNumber = 0, line = 0;
    if (source >= SOURCE_RESERVATION && recordNumber >= 1 && recordNumber <= m_reservationTable.count()) {
        fileNumber = m_reservationTable.record(recordNumber).fileNumber;
        line = m_reservationTable.record(recordNumber).line;
    }
    return historySource(source, fileNumber, line, reservationFileNames());
}

// To be called once: Qt does not merge repeated connections to lambdas, so a second call would
// write each power-off line twice.
void TForm1::connectHistory()
{
    // The lambda calls history() only when an error is shown, so it picks up the outcome callback
    // although that is assigned after it.
    m_errorBox.shown = [this](const QString &text) { history().write(HistoryEvent::Error, text); };
    m_historyOutcome = [this](bool written, const QString &error) { historyWritten(written, error); };
    connect(&m_slotTable.watcher(), &SlotWatcher::recorderEnded, this, &TForm1::historyRecorderEndSeen);
    connect(&m_powerOffTimer, &PowerOffTimer::powerOffAsked, this, [this] {
        history().write(
            HistoryEvent::PowerOff, QStringLiteral("waiting %1ms").arg(m_powerOffTimer.delay().count()));
    });
    connect(&m_powerOffTimer, &PowerOffTimer::powerOffWaiting, this, [this](const QString &forStart) {
        // Kept in a member because the countdown overwrites the status text; noteTickEnd appends
        // it again from here while the power-off is pending.
        m_powerOffWaitText = QStringLiteral("電源オフは %1 の録音が終わるまで待ちます").arg(forStart);
        setStatusText(m_powerOffWaitText);
        history().write(
            HistoryEvent::PowerOff, QStringLiteral("waiting for=") + HistoryLog::quoted(forStart));
    });
    connect(&m_powerOffTimer, &PowerOffTimer::powerOffCalled, this,
        [this] { history().write(HistoryEvent::PowerOff, QStringLiteral("called")); });
    connect(&m_powerOffTimer, &PowerOffTimer::powerOffFailed, this, [this](const QString &message) {
        history().write(
            HistoryEvent::PowerOff, QStringLiteral("failed error=") + HistoryLog::quoted(message));
    });
}

void TForm1::historyRead(
    const QString &path, int fileNumber, const std::function<QString()> &read, bool sayFolders)
{
    const bool numbered = fileNumber >= 1 && fileNumber <= 3;
    const size_t index = numbered ? static_cast<size_t>(fileNumber - 1) : 0;
    // Taken before the reading: a change while it reads is read by a later tick.
    const std::optional<FileStamp> stamp = fileStampOf(path);
    QString status;
    try {
        status = read();
    } catch (const AppError &error) {
        history().write(HistoryEvent::Read,
            QStringLiteral("file=%1 error=%2")
                .arg(HistoryLog::quoted(path), HistoryLog::quoted(error.message())));
        noteReservationRead(fileNumber, path, &error);
        if (numbered) {
            // One that cannot be opened now (missing, a folder, not yet mounted) is read by the
            // first tick that finds it readable, as one that could not be read at start is: the
            // ticks look before they read, so this is tried once, not at every tick.
            if (ReservationFileProblem(path))
                m_readAt[index].reset();
            else
                m_readAt[index] = m_clock.now();
            m_readError[index] = error.message();
            m_readStamp[index] = stamp;
            m_changeSaid[index] = false;
        }
        throw;
    }
    int taken = 0;
    for (int k = 1; k <= m_reservationTable.count(); ++k)
        taken += m_reservationTable.record(k).fileNumber == fileNumber ? 1 : 0;
    history().write(HistoryEvent::Read,
        QStringLiteral("file=%1 records=%2 status=%3")
            .arg(HistoryLog::quoted(path), QString::number(taken), HistoryLog::quoted(status)));
    setStatusText(status);
    if (status != ReservationBusyText()) { // refused while recording: the file was not read
        noteReservationRead(fileNumber, path, nullptr);
        if (numbered) {
            m_readAt[index] = m_clock.now();
            m_readError[index].clear();
            m_readStamp[index] = stamp;
            m_changeSaid[index] = false;
        }
        if (sayFolders)
            reportReservationFolders(path, fileNumber);
    } else if (numbered) {
        // Not read, though the window names it from now on: the first tick without a recorder
        // reads it, not the next day's reading (the reservations held are another file's).
        m_readAt[index].reset();
    }
}

QDBusConnection TForm1::systemBus() const
{
    return m_systemBus ? *m_systemBus : QDBusConnection::systemBus();
}

// Before watchPower has run, the bus is just stored for it. Afterwards the lock and the watcher
// hang on the old bus, so both are dropped and built anew. The new lock is first asked for
// something at the next noteTickEnd.
void TForm1::setSystemBus(const QDBusConnection &bus)
{
    m_systemBus = bus;
    if (!m_sleepLock)
        return;
    // Must come before watchPower, which returns at once while a lock exists.
    m_sleepLock.reset();
    m_resumeWatcher.reset();
    watchPower();
}

void TForm1::startPowerWatch()
{
    if (!m_powerWatchDue)
        return;
    m_powerWatchDue = false;
    watchPower();
}

// m_sleepLock also marks that this has been done, so further calls change nothing. The signals are
// connected before the lock is used, so its first answer already reaches the history.
void TForm1::watchPower()
{
    if (m_sleepLock)
        return;
    const QDBusConnection bus = systemBus();
    m_sleepLock = std::make_unique<SleepInhibitor>(bus);
    connect(m_sleepLock.get(), &SleepInhibitor::held, this, [this](const QString &why) {
        history().write(HistoryEvent::SleepLock, QStringLiteral("held why=") + HistoryLog::quoted(why));
    });
    connect(m_sleepLock.get(), &SleepInhibitor::released, this,
        [this] { history().write(HistoryEvent::SleepLock, QStringLiteral("released")); });
    connect(m_sleepLock.get(), &SleepInhibitor::unavailable, this, [this](const QString &error) {
        history().write(HistoryEvent::SleepLock,
            QStringLiteral("unavailable error=%1: the computer may sleep through recordings")
                .arg(HistoryLog::quoted(error)));
    });
    m_resumeWatcher = std::make_unique<ResumeWatcher>(bus);
    connect(m_resumeWatcher.get(), &ResumeWatcher::resumed, this, &TForm1::computerResumed);
}

// ---- Missed starts ----

void TForm1::reportMissedStarts(const std::vector<MissedStart> &found, MissedReason reason)
{
    const std::vector<MissedStart> fresh = m_missedLedger.takeNew(found);
    if (fresh.empty())
        return;
    m_reportedInTick = true;
    const std::array<QString, 3> files = reservationFileNames();
    const HistoryLog log = history();
    for (const MissedStart &m : fresh)
        log.write(HistoryEvent::Missed, missedHistoryDetails(m, reason, files));
    reportLostStarts(fresh, missedStartReport(fresh, reason, files));
}

namespace {

// Whether the tick at `nowMs` (clock plus PreIdol1) still launches the start of a record whose
// recorder is gone: a block's start stays today's through its own second, a record's only up to
// its start.
bool LaunchedAnew(const SlotRecord &r, std::int64_t nowMs)
{
    const std::int64_t startMs = DateTimeUtil::toMilliseconds(r.start);
    return r.source > 0 && r.source < SOURCE_RESERVATION ? nowMs < startMs + 1000 : startMs >= nowMs;
}

} // namespace

void TForm1::reportStoppedRecordings(const std::vector<SlotRecord> &earlierBoot)
{
    const TDateTime clockNow = m_clock.now();
    const std::optional<TDateTime> bootTime = ReadBootTime(uptimeFile, clockNow);
    if (!bootTime)
        return;
    // Launched by a tick of the earlier boot, they lie before the look back from its last tick.
    const std::int64_t nowMs
        = DateTimeUtil::toMilliseconds(clockNow) + std::int64_t(m_settings.PreIdol1) * 1000;
    // Read before the look back over the time the program did not run writes this run's moment.
    const std::optional<TDateTime> lastTick = LastTickFile(LastTickFile::defaultPath()).read();
    std::vector<MissedStart> lost;
    for (const SlotRecord &r : earlierBoot) {
        const std::int64_t endMs = DateTimeUtil::toMilliseconds(r.end);
        // Without the mark of a quit the run still ticked when the computer stopped, at about its
        // last tick: a recording that ran past it was cut short, even when the computer came back
        // only after the recording's end.
        const bool stoppedBeforeEnd
            = !r.quitAt && lastTick && DateTimeUtil::toMilliseconds(*lastTick) < endMs;
        // Seen ending at its end (or after) by the run, before a tick collected it: recorded whole.
        // One seen ending early is judged as before, since no tick told it.
        if (r.endedAt && !EndedEarly(*r.endedAt, r.end))
            continue;
        // Ended before the stop: its recorder may have recorded it whole.
        if (endMs <= DateTimeUtil::toMilliseconds(*bootTime) && !stoppedBeforeEnd)
            continue;
        if (!LaunchedAnew(r, nowMs))
            lost.push_back(MissedStart{r.start, r.source, 0, r.fileNumber, r.line});
    }
    reportMissedStarts(lost, MissedReason::StoppedWhileRecording);
}

void TForm1::reportRecordingsEndedUnseen(const std::vector<GoneRecorder> &gone)
{
    const TDateTime clockNow = m_clock.now();
    const std::int64_t nowMs
        = DateTimeUtil::toMilliseconds(clockNow) + std::int64_t(m_settings.PreIdol1) * 1000;
    const std::array<QString, 3> files = reservationFileNames();
    for (const auto &[slot, r] : gone) {
        // Seen ending by the run that quit, the moment is known; else it lies before now.
        if (!EndedEarly(r.endedAt.value_or(clockNow), r.end) || LaunchedAnew(r, nowMs))
            continue;
        const MissedStart which{r.start, r.source, 0, r.fileNumber, r.line};
        const QString ended = r.endedAt
            ? DateTimeUtil::toText(*r.endedAt)
            : QStringLiteral("%1 より前（Tempolinの停止中）").arg(DateTimeUtil::toText(clockNow));
        const QString problem = QStringLiteral("録音が予定より早く終了しました");
        history().write(HistoryEvent::Warning,
            QStringLiteral("slot=%1 source=%2 start=%3 end=%4 ended=%5 problem=%6")
                .arg(SlotTable::slotName(slot),
                    HistoryLog::quoted(historySource(r.source, r.fileNumber, r.line, files)),
                    HistoryLog::quoted(HistoryLog::timeText(r.start)),
                    HistoryLog::quoted(HistoryLog::timeText(r.end)),
                    HistoryLog::quoted(
                        r.endedAt ? HistoryLog::timeText(*r.endedAt) : QStringLiteral("unknown")),
                    HistoryLog::quoted(problem)));
        showStartError(startKey(r.source, r.fileNumber, r.line, r.start),
            problem
                + QStringLiteral("\nスロット %1　%2　%3\n終了状態：不明\n終了予定：%4　終了：%5")
                      .arg(SlotTable::slotName(slot), DateTimeUtil::toText(r.start),
                          missedSourceText(which, files), DateTimeUtil::toText(r.end), ended));
    }
}

void TForm1::reportMissedSinceLastRun()
{
    const TDateTime now = m_clock.now();
    LastTickFile file(LastTickFile::defaultPath());
    // A first start ever has no moment to look back to.
    if (const std::optional<TDateTime> last = file.read()) {
        m_errorBox.run([&] {
            // The start's own reading took only the reservations ahead of now.
            reportMissedStarts(
                startsPassedUnseen(reservationsSince(*last, now), *last, now), MissedReason::NotRunning);
        });
    }
    // The starts the last run was still waiting to launch: the first tick launches those whose
    // window is open and reports the others. Kept in the file until a tick has decided.
    std::vector<WaitingStart> waiting = file.readWaiting();
    // One launched by a tick whose moment did not reach the file is recorded by the recorder taken
    // back, or its record told what became of it when the recorder is gone.
    std::erase_if(waiting, [this](const WaitingStart &w) {
        const StartKey key = StartKey::of(w.source, w.fileNumber, w.line, w.start);
        return slotRecords(key)
            || std::find(m_launchedUnheld.begin(), m_launchedUnheld.end(), key) != m_launchedUnheld.end();
    });
    m_scheduler.restoreWaiting(waiting);
    m_lastTickFile.setWaiting(waiting);
    // What was looked at is not reported again by the next start, and a suspend before the first
    // tick is seen by it as a jump.
    m_lastTickFile.note(now, true);
    m_reportedInTick = false;
    m_lastTickClock = now;
    m_untickedSince = now;
}

TDateTime TForm1::lookBackFrom() const
{
    if (!m_untickedSince)
        return *m_lastTickClock;
    // A start inside its window at the program's start is the first tick's to launch; one whose
    // window closes before that tick comes is reported by it. The window of PreIdol2 seconds and
    // the part of a second they count, and a block's start that stays today's through its own
    // second: every start then still open lies ahead of this moment's window.
    return DateTimeUtil::addSeconds(*m_untickedSince, -(std::int64_t(std::max(m_settings.PreIdol2, 0)) + 2));
}

void TForm1::computerResumed()
{
    // The tick timer counts on a clock that stood still while the computer slept: it would fire
    // up to a whole period late, after the launch window of a start that is still open now.
    if (m_tickRunning) {
        m_tickSoon = true;
    } else {
        Timer1->setInterval(1000);
        Timer1->setEnabled(true);
    }
    if (!m_lastTickClock)
        return;
    const TDateTime now = m_clock.now();
    m_errorBox.run(
        [&] { reportMissedStarts(startsPassedUnseenSinceTick(lookBackFrom(), now), MissedReason::Asleep); });
    m_lastTickFile.note(now, true);
    m_reportedInTick = false;
}

void TForm1::reportUnlaunched(const std::vector<UnlaunchedStart> &found)
{
    std::vector<MissedStart> starts;
    for (const UnlaunchedStart &u : found)
        starts.push_back(u.start);
    const std::vector<MissedStart> fresh = m_missedLedger.takeNew(starts);
    if (fresh.empty())
        return;
    m_reportedInTick = true;
    std::vector<UnlaunchedStart> report;
    for (const UnlaunchedStart &u : found)
        if (std::find(fresh.begin(), fresh.end(), u.start) != fresh.end())
            report.push_back(u);
    const std::array<QString, 3> files = reservationFileNames();
    const HistoryLog log = history();
    for (const UnlaunchedStart &u : report)
        log.write(HistoryEvent::Missed, missedHistoryDetails(u.start, u.why, files));
    reportLostStarts(fresh, missedStartReport(report, files));
}

// Describes the coming start a power-off would have to wait for, as its time followed by its
// source. An empty string means that none is near.
QString TForm1::powerOffHoldText()
{
    const std::optional<NextStart> coming = m_scheduler.comingStart(
        m_clock.now(), 30 * 60, readBlocks(), m_reservationTable, overrideFolders(), m_settings);
    if (!coming)
        return QString();
    // Packed as a MissedStart only because missedSourceText takes that type; nothing is reported
    // as missed here.
    const MissedStart which{
        coming->start, coming->source, coming->recordNumber, coming->fileNumber, coming->line};
    return DateTimeUtil::toText(coming->start) + QStringLiteral("　")
        + missedSourceText(which, reservationFileNames());
}

void TForm1::reportFailedLaunch(int slot, const RecorderSlot &what)
{
    const QString source = m_slotStories[static_cast<size_t>(slot - 1)].source;
    const QString status = recorderEndText(what);
    const QString reason = what.starterStatusFile.isEmpty()
        ? QString()
        : WindowsProgram::starterFailure(what.starterStatusFile, what.process.exitStatus());
    QString text = QStringLiteral("録音開始前に終了しました\nスロット %1　%2　%3\n終了状態：%4")
                       .arg(SlotTable::slotName(slot), DateTimeUtil::toText(what.start), source, status);
    if (!reason.isEmpty())
        text += QStringLiteral("\n理由：") + reason;
    history().write(HistoryEvent::Failed,
        QStringLiteral("slot=%1 source=%2 start=%3 status=%4%5")
            .arg(SlotTable::slotName(slot), HistoryLog::quoted(source),
                HistoryLog::quoted(HistoryLog::timeText(what.start)), HistoryLog::quoted(status),
                reason.isEmpty() ? QString() : QStringLiteral(" reason=") + HistoryLog::quoted(reason)));
    showStartError(startKey(what.source, what.fileNumber, what.line, what.start), text);
}

QString TForm1::recorderEndText(const RecorderSlot &what)
{
    if (!what.process.hasExited() || what.process.isAdopted())
        return QStringLiteral("不明"); // an adopted recorder's status goes to its own parent
    return what.process.exitCode() == CLD_EXITED
        ? QStringLiteral("終了コード %1").arg(what.process.exitStatus())
        : QStringLiteral("シグナル %1").arg(what.process.exitStatus());
}

void TForm1::reportEarlyEnd(int slot, const RecorderSlot &what, TDateTime endedAt, TDateTime scheduledEnd)
{
    const QString source = m_slotStories[static_cast<size_t>(slot - 1)].source;
    const QString text
        = QStringLiteral(
            "録音が予定より早く終了しました\nスロット %1　%2　%3\n終了状態：%4\n終了予定：%5　終了：%6")
              .arg(SlotTable::slotName(slot), DateTimeUtil::toText(what.start), source, recorderEndText(what),
                  DateTimeUtil::toText(scheduledEnd), DateTimeUtil::toText(endedAt));
    showStartError(startKey(what.source, what.fileNumber, what.line, what.start), text);
}

void TForm1::reportRecordersPastTheirEnd(TDateTime clockNow)
{
    for (int slot = 1; slot <= SlotTable::SLOT_COUNT; ++slot) {
        SlotStory &story = m_slotStories[static_cast<size_t>(slot - 1)];
        const RecorderSlot &what = m_slotTable.slot(slot);
        if (!what.isBusy() || story.toldPastItsEnd || story.endSeenAt || story.end <= 0
            || !RunsPastItsEnd(clockNow, story.end))
            continue;
        story.toldPastItsEnd = true;
        const QString problem = QStringLiteral("録音が終了予定を過ぎても終わりません");
        history().write(HistoryEvent::Warning,
            QStringLiteral("slot=%1 source=%2 end=%3 problem=%4")
                .arg(SlotTable::slotName(slot), HistoryLog::quoted(story.source),
                    HistoryLog::quoted(HistoryLog::timeText(story.end)), HistoryLog::quoted(problem)));
        showStartError(startKey(what.source, what.fileNumber, what.line, what.start),
            problem
                + QStringLiteral(
                    "\nスロット %1　%2　%3\n終了予定：%4\n"
                    "Tunra が止まっていれば終了させてください。終わるまでこのスロットは使われません")
                      .arg(SlotTable::slotName(slot), DateTimeUtil::toText(what.start), story.source,
                          DateTimeUtil::toText(story.end)),
            {{QStringLiteral("end-recorder"), QStringLiteral("Tunra を終了する")}});
    }
}

void TForm1::endRecorderPastItsEnd(const QString &noticeKey)
{
    for (int slot = 1; slot <= SlotTable::SLOT_COUNT; ++slot) {
        RecorderSlot &what = m_slotTable.slot(slot);
        const SlotStory &story = m_slotStories[static_cast<size_t>(slot - 1)];
        // Only the recorder the notice told of, while it still runs: a slot taken since by
        // another start is left alone.
        if (!what.isBusy() || !story.toldPastItsEnd || story.endSeenAt
            || startKey(what.source, what.fileNumber, what.line, what.start) != noticeKey)
            continue;
        history().write(HistoryEvent::Warning,
            QStringLiteral("slot=%1 source=%2 problem=%3")
                .arg(SlotTable::slotName(slot), HistoryLog::quoted(story.source),
                    HistoryLog::quoted(QStringLiteral("Tunra を終了させます（利用者の指示）"))));
        what.process.sendSignal(SIGTERM);
        const pid_t pid = what.process.pid();
        QTimer::singleShot(m_recorderEndGrace, this, [this, slot, pid, noticeKey] {
            RecorderSlot &still = m_slotTable.slot(slot);
            if (still.isBusy() && still.process.pid() == pid
                && startKey(still.source, still.fileNumber, still.line, still.start) == noticeKey)
                still.process.sendSignal(SIGKILL);
        });
    }
}

void TForm1::noteTickStart(TDateTime clockNow)
{
    if (m_lastTickClock) {
        // A launch window can lie whole between two ticks without a jump of the clock: one shorter
        // than the tick period (PreIdol2 below it), or one as long as the period and a tick late.
        const MissedReason reason
            = IsTimeJump(*m_lastTickClock, clockNow, EffectiveTimerInterval(m_settings).seconds)
            ? MissedReason::Asleep
            : MissedReason::NoTickInWindow;
        m_errorBox.run(
            [&] { reportMissedStarts(startsPassedUnseenSinceTick(lookBackFrom(), clockNow), reason); });
    }
    m_untickedSince.reset();
    // This tick launches what is due at its moment. A resume said while it runs (its launch lets
    // events through) looks back from here: the starts it launches did not pass unseen.
    m_lastTickClock = clockNow;
}

void TForm1::noteTickEnd(TDateTime clockNow, const NextStart &next, bool launched)
{
    m_lastTickClock = clockNow;
    // After a launch or a report the moment is kept at once: a later start must not take the
    // launched or reported start for one that passed while the program was not running. So are
    // the starts left waiting when they change: a stop of the program then leaves them reported.
    const bool waitingChanged = m_lastTickFile.setWaiting(m_scheduler.waiting());
    m_lastTickFile.note(clockNow, launched || std::exchange(m_reportedInTick, false) || waitingChanged);
    if (m_sleepLock)
        m_sleepLock->want(KeepAwakeReason(busyCount(), next, clockNow, m_settings));
    // The countdown does not hide that a power-off waits.
    if (!m_slotTable.powerOffPending())
        m_powerOffWaitText.clear();
    else if (!m_powerOffWaitText.isEmpty() && !statusText().contains(m_powerOffWaitText))
        setStatusText(statusText() + QStringLiteral("　") + m_powerOffWaitText);
    checkComingStartFolder(clockNow, next);
    reportRecordersPastTheirEnd(clockNow);
}

// ---- The history of recordings ----

void TForm1::historyRecorderLaunched(int slot, const NextStart &next)
{
    if (slot < 1 || slot > SlotTable::SLOT_COUNT)
        return;
    SlotStory &story = m_slotStories[static_cast<size_t>(slot - 1)];
    story.source = historySourceOf(next.source, next.recordNumber);
    story.launchedAt = m_clock.now();
    story.endSeenAt.reset();
    story.toldPastItsEnd = false;
    const JobTimes times = ComputeJobTimes(next.start, next.hour, next.minute, next.duration);
    story.end = DateTimeUtil::addSeconds(next.start, times.end - times.start);

    const RecorderSlot &s = m_slotTable.slot(slot);
    StartFacts facts;
    facts.slot = slot;
    facts.source = story.source;
    facts.start = next.start;
    facts.end = story.end;
    facts.folder = next.folder;
    // What the recorder was given, which a CP932 job file may hold in other characters than typed.
    const ProfileFile job(
        SlotTable::slotFolder(ProgramPaths::programFolder(), slot) + QStringLiteral("/tunra.ini"),
        MarklessRule::WindowsAnsi);
    facts.recFilePre
        = job.readString(QStringLiteral("TPNadd"), QStringLiteral("RecFilePre"), JobFilePrefix(next));
    facts.pid = s.process.pid();
    facts.throughWine
        = WindowsProgram::isWindowsProgram(SlotTable::slotFolder(ProgramPaths::programFolder(), slot)
            + QLatin1Char('/') + QFileInfo(Edit_tunra1->text()).fileName());
    history().write(HistoryEvent::Start, startDetails(facts));
    m_noSlotSaid.clear();
}

QStringList TForm1::historySlotsPassedOver(
    int slot, const NextStart &next, const std::vector<std::pair<int, QString>> &passedOver)
{
    QStringList problems;
    for (const auto &[unused, why] : passedOver) {
        const QString problem = QStringLiteral("スロット %1 を使えないため %2 で録音します：%3")
                                    .arg(SlotTable::slotName(unused), SlotTable::slotName(slot), why);
        history().write(HistoryEvent::Warning,
            QStringLiteral("slot=%1 source=%2 start=%3 problem=%4")
                .arg(SlotTable::slotName(unused),
                    HistoryLog::quoted(historySourceOf(next.source, next.recordNumber)),
                    HistoryLog::quoted(HistoryLog::timeText(next.start)), HistoryLog::quoted(problem)));
        problems << problem;
    }
    return problems;
}

void TForm1::historyRecorderEndSeen(int slot)
{
    if (slot >= 1 && slot <= SlotTable::SLOT_COUNT) {
        const TDateTime now = m_clock.now();
        m_slotStories[static_cast<size_t>(slot - 1)].endSeenAt = now;
        m_slotTable.slot(slot).endSeenAt = now;
        // Kept in the slot's record until the next tick collects it: a stop of the computer in
        // between did not cut this recording short.
        MarkSlotRecordEnded(m_slotTable, slot, now);
    }
}

void TForm1::historyRecorderEnded(int slot, const RecorderSlot &what)
{
    if (slot < 1 || slot > SlotTable::SLOT_COUNT)
        return;
    const SlotStory &story = m_slotStories[static_cast<size_t>(slot - 1)];
    const TDateTime endedAt = story.endSeenAt.value_or(m_clock.now());
    EndFacts facts;
    facts.slot = slot;
    facts.source = story.source;
    if (what.process.hasExited() && !what.process.isAdopted()) {
        facts.killed = what.process.exitCode() != CLD_EXITED;
        facts.status = what.process.exitStatus();
    } else {
        facts.statusKnown = false; // an adopted recorder's status goes to its own parent
    }
    facts.ranSeconds
        = (DateTimeUtil::toMilliseconds(endedAt) - DateTimeUtil::toMilliseconds(story.launchedAt)) / 1000;
    facts.early = EndedEarly(endedAt, story.end);
    history().write(HistoryEvent::End, endDetails(facts));
    m_scheduler.recorderEnded(
        StartKey::of(what.source, what.fileNumber, what.line, what.start), what.endedBeforeStart);
    if (what.endedBeforeStart) {
        reportFailedLaunch(slot, what);
        return; // no recording: its power-off is not asked for
    }
    if (what.powerOff > 0) {
        // The slot is still counted busy here; the power-off waits for every other recording.
        const int others = m_slotTable.busyCount() - 1;
        history().write(
            HistoryEvent::PowerOff, QStringLiteral("asked slot=%1").arg(SlotTable::slotName(slot)));
        if (others > 0)
            history().write(HistoryEvent::PowerOff,
                QStringLiteral("deferred slot=%1 recording=%2")
                    .arg(SlotTable::slotName(slot), QString::number(others)));
    }
    if (facts.early)
        reportEarlyEnd(slot, what, endedAt, story.end);
}

void TForm1::historyRecordersAdopted(const std::vector<int> &adopted)
{
    for (const int n : adopted) {
        const RecorderSlot &s = m_slotTable.slot(n);
        SlotStory &story = m_slotStories[static_cast<size_t>(n - 1)];
        // Clears what an earlier recording left in the slot, above all its end moment.
        story = SlotStory();
        story.launchedAt = m_clock.now();
        // A first answer from the table, which stands if the slot record cannot be read. In that
        // case the end keeps its default and the history line has no start or end.
        story.source = historySourceOf(s.source, s.recordNumber);
        QString times;
        if (const std::optional<SlotRecord> record = ReadSlotRecord(s.recordFile)) {
            // The record knows the source also when its reservation is no longer in the table.
            if (record->source >= SOURCE_RESERVATION && record->fileNumber > 0)
                story.source
                    = historySource(record->source, record->fileNumber, record->line, reservationFileNames());
            story.end = record->end;
            times = QStringLiteral(" start=%1 end=%2")
                        .arg(HistoryLog::quoted(HistoryLog::timeText(record->start)),
                            HistoryLog::quoted(HistoryLog::timeText(record->end)));
        }
        history().write(HistoryEvent::RestartAdopted,
            QStringLiteral("slot=%1 source=%2%3 pid=%4")
                .arg(SlotTable::slotName(n), HistoryLog::quoted(story.source), times,
                    QString::number(s.process.pid())));
    }
}

void TForm1::historyNoSlot(const NextStart &next)
{
    // Said once per start, not at every tick while its window lasts.
    const QString key = QStringLiteral("%1/%2/%3")
                            .arg(next.source)
                            .arg(next.recordNumber)
                            .arg(DateTimeUtil::toMilliseconds(next.start));
    if (m_noSlotSaid.contains(key))
        return;
    m_noSlotSaid.insert(key);
    history().write(HistoryEvent::NoSlot,
        QStringLiteral("source=%1 start=%2 busy=%3")
            .arg(HistoryLog::quoted(historySourceOf(next.source, next.recordNumber)),
                HistoryLog::quoted(HistoryLog::timeText(next.start)), QString::number(busyCount())));
}
