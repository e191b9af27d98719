#include "app/TForm1.h"

#include "app/FolderChooser.h"
#include "app/LinkLabel.h"
#include "app/RadioGroup.h"
#include "platform/ProgramPaths.h"
#include "platform/ResumeWatcher.h"
#include "platform/SleepInhibitor.h"
#include "platform/StatusNotifierTray.h"
#include "platform/WindowsProgram.h"
#include "recorder/EnvironmentCopy.h"
#include "recorder/FolderCheck.h"
#include "recorder/Launch.h"
#include "recorder/SlotRecord.h"
#include "schedule/Tick.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

namespace {

// The tick's view of the window.
class FormTickHost final : public TickHost {
public:
    // Holds just a reference to the window. Timer1Timer creates the host as a local for one tick,
    // so it does not outlive the form.
    explicit FormTickHost(TForm1 &form)
        : m_form(form)
    {
    }

    const std::array<QString, 6> &dateRangeTexts() const override
    {
        m_range = m_form.dateRangeTexts();
        return m_range;
    }
    const ScheduleBlocks &readBlocks() const override
    {
        m_blocks = m_form.readBlocks();
        return m_blocks;
    }
    const OverrideFolders &overrideFolders() const override
    {
        m_folders = m_form.overrideFolders();
        return m_folders;
    }
    int busyCount() const override { return m_form.busyCount(); }
    bool needsPoll() const override { return m_form.slotTable().needsPoll(); }
    void pollRecorderSlots() override { m_form.collectFinishedRecordings(); }
    QString statusText() const override { return m_form.statusText(); }
    void setStatusText(const QString &text) override { m_form.setStatusText(text); }
    void setTrayHint(const QString &text) override { m_form.setTrayHint(text); }
    int launch(const NextStart &next) override { return m_form.launchHook(next); }
    bool records(const NextStart &start) const override { return m_form.slotRecords(StartKey::of(start)); }
    void showError(const QString &text) override { m_form.showError(text); }
    void reportMissed(const std::vector<UnlaunchedStart> &missed) override
    {
        m_form.reportUnlaunched(missed);
    }

private:
    TForm1 &m_form;
    mutable std::array<QString, 6> m_range; // as the last tick read them
    mutable ScheduleBlocks m_blocks;
    mutable OverrideFolders m_folders;
};

// What recorder control asks of the window.
class FormRecorderHost final : public RecorderHost {
public:
    explicit FormRecorderHost(TForm1 &form)
        : m_form(form)
    {
    }

    void setStatusText(const QString &text) override { m_form.setStatusText(text); }
    // Painting and timers go on; clicks and keys wait until the tick has ended. A tick timer
    // event among these is skipped by Timer1Timer's own guard.
    void processEvents() override { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }
    void stopTickTimer() override
    {
        m_form.Timer1->setInterval(0);
        m_form.Timer1->setEnabled(false);
    }
    void disableSaveButton() override { m_form.Button1->setEnabled(false); }
    void slotPassedOver(int slot, const QString &why) override { m_passedOver.emplace_back(slot, why); }
    void recorderLaunched(int slot, const NextStart &next) override
    {
        const QStringList problems = m_form.historySlotsPassedOver(slot, next, m_passedOver);
        m_passedOver.clear();
        m_form.historyRecorderLaunched(slot, next);
        m_form.noticeRecorderLaunched(slot, next, problems);
    }
    void recorderEnded(int slot, const RecorderSlot &what) override
    {
        m_form.historyRecorderEnded(slot, what);
        m_form.noticeRecorderEnded(slot);
    }

private:
    TForm1 &m_form;
    std::vector<std::pair<int, QString>> m_passedOver; // by the launch going on
};

} // namespace

TForm1::TForm1(QWidget *parent)
    : QWidget(parent)
    , m_clock(m_systemClock)
    , m_errorBox(this, m_clock)
{
    construct();
}

TForm1::TForm1(Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_clock(clock)
    , m_errorBox(this, m_clock)
{
    construct();
}

TForm1::~TForm1() = default;

void TForm1::construct()
{
    buildWindow();
    setDefaultHooks();
    connectHandlers();
    connect(&m_powerOffTimer, &PowerOffTimer::powerOffFailed, this, &TForm1::showError);
    m_powerOffTimer.setHold([this] { return powerOffHoldText(); });
    connectHistory();
    buildOverviewPages();
    m_savedValues = currentValues();
    connectNotices();
}

// The window calls these operations through replaceable functions. They are set during
// construction, so they can be called from then on, and a caller may put its own in their place.
void TForm1::setDefaultHooks()
{
    launchHook = [this](const NextStart &next) { return launchRecorder(next); };
    folderChooser = [this](const QString &start) { return FolderChooser::choose(this, start); };
    openFileChooser = [this] { return executeOpenDialog(); };
    recorderChooser = [this](const QString &start) { return executeRecorderDialog(start); };
}

void TForm1::connectHandlers()
{
    connect(Timer1, &VclTimer::OnTimer, this, &TForm1::Timer1Timer);
    // A standby made for another recorder would not be taken; one left after quitting would
    // only end with our pipe.
    connect(Edit_tunra1, &QLineEdit::textChanged, this, [this] { m_slotTable.standby().drop(); });
    connect(this, &TForm1::windowClosed, this, [this] { m_slotTable.standby().drop(); });
    connect(Timer2, &VclTimer::OnTimer, this, &TForm1::Timer2Timer);
    connect(TrayIcon2, &QSystemTrayIcon::activated, this,
        [this](QSystemTrayIcon::ActivationReason reason) { trayIconActivated(reason); });
    connect(m_trayShow, &QAction::triggered, this, &TForm1::restoreFromNotificationArea);
    // Ends the program as closing the window does: nothing saved, recorders left running.
    connect(m_trayQuit, &QAction::triggered, this, &TForm1::close);

    connect(RadioGroup1, &RadioGroup::itemSelected, this, &TForm1::RadioGroup1Click);
    connect(RadioGroup2, &RadioGroup::itemSelected, this, &TForm1::RadioGroup2Click);
    connect(RadioGroup3, &RadioGroup::itemSelected, this, &TForm1::RadioGroup3Click);
    connect(RadioGroup4, &RadioGroup::itemSelected, this, &TForm1::RadioGroup4Click);
    connect(RadioGroup5, &RadioGroup::itemSelected, this, &TForm1::RadioGroup5Click);

    connect(Block1Button1, &QPushButton::clicked, this, &TForm1::Block1Button1Click);
    connect(Block2Button1, &QPushButton::clicked, this, &TForm1::Block2Button1Click);
    connect(Block3Button1, &QPushButton::clicked, this, &TForm1::Block3Button1Click);
    connect(Block4Button1, &QPushButton::clicked, this, &TForm1::Block4Button1Click);
    connect(Block5Button1, &QPushButton::clicked, this, &TForm1::Block5Button1Click);
    connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
    connect(Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
    connect(Button10, &QPushButton::clicked, this, &TForm1::Button10Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(Label4, &LinkLabel::clicked, this, &TForm1::Label4Click);
    connect(Label5, &LinkLabel::clicked, this, &TForm1::Label5Click);

    // A logout or shutdown closes the window without a question: nobody is there to answer it.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { endingSession(); });
    // Keys and clicks anywhere in the window count as use for resident mode.
    qApp->installEventFilter(this);
}

bool TForm1::trayAvailable() const
{
    // A value set in m_trayAvailable overrides the question to the system; without one, the system
    // is asked on each call, so a tray that appears later is noticed.
    return m_trayAvailable ? *m_trayAvailable : QSystemTrayIcon::isSystemTrayAvailable();
}

bool TForm1::statusNotifierTray()
{
    // Asked once, at the first need, and remembered for the life of the window.
    if (!m_statusNotifierTray)
        m_statusNotifierTray = StatusNotifierTrayInUse();
    return *m_statusNotifierTray;
}

void TForm1::trayIconActivated(int reason)
{
    // On an XEmbed tray a double click is reported after a single click (Trigger), and only the
    // double click restores. A StatusNotifierItem host sends one activation for a click or a
    // double click, which Qt reports as Trigger.
    if (reason == QSystemTrayIcon::DoubleClick
        || (reason == QSystemTrayIcon::Trigger && statusNotifierTray()))
        TrayIcon2DblClick();
}

void TForm1::showError(const QString &message)
{
    m_errorBox.show(message);
}

// ---- Controls in and out ----

std::array<QString, 6> TForm1::dateRangeTexts() const
{
    // Start date first, then end date, each as year, month, day. The texts are passed on as typed,
    // without checking.
    return {
        str_yyyy->text(), str_mm->text(), str_dd->text(), end_yyyy->text(), end_mm->text(), end_dd->text()};
}

// Takes a snapshot of all blocks as typed. Times and lengths stay texts here, so a mistyped field
// causes no error in this method.
ScheduleBlocks TForm1::readBlocks() const
{
    ScheduleBlocks blocks;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const BlockControls &c = m_blocks[i];
        ScheduleBlock &b = blocks[i];
        // Block numbers count from 1, array indexes from 0.
        b.number = static_cast<int>(i) + 1;
        // Item 0 is On. Both another item and no selection at all (-1) count as Off.
        b.on = c.radio->itemIndex() == 0;
        for (size_t d = 0; d < 7; ++d)
            b.days[d] = c.days[d]->isChecked();
        b.hour = c.hour->text();
        b.minute = c.minute->text();
        b.duration = c.duration->text();
        b.folder = c.folder->text();
        b.prefix = c.prefix->text();
        b.dateFormat = c.dateFormat->text();
        // Whether a block is recording comes from the window's own record, since no control holds
        // it.
        b.running = m_running[i];
    }
    return blocks;
}

OverrideFolders TForm1::overrideFolders() const
{
    return {Edit4->text(), Edit5->text(), Edit6->text()};
}

QString TForm1::statusText() const
{
    return m_statusLabel->text();
}

void TForm1::setStatusText(const QString &text)
{
    // Goes to a label rather than to the status bar's temporary message, so statusText can read it
    // back even while the note about a save is showing.
    m_statusLabel->setText(text);
    StatusBar1->show();
}

void TForm1::setTrayHint(const QString &text)
{
    m_trayCountdown = text;
    updateRecordingTray();
}

// Fills the block controls, resident mode and the date range. The dates arrive in m_settings and
// are copied from there into their edits, so the load must come first.
void TForm1::loadStretch1(const SettingsFile &file)
{
    std::array<BlockSettings, BLOCK_COUNT> blocks;
    bool residentMode = false;
    file.loadStretch1(blocks, residentMode, m_settings);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const BlockSettings &s = blocks[i];
        BlockControls &c = m_blocks[i];
        // A mode outside the group's items clears the selection, and windowSettings then reads it
        // back as -1.
        c.radio->setItemIndex(s.mode);
        for (size_t d = 0; d < 7; ++d)
            c.days[d]->setChecked(s.days[d]);
        c.hour->setText(s.startTimeHour);
        // The field names mislead: startTimeSecond fills the start minute, and minute, on the next
        // line, the duration. windowSettings uses the same pairing in reverse, so both must change
        // together.
        c.minute->setText(s.startTimeSecond);
        c.duration->setText(s.minute);
        c.folder->setText(s.folder);
        c.prefix->setText(s.prefix1);
        c.dateFormat->setText(s.prefix2);
    }
    CheckBox2->setChecked(residentMode);
    str_yyyy->setText(QString::number(m_settings.Start_yyyy));
    str_mm->setText(QString::number(m_settings.Start_mm));
    str_dd->setText(QString::number(m_settings.Start_dd));
    end_yyyy->setText(QString::number(m_settings.end_yyyy));
    end_mm->setText(QString::number(m_settings.end_mm));
    end_dd->setText(QString::number(m_settings.end_dd));
}

void TForm1::loadStretch2(const SettingsFile &file)
{
    std::array<QString, 3> reservationFiles;
    std::array<QString, 3> folders;
    // Files 0, 1 and 2 go to Edit1, Edit2 and Edit3, folders 0, 1 and 2 to Edit4, Edit5 and Edit6.
    // windowSettings gathers them in the same order.
    file.loadStretch2(reservationFiles, folders, m_settings);
    Edit1->setText(reservationFiles[0]);
    Edit4->setText(folders[0]);
    Edit2->setText(reservationFiles[1]);
    Edit3->setText(reservationFiles[2]);
    Edit5->setText(folders[1]);
    Edit6->setText(folders[2]);
}

void TForm1::loadStretch3(const SettingsFile &file)
{
    // The edit's present text is handed in, and whatever comes back replaces it.
    Edit_tunra1->setText(file.loadStretch3(Edit_tunra1->text()));
}

// The reverse of the three loads, used for checking, saving and comparing. The date range is not
// among these values; callers that need it take dateRangeTexts as well.
WindowSettings TForm1::windowSettings() const
{
    WindowSettings values;
    for (size_t i = 0; i < values.blocks.size(); ++i) {
        const BlockControls &c = m_blocks[i];
        BlockSettings &s = values.blocks[i];
        s.mode = c.radio->itemIndex();
        for (size_t d = 0; d < 7; ++d)
            s.days[d] = c.days[d]->isChecked();
        s.startTimeHour = c.hour->text();
        s.startTimeSecond = c.minute->text();
        s.minute = c.duration->text();
        s.folder = c.folder->text();
        s.prefix1 = c.prefix->text();
        s.prefix2 = c.dateFormat->text();
    }
    values.residentMode = CheckBox2->isChecked();
    values.reservationFiles = {Edit1->text(), Edit2->text(), Edit3->text()};
    values.overrideFolders = {Edit4->text(), Edit5->text(), Edit6->text()};
    values.recorderPath = Edit_tunra1->text();
    return values;
}

// ---- The tick ----

void TForm1::armTimer1()
{
    // The period is worked out afresh at each arming, so a changed setting takes effect from the
    // next tick.
    Timer1->setInterval(VclTimer::periodFromSeconds(EffectiveTimerInterval(m_settings).seconds));
    Timer1->setEnabled(true);
}

void TForm1::Timer1Timer()
{
    // The tick lets pending events through while it waits for recorders; a tick timer event
    // among them must not start a second tick inside this one.
    if (m_tickRunning)
        return;
    m_tickRunning = true;
    Timer1->setInterval(0);
    // Its keep-awake lock is asked for at the tick's end.
    startPowerWatch();
    FormTickHost host(*this);
    const TDateTime clockNow = m_clock.now();
    noteTickStart(clockNow);
    // Recorders that ended since the last tick are collected before the files are read again: a
    // reading that waits for the last recording's end belongs to this tick, before it launches
    // from the reservations the file no longer holds.
    if (m_slotTable.needsPoll())
        m_errorBox.run([&] { collectFinishedRecordings(); });
    readReservationFilesAgain(clockNow);
    // An error ends the tick's own steps, but scheduling goes on: the timer is re-armed all
    // the same, so a mistyped field does not silently stop every later recording.
    m_errorBox.run([&] { m_scheduler.tick(host, m_settings, m_reservationTable, clockNow, VersionText); });
    noteTickEnd(clockNow, m_scheduler.nextStart(), !m_scheduler.launched().empty());
    // Between this tick's launches and the next tick's: a standby is never made inside a launch.
    keepRecorderStandby();
    noteReservationFileProblems();
    m_tickRunning = false;
    Button1->setEnabled(true);
    refreshOverview();
    armTimer1();
    if (m_tickSoon) {
        m_tickSoon = false;
        Timer1->setInterval(1000);
    }
    if (!m_heldBack.empty())
        QTimer::singleShot(0, this, &TForm1::runHeldBackHandlers);
}

// Runs body at once, or queues it when a tick is in progress. A queued body runs after the caller
// has returned, so it must not capture the caller's locals by reference.
void TForm1::runOutsideTick(std::function<void()> body)
{
    if (m_tickRunning) {
        m_heldBack.push_back(std::move(body));
        return;
    }
    body();
}

void TForm1::runHeldBackHandlers()
{
    std::vector<std::function<void()>> handlers;
    // The queue is emptied before anything runs, so handlers queued meanwhile go into a fresh list
    // and do not disturb this loop.
    handlers.swap(m_heldBack);
    // Each handler passes the guard again: if this call arrives among the events let through by a
    // later tick, the handlers go back into the queue and that tick's end schedules them anew.
    for (const auto &handler : handlers)
        runOutsideTick(handler);
}

const QString TForm1::SavedMessage = QStringLiteral("設定を保存しました");

void TForm1::Button1Click()
{
    runOutsideTick([this] {
        m_errorBox.run([&] {
            // The next tick follows within a second, also when the save fails or waits for fixes.
            Timer1->setInterval(1000);
            // The save folders of the On blocks as they are on this machine now: a typo, a disk
            // not mounted or a full one are told here, where the user can still go back.
            const std::vector<SettingsProblem> problems
                = CheckSettingsForSave(windowSettings(), dateRangeTexts(), CheckSaveFolder);
            if (!problems.empty() && !confirmSaveDespite(problems))
                return;
            // The date range as the controls show it (and as the check above looked at it), also
            // when no tick has read it since it was typed.
            Settings saved = m_settings;
            ReadDateRange(dateRangeTexts(), saved);
            SaveSettings(ProgramPaths::settingsFilePath(), windowSettings(), saved);
            m_savedValues = currentValues();
            history().write(HistoryEvent::Save, HistoryLog::quoted(ProgramPaths::settingsFilePath()));
            // A temporary message: the tick's own texts come back after it.
            StatusBar1->showMessage(SavedMessage, 3000);
        });
    });
}

// Builds the box at the first need and keeps it as a child of the window; later calls return the
// same one, with the list of problems filled in by the caller.
QMessageBox *TForm1::saveCheckBox()
{
    if (m_saveCheckBox)
        return m_saveCheckBox;
    m_saveCheckBox = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tempolin"),
        QStringLiteral("保存する値に問題があります。"), QMessageBox::NoButton, this);
    m_saveCheckBox->setObjectName(QStringLiteral("SaveCheckBox"));
    m_saveAnyway = m_saveCheckBox->addButton(QStringLiteral("保存する"), QMessageBox::AcceptRole);
    QPushButton *back = m_saveCheckBox->addButton(QStringLiteral("戻って直す"), QMessageBox::RejectRole);
    // Going back is the answer to both Enter and Escape, so saving despite problems takes a
    // deliberate choice.
    m_saveCheckBox->setDefaultButton(back);
    m_saveCheckBox->setEscapeButton(back);
    return m_saveCheckBox;
}

// Returns true just for the save button. Otherwise it takes the user to the first problem's
// control. The list must not be empty, since its first entry is used; Button1Click calls this only
// when there are problems.
bool TForm1::confirmSaveDespite(const std::vector<SettingsProblem> &problems)
{
    QStringList lines;
    for (const SettingsProblem &problem : problems)
        lines << problem.message;
    QMessageBox *box = saveCheckBox();
    box->setInformativeText(lines.join(QLatin1Char('\n')));
    // This runs its own event loop, so the timer goes on and ticks can happen while the question
    // is open.
    box->exec();
    if (box->clickedButton() == m_saveAnyway)
        return true;
    if (QWidget *first = controlOf(problems.front().field)) {
        // Walks up from the control to the tab page that holds it and brings that page to the
        // front, so that the control is visible when it gets the focus.
        for (QWidget *page = first->parentWidget(); page; page = page->parentWidget())
            if (PageControl1->indexOf(page) >= 0)
                PageControl1->setCurrentWidget(page);
        first->setFocus(Qt::OtherFocusReason);
        if (auto *edit = qobject_cast<QLineEdit *>(first))
            edit->selectAll();
    }
    return false;
}

// Maps a reported field to its control, or to null for a kind the switch does not know. Numbers
// count from 1, and those out of range are clamped rather than rejected.
QWidget *TForm1::controlOf(const SettingsField &field) const
{
    // Number 0 gives index 0, as 1 does. With five blocks, number 7 gives 6, which the next line
    // limits to 4.
    const size_t n = static_cast<size_t>(std::max(field.number, 1) - 1);
    const BlockControls &block = m_blocks[std::min(n, m_blocks.size() - 1)];
    QLineEdit *const files[] = {Edit1, Edit2, Edit3};
    QLineEdit *const folders[] = {Edit4, Edit5, Edit6};
    switch (field.kind) {
    case SettingsField::StartYear:
        return str_yyyy;
    case SettingsField::StartMonth:
        return str_mm;
    case SettingsField::StartDay:
        return str_dd;
    case SettingsField::EndYear:
        return end_yyyy;
    case SettingsField::EndMonth:
        return end_mm;
    case SettingsField::EndDay:
        return end_dd;
    case SettingsField::BlockHour:
        return block.hour;
    case SettingsField::BlockMinute:
        return block.minute;
    case SettingsField::BlockLength:
        return block.duration;
    case SettingsField::BlockFolder:
        return block.folder;
    case SettingsField::BlockPrefix:
        return block.prefix;
    case SettingsField::BlockDateFormat:
        return block.dateFormat;
    case SettingsField::ReservationFile:
        return files[std::min<size_t>(n, 2)];
    case SettingsField::OverrideFolder:
        return folders[std::min<size_t>(n, 2)];
    case SettingsField::RecorderPath:
        return Edit_tunra1;
    }
    return nullptr;
}

TForm1::SavedValues TForm1::currentValues() const
{
    return {windowSettings(), dateRangeTexts()};
}

// Compares the texts themselves, so typing a value and then restoring it leaves nothing unsaved.
bool TForm1::hasUnsavedChanges() const
{
    return currentValues() != m_savedValues;
}

// True if closing could cost a recording: a block is On, a reservation is held or a recorder is
// busy. A block that is On counts even with no day chosen.
bool TForm1::recordingsAtStake() const
{
    const ScheduleBlocks blocks = readBlocks();
    const bool blockOn
        = std::any_of(blocks.begin(), blocks.end(), [](const ScheduleBlock &b) { return b.on; });
    return blockOn || m_reservationTable.count() > 0 || busyCount() > 0;
}

// ---- Recorder control ----
// Where the recorder module joins the window: the slot table's busy count, the collecting of
// finished recordings, the launch of a due start, the environment copy and the slot table's
// reset at start-up.

bool TForm1::slotRecords(const StartKey &start) const
{
    for (int n = 1; n <= SlotTable::SLOT_COUNT; ++n) {
        const RecorderSlot &slot = m_slotTable.slot(n);
        if (slot.isBusy() && StartKey::of(slot.source, slot.fileNumber, slot.line, slot.start) == start)
            return true;
    }
    return false;
}

int TForm1::busyCount() const
{
    return m_slotTable.busyCount();
}

void TForm1::collectFinishedRecordings()
{
    FormRecorderHost host(*this);
    RecorderContext context{m_slotTable, m_running, m_reservationTable, host};
    PollRecorderSlots(context, m_powerOffTimer, m_clock.now());
}

RecorderPaths TForm1::recorderPaths() const
{
    return {ProgramPaths::programFolder(), Edit_tunra1->text(), m_settings.Wine, ProgramPaths::starterPath(),
        bootIdFile};
}

int TForm1::launchRecorder(const NextStart &next)
{
    FormRecorderHost host(*this);
    RecorderContext context{m_slotTable, m_running, m_reservationTable, host};
    const RecorderPaths paths = recorderPaths();
    const int slot = LaunchNextStart(next, paths, m_settings.Process_max, context);
    if (slot == 0) {
        historyNoSlot(next);
        noticeNoSlot(next);
    }
    return slot;
}

void TForm1::keepRecorderStandby()
{
    KeepStandby(m_scheduler.nextLaunch().value_or(NextStart()), m_clock.now(), m_settings, recorderPaths(),
        m_slotTable);
}

void TForm1::copyRecorderEnvironment()
{
    // The copy rewrites the slot folders a standby was made for; the next tick makes one anew.
    m_slotTable.standby().drop();
    // A busy slot's recorder reads its "tunra.ini" and job: the copy leaves that slot alone.
    setStatusText(CopyRecorderEnvironment(Edit_tunra1->text(), m_settings.Process_max,
        ProgramPaths::programFolder(), m_slotTable, m_settings.Wine));
}

void TForm1::resetRecorderSlots()
{
    m_slotTable.reset();
}

void TForm1::adoptRunningRecorders()
{
    RemoveCopyLeftovers(ProgramPaths::programFolder());
    FormRecorderHost host(*this);
    RecorderContext context{m_slotTable, m_running, m_reservationTable, host};
    std::vector<SlotRecord> earlierBoot;
    std::vector<GoneRecorder> goneThisBoot;
    historyRecordersAdopted(AdoptRunningRecorders(
        ProgramPaths::programFolder(), context, bootIdFile, &earlierBoot, &goneThisBoot));
    // Before the look back over the time the program did not run: a start that it finds as well
    // keeps the reason that tells what happened to it.
    reportStoppedRecordings(earlierBoot);
    reportRecordingsEndedUnseen(goneThisBoot);
    m_launchedUnheld.clear();
    for (const SlotRecord &r : earlierBoot)
        m_launchedUnheld.push_back(StartKey::of(r.source, r.fileNumber, r.line, r.start));
    for (const GoneRecorder &g : goneThisBoot)
        m_launchedUnheld.push_back(
            StartKey::of(g.record.source, g.record.fileNumber, g.record.line, g.record.start));
}

// ---- Window events ----

bool TForm1::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    // Queued: the rest of the first paint comes first.
    if (event->type() == QEvent::Paint && m_powerWatchDue)
        QTimer::singleShot(0, this, &TForm1::startPowerWatch);
    return QWidget::event(event);
}

void TForm1::changeEvent(QEvent *event)
{
    // The flag below is cleared before restoring, so a further state change caused by the restore
    // does not enter that branch again.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && m_minimizedToTaskBar && !isMinimized()) {
        // Without a notification area the window waits in the task bar; coming back from
        // there is what the double click on the tray icon would do.
        m_minimizedToTaskBar = false;
        restoreFromNotificationArea();
    }
}

// Created once and reused, like saveCheckBox. The two buttons kept as members are what closeEvent
// compares with the clicked one.
QMessageBox *TForm1::closeQuestion()
{
    if (m_closeQuestion)
        return m_closeQuestion;
    m_closeQuestion = new QMessageBox(
        QMessageBox::Question, QStringLiteral("Tempolin"), QString(), QMessageBox::NoButton, this);
    m_closeQuestion->setObjectName(QStringLiteral("CloseQuestion"));
    m_closeQuit = m_closeQuestion->addButton(QStringLiteral("終了"), QMessageBox::AcceptRole);
    m_closeToTray = m_closeQuestion->addButton(QStringLiteral("タスクトレイへ"), QMessageBox::ActionRole);
    QPushButton *cancel = m_closeQuestion->addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    // Enter and Escape both cancel, so a stray key does not end the recordings.
    m_closeQuestion->setDefaultButton(cancel);
    m_closeQuestion->setEscapeButton(cancel);
    return m_closeQuestion;
}

void TForm1::closeEvent(QCloseEvent *event)
{
    const bool atStake = recordingsAtStake(), unsaved = hasUnsavedChanges();
    if (m_sessionEnding || (!atStake && !unsaved)) {
        // No busy slot unless the session ends, which most often stops the computer and its
        // recorders with it: left unmarked, their records tell the next boot what it cut short.
        event->accept();
        emit windowClosed();
        return;
    }
    event->ignore();
    // Asked once: a second close while the question is open adds nothing.
    if (m_closeQuestion && m_closeQuestion->isVisible())
        return;
    // No question inside a tick: the close is made again, and asked, once the tick has ended.
    if (m_tickRunning) {
        runOutsideTick([this] { close(); });
        return;
    }
    QMessageBox *question = closeQuestion();
    QStringList text;
    if (atStake)
        text << QStringLiteral("Tempolin を終了すると、これからの録音は行われません。終了しますか？");
    if (unsaved)
        text << QStringLiteral("保存していない変更があります。")
                + (atStake ? QString() : QStringLiteral("終了しますか？"));
    question->setText(text.join(QLatin1Char('\n')));
    m_closeToTray->setVisible(trayAvailable());
    question->exec();
    if (question->clickedButton() == m_closeQuit) {
        event->accept();
        // The recorders go on: the next start must not take their recordings for cut short.
        MarkSlotRecordsQuit(m_slotTable, m_clock.now());
        emit windowClosed();
    } else if (question->clickedButton() == m_closeToTray) {
        hideToNotificationArea();
    }
}

void TForm1::keyPressEvent(QKeyEvent *event)
{
    // Enter presses the focused button, as Space does; Qt leaves Enter to a dialog's default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A disabled button, or a focused widget that is no button, leaves the key to the base
        // class.
        if (auto *button = qobject_cast<QAbstractButton *>(focusWidget()); button && button->isEnabled()) {
            button->click();
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == TabSheet2 && type == QEvent::Show)
        fitSettingsPage();
    if (type == QEvent::KeyPress || type == QEvent::MouseButtonPress) {
        if (watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == this)
            m_lastUse = m_clock.now();
    }
    return QWidget::eventFilter(watched, event);
}

// An active window counts as in use however long ago the last key or click was. Otherwise use
// lapses after InUseSeconds; a window not yet touched has no last use and gives false.
bool TForm1::windowInUse() const
{
    if (isActiveWindow())
        return true;
    return m_lastUse
        && DateTimeUtil::toMilliseconds(m_clock.now()) - DateTimeUtil::toMilliseconds(*m_lastUse)
        < InUseSeconds * 1000;
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The status bar is placed by hand along the bottom: in a window 500 high, a bar of 20 starts
    // at 480.
    StatusBar1->setGeometry(0, height() - StatusBar1->height(), width(), StatusBar1->height());
}
