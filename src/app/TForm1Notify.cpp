// Desktop notices, the save-folder checks of the window, cancelling a power-off, and the tray
// icon's recording state: what reaches the user while the window sits hidden in the tray.
#include "app/TForm1.h"

#include "platform/Convert.h"
#include "platform/ProgramPaths.h"
#include "recorder/FolderCheck.h"
#include "recorder/JobSection.h"
#include "recorder/Launch.h"
#include "recorder/SetupCheck.h"

#include <QAction>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>

namespace {

// The countdown notice and the failure notice share this key, so withdrawing it or forgetting its
// text works for whichever of the two was posted last.
const QString kPowerOffKey = QStringLiteral("poweroff");
const QString kCancelAction = QStringLiteral("cancel");
// Accepted with whatever key the notice carries, unlike the cancel action, which counts only
// together with the power-off key. That key tells which start is meant.
const QString kEndRecorderAction = QStringLiteral("end-recorder");
// A start this close gets its save folder checked at every tick.
constexpr qint64 kFolderCheckAheadMs = 30 * 60 * 1000;

// RGBA8888 fixes the byte order in memory on every platform, which matters because notifier()
// hands the raw bytes on.
QImage programImage()
{
    return QImage(QStringLiteral(":/tempolin/tray32.png")).convertToFormat(QImage::Format_RGBA8888);
}

// The program's icon with a red recording dot in its lower right corner.
QIcon recordingIcon()
{
    QImage image = programImage();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // For an image 32 pixels wide, d is 16 and the circle spans 15 to 31. The pen is 2 wide and
    // adds one pixel outside that, so the white rim just fits at 32.
    const int d = image.width() / 2;
    painter.setPen(QPen(Qt::white, 2));
    painter.setBrush(QColor(220, 0, 0));
    painter.drawEllipse(image.width() - d - 1, image.height() - d - 1, d, d);
    // Painting has to be finished before the image is turned into a pixmap.
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

QString hourMinute(TDateTime value)
{
    const DateTimeUtil::Parts p = DateTimeUtil::decode(value);
    return QStringLiteral("%1:%2")
        .arg(p.hour, 2, 10, QLatin1Char('0'))
        .arg(p.minute, 2, 10, QLatin1Char('0'));
}

// The first line of an error box text makes the notice's summary, the rest its body.
std::pair<QString, QString> splitText(const QString &text)
{
    // "A\nB\nC" gives "A" and "B\nC". Text without a line break becomes the summary with an empty
    // body.
    const qsizetype cut = text.indexOf(QLatin1Char('\n'));
    if (cut < 0)
        return {text, QString()};
    return {text.left(cut), text.mid(cut + 1)};
}

} // namespace

// Call this once, when the tray menu, the folder edits and m_blocks exist. A second call would
// wrap the error handler again and connect every signal twice.
void TForm1::connectNotices()
{
    // Errors raised in a tick cost a recording; those of a click are seen in the window.
    const auto previous = m_errorBox.shown;
    // The earlier handler is kept by value and runs first. Assigning m_errorBox.shown anew after
    // this point would drop the notices.
    m_errorBox.shown = [this, previous](const QString &text) {
        if (previous)
            previous(text);
        // The key is set only while showStartError() runs. It is tested before m_tickRunning, so a
        // start's error raised within a tick gives one notice under the start's key, not a second
        // one under an error key.
        if (!m_startErrorKey.isEmpty()) {
            const auto [summary, body] = splitText(text);
            notifyUser(m_startErrorKey, NoticeUrgency::Critical, summary, body, m_startErrorActions);
        } else if (m_tickRunning) {
            // The whole text serves as the key, so an error that repeats at each tick counts as
            // the same notice in notifyUser().
            notifyRecordingError(text, text);
        }
    };

    // The menu owns the action as its parent but does not list it yet; updatePowerOffAction() puts
    // it in and takes it out.
    m_trayCancelPowerOff = new QAction(QStringLiteral("電源オフを取り消す"), m_trayMenu);
    m_trayCancelPowerOff->setObjectName(QStringLiteral("TrayCancelPowerOff"));
    // In the menu only while a power-off is pending: some tray hosts show hidden entries.
    connect(m_trayCancelPowerOff, &QAction::triggered, this, &TForm1::cancelPowerOff);
    connect(m_trayMenu, &QMenu::aboutToShow, this, &TForm1::updatePowerOffAction);

    connect(&m_powerOffTimer, &PowerOffTimer::powerOffAsked, this, [this] {
        // Rounds up to whole seconds: 59001 ms becomes 60, and 60000 ms stays 60.
        const qint64 seconds = (m_powerOffTimer.delay().count() + 999) / 1000;
        notifyUser(kPowerOffKey, NoticeUrgency::Critical,
            QStringLiteral("%1 秒後にコンピュータの電源を切ります").arg(seconds),
            QStringLiteral("録音が終わりました。電源を切らないときは「取り消す」を押してください。"),
            {{kCancelAction, QStringLiteral("取り消す")}});
        updatePowerOffAction();
    });
    connect(&m_powerOffTimer, &PowerOffTimer::powerOffCancelled, this, [this] {
        history().write(HistoryEvent::PowerOff, QStringLiteral("cancelled"));
        notifier().withdraw(kPowerOffKey);
        m_noticeShown.remove(kPowerOffKey);
        updatePowerOffAction();
    });
    connect(&m_powerOffTimer, &PowerOffTimer::powerOffCalled, this, [this] {
        m_noticeShown.remove(kPowerOffKey);
        updatePowerOffAction();
    });
    connect(&m_powerOffTimer, &PowerOffTimer::powerOffFailed, this, [this](const QString &message) {
        // The countdown's notice would go on saying that the computer is being switched off.
        notifyUser(kPowerOffKey, NoticeUrgency::Critical,
            QStringLiteral("コンピュータの電源を切れませんでした"), message);
        // notifyUser() has just stored this text. Forgetting it lets an identical failure be
        // announced again later.
        m_noticeShown.remove(kPowerOffKey);
        updatePowerOffAction();
    });

    // A relative folder would be taken from the recorder's slot folder: refused where typed.
    std::vector<QLineEdit *> folderEdits{Edit4, Edit5, Edit6};
    for (const BlockControls &block : m_blocks)
        folderEdits.push_back(block.folder);
    for (QLineEdit *edit : folderEdits) {
        // The text is trimmed for the test only, and a refused folder stays in the field,
        // selected, so that typing replaces it.
        connect(edit, &QLineEdit::editingFinished, this, [this, edit] {
            if (IsAcceptableFolderText(edit->text().trimmed()))
                return;
            showError(RelativeFolderText());
            edit->selectAll();
        });
    }
}

// Don't keep the returned reference: setSessionBus() destroys the object and the next call here
// builds another, with its icon, fallback and connection set up again.
DesktopNotifier &TForm1::notifier()
{
    if (!m_notifier) {
        // Made at the first notice: a start that never notifies never connects to the bus.
        m_notifier = m_sessionBus ? std::make_unique<DesktopNotifier>(*m_sessionBus, this)
                                  : std::make_unique<DesktopNotifier>(this);
        const QImage image = programImage();
        NotificationImage pixels;
        pixels.width = image.width();
        pixels.height = image.height();
        pixels.rowStride = static_cast<int>(image.bytesPerLine());
        // This QByteArray constructor copies the pixels, which is needed because the image dies at
        // the end of this block. The size covers height times rowStride, including any padding.
        pixels.data = QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
        m_notifier->setIcon(QStringLiteral("tempolin"), pixels);
        // The tray balloon has no buttons, so the actions of a notice are lost here. A pending
        // power-off can still be cancelled from the tray menu.
        m_notifier->setFallback([this](const Notice &notice) {
            TrayIcon2->showMessage(notice.summary, notice.body,
                notice.urgency == NoticeUrgency::Critical ? QSystemTrayIcon::Critical
                                                          : QSystemTrayIcon::Information,
                notice.urgency == NoticeUrgency::Critical ? 0 : 10'000);
        });
        connect(m_notifier.get(), &DesktopNotifier::actionInvoked, this,
            [this](const QString &key, const QString &action) {
                // The work goes through runOutsideTick() instead of running in the signal handler.
                // The key is captured by value because the signal's argument is only a reference.
                if (key == kPowerOffKey && action == kCancelAction)
                    runOutsideTick([this] { cancelPowerOff(); });
                else if (action == kEndRecorderAction)
                    runOutsideTick([this, key] { endRecorderPastItsEnd(key); });
            });
    }
    return *m_notifier;
}

void TForm1::setSessionBus(const QDBusConnection &bus)
{
    m_sessionBus = bus;
    m_notifier.reset();
}

// A notice is skipped when the same text was last posted under its key and is still on the
// desktop. Urgency and actions are not compared, so a change in those alone posts nothing while
// the old notice stands.
void TForm1::notifyUser(const QString &key, NoticeUrgency urgency, const QString &summary,
    const QString &body, const QList<std::pair<QString, QString>> &actions)
{
    const QString text = summary + QLatin1Char('\n') + body;
    const auto shown = m_noticeShown.constFind(key);
    if (shown != m_noticeShown.constEnd() && *shown == text && notifier().isOnDesktop(key))
        return;
    m_noticeShown.insert(key, text);
    notifier().notify({key, summary, body, urgency, actions});
}

// The "error:" prefix keeps these keys apart from the "start:" keys and the power-off key.
void TForm1::notifyRecordingError(const QString &key, const QString &text)
{
    const auto [summary, body] = splitText(text);
    notifyUser(QStringLiteral("error:") + key, NoticeUrgency::Critical, summary, body);
}

QString TForm1::startKey(const NextStart &next)
{
    return startKey(next.source, next.fileNumber, next.line, next.start);
}

// Folder warning, launch, missing slot and lost start all use this key, so they concern one notice
// per start. The time is part of it in milliseconds: a start moved to another time counts as a new
// one.
QString TForm1::startKey(int source, int fileNumber, int line, TDateTime start)
{
    return QStringLiteral("start:%1/%2/%3/%4")
        .arg(source)
        .arg(fileNumber)
        .arg(line)
        .arg(DateTimeUtil::toMilliseconds(start));
}

void TForm1::showStartError(
    const QString &noticeKey, const QString &text, const QList<std::pair<QString, QString>> &actions)
{
    // The handler installed by connectNotices() reads these two members while showError() runs.
    // They must be set before the call and cleared after it, or later errors would be posted under
    // this start's key.
    m_startErrorKey = noticeKey;
    m_startErrorActions = actions;
    showError(text);
    m_startErrorKey.clear();
    m_startErrorActions.clear();
}

// A single lost start takes over its own notice. Several are told in one common notice, and those
// already posted for the single starts are withdrawn first.
void TForm1::reportLostStarts(const std::vector<MissedStart> &starts, const QString &text)
{
    if (starts.size() == 1) {
        const MissedStart &m = starts.front();
        showStartError(startKey(m.source, m.fileNumber, m.line, m.start), text);
        return;
    }
    for (const MissedStart &m : starts) {
        const QString key = startKey(m.source, m.fileNumber, m.line, m.start);
        // Only a start with a remembered notice is withdrawn.
        if (m_noticeShown.remove(key) > 0)
            notifier().withdraw(key);
    }
    showStartError(QStringLiteral("error:") + text, text);
}

// Only the timer is told here. The history entry, the withdrawn notice and the menu follow from
// its powerOffCancelled signal.
void TForm1::cancelPowerOff()
{
    m_powerOffTimer.cancel();
}

void TForm1::updatePowerOffAction()
{
    // updateRecordingTray() also calls this, possibly before connectNotices() has made the action.
    if (!m_trayCancelPowerOff)
        return;
    const bool pending = m_powerOffTimer.isPending();
    // The menu's real content is compared with the timer's state, so repeated calls change nothing
    // and the action is never inserted twice.
    if (pending == m_trayMenu->actions().contains(m_trayCancelPowerOff))
        return;
    if (pending)
        m_trayMenu->insertAction(m_trayQuit, m_trayCancelPowerOff);
    else
        m_trayMenu->removeAction(m_trayCancelPowerOff);
}

// ---- Save folders ----

void TForm1::checkComingStartFolder(TDateTime clockNow, const NextStart &next)
{
    if (next.source == 0)
        return;
    const qint64 ahead = DateTimeUtil::toMilliseconds(next.start) - DateTimeUtil::toMilliseconds(clockNow);
    // A start exactly 30 minutes ahead, 1800000 ms, is still checked. One already past is left
    // alone.
    if (ahead < 0 || ahead > kFolderCheckAheadMs)
        return;
    std::optional<QString> problem = CheckSaveFolder(next.folder, strToIntDef(next.duration, 0));
    // The slot's own settings are looked at only if the folder itself passed, so one problem is
    // reported at a time. Without a free slot, slot 1 stands in.
    if (!problem) {
        // The slot a launch would take now; every slot is a copy of the same recorder.
        const int slot = std::max(m_slotTable.firstFreeSlot(m_settings.Process_max), 1);
        problem = JobFolderProblem(
            SlotTable::slotFolder(ProgramPaths::programFolder(), slot) + QStringLiteral("/tunra.ini"),
            next.folder);
    }
    if (!problem)
        return;
    const QString key = startKey(next);
    // The problem's text is part of the entry: the same start warns once for each different
    // problem, however many ticks find it. Unlike m_noticeShown, this holds even after the user
    // has closed the notice.
    if (m_folderWarned.contains(key + QLatin1Char('\n') + *problem))
        return;
    m_folderWarned.insert(key + QLatin1Char('\n') + *problem);
    history().write(HistoryEvent::Warning,
        QStringLiteral("source=%1 start=%2 problem=%3")
            .arg(HistoryLog::quoted(historySourceOf(next.source, next.recordNumber)),
                HistoryLog::quoted(HistoryLog::timeText(next.start)), HistoryLog::quoted(*problem)));
    notifyUser(key, NoticeUrgency::Normal,
        QStringLiteral("%1 からの録音の保存フォルダを確認してください").arg(hourMinute(next.start)),
        *problem);
}

void TForm1::reportReservationFolders(const QString &path, int fileNumber)
{
    const QStringList lines = ReservationFolderProblems(m_reservationTable, fileNumber, overrideFolders());
    if (!lines.isEmpty())
        showError(QStringLiteral("予約ファイル %1 の保存フォルダに問題があります。\n").arg(path)
            + lines.join(QLatin1Char('\n')));
}

// ---- Recordings ----

void TForm1::noticeRecorderLaunched(int slot, const NextStart &next, const QStringList &problems)
{
    // The labels are indexed by slot - 1, so a number outside the range must not get further.
    if (slot < 1 || slot > SlotTable::SLOT_COUNT)
        return;
    // After the launch has let events through once: the folder probe and the bus take time the
    // launch should not wait for.
    QTimer::singleShot(0, this, [this, slot, next, problems] {
        // The recorder may have ended before this deferred call runs; a label set then would stay
        // in the tray.
        if (m_slotTable.slot(slot).isBusy())
            tellRecorderLaunched(slot, next, problems);
    });
}

void TForm1::tellRecorderLaunched(int slot, const NextStart &next, const QStringList &problems)
{
    const JobTimes times = ComputeJobTimes(next.start, next.hour, next.minute, next.duration);
    // Only the length is taken from the computed times and added to the start. A start at 23:30
    // with 3600 seconds ends at 00:30.
    const TDateTime end = DateTimeUtil::addSeconds(next.start, times.end - times.start);
    QString source;
    if (next.isBlock()) {
        source = QStringLiteral("ブロック%1").arg(next.source);
    } else if (next.recordNumber >= 1 && next.recordNumber <= m_reservationTable.count()) {
        const ReservationRecord &record = m_reservationTable.record(next.recordNumber);
        // The clamp keeps the index within 0 to 2, even for a file number of 0.
        const QString file
            = reservationFileNames()[static_cast<size_t>(std::clamp(record.fileNumber, 1, 3) - 1)];
        source = QStringLiteral("予約 %1:%2").arg(QFileInfo(file).fileName()).arg(record.line);
    }
    const QString window = hourMinute(next.start) + QStringLiteral("–") + hourMinute(end);
    m_recordingLabels[static_cast<size_t>(slot - 1)] = window + QLatin1Char(' ') + source;
    updateRecordingTray();

    QString body = window + QLatin1Char(' ') + source + QLatin1Char('\n')
        + (next.folder.isEmpty() ? QStringLiteral("保存フォルダは Tunra の設定のまま") : next.folder);
    NoticeUrgency urgency = problems.isEmpty() ? NoticeUrgency::Low : NoticeUrgency::Normal;
    for (const QString &problem : problems)
        body += QLatin1Char('\n') + problem;
    // The launch goes on: the recorder may make the folder, a disk may be mounted by now.
    if (const auto problem = CheckSaveFolder(next.folder, strToIntDef(next.duration, 0))) {
        history().write(HistoryEvent::Warning,
            QStringLiteral("slot=%1 problem=%2")
                .arg(SlotTable::slotName(slot), HistoryLog::quoted(*problem)));
        body += QLatin1Char('\n') + *problem;
        urgency = NoticeUrgency::Normal;
    }
    // This has the key of the folder warning, so it takes that warning's place in m_noticeShown.
    notifyUser(startKey(next), urgency, QStringLiteral("録音を開始します"), body);
}

void TForm1::noticeRecorderEnded(int slot)
{
    if (slot < 1 || slot > SlotTable::SLOT_COUNT)
        return;
    // Updating the tray right here would still find the slot busy and, with its label gone, list
    // it by slot name.
    m_recordingLabels[static_cast<size_t>(slot - 1)].clear();
    // The slot is freed after this call: the tray follows once it is.
    QTimer::singleShot(0, this, &TForm1::updateRecordingTray);
}

void TForm1::noticeNoSlot(const NextStart &next)
{
    const auto [summary, body] = splitText(noFreeSlotText());
    notifyUser(startKey(next), NoticeUrgency::Critical, summary, body);
}

// A slot with a label shows its time window and source. One that is busy without a label is listed
// by its name, so it still counts as recording.
void TForm1::updateRecordingTray()
{
    QStringList lines;
    for (int slot = 1; slot <= SlotTable::SLOT_COUNT; ++slot) {
        const QString &label = m_recordingLabels[static_cast<size_t>(slot - 1)];
        if (!label.isEmpty())
            lines << QStringLiteral("録音中：") + label;
        else if (m_slotTable.slot(slot).isBusy())
            lines << QStringLiteral("録音中：スロット") + SlotTable::slotName(slot);
    }
    const bool recording = !lines.isEmpty();
    // The icon is drawn and set only when the state flips, while the tooltip is renewed on every
    // call.
    if (recording != m_trayRecording) {
        m_trayRecording = recording;
        TrayIcon2->setIcon(recording ? recordingIcon() : QIcon(QStringLiteral(":/tempolin/tray32.png")));
    }
    // Added after the recording state was decided, since a countdown alone must not turn on the
    // red dot.
    if (!m_trayCountdown.isEmpty())
        lines << m_trayCountdown;
    TrayIcon2->setToolTip(lines.isEmpty() ? QStringLiteral("Tempolin") : lines.join(QLatin1Char('\n')));
    updatePowerOffAction();
}
