#pragma once

#include "app/ErrorBox.h"
#include "platform/DateTime.h"
#include "platform/DesktopNotifier.h"
#include "platform/HistoryLog.h"
#include "platform/LastTickFile.h"
#include "platform/PowerOff.h"
#include "platform/VclTimer.h"
#include "recorder/Completion.h"
#include "recorder/Launch.h"
#include "recorder/PowerOffTimer.h"
#include "recorder/SlotTable.h"
#include "recorder/Upcoming.h"
#include "schedule/MissedStarts.h"
#include "schedule/ReservationTable.h"
#include "schedule/Schedule.h"
#include "schedule/Scheduler.h"
#include "settings/SaveCheck.h"
#include "settings/Settings.h"
#include "settings/SettingsFile.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppError;
struct SlotRecord;
struct GoneRecorder;
class QAction;
class QCheckBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPushButton;
class QStatusBar;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QToolButton;
class LinkLabel;
class RadioGroup;
class ResumeWatcher;
class SleepInhibitor;
class UpcomingPage;
class HistoryPage;

// The main window: the editing surface and, in its controls, the store of the user-edited
// schedule, date range, paths and folders. It also holds the program-wide state that lives
// for the whole run: the Settings values, the reservation table and the blocks' running flags.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    // The clock is the one seam through which the window reads the time.
    explicit TForm1(QWidget *parent = nullptr);
    explicit TForm1(Clock &clock, QWidget *parent = nullptr);
    ~TForm1() override;

    // ---- Controls (names and object names as the window's design gives them) ----
    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr; // "予約", page 1
    QWidget *TabSheet2 = nullptr; // "環境設定", page 0
    QStatusBar *StatusBar1 = nullptr;

    QLabel *Label11 = nullptr, *Label1 = nullptr;
    QLineEdit *str_yyyy = nullptr, *str_mm = nullptr, *str_dd = nullptr;
    QLineEdit *end_yyyy = nullptr, *end_mm = nullptr, *end_dd = nullptr;

    // ScheduleBlock 1
    RadioGroup *RadioGroup1 = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QToolButton *Block1SpeedButton1 = nullptr, *Block1SpeedButton2 = nullptr, *Block1SpeedButton3 = nullptr,
                *Block1SpeedButton4 = nullptr, *Block1SpeedButton5 = nullptr, *Block1SpeedButton6 = nullptr,
                *Block1SpeedButton7 = nullptr;
    QLabel *Block1Label1 = nullptr, *Block1Label2 = nullptr, *Block1Label3 = nullptr, *Block1Label4 = nullptr,
           *Label14 = nullptr;
    QLineEdit *Block1Edit1_1 = nullptr, *Block1Edit1_2 = nullptr, *Block1Edit2 = nullptr,
              *Block1Edit3 = nullptr, *Block1Edit4_1 = nullptr, *Block1Edit4_2 = nullptr;
    QPushButton *Block1Button1 = nullptr;
    // ScheduleBlock 2
    RadioGroup *RadioGroup2 = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QToolButton *Block2SpeedButton1 = nullptr, *Block2SpeedButton2 = nullptr, *Block2SpeedButton3 = nullptr,
                *Block2SpeedButton4 = nullptr, *Block2SpeedButton5 = nullptr, *Block2SpeedButton6 = nullptr,
                *Block2SpeedButton7 = nullptr;
    QLabel *Block2Label1 = nullptr, *Block2Label2 = nullptr, *Block2Label3 = nullptr, *Block2Label4 = nullptr,
           *Label6 = nullptr;
    QLineEdit *Block2Edit1_1 = nullptr, *Block2Edit1_2 = nullptr, *Block2Edit2 = nullptr,
              *Block2Edit3 = nullptr, *Block2Edit4_1 = nullptr, *Block2Edit4_2 = nullptr;
    QPushButton *Block2Button1 = nullptr;
    // ScheduleBlock 3
    RadioGroup *RadioGroup3 = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    QToolButton *Block3SpeedButton1 = nullptr, *Block3SpeedButton2 = nullptr, *Block3SpeedButton3 = nullptr,
                *Block3SpeedButton4 = nullptr, *Block3SpeedButton5 = nullptr, *Block3SpeedButton6 = nullptr,
                *Block3SpeedButton7 = nullptr;
    QLabel *Block3Label1 = nullptr, *Block3Label2 = nullptr, *Block3Label3 = nullptr, *Block3Label4 = nullptr,
           *Label7 = nullptr;
    QLineEdit *Block3Edit1_1 = nullptr, *Block3Edit1_2 = nullptr, *Block3Edit2 = nullptr,
              *Block3Edit3 = nullptr, *Block3Edit4_1 = nullptr, *Block3Edit4_2 = nullptr;
    QPushButton *Block3Button1 = nullptr;
    // ScheduleBlock 4
    RadioGroup *RadioGroup4 = nullptr;
    QGroupBox *GroupBox4 = nullptr;
    QToolButton *Block4SpeedButton1 = nullptr, *Block4SpeedButton2 = nullptr, *Block4SpeedButton3 = nullptr,
                *Block4SpeedButton4 = nullptr, *Block4SpeedButton5 = nullptr, *Block4SpeedButton6 = nullptr,
                *Block4SpeedButton7 = nullptr;
    QLabel *Block4Label1 = nullptr, *Block4Label2 = nullptr, *Block4Label3 = nullptr, *Block4Label4 = nullptr,
           *Label13 = nullptr;
    QLineEdit *Block4Edit1_1 = nullptr, *Block4Edit1_2 = nullptr, *Block4Edit2 = nullptr,
              *Block4Edit3 = nullptr, *Block4Edit4_1 = nullptr, *Block4Edit4_2 = nullptr;
    QPushButton *Block4Button1 = nullptr;
    // ScheduleBlock 5 (its Friday toggle is spelt with a lower-case b)
    RadioGroup *RadioGroup5 = nullptr;
    QGroupBox *GroupBox5 = nullptr;
    QToolButton *Block5SpeedButton1 = nullptr, *Block5SpeedButton2 = nullptr, *Block5SpeedButton3 = nullptr,
                *Block5SpeedButton4 = nullptr, *block5SpeedButton5 = nullptr, *Block5SpeedButton6 = nullptr,
                *Block5SpeedButton7 = nullptr;
    QLabel *Block5Label1 = nullptr, *Block5Label2 = nullptr, *Block5Label3 = nullptr, *Block5Label4 = nullptr,
           *Label20 = nullptr;
    QLineEdit *Block5Edit1_1 = nullptr, *Block5Edit1_2 = nullptr, *Block5Edit2 = nullptr,
              *Block5Edit3 = nullptr, *Block5Edit4_1 = nullptr, *Block5Edit4_2 = nullptr;
    QPushButton *Block5Button1 = nullptr;

    QPushButton *Button1 = nullptr, *Button3 = nullptr;
    QLabel *Label10 = nullptr, *Label16 = nullptr;
    QLineEdit *Edit1 = nullptr, *Edit2 = nullptr, *Edit3 = nullptr;
    QLineEdit *Edit4 = nullptr, *Edit5 = nullptr, *Edit6 = nullptr;
    QPushButton *Button4 = nullptr, *Button6 = nullptr, *Button7 = nullptr;
    QPushButton *Button8 = nullptr, *Button9 = nullptr, *Button10 = nullptr;

    // Settings page
    QLabel *Label15 = nullptr, *Label12 = nullptr;
    QLineEdit *Edit_tunra1 = nullptr;
    QPushButton *Button2 = nullptr, *Button5 = nullptr;
    QCheckBox *CheckBox2 = nullptr;
    QGroupBox *GroupBox11 = nullptr;
    QLabel *Label2 = nullptr, *Label3 = nullptr, *Label8 = nullptr, *Label9 = nullptr;
    LinkLabel *Label4 = nullptr, *Label5 = nullptr;

    // Components without a place on the window
    VclTimer *Timer1 = nullptr; // the tick
    VclTimer *Timer2 = nullptr; // the automatic hiding of resident mode
    // Made on first use (openDialog()): building it reads icons and starts a folder-reading
    // thread that would slow every start for a dialog most runs never show. Removed after each
    // showing (executeOpenDialog()).
    QFileDialog *OpenDialog1 = nullptr;
    QSystemTrayIcon *TrayIcon2 = nullptr;
    // The tray icon's context menu: 「表示」 restores the window, 「終了」 ends the program as
    // closing the window does.
    QMenu *trayMenu() const { return m_trayMenu; }
    QAction *trayShowAction() const { return m_trayShow; }
    QAction *trayQuitAction() const { return m_trayQuit; }

    // ---- Program-wide state ----
    // Put into Edit_tunra1 when the first run finds no recorder; the settings page comes to
    // the front while the edit holds it.
    static const QString FirstRunPrompt;
    QString VersionText;
    Settings &settings() { return m_settings; }
    const Settings &settings() const { return m_settings; }
    ReservationTable &reservationTable() { return m_reservationTable; }
    std::array<bool, BLOCK_COUNT> &runningFlags() { return m_running; }
    const QString &chosenFolder() const { return ChosenFolder; }
    QMessageBox *errorBox() { return m_errorBox.box(); }
    // The errors the box shows, newest first (since the user last closed it).
    const std::deque<ErrorBox::Entry> &errorBoxEntries() const { return m_errorBox.entries(); }
    // Shows an error in the window's one error box.
    void showError(const QString &message);

    // ---- Reading and writing the controls ----
    std::array<QString, 6> dateRangeTexts() const; // str_yyyy .. end_dd
    ScheduleBlocks readBlocks() const; // with the running flags
    OverrideFolders overrideFolders() const; // Edit4..Edit6
    QString statusText() const;
    // Sets the status line's one text; it is painted with the window's next update.
    void setStatusText(const QString &text);
    void setTrayHint(const QString &text);
    void ShowBlockState(int blockNumber);

    // The three stretches of the settings load, each putting its values into the controls
    // and Settings.
    void loadStretch1(const SettingsFile &file);
    void loadStretch2(const SettingsFile &file);
    void loadStretch3(const SettingsFile &file);
    // Every settings value that a control holds.
    WindowSettings windowSettings() const;

    // ---- Recorder control (filled in by the recorder module's integration) ----
    int busyCount() const;
    // Whether a busy slot's recorder was launched for the start.
    bool slotRecords(const StartKey &start) const;
    // The moment a reading of a reservation file now takes starts after (see the scheduler's
    // rule): never past a start the next tick may still launch.
    TDateTime readingMoment() const;
    void collectFinishedRecordings();
    // Launches into the lowest free slot; the slot's number, or 0 when none is free.
    int launchRecorder(const NextStart &next);
    RecorderPaths recorderPaths() const;
    void copyRecorderEnvironment();
    void resetRecorderSlots();
    // After a tick: the standby starter for the scheduler's next start, made or dropped.
    void keepRecorderStandby();
    // Takes back the recorders an earlier run started that still run (start-up, after the reset),
    // and reports the starts that a stop of the computer cut short (reportStoppedRecordings) or
    // whose recorder ended early while no run held it (reportRecordingsEndedUnseen).
    void adoptRunningRecorders();
    // Where the running boot's id and the time since it began are read: the kernel's files unless
    // replaced (before FormCreate).
    QString bootIdFile = kernelBootIdFile();
    QString uptimeFile = kernelUptimeFile();
    SlotTable &slotTable() { return m_slotTable; }
    // The delay before a power-off and the power-off itself; tests replace the call and shorten
    // the delay.
    PowerOffTimer &powerOffTimer() { return m_powerOffTimer; }
    // How long a recorder asked to end by the user has before it is killed.
    void setRecorderEndGrace(std::chrono::milliseconds grace) { m_recorderEndGrace = grace; }
    void setPowerControl(PowerControl &power) { m_powerOffTimer.setPowerControl(power); }

    // Whether a tick is running now. A handler that the event processing inside a tick reaches
    // anyway (a click posted by code, a tray activation) is held back until the tick has ended.
    bool tickRunning() const { return m_tickRunning; }

    // ---- Keep-awake, missed starts and the history ----
    // The history file beside the executable, stamped by the window's clock.
    HistoryLog history() const;
    // The bus on which logind is asked for the keep-awake lock and heard about resumes: the
    // system bus unless replaced (before FormCreate).
    void setSystemBus(const QDBusConnection &bus);
    SleepInhibitor *sleepInhibitor() const { return m_sleepLock.get(); }
    // At program start, after FormCreate: reports the starts that passed since the program last
    // ticked (in an earlier run), and keeps this moment as the last tick.
    void reportMissedSinceLastRun();
    // logind said the computer resumed: reports the starts that passed since the last tick, and
    // has the next tick follow within a second.
    void computerResumed();
    // Starts whose launch window closed while no recorder recorded them.
    void reportUnlaunched(const std::vector<UnlaunchedStart> &found);
    // A recorder ended before its recording's start: said in the error box and the history.
    void reportFailedLaunch(int slot, const RecorderSlot &what);
    // A recorder ended more than a minute before its recording's end: the recording is cut short,
    // which the user away from the computer learns from the error box and its notice.
    void reportEarlyEnd(int slot, const RecorderSlot &what, TDateTime endedAt, TDateTime scheduledEnd);
    // Recorders running more than ten minutes past their recording's end, each said once: a
    // recorder that hangs keeps its slot from the coming starts.
    void reportRecordersPastTheirEnd(TDateTime clockNow);
    // The user's answer to that notice: the recorder of the start the notice was keyed by is
    // asked to end (SIGTERM), and killed if it still runs ten seconds later. Its end is then
    // collected as any other, freeing the slot.
    void endRecorderPastItsEnd(const QString &noticeKey);
    // How a recorder ended, as the reports say it: its exit code or signal, 「不明」 when unknown.
    static QString recorderEndText(const RecorderSlot &what);
    // The start within 30 minutes that a due power-off waits for, as the user knows it; empty
    // when there is none.
    QString powerOffHoldText();

    // Recorder control's points in a recording's life, for the history.
    void historyRecorderLaunched(int slot, const NextStart &next);
    void historyRecorderEnded(int slot, const RecorderSlot &what);
    // The free slots a launch could not use before `slot` took `next` (slot, why): a warning line
    // each. Returns their problems as the launch's notice tells them.
    QStringList historySlotsPassedOver(
        int slot, const NextStart &next, const std::vector<std::pair<int, QString>> &passedOver);

    // ---- Desktop notices, save-folder checks, cancelling a power-off (TForm1Notify.cpp) ----
    // The one way the window tells the user something through the desktop. Notices with the same
    // key (one start, the power-off) replace each other; the same text again for a key that still
    // shows it is not sent again.
    void notifyUser(const QString &key, NoticeUrgency urgency, const QString &summary, const QString &body,
        const QList<std::pair<QString, QString>> &actions = {});
    // An error that costs a recording (a failed launch, a missed start): critical, the error
    // box's text.
    void notifyRecordingError(const QString &key, const QString &text);
    // The bus the notices go to: the session bus unless replaced (before the first notice).
    void setSessionBus(const QDBusConnection &bus);
    DesktopNotifier &notifier();
    // 「電源オフを取り消す」, in the tray icon's menu while a power-off is pending.
    QAction *trayCancelPowerOffAction() const { return m_trayCancelPowerOff; }
    // Ends the pending power-off, if there is one.
    void cancelPowerOff();
    // Whether the tray icon shows its recording variant.
    bool trayShowsRecording() const { return m_trayRecording; }
    // The key of one start's notices: every notice of a start (its folder warning, its launch, no
    // free slot, its failure, its loss) replaces the one before.
    static QString startKey(const NextStart &next);
    static QString startKey(int source, int fileNumber, int line, TDateTime start);
    // Shows an error that concerns the starts whose notice key is given: its critical notice
    // takes the place of that key's notice.
    void showStartError(const QString &noticeKey, const QString &text,
        const QList<std::pair<QString, QString>> &actions = {});
    // The error box text of starts that were lost: the notice of a single start is replaced by
    // it; where it names several, their own notices give way to one notice of the text.
    void reportLostStarts(const std::vector<MissedStart> &starts, const QString &text);
    // A start less than 30 minutes ahead whose save folder has a problem: a notice and a history
    // warning, once per start and problem.
    void checkComingStartFolder(TDateTime clockNow, const NextStart &next);
    // After reading a reservation file: the save-folder problems of its reservations, in one box.
    void reportReservationFolders(const QString &path, int fileNumber);
    // Recorder control's points in a recording's life, for the notices and the tray.
    // `problems`: what the launch met on its way that the user should see to (slots passed over).
    void noticeRecorderLaunched(int slot, const NextStart &next, const QStringList &problems = {});
    void noticeRecorderEnded(int slot);
    void noticeNoSlot(const NextStart &next);

    // ---- Seams for the dialogs and the launch ----
    // The launch a due start leads to: launchRecorder unless replaced (tests observe it). Returns
    // the slot taken, 0 when none was free.
    std::function<int(const NextStart &)> launchHook;
    // What decides at each tick which starts to launch and which to report.
    Scheduler &scheduler() { return m_scheduler; }
    // The folder chooser: opens at the folder passed in (the current folder when empty) and
    // returns the confirmed folder, or nothing on cancel. FolderChooser unless replaced.
    std::function<std::optional<QString>(const QString &startFolder)> folderChooser;
    // The open dialog: the confirmed file name (full path) or nothing on cancel.
    // executeOpenDialog unless replaced.
    std::function<std::optional<QString>()> openFileChooser;
    // The recorder's chooser, opening at the folder passed in: the confirmed executable or
    // nothing on cancel. executeRecorderDialog unless replaced.
    std::function<std::optional<QString>(const QString &startFolder)> recorderChooser;
    // Whether a notification area is there to hide to: asked of the desktop at each hiding
    // (one may start after the program), unless fixed here.
    void setTrayAvailable(std::optional<bool> available) { m_trayAvailable = available; }
    bool trayAvailable() const;
    // Whether the tray icon is shown through the StatusNotifierItem protocol, where a click
    // arrives as one activation (Trigger) and never as a double click. Asked of the session bus
    // once, when the icon is first needed (Qt chooses the protocol then), unless fixed here.
    void setStatusNotifierTray(std::optional<bool> inUse) { m_statusNotifierTray = inUse; }
    bool statusNotifierTray();

    // Brings the window back from the notification area or the task bar: shown, raised and
    // made active, the tray icon hidden, and in resident mode the automatic hiding armed anew.
    // The tray icon's activation, its menu and a second start of the program all come here.
    void restoreFromNotificationArea();

    // ---- The pages 予定 and 履歴, and the tray's next starts ----
    UpcomingPage *upcomingPage() const { return m_upcomingPage; }
    HistoryPage *historyPage() const { return m_historyPage; }
    // Shows the coming starts as the controls hold them now, the recordings running and the
    // history's new lines; also the tray menu's next starts. Called after each tick, reading
    // and recorder end; edits come here through overviewRefreshTimer().
    void refreshOverview();
    // Armed by an edit; fires within a second of the last change, at most once a second.
    QTimer *overviewRefreshTimer() const { return m_overviewTimer; }
    // The 予定 page's save-folder check.
    FolderCheck saveFolderCheck = MissingFolderProblem;
    // The tray menu's items for the next starts (null when there are fewer).
    const std::array<QAction *, 3> &trayStartActions() const { return m_trayStarts; }
    // The controls Tab goes through on a page (TabSheet1 or TabSheet2), in reading order.
    std::vector<QWidget *> tabOrder(const QWidget *page) const;
    // The control that holds a field a save problem names.
    QWidget *controlOf(const SettingsField &field) const;

    // Whether the controls hold anything that differs from what was loaded or saved last.
    bool hasUnsavedChanges() const;
    // Whether closing now would lose coming recordings: a block is On, a reservation is loaded
    // or a recorder runs.
    bool recordingsAtStake() const;
    // The session is ending (logout, shutdown): closing then asks nothing.
    void endingSession() { m_sessionEnding = true; }

    // The question asked before closing would lose recordings or edits; made on first use.
    QMessageBox *closeQuestion();
    // The list of problems 設定保存 found; made on first use.
    QMessageBox *saveCheckBox();
    // The text the status line shows after a save, for three seconds.
    static const QString SavedMessage;

    // The recorder's own chooser, made on first use, and the folder it opens at: the current
    // recorder's folder, else the home folder; never the program folder or a slot in it.
    QFileDialog *recorderDialog();
    QString recorderChooserFolder() const;
    std::optional<QString> executeRecorderDialog(const QString &startFolder);

    // Resident mode leaves the window alone while it is in use: active, or touched (a key or a
    // click) within the last minute.
    static constexpr int InUseSeconds = 60;
    bool windowInUse() const;

    // OpenDialog1, made on first use.
    QFileDialog *openDialog();
    // Runs the open dialog OpenDialog1 (shared by the three reservation files and the recorder).
    std::optional<QString> executeOpenDialog();

public slots:
    void FormCreate();
    void FormActivate();
    void Timer1Timer();
    void Timer2Timer();
    void TrayIcon2DblClick();
    void RadioGroup1Click();
    void RadioGroup2Click();
    void RadioGroup3Click();
    void RadioGroup4Click();
    void RadioGroup5Click();
    void Block1Button1Click();
    void Block2Button1Click();
    void Block3Button1Click();
    void Block4Button1Click();
    void Block5Button1Click();
    void Button8Click();
    void Button9Click();
    void Button10Click();
    void Button4Click();
    void Button6Click();
    void Button7Click();
    void Button1Click();
    void Label4Click();
    void Label5Click();
    void Button2Click();
    void Button5Click();
    void Button3Click();

signals:
    // The window was closed: the program ends.
    void windowClosed();

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct BlockControls {
        RadioGroup *radio = nullptr;
        QGroupBox *frame = nullptr;
        std::array<QToolButton *, 7> days{};
        QLineEdit *hour = nullptr, *minute = nullptr, *duration = nullptr, *folder = nullptr,
                  *prefix = nullptr, *dateFormat = nullptr;
        QPushButton *folderButton = nullptr;
    };
    struct BlockRefs;

    // Both constructors' work once the clock is chosen.
    void construct();
    void buildWindow();
    void buildReservationPage();
    void buildSettingsPage();
    // Sizes the settings page's labels to their texts, when the page is first shown.
    void fitSettingsPage();
    void buildBlock(int number, const BlockRefs &refs);
    void buildComponents();
    void nameControls();
    void setTabOrders();
    void connectHandlers();

    void chooseFolderInto(QLineEdit *target);
    void chooseReservationFile(int fileNumber, QLineEdit *target);
    void readReservationFile(const QString &path, int fileNumber);
    // A reading takes only the coming eight days: once a day, while no recorder runs, every
    // reservation file read before is read again as its button reads it, so that a program
    // running for weeks still takes the reservations further ahead; one not read yet is read at
    // the first tick that can. A failure keeps the reservations read before and is shown when it
    // differs from the last reading's.
    void readReservationFilesAgain(TDateTime clockNow);
    void hideToNotificationArea();
    void trayIconActivated(int reason);
    void runFirstRunSearch();
    // What a save writes from the controls, to tell unsaved edits.
    struct SavedValues {
        WindowSettings window;
        std::array<QString, 6> dateRange;
        friend bool operator==(const SavedValues &, const SavedValues &) = default;
    };
    SavedValues currentValues() const;
    // Asks before a save with problems; true to save all the same. 戻って直す takes the focus
    // to the first problem's control.
    bool confirmSaveDespite(const std::vector<SettingsProblem> &problems);
    void setDefaultHooks();
    void armTimer1();
    // Runs a handler body now, or, inside a tick, after the tick has ended and re-armed Timer1.
    void runOutsideTick(std::function<void()> body);
    void runHeldBackHandlers();

    // Keep-awake, missed starts and the history (TForm1Awake.cpp).
    struct SlotStory {
        QString source; // as the history names it
        TDateTime launchedAt = 0;
        TDateTime end = 0; // the end of the recording window
        std::optional<TDateTime> endSeenAt; // when the event loop saw the recorder end
        bool toldPastItsEnd = false; // said once that the recorder runs on long after its end
    };
    QDBusConnection systemBus() const;
    void connectHistory();
    void watchPower();
    // Starts the power watch that FormCreate left for after the first paint, once.
    void startPowerWatch();
    std::array<QString, 3> reservationFileNames() const;
    // The reservation files read aside from a moment in the past on, up to `to` and eight days
    // beyond, for the starts that passed while the program was not running.
    ReservationTable reservationsSince(TDateTime from, TDateTime to) const;
    // The starts of the blocks and of `table` whose whole launch window lay between from and to.
    std::vector<MissedStart> startsPassedUnseen(
        const ReservationTable &table, TDateTime from, TDateTime to) const;
    // The same for a gap of the running program (a sleep, a frozen program): the reservation table,
    // and beyond the eight days of each file's last reading, the file itself.
    std::vector<MissedStart> startsPassedUnseenSinceTick(TDateTime from, TDateTime to) const;
    QString historySourceOf(int source, int recordNumber) const;
    void reportMissedStarts(const std::vector<MissedStart> &found, MissedReason reason);
    // The launches of an earlier boot whose recording had not ended when this boot began, or, when
    // the run that held the recorder had not quit (no quit mark), at that run's last tick: the
    // computer stopped (a crash, a power cut, a restart) while their recorder recorded or waited
    // for its start. Each start that the tick can no longer launch is reported as missed. Called
    // before the look back since the last run replaces the last tick's moment.
    void reportStoppedRecordings(const std::vector<SlotRecord> &earlierBoot);
    // The launches of this boot whose recorder ended with no tick to collect it: the run that held
    // it quit or crashed first. Each one that surely ended more than a minute before its end (seen
    // so by that run, or gone while its end still lies ahead) and that the tick can no longer
    // launch is told as an early end, in the error box and the history; one that may have
    // recorded to its end is not.
    void reportRecordingsEndedUnseen(const std::vector<GoneRecorder> &gone);
    void noteTickStart(TDateTime clockNow);
    // Where a look back up to now begins: the last tick, which launched what was due at its
    // moment, or, before a run's first tick, a launch window's length before the program's start.
    TDateTime lookBackFrom() const;
    void noteTickEnd(TDateTime clockNow, const NextStart &next, bool launched);
    void historyRecorderEndSeen(int slot);
    void historyRecordersAdopted(const std::vector<int> &adopted);
    void historyNoSlot(const NextStart &next);
    // A reading of a reservation file with its history line; sayFolders: the box listing the
    // save-folder problems of its reservations.
    void historyRead(
        const QString &path, int fileNumber, const std::function<QString()> &read, bool sayFolders = true);

    // The pages 予定 and 履歴 (TForm1Pages.cpp).
    void buildOverviewPages();
    void scheduleOverviewRefresh();
    void refreshTrayStarts(const Upcoming &upcoming, TDateTime clockNow);
    void showBlockStart(int blockNumber);
    void noteReservationRead(int fileNumber, const QString &path, const AppError *error);
    // Desktop notices and the tray's recording state (TForm1Notify.cpp).
    void connectNotices();
    void tellRecorderLaunched(int slot, const NextStart &next, const QStringList &problems);
    void updateRecordingTray();
    void updatePowerOffAction();
    std::unique_ptr<DesktopNotifier> m_notifier;
    std::optional<QDBusConnection> m_sessionBus;
    QAction *m_trayCancelPowerOff = nullptr;
    QHash<QString, QString> m_noticeShown; // key: the text last sent
    QString m_startErrorKey; // while showStartError shows its text: the notice key it goes to
    QList<std::pair<QString, QString>> m_startErrorActions; // and the notice's buttons
    std::chrono::milliseconds m_recorderEndGrace{std::chrono::seconds(10)};
    QSet<QString> m_folderWarned; // start key and problem
    std::array<QString, SlotTable::SLOT_COUNT> m_recordingLabels;
    QString m_trayCountdown;
    bool m_trayRecording = false;

    SystemClock m_systemClock;
    Clock &m_clock;
    ErrorBox m_errorBox;
    Settings m_settings;
    ReservationTable m_reservationTable;
    BlockRunning m_running{};
    SlotTable m_slotTable;
    Scheduler m_scheduler;
    LogindPowerControl m_logindPower;
    PowerOffTimer m_powerOffTimer{m_slotTable, m_logindPower};
    std::vector<std::function<void()>> m_heldBack;
    std::array<BlockControls, BLOCK_COUNT> m_blocks;
    QLabel *m_statusLabel = nullptr;
    QString ChosenFolder;
    QString m_openDialogFileName;
    // The folder and filter the open dialog showed last.
    QString m_openDialogFolder;
    QString m_openDialogFilter;
    bool m_tickRunning = false;
    bool m_tickSoon = false; // the tick now running is followed by the next within a second
    std::optional<bool> m_trayAvailable;
    std::optional<bool> m_statusNotifierTray;
    QMenu *m_trayMenu = nullptr;
    QAction *m_trayShow = nullptr;
    QAction *m_trayQuit = nullptr;
    bool m_minimizedToTaskBar = false;
    std::optional<QDBusConnection> m_systemBus;
    std::unique_ptr<SleepInhibitor> m_sleepLock;
    std::unique_ptr<ResumeWatcher> m_resumeWatcher;
    bool m_powerWatchDue = false; // FormCreate ran, the power watch has not started yet
    LastTickFile m_lastTickFile{LastTickFile::defaultPath()};
    std::optional<TDateTime> m_lastTickClock;
    // The program's start, until its first tick: no tick launched what was due then, so a look
    // back before that tick also takes the starts whose launch window was already open.
    std::optional<TDateTime> m_untickedSince;
    // This tick reported starts: its moment is kept at once, so that the next start does not
    // report them again as passed while the program was not running.
    bool m_reportedInTick = false;
    MissedStartLedger m_missedLedger;
    // The starts whose slot record an earlier run left with its recorder gone: launched, and told
    // at start by what the record says, not by what that run's state still had waiting.
    std::vector<StartKey> m_launchedUnheld;
    std::array<SlotStory, SlotTable::SLOT_COUNT> m_slotStories;
    // The starts whose lack of a slot the history has told, until a launch frees the way again.
    QSet<QString> m_noSlotSaid;
    UpcomingPage *m_upcomingPage = nullptr;
    HistoryPage *m_historyPage = nullptr;
    QTimer *m_overviewTimer = nullptr;
    QElapsedTimer m_lastOverviewRefresh;
    std::array<QString, 3> m_readProblems; // of the reservation files' last readings
    std::array<QAction *, 3> m_trayStarts{};
    QAction *m_trayStartsEnd = nullptr;
    SavedValues m_savedValues;
    bool m_sessionEnding = false;
    bool m_settingsPageFitted = false;
    QMessageBox *m_closeQuestion = nullptr;
    QPushButton *m_closeQuit = nullptr, *m_closeToTray = nullptr;
    QMessageBox *m_saveCheckBox = nullptr;
    QPushButton *m_saveAnyway = nullptr;
    QFileDialog *m_recorderDialog = nullptr;
    std::optional<TDateTime> m_lastUse;

    // Files and disks that fail (TForm1Reliability.cpp).
    void historyWritten(bool written, const QString &error);
    // A reservation file read once that cannot be read now: said in the status line after every
    // tick, and in the history when that changes.
    void noteReservationFileProblems();
    bool reservationFileReadable(const QString &path, int fileNumber);
    // The file read as reservation file fileNumber (at start or through its button), looked at
    // by every tick from now on; problem: why it cannot be read now, empty when it can.
    void watchReservationFile(int fileNumber, const QString &path, const QString &problem);
    std::array<QString, 3> m_watchedFiles;
    std::array<std::optional<TDateTime>, 3> m_readAt; // the last reading of each file, failed or not
    std::array<QString, 3> m_readError; // that reading's error, empty when it read
    // A reservation file as a reading found it: a later tick that finds it otherwise reads it
    // again, so that reservations another program adds are not left out until the next day.
    struct FileStamp {
        qint64 modifiedMs = 0;
        qint64 size = 0;
        friend bool operator==(const FileStamp &, const FileStamp &) = default;
    };
    static std::optional<FileStamp> fileStampOf(const QString &path);
    std::array<std::optional<FileStamp>, 3> m_readStamp; // as the last reading found the file
    std::array<bool, 3> m_changeSaid{}; // a change seen while a recorder ran has been said
    HistoryLog::Outcome m_historyOutcome;
    bool m_historyUnwritable = false;
    std::array<QString, 3> m_fileProblems;
    QString m_fileNote; // what noteReservationFileProblems added to the status line
    QString m_powerOffWaitText; // what a due power-off waits for, said in the status line
};
