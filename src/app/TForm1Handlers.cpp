// Start-up, the window's life in the notification area, and the editing handlers.
#include "app/TForm1.h"

#include "app/AppLinks.h"
#include "app/DayToggle.h"
#include "app/LabelSize.h"
#include "app/RadioGroup.h"
#include "app/Version.h"
#include "platform/ProgramPaths.h"
#include "schedule/ReservationFile.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>

#include <cstdlib>

namespace {

// How long a reservation file must be left alone after a change before a tick reads it again.
constexpr qint64 kFileSettledMs = 2000;

} // namespace

const QString TForm1::FirstRunPrompt = QStringLiteral("右のボタンを押してtunra70.exe　を探してください");

// ---- Program start ----

void TForm1::FormCreate()
{
    // The power watch opens the system bus: it waits for the window's first paint (or the first
    // tick, whichever comes first), so that the window is not kept from showing by a connection
    // it needs only from the first tick on.
    m_powerWatchDue = true;
    const bool completed = m_errorBox.run([this] {
        // 1
        VersionText = ProgramVersionText();
        TrayIcon2->setVisible(false);
        Label2->setText(VersionText);
        if (m_settingsPageFitted)
            fitLabelToText(Label2);
        // 2: until the settings are saved once, every start is a first run
        const QString settingsPath = ProgramPaths::settingsFilePath();
        const bool firstRun = !QFileInfo::exists(settingsPath);
        if (firstRun)
            runFirstRunSearch();
        // 3
        const SettingsFile file(settingsPath);
        loadStretch1(file);
        // 4: shown and made the active window, as a program's main window is at its start
        show();
        activateWindow();
        // 5
        loadStretch2(file);
        // 6: a reservation file that fails to read is said and stops neither the later files
        // (their reservations would be left out for the whole run, said by nothing) nor the
        // start-up: the recorder path, the block colours and the timers must still be set, or no
        // block would be recorded for the rest of the run.
        m_reservationTable.clear();
        const QLineEdit *files[] = {Edit1, Edit2, Edit3};
        for (int number = 1; number <= 3; ++number)
            m_errorBox.run([&] { readReservationFile(files[number - 1]->text(), number); });
        // 7
        loadStretch3(file);
        // 8: recorders an earlier run started and that still record keep their slots
        resetRecorderSlots();
        m_running.fill(false);
        adoptRunningRecorders();
        // The first run's environment copy comes only now: a slot whose recorder an earlier run
        // started is busy again, and the copy leaves it alone.
        if (firstRun)
            copyRecorderEnvironment();
        // 9
        for (int number = 1; number <= BLOCK_COUNT; ++number)
            ShowBlockState(number);
        // 10: the first tick right away (a start may be minutes ahead), then every period
        const TimerIntervalChoice interval = EffectiveTimerInterval(m_settings);
        if (!interval.notice.isEmpty())
            showError(interval.notice);
        if (const QString notice = LaunchWindowNotice(m_settings); !notice.isEmpty())
            showError(notice);
        Timer1->setInterval(1000);
        Timer1->setEnabled(true);
        // 11
        Timer2->setInterval(10'000);
        Timer2->setEnabled(true);
    });
    // An error ends the sequence, but not the scheduling: the first tick follows within a second.
    if (!completed) {
        Timer1->setInterval(1000);
        Timer1->setEnabled(true);
    }
    // What was loaded is what closing the window compares with.
    m_savedValues = currentValues();
}

void TForm1::runFirstRunSearch()
{
    const QString folder = ProgramPaths::programFolder();
    const QString first = folder + QStringLiteral("/tunra70.exe");
    const QString second = folder + QStringLiteral("/tunra70h1.exe");
    if (QFileInfo(first).isFile())
        Edit_tunra1->setText(first);
    else if (QFileInfo(second).isFile())
        Edit_tunra1->setText(second);
    else
        Edit_tunra1->setText(FirstRunPrompt);
}

TDateTime TForm1::readingMoment() const
{
    return ReservationReadingMoment(m_clock.now(), m_settings.PreIdol1);
}

void TForm1::readReservationFile(const QString &path, int fileNumber)
{
    // An empty edit is passed over; a file that cannot be read is said and the later files are
    // still read.
    if (!reservationFileReadable(path, fileNumber))
        return;
    historyRead(path, fileNumber, [&] {
        try {
            return LoadReservationFile(path, fileNumber, m_reservationTable, busyCount(), readingMoment());
        } catch (const ReservationLineError &error) {
            // Named as the reading through a file's button names it: file and line.
            throw ReservationLineErrorIn(path, error);
        }
    });
}

std::optional<TForm1::FileStamp> TForm1::fileStampOf(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return std::nullopt;
    return FileStamp{info.lastModified().toMSecsSinceEpoch(), info.size()};
}

void TForm1::readReservationFilesAgain(TDateTime clockNow)
{
    for (int number = 1; number <= 3; ++number) {
        const size_t index = static_cast<size_t>(number - 1);
        const QString path = m_watchedFiles[index];
        if (path.isEmpty())
            continue;
        const std::optional<TDateTime> readAt = m_readAt[index];
        const std::optional<FileStamp> stamp = fileStampOf(path);
        const bool changed = readAt && m_readStamp[index] && stamp && *stamp != *m_readStamp[index];
        if (busyCount() > 0) {
            // A reading is refused while a recorder runs: the first tick without one reads. A
            // reservation the change adds for that time would be lost without a word.
            if (changed && !m_changeSaid[index]) {
                m_changeSaid[index] = true;
                history().write(HistoryEvent::Read,
                    QStringLiteral("file=%1 changed, read once no recorder runs")
                        .arg(HistoryLog::quoted(path)));
                notifyUser(QStringLiteral("changed:") + path, NoticeUrgency::Normal,
                    QStringLiteral("予約ファイルが変更されました"),
                    QStringLiteral("%1\n録音中は読み込めないため、録音が終わってから読み込みます").arg(path));
            }
            continue;
        }
        // One not read yet (it could not be read at start, or its button's reading was refused
        // while a recorder ran) is read at the first tick that can: else its reservations would
        // be left out for the rest of the run without a word once the file is there. One changed
        // since its reading is read once the change has settled: a file being written now may be
        // read half, and the next tick reads it whole.
        const bool settled
            = stamp && std::llabs(QDateTime::currentMSecsSinceEpoch() - stamp->modifiedMs) >= kFileSettledMs;
        const bool dayOld = readAt
            && DateTimeUtil::toMilliseconds(clockNow) - DateTimeUtil::toMilliseconds(*readAt)
                >= DateTimeUtil::kMsPerDay;
        if (readAt && !dayOld && !(changed && settled))
            continue;
        // One that cannot be read is said after every tick; it is read once it can be.
        if (ReservationFileProblem(path))
            continue;
        // Readable now and read here: the reading says so, not a line of its own.
        m_fileProblems[index].clear();
        const QString errorBefore = m_readError[index];
        try {
            // The save folders are looked at again before each start; a box every day would
            // repeat what the reading at start or through the button said.
            historyRead(
                path, number,
                [&] {
                    return ReloadReservationFile(path, number, m_reservationTable, busyCount(),
                        ReservationReadingMoment(clockNow, m_settings.PreIdol1));
                },
                false);
        } catch (const AppError &error) {
            if (error.message() != errorBefore)
                showError(error.message());
        }
    }
}

void TForm1::FormActivate()
{
    if (Edit_tunra1->text() == FirstRunPrompt)
        PageControl1->setCurrentWidget(TabSheet2);
}

// ---- The notification area ----

void TForm1::Button3Click()
{
    m_errorBox.run([this] { hideToNotificationArea(); });
}

void TForm1::hideToNotificationArea()
{
    if (trayAvailable()) {
        // Asked before the icon is shown, when Qt chooses its protocol.
        statusNotifierTray();
        hide();
        TrayIcon2->setVisible(true);
        return;
    }
    // Without a notification area a hidden window could not be brought back: it waits in the
    // task bar instead.
    m_minimizedToTaskBar = true;
    showMinimized();
}

void TForm1::TrayIcon2DblClick()
{
    restoreFromNotificationArea();
}

void TForm1::restoreFromNotificationArea()
{
    m_errorBox.run([this] {
        m_minimizedToTaskBar = false;
        if (isMinimized())
            showNormal();
        show();
        raise();
        activateWindow();
        TrayIcon2->setVisible(false);
        if (CheckBox2->isChecked()) {
            // Arming with the period it already runs with does not restart the countdown.
            Timer2->setInterval(VclTimer::periodFromSeconds(m_settings.HiddenInterval));
            Timer2->setEnabled(true);
        }
    });
}

void TForm1::Timer2Timer()
{
    m_errorBox.run([this] {
        Timer2->setEnabled(false);
        if (!CheckBox2->isChecked())
            return;
        // Never hidden from under the user's hands: looked at again after a while, and hidden
        // at the first look that finds the window left alone.
        if (isVisible() && windowInUse()) {
            Timer2->setInterval(10'000);
            Timer2->setEnabled(true);
            return;
        }
        hideToNotificationArea();
    });
}

// ---- Blocks ----

void TForm1::ShowBlockState(int blockNumber)
{
    if (blockNumber < 1 || blockNumber > BLOCK_COUNT)
        return;
    const BlockControls &block = m_blocks[static_cast<size_t>(blockNumber - 1)];
    // Every label, toggle and edit of the frame takes these roles from it. Nothing is
    // disabled: an Off block stays editable and is only left out by the tick.
    const bool on = block.radio->itemIndex() == 0;
    const QPalette application = QApplication::palette(block.frame);
    QPalette palette = block.frame->palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        const QColor colour = application.color(on ? QPalette::Active : QPalette::Disabled, role);
        palette.setColor(QPalette::Active, role, colour);
        palette.setColor(QPalette::Inactive, role, colour);
    }
    block.frame->setPalette(palette);
    for (QToolButton *day : block.days)
        static_cast<DayToggle *>(day)->setBlockOn(on);
}

void TForm1::RadioGroup1Click()
{
    ShowBlockState(1);
}

void TForm1::RadioGroup2Click()
{
    ShowBlockState(2);
}

void TForm1::RadioGroup3Click()
{
    ShowBlockState(3);
}

void TForm1::RadioGroup4Click()
{
    ShowBlockState(4);
}

void TForm1::RadioGroup5Click()
{
    ShowBlockState(5);
}

// ---- Folders ----

void TForm1::chooseFolderInto(QLineEdit *target)
{
    runOutsideTick([this, target] {
        m_errorBox.run([&] {
            // Every folder button opens at the folder last confirmed in any of them.
            const std::optional<QString> chosen = folderChooser(ChosenFolder);
            if (!chosen)
                return;
            ChosenFolder = *chosen;
            target->setText(*chosen);
        });
    });
}

void TForm1::Block1Button1Click()
{
    chooseFolderInto(Block1Edit3);
}

void TForm1::Block2Button1Click()
{
    chooseFolderInto(Block2Edit3);
}

void TForm1::Block3Button1Click()
{
    chooseFolderInto(Block3Edit3);
}

void TForm1::Block4Button1Click()
{
    chooseFolderInto(Block4Edit3);
}

void TForm1::Block5Button1Click()
{
    chooseFolderInto(Block5Edit3);
}

void TForm1::Button8Click()
{
    chooseFolderInto(Edit4);
}

void TForm1::Button9Click()
{
    chooseFolderInto(Edit5);
}

void TForm1::Button10Click()
{
    chooseFolderInto(Edit6);
}

// ---- Reservation files ----

std::optional<QString> TForm1::executeOpenDialog()
{
    // Each showing has a dialog of its own, removed after it: one kept and shown again grows with
    // every showing (its folder model's caches, Qt's bookkeeping of each activation). What a user
    // expects it to keep is carried over: the folder last shown, the filter last chosen, and the
    // name last confirmed through it, by any of its buttons (a name typed and then cancelled does
    // not stay).
    const std::unique_ptr<QFileDialog> dialog(openDialog());
    const auto forget = qScopeGuard([this] { OpenDialog1 = nullptr; });
    if (!m_openDialogFilter.isEmpty())
        dialog->selectNameFilter(m_openDialogFilter);
    if (!m_openDialogFileName.isEmpty())
        dialog->selectFile(m_openDialogFileName);
    else if (!m_openDialogFolder.isEmpty())
        dialog->setDirectory(m_openDialogFolder);
    const int result = dialog->exec();
    m_openDialogFolder = dialog->directory().absolutePath();
    m_openDialogFilter = dialog->selectedNameFilter();
    if (result != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    m_openDialogFileName = files.first();
    return m_openDialogFileName;
}

void TForm1::chooseReservationFile(int fileNumber, QLineEdit *target)
{
    runOutsideTick([this, fileNumber, target] {
        m_errorBox.run([&] {
            const std::optional<QString> name = openFileChooser();
            if (!name)
                return;
            target->setText(*name);
            watchReservationFile(fileNumber, *name, ReservationFileProblem(*name).value_or(QString()));
            // A folder, a FIFO or a device chosen here is refused with a message by the reading.
            // The file's earlier reservations are replaced, so they are not held twice; a reading
            // that fails leaves them as they were.
            historyRead(*name, fileNumber, [&] {
                return ReloadReservationFile(
                    *name, fileNumber, m_reservationTable, busyCount(), readingMoment());
            });
        });
    });
}

void TForm1::Button4Click()
{
    chooseReservationFile(1, Edit1);
}

void TForm1::Button6Click()
{
    chooseReservationFile(2, Edit2);
}

void TForm1::Button7Click()
{
    chooseReservationFile(3, Edit3);
}

// ---- Links ----

void TForm1::Label4Click()
{
    QDesktopServices::openUrl(QUrl(AppLinks::distributionPage()));
}

void TForm1::Label5Click()
{
    QDesktopServices::openUrl(QUrl(AppLinks::supportBlog()));
}

// ---- Recorder ----

void TForm1::Button2Click()
{
    runOutsideTick([this] {
        m_errorBox.run([this] {
            const std::optional<QString> name = recorderChooser(recorderChooserFolder());
            if (!name)
                return;
            Edit_tunra1->setText(*name);
            copyRecorderEnvironment();
        });
    });
}

QString TForm1::recorderChooserFolder() const
{
    const QString text = Edit_tunra1->text();
    const QString folder = QFileInfo(text).absolutePath();
    const QString program = QDir::cleanPath(ProgramPaths::programFolder());
    const bool inProgramFolder = folder == program || folder.startsWith(program + QLatin1Char('/'));
    if (QDir::isAbsolutePath(text) && QFileInfo(folder).isDir() && !inProgramFolder)
        return folder;
    return QDir::homePath();
}

QFileDialog *TForm1::recorderDialog()
{
    if (m_recorderDialog)
        return m_recorderDialog;
    m_recorderDialog = new QFileDialog(this, QStringLiteral("Tunra（tunra70.exe）を選ぶ"));
    m_recorderDialog->setObjectName(QStringLiteral("RecorderDialog"));
    m_recorderDialog->setOption(QFileDialog::DontUseNativeDialog);
    m_recorderDialog->setAcceptMode(QFileDialog::AcceptOpen);
    m_recorderDialog->setFileMode(QFileDialog::ExistingFile);
    m_recorderDialog->setNameFilters(
        {QStringLiteral("プログラム (*.exe)"), QStringLiteral("すべてのファイル (*)")});
    return m_recorderDialog;
}

std::optional<QString> TForm1::executeRecorderDialog(const QString &startFolder)
{
    // A dialog of its own for each showing, as the open dialog.
    const std::unique_ptr<QFileDialog> dialog(recorderDialog());
    const auto forget = qScopeGuard([this] { m_recorderDialog = nullptr; });
    dialog->setDirectory(startFolder);
    const QFileInfo current(Edit_tunra1->text());
    if (current.isFile() && current.absolutePath() == QDir::cleanPath(startFolder))
        dialog->selectFile(current.fileName());
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return dialog->selectedFiles().first();
}

void TForm1::Button5Click()
{
    runOutsideTick([this] { m_errorBox.run([this] { copyRecorderEnvironment(); }); });
}
