/*
 * Runs the window's start-up against a temporary program folder and checks what it leaves behind.
 * A test first puts settings, reservation files or a recorder into the folder, then calls
 * FormCreate, which reads them into the widgets, the reservation table and the slot table and
 * starts both timers. The files have to be in place before that call, because FormCreate reads
 * them during the call. The window takes the time from the test's clock, so dates in the files are
 * judged against 1 May 2011 and not against the real day.
 */
#include "FormTestSupport.h"
#include "app/RadioGroup.h"
#include "platform/Process.h"
#include "platform/SleepInhibitor.h"
#include "recorder/SlotRecord.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QToolButton>

#include <csignal>
#include <functional>

using namespace DateTimeUtil;

namespace {

class Startup : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        // Noon lies before the reservations of 2 to 4 May used below, and inside the 11:00 to
        // 13:00 period of the slot record in the last test.
        clock.value = encode(2011, 5, 1, 12, 0, 0);
    }

    // Takes raw bytes, so callers convert paths and the prompt to UTF-8 themselves. Call it before
    // FormCreate.
    void writeSettings(const QByteArray &ini) { dir.write(QStringLiteral("tempolin.ini"), ini); }
    QString settingsPath() const { return ProgramPaths::settingsFilePath(); }
};

} // namespace

TEST_F(Startup, FirstRunSearchesForTheRecorderAndWritesNoSettings)
{
    struct Case {
        const char *what;
        QStringList present;
        QString expected; // file name in the program folder, or the prompt
    };
    // The case "both" creates tunra70h1.exe first and still expects tunra70.exe, so the preference
    // cannot come from the order of creation. In the last case the name exists but is a folder,
    // which a bare test for existence would accept.
    const Case cases[] = {
        {"tunra70.exe", {QStringLiteral("tunra70.exe")}, QStringLiteral("tunra70.exe")},
        {"only tunra70h1.exe", {QStringLiteral("tunra70h1.exe")}, QStringLiteral("tunra70h1.exe")},
        {"both", {QStringLiteral("tunra70h1.exe"), QStringLiteral("tunra70.exe")},
            QStringLiteral("tunra70.exe")},
        {"neither", {}, TForm1::FirstRunPrompt},
        {"a folder of that name", {QStringLiteral("tunra70.exe/")}, TForm1::FirstRunPrompt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir program;
        // The path is a static setting, not one of the form's, so it has to point at this round's
        // new folder before the form is created. A new folder per round keeps the files of one
        // case out of the next.
        ProgramPaths::setExecutablePath(program.filePath(QStringLiteral("tempolin")));
        for (const QString &name : c.present) {
            // A trailing slash marks a name to be made as a folder.
            if (name.endsWith(QLatin1Char('/')))
                QDir().mkpath(program.filePath(name));
            else
                program.write(name, "MZ");
        }
        TForm1 f(clock);
        f.FormCreate();
        // The prompt is compared as it stands, but a found recorder is shown with its full path,
        // so a bare file name is joined to the program folder first.
        const QString expected
            = c.expected == TForm1::FirstRunPrompt ? c.expected : program.filePath(c.expected);
        EXPECT_EQ(f.Edit_tunra1->text(), expected);
        EXPECT_FALSE(QFile::exists(ProgramPaths::settingsFilePath()));
        EXPECT_FALSE(f.errorBox()->isVisible());
    }
}

TEST_F(Startup, RunsTheWholeSequence)
{
    writeSettings("[Block2]\nMode=0\nWeekTue=1\n[DEFAULT]\nTimerInterval=90\nTunraTrayicon=1\n"
                  "[DateRange]\nStart_mm=07\n[ZipProgram]\nName1=/opt/tunra/tunra70.exe\n");
    // Set beforehand, so that the false expected further down shows that FormCreate clears the
    // flag.
    form->runningFlags()[3] = true;
    form->FormCreate();
    EXPECT_FALSE(form->errorBox()->isVisible());
    EXPECT_EQ(form->VersionText, QStringLiteral("Tempolin 1.6.0.0"));
    EXPECT_EQ(form->Label2->text(), QStringLiteral("Tempolin 1.6.0.0"));
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->TrayIcon2->isVisible());
    EXPECT_EQ(form->RadioGroup2->itemIndex(), 0);
    EXPECT_TRUE(form->Block2SpeedButton2->isChecked());
    EXPECT_TRUE(form->CheckBox2->isChecked());
    // The settings say 07. The missing zero shows that the month went through a number on its way
    // to the field.
    EXPECT_EQ(form->str_mm->text(), QStringLiteral("7"));
    EXPECT_EQ(form->Edit_tunra1->text(), QStringLiteral("/opt/tunra/tunra70.exe"));
    EXPECT_EQ(form->runningFlags()[3], false);
    // The first tick right away, the next ones at the settings' period.
    EXPECT_EQ(form->Timer1->interval(), 1000u);
    EXPECT_TRUE(form->Timer1->isRunning());
    EXPECT_EQ(form->Timer2->interval(), 10'000u);
    EXPECT_TRUE(form->Timer2->isRunning());
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet1);
    // FormCreate leaves the short first period of 1000 ms, and the tick itself sets the regular
    // one: TimerInterval=90 gives 90 x 1000 = 90'000 ms.
    form->Timer1Timer();
    EXPECT_EQ(form->Timer1->interval(), 90'000u);
}

// The power watch (the system bus, the keep-awake lock, the resume signal) is not opened while the
// window is first shown: it starts once the window has been painted, or by the first tick if
// that comes first, and only once.
TEST_F(Startup, ThePowerWatchStartsAfterTheFirstPaintOrAtTheFirstTick)
{
    struct Case {
        const char *what;
        std::function<void()> after; // what follows FormCreate
    };
    // The lambdas reach form through this, so they act on the window made in the current round,
    // not on the one that existed when the table was built.
    const Case cases[] = {
        {"the first paint",
            [this] { ASSERT_TRUE(waitFor([this] { return form->sleepInhibitor() != nullptr; })); }},
        {"the first tick before any paint", [this] { form->Timer1Timer(); }},
    };
    writeSettings("[DEFAULT]\nTimerInterval=60\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        form = std::make_unique<TForm1>(clock);
        // Connection names that were never opened give unconnected buses, so the test does not
        // depend on the machine's own. They have to be set before FormCreate and what follows it
        // can use them.
        form->setSystemBus(QDBusConnection(QStringLiteral("no system bus in widget tests")));
        form->setSessionBus(QDBusConnection(QStringLiteral("no session bus in widget tests")));
        form->FormCreate();
        EXPECT_EQ(form->sleepInhibitor(), nullptr);
        c.after();
        const SleepInhibitor *started = form->sleepInhibitor();
        // A failed ASSERT inside the lambda leaves just the lambda, so the pointer is checked
        // again here before the test goes on.
        ASSERT_NE(started, nullptr);
        // Neither a later paint nor a later tick starts a second one.
        form->update();
        // The update call queues a paint event; this delivers it.
        QCoreApplication::processEvents();
        form->Timer1Timer();
        EXPECT_EQ(form->sleepInhibitor(), started);
    }
}

TEST_F(Startup, RecorderPathHoldingThePromptBringsTheSettingsPageToTheFront)
{
    writeSettings("[ZipProgram]\nName1=" + TForm1::FirstRunPrompt.toUtf8() + "\n");
    form->FormCreate();
    EXPECT_EQ(form->Edit_tunra1->text(), TForm1::FirstRunPrompt);
    // Moves away from the settings page first, so that finding TabSheet2 in front afterwards can
    // be put down to the activation.
    form->PageControl1->setCurrentWidget(form->TabSheet1);
    // Sending the event directly needs no window manager to activate the window.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(form.get(), &activate);
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet2);

    form->Edit_tunra1->setText(QStringLiteral("/opt/tunra/tunra70.exe"));
    form->PageControl1->setCurrentWidget(form->TabSheet1);
    form->FormActivate();
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet1) << "never switches back by itself";
}

TEST_F(Startup, ReadsTheExistingReservationFiles)
{
    // Folders that are there: the reading adds no box of its own.
    const QByteArray folder = dir.path().toUtf8();
    const QString one = dir.write(QStringLiteral("one.txt"), "2011/05/02 21:00,60," + folder + ",p,0\n");
    const QString three = dir.write(QStringLiteral("three.txt"),
        "2011/05/03 21:00,60," + folder
            + ",q,0\n"
              "2011/05/04 21:00,60,"
            + folder + ",q,0\n");
    writeSettings("[DEFAULT]\nYoyakuFile=" + one.toUtf8() + "\nYoyakuFile2="
        + dir.filePath(QStringLiteral("none.txt")).toUtf8() + "\nYoyakuFile3=" + three.toUtf8() + "\n");
    // A leftover record that FormCreate has to drop: with it the count would be 1 + 1 + 2 = 4
    // instead of 3.
    form->reservationTable().append(ReservationRecord{});
    form->FormCreate();
    EXPECT_EQ(form->errorBox()->text(),
        QStringLiteral("予約ファイル %1 を開けません（ファイルがありません）")
            .arg(dir.filePath(QStringLiteral("none.txt"))));
    ASSERT_EQ(form->reservationTable().count(), 3) << "emptied first, the missing file said and passed over";
    // Records are counted from 1. The file number follows the settings key, so records from
    // YoyakuFile3 keep 3 although file 2 gave none.
    EXPECT_EQ(form->reservationTable().record(1).fileNumber, 1);
    EXPECT_EQ(form->reservationTable().record(3).fileNumber, 3);
    EXPECT_EQ(form->statusText(), QStringLiteral("予約レコード3　読み込み"));
}

TEST_F(Startup, AMalformedReservationFileIsSaidAndStopsNeitherTheLaterFilesNorTheStart)
{
    const QString one = dir.write(QStringLiteral("one.txt"), "2011/05/02 21:00,60,/a,p,0\n");
    const QString bad = dir.write(QStringLiteral("bad.txt"), "no date,60,/b,p,0\n");
    // Into a folder that is there: the box's newest text stays the error of bad.txt.
    const QString three
        = dir.write(QStringLiteral("three.txt"), "2011/05/03 21:00,60," + dir.path().toUtf8() + ",q,0\n");
    writeSettings("[Block3]\nMode=0\n[DEFAULT]\nYoyakuFile=" + one.toUtf8() + "\nYoyakuFile2=" + bad.toUtf8()
        + "\nYoyakuFile3=" + three.toUtf8() + "\n[ZipProgram]\nName1=/opt/tunra/tunra70.exe\n");
    form->FormCreate();
    ASSERT_TRUE(form->errorBox()->isVisible());
    EXPECT_TRUE(form->errorBox()->text().contains(QStringLiteral("no date")));
    EXPECT_TRUE(form->errorBox()->text().startsWith(QStringLiteral("予約ファイル %1 の 1 行目: ").arg(bad)))
        << "named as the reading through its button names it: " << form->errorBox()->text().toStdString();
    EXPECT_TRUE(form->isVisible());
    // File 3 is read all the same: nothing would say that its reservations were left out.
    ASSERT_EQ(form->reservationTable().count(), 2);
    // One record from file 1, none from bad.txt and one from file 3, so the second record already
    // belongs to file 3.
    EXPECT_EQ(form->reservationTable().record(2).fileNumber, 3);
    // The rest of the start-up still runs, so the blocks go on being recorded.
    EXPECT_EQ(form->Edit_tunra1->text(), QStringLiteral("/opt/tunra/tunra70.exe"));
    EXPECT_EQ(form->Timer1->interval(), 1000u);
    EXPECT_TRUE(form->Timer1->isRunning());
    EXPECT_EQ(form->Timer2->interval(), 10'000u);
}

TEST_F(Startup, AFirstRunTakesBackARecorderStillRunningBeforeTheCopyTouchesItsSlot)
{
    // An earlier run's recorder still records in slot 01; the program folder has no settings file.
    dir.write(QStringLiteral("tunra70.exe"), "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(dir.filePath(QStringLiteral("tunra70.exe")), QFile::ReadOwner | QFile::ExeOwner);
    dir.write(QStringLiteral("tunra.ini"), "[Recorder]\r\nQuality=3\r\n");
    dir.write(QStringLiteral("gogo.dll"), "lib");
    QDir().mkpath(dir.filePath(QStringLiteral("01")));
    // Differs from the tunra.ini in the program folder, so a copy over slot 01 would show in the
    // content.
    const QByteArray busyIni = "[TPNadd]\r\nRecFilePre=EARLIER\r\n";
    dir.write(QStringLiteral("01/tunra.ini"), busyIni);
    // The slot record must name a living process, so a real child plays the recorder. Its 60
    // seconds outlast the checks, and since these are EXPECTs, a failing one still lets the test
    // reach the kill below.
    Process sleeper = Process::start(QStringList{QStringLiteral("/bin/sleep"), QStringLiteral("60")}, {});
    ASSERT_TRUE(sleeper.isValid());
    SlotRecord record;
    record.pid = sleeper.pid();
    // The start time goes with the pid because a pid alone can be reused by another process.
    record.processStart = Process::startTimeOf(sleeper.pid()).value_or(0);
    record.source = 2;
    record.start = encode(2011, 5, 1, 11, 0);
    record.end = encode(2011, 5, 1, 13, 0);
    // The record must be on disk before FormCreate, which has to find the slot busy before it
    // copies the recorder into the slots.
    WriteSlotRecord(SlotRecordPath(dir.filePath(QStringLiteral("01"))), record);

    form->FormCreate();
    EXPECT_TRUE(form->slotTable().slot(1).isBusy());
    EXPECT_EQ(dir.read(QStringLiteral("01/tunra.ini")), busyIni) << "the busy slot was copied over";
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("01/tunra70.exe"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("02/tunra70.exe"))));
    // Slot 02 is free and does get the copy, byte for byte with its CRLF line ends, so slot 01 was
    // not spared merely because no copying took place.
    EXPECT_EQ(dir.read(QStringLiteral("02/tunra.ini")), QByteArray("[Recorder]\r\nQuality=3\r\n"));
    ::kill(sleeper.pid(), SIGKILL);
    // Waits for the killed child to end, so that it does not outlive the test.
    sleeper.waitForExit(std::chrono::seconds(10));
}
