// The window driving real recordings: the tick launches the stand-in recorder into a slot,
// the recording appears, and a later tick collects it.
#include "FormTestSupport.h"
#include "HistorySupport.h"

#include "app/RadioGroup.h"
#include "platform/ProfileFile.h"
#include "platform/SleepInhibitor.h"
#include "recorder/Completion.h"
#include "recorder/Launch.h"
#include "recorder/SlotRecord.h"
#include "schedule/ReservationFile.h"
#include "support/MockLogind.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <csignal>

using namespace DateTimeUtil;

namespace {

// Replaces the real power-off with a counter. An empty refusal means success; any other text is
// handed back as the error and the call returns false. Refused calls are counted too.
class CountingPower final : public PowerControl {
public:
    bool powerOff(QString &error) override
    {
        ++calls;
        error = refusal;
        return refusal.isEmpty();
    }
    int calls = 0;
    QString refusal;
};

class Recording : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        form->setPowerControl(power);
        // Short enough to wait for, yet still a timer, so the power-off call comes from the event
        // loop after the tick has returned. One history test expects this value as "waiting 10ms".
        form->powerOffTimer().setDelay(std::chrono::milliseconds(10));
        // Launches go through the form's real launchRecorder(). Some tests replace this hook to
        // slip an event in just before the launch.
        form->launchHook = [this](const NextStart &next) { return form->launchRecorder(next); };

        // The recorder's own folder, as the user installed it.
        const QString recorder = dir.filePath(QStringLiteral("tunra/tunra70.exe"));
        // QFile::copy does not create folders, so the target folder has to exist first.
        QDir().mkpath(dir.filePath(QStringLiteral("tunra")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TUNRA_STANDIN_PATH), recorder));
        // The CRLF line ends matter: tests compare the slots' copies with these exact bytes.
        dir.write(QStringLiteral("tunra/tunra.ini"), "[Recorder]\r\nQuality=3\r\n");
        dir.write(QStringLiteral("tunra/gogo.dll"), "lib");
        QDir().mkpath(dir.filePath(QStringLiteral("rec")));

        // Block 1 is on for Sundays at 21:00 for 60 minutes, recording into rec. The file has to
        // be in place before FormCreate(), which is where the form takes up its settings.
        dir.write(QStringLiteral("tempolin.ini"),
            QStringLiteral("[Block1]\nMode=0\nWeekSun=1\nStartTimeHour=21\nStartTimeSecond=00\nminute=60\n"
                           "Folder=%1\nPrefix1=NEWS\nPrefix2=yymmddhhmm\n[ZipProgram]\nName1=%2\n")
                .arg(dir.filePath(QStringLiteral("rec")), recorder)
                .toUtf8());
        clock.value = encode(2011, 5, 1, 20, 50, 0); // Sunday
        form->FormCreate();
        form->Timer1->setInterval(0); // the ticks come from the tests alone, at their clock
        // Has to come before any setMode(): copying the environment replaces tunra.ini in the idle
        // slots, and a mode written earlier would be lost.
        form->Button5Click(); // the slot folders
        ASSERT_TRUE(QFile::exists(dir.filePath(QStringLiteral("05/tunra70.exe"))));
    }

    QString job(int slot, const char *key) const
    {
        ProfileFile ini(dir.filePath(QStringLiteral("%1/tunra.ini").arg(slot, 2, 10, QLatin1Char('0'))));
        return ini.readString(QStringLiteral("TPNadd"), QString::fromLatin1(key), QStringLiteral("<none>"));
    }

    // No recorder may outlive the test: one still starting would find its folder gone.
    void TearDown() override
    {
        for (int n = 1; n <= SlotTable::SLOT_COUNT; ++n) {
            RecorderSlot &slot = form->slotTable().slot(n);
            // A slot can be busy without a valid process, as the restart test shows with its
            // filled slot 1. Such a pid must not reach kill(), where 0 or -1 addresses whole
            // groups of processes.
            if (slot.isBusy() && slot.process.isValid()) {
                ::kill(slot.process.pid(), SIGKILL);
                // SIGKILL takes effect asynchronously, so the exit is awaited before the base
                // class tears down what the recorder was using.
                slot.process.waitForExit(std::chrono::seconds(10));
            }
        }
        FormTest::TearDown();
    }

    // The recorder has ended once it is a zombie waiting to be collected (or gone).
    bool recorderEnded(int slot)
    {
        // The pid is read once, before the wait, and copied into the lambda. The check looks at
        // /proc and does not reap the process, which leaves the exit status for the form to
        // collect.
        const pid_t pid = form->slotTable().slot(slot).process.pid();
        return waitFor(
            [pid] {
                QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
                if (!stat.open(QIODevice::ReadOnly))
                    return true;
                const QByteArray text = stat.readAll();
                // The program name stands in brackets and may itself contain spaces or brackets,
                // so the last ')' is the reliable mark. In "1234 (tunra70.exe) Z 1" the state is
                // two bytes further on.
                const qsizetype close = text.lastIndexOf(')');
                // An unreadable or empty text counts as ended, because the process can vanish
                // between the open and the read.
                return close < 0 || text.mid(close + 2, 1) == "Z";
            },
            20000);
    }

    // The file's modification time set back, as if its write had settled: the next tick reads it.
    static void settle(const QString &file)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            f.setFileTime(QDateTime::currentDateTime().addSecs(-10), QFileDevice::FileModificationTime));
    }

    // epg.txt written with `lines` and chosen as reservation file 1 through its button.
    QString chooseReservations(const QString &lines)
    {
        const QString file = dir.write(QStringLiteral("epg.txt"), lines.toUtf8());
        form->RadioGroup1->setItemIndex(1);
        form->openFileChooser = [file] { return std::optional<QString>(file); };
        form->Button4Click();
        return file;
    }

    void tickAt(int hour, int minute)
    {
        clock.value = encode(2011, 5, 1, hour, minute, 0);
        form->Timer1Timer();
    }

    // Tells the recorder of one slot how to behave, and has to be called before the tick that
    // launches it. "hang" keeps it running until a signal arrives, "crash" makes it die with
    // signal 6; without a mode it records and exits by itself.
    void setMode(int slot, const char *mode)
    {
        ProfileFile ini(dir.filePath(QStringLiteral("%1/tunra.ini").arg(slot, 2, 10, QLatin1Char('0'))));
        ini.writeString(QStringLiteral("StandIn"), QStringLiteral("Mode"), QString::fromLatin1(mode));
        ini.commit();
    }

    // The form calls this very object, so a test can set refusal after SetUp and read calls at any
    // time.
    CountingPower power;
};

} // namespace

TEST_F(Recording, BlockIsRecordedInSlotOneAndTheSlotIsFreed)
{
    // Nothing is launched at 20:56:00 but the same start is at 20:57:00, so the launch window
    // opens between these two ticks.
    clock.value = encode(2011, 5, 1, 20, 56, 0);
    form->Timer1Timer();
    EXPECT_EQ(form->busyCount(), 0) << "210 s ahead: too early";

    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 1);
    // Slots count from 1 and source holds the block's number, with 0 for a free slot.
    // runningFlags() counts from 0, so block 1 is entry 0.
    EXPECT_EQ(form->slotTable().slot(1).source, 1);
    EXPECT_TRUE(form->runningFlags()[0]);
    EXPECT_EQ(form->statusText(), QStringLiteral("実行中"));
    EXPECT_TRUE(form->Button1->isEnabled()) << "enabled again at the end of the tick";
    EXPECT_TRUE(form->Timer1->enabled());
    // SetUp had put the interval to 0; the tick itself arms the timer again for one minute.
    EXPECT_EQ(form->Timer1->interval(), 60000u);

    // 1304251200 is 12:00 UTC on 1 May 2011, which is 21:00 at UTC+9. The end is 3600 seconds
    // later, the block's 60 minutes.
    EXPECT_EQ(job(1, "TM_START"), QStringLiteral("1304251200"));
    EXPECT_EQ(job(1, "TM_END"), QStringLiteral("1304254800"));
    EXPECT_EQ(job(1, "RecFilePre"), QStringLiteral("NEWS1105012100"));
    EXPECT_EQ(job(1, "RecFolder"), dir.filePath(QStringLiteral("rec")));
    // The launch adds its job to the slot's settings and has to leave the user's own part
    // untouched, byte for byte.
    EXPECT_TRUE(dir.read(QStringLiteral("01/tunra.ini")).startsWith("[Recorder]\r\nQuality=3\r\n"));

    // The start lies in the stand-in's past, so it records at once and ends.
    ASSERT_TRUE(recorderEnded(1));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("rec/NEWS1105012100.mp3"))));

    // While it runs, the block is out of the selection: the next tick does not launch it twice.
    clock.value = encode(2011, 5, 1, 21, 5, 0);
    // At 21:05 the start has passed, so this tick collects the recorder and finds nothing to
    // launch. Before 21:00 the freed block could be chosen again, as the next test shows.
    form->Timer1Timer();
    EXPECT_EQ(form->busyCount(), 0);
    EXPECT_FALSE(form->runningFlags()[0]);
    EXPECT_EQ(form->slotTable().slot(1).source, 0);
    EXPECT_EQ(power.calls, 0);
}

TEST_F(Recording, RecorderEndingBeforeItsStartIsLaunchedAgain)
{
    ProfileFile ini(dir.filePath(QStringLiteral("01/tunra.ini")));
    ini.writeString(QStringLiteral("StandIn"), QStringLiteral("Mode"), QStringLiteral("crash"));
    ini.commit();

    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 1);
    ASSERT_TRUE(recorderEnded(1));

    clock.value = encode(2011, 5, 1, 20, 58, 0);
    form->Timer1Timer();
    // Collected first, then the same start chosen and launched again: into another free slot,
    // since the copy in slot 01 may be what made it end.
    EXPECT_EQ(form->busyCount(), 1);
    EXPECT_EQ(form->slotTable().slot(1).source, 0);
    EXPECT_EQ(form->slotTable().slot(2).source, 1);
    EXPECT_TRUE(form->runningFlags()[0]);
    EXPECT_EQ(job(2, "TM_START"), QStringLiteral("1304251200"));
}

TEST_F(Recording, ARecorderEndingBeforeItsStartIsLaunchedAgainIntoItsSlotWhenNoOtherIsFree)
{
    form->settings().Process_max = 1;
    setMode(1, "crash");
    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 1);
    ASSERT_TRUE(recorderEnded(1));

    clock.value = encode(2011, 5, 1, 20, 58, 0);
    form->Timer1Timer();
    EXPECT_EQ(form->busyCount(), 1);
    EXPECT_EQ(form->slotTable().slot(1).source, 1);
}

TEST_F(Recording, AnotherStartStillTakesTheLowestSlotAfterARecorderEndedThereEarly)
{
    // The slot's copy is not shunned for good: only the start that ended early there is sent on.
    dir.write(QStringLiteral("res.txt"),
        QStringLiteral("2011/05/01 21:10,30,%1,R,0\n").arg(dir.filePath(QStringLiteral("rec"))).toUtf8());
    form->openFileChooser
        = [this] { return std::optional<QString>(dir.filePath(QStringLiteral("res.txt"))); };
    form->Button4Click();
    setMode(1, "crash");
    setMode(2, "hang");
    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer();
    ASSERT_TRUE(recorderEnded(1));
    clock.value = encode(2011, 5, 1, 20, 58, 0);
    form->Timer1Timer(); // block 1 once more, into slot 02
    ASSERT_EQ(form->slotTable().slot(2).source, 1);

    setMode(1, "hang");
    clock.value = encode(2011, 5, 1, 21, 7, 0);
    form->Timer1Timer();
    EXPECT_EQ(form->slotTable().slot(1).source, SOURCE_RESERVATION);
}

TEST_F(Recording, ReservationAskingForPowerOffWaitsForTheOtherRecording)
{
    // Two reservations at the block's time; the second asks for a power-off and has an
    // override folder.
    QDir().mkpath(dir.filePath(QStringLiteral("override")));
    form->Edit4->setText(QString());
    form->Edit5->setText(dir.filePath(QStringLiteral("override")));
    dir.write(QStringLiteral("one.txt"),
        QStringLiteral("2011/05/01 20:59,30,%1,A,0\n").arg(dir.filePath(QStringLiteral("rec"))).toUtf8());
    dir.write(QStringLiteral("two.txt"), "2011/05/01 20:59:30,30,/nowhere,B,1\n");
    ProfileFile ini(dir.filePath(QStringLiteral("01/tunra.ini")));
    ini.writeString(QStringLiteral("StandIn"), QStringLiteral("Mode"), QStringLiteral("hang"));
    ini.commit();
    setMode(2, "hang"); // ended by the test once its start has passed

    form->RadioGroup1->setItemIndex(1); // the block off: only the reservations
    clock.value = encode(2011, 5, 1, 20, 50, 0);
    form->openFileChooser
        = [this] { return std::optional<QString>(dir.filePath(QStringLiteral("one.txt"))); };
    form->Button4Click();
    form->openFileChooser
        = [this] { return std::optional<QString>(dir.filePath(QStringLiteral("two.txt"))); };
    form->Button6Click();
    ASSERT_EQ(form->reservationTable().count(), 2);

    clock.value = encode(2011, 5, 1, 20, 56, 30);
    form->Timer1Timer(); // record 1 into slot 01 (it hangs), record 2 into slot 02
    ASSERT_EQ(form->busyCount(), 2);
    EXPECT_EQ(form->slotTable().slot(2).recordNumber, 2);
    EXPECT_EQ(job(2, "RecFolder"), dir.filePath(QStringLiteral("override")));
    EXPECT_EQ(job(2, "RecFilePre"), QStringLiteral("B201105012059_"));

    clock.value = encode(2011, 5, 1, 21, 35, 0); // record 2 ends after its end
    ::kill(form->slotTable().slot(2).process.pid(), SIGTERM);
    ASSERT_TRUE(recorderEnded(2));
    form->Timer1Timer();
    EXPECT_EQ(form->busyCount(), 1);
    EXPECT_EQ(power.calls, 0) << "slot 01 still records";
    EXPECT_FALSE(form->reservationTable().record(2).running);

    ::kill(form->slotTable().slot(1).process.pid(), SIGTERM);
    ASSERT_TRUE(recorderEnded(1));
    form->Timer1Timer();
    EXPECT_EQ(form->busyCount(), 0);
    EXPECT_EQ(power.calls, 0) << "after the delay, not inside the tick";
    EXPECT_TRUE(waitFor([&] { return power.calls == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(power.calls, 1);
    EXPECT_FALSE(form->errorBox()->isVisible());
}

namespace {

// What the window looked like when a handler ran.
struct HandlerMoment {
    bool insideTick = false;
    bool timer1Running = false;
    std::uint32_t timer1Interval = 0;
};

} // namespace

// Button handlers must not run in the middle of a tick, where a modal dialog would hold up the
// launch. The click is made to arrive during the launch, and the chooser notes the state of the
// window at the moment it is finally asked.
TEST_F(Recording, AHandlerReachedDuringATickRunsAfterTheTickWithTimer1Armed)
{
    setMode(1, "hang");
    std::vector<HandlerMoment> seen;
    form->folderChooser = [&](const QString &) {
        seen.push_back({form->tickRunning(), form->Timer1->isRunning(), form->Timer1->interval()});
        return std::optional<QString>(dir.filePath(QStringLiteral("rec")));
    };
    // The queued click waits in the event loop until launchRecorder() processes events. A direct
    // call would run before the launch and test something else.
    form->launchHook = [this](const NextStart &next) {
        // A click reaches the window while the launch lets its events through.
        QMetaObject::invokeMethod(form->Block2Button1, &QPushButton::click, Qt::QueuedConnection);
        return form->launchRecorder(next);
    };
    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 1);
    EXPECT_TRUE(seen.empty()) << "the folder dialog opened inside the tick";

    // The click is postponed, not dropped: it has to arrive once the event loop runs again.
    ASSERT_TRUE(waitFor([&] { return !seen.empty(); }));
    EXPECT_FALSE(seen[0].insideTick);
    EXPECT_TRUE(seen[0].timer1Running);
    EXPECT_EQ(seen[0].timer1Interval, 60000u);
    // The handler then does its normal work and puts the chosen folder into block 2.
    EXPECT_EQ(form->Block2Edit3->text(), dir.filePath(QStringLiteral("rec")));
}

// Slots refer to reservations by record number, so reading a file again during a launch could
// leave slot 1 pointing at another record. Y at 21:00 is record 2 and is launched first; X at
// 21:30 is record 1 and stays idle.
TEST_F(Recording, AReservationFileReadAgainDuringALaunchLeavesTheLaunchedRecordAlone)
{
    const QString rec = dir.filePath(QStringLiteral("rec"));
    const QString one = dir.write(
        QStringLiteral("one.txt"), QStringLiteral("2011/05/01 21:30,30,%1,X,0\n").arg(rec).toUtf8());
    const QString two = dir.write(
        QStringLiteral("two.txt"), QStringLiteral("2011/05/01 21:00,30,%1,Y,0\n").arg(rec).toUtf8());
    form->RadioGroup1->setItemIndex(1); // only the reservations
    form->openFileChooser = [&] { return std::optional<QString>(one); };
    form->Button4Click();
    form->openFileChooser = [&] { return std::optional<QString>(two); };
    form->Button6Click();
    ASSERT_EQ(form->reservationTable().count(), 2);
    setMode(1, "hang");

    // Set before the tick, because the click queued by the hook asks for a file later, after the
    // tick.
    form->openFileChooser = [&] { return std::optional<QString>(one); };
    form->launchHook = [this](const NextStart &next) {
        // File 1 chosen again while the launch of file 2's reservation runs.
        QMetaObject::invokeMethod(form->Button4, &QPushButton::click, Qt::QueuedConnection);
        return form->launchRecorder(next);
    };
    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 1);
    // A reference to the live table, so the checks after the refused reading see its current
    // content.
    const ReservationTable &table = form->reservationTable();
    ASSERT_EQ(form->slotTable().slot(1).recordNumber, 2);
    EXPECT_EQ(table.record(2).prefix, QStringLiteral("Y"));
    EXPECT_TRUE(table.record(2).running);
    EXPECT_FALSE(table.record(1).running);
    EXPECT_EQ(job(1, "RecFilePre"), QStringLiteral("Y201105012100_"));

    // The reading comes after the tick, and a recording runs then: refused, nothing renumbered.
    ASSERT_TRUE(waitFor([&] { return form->statusText() == ReservationBusyText(); }));
    ASSERT_EQ(table.count(), 2);
    EXPECT_EQ(table.record(1).prefix, QStringLiteral("X"));
    EXPECT_EQ(table.record(2).prefix, QStringLiteral("Y"));

    // Puts the plain hook back, so that a launch in the next tick would not queue another click.
    form->launchHook = [this](const NextStart &next) { return form->launchRecorder(next); };
    // At 20:58 record 2 is still ahead of its start; what keeps it from being launched again is
    // its running mark.
    clock.value = encode(2011, 5, 1, 20, 58, 0);
    form->Timer1Timer();
    EXPECT_EQ(form->busyCount(), 1) << "the same reservation launched a second time";
    EXPECT_FALSE(form->slotTable().slot(2).isBusy());
}

// Copying the environment over a slot in use would overwrite the job of its recorder. With slot 1
// busy, four of the five slots are set and the status line mentions the one left out.
TEST_F(Recording, EnvironmentCopyLeavesTheSlotOfARunningRecorderAlone)
{
    setMode(1, "hang");
    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 1);
    const QByteArray recording = dir.read(QStringLiteral("01/tunra.ini"));
    // The source now differs from what the slots hold, so a copied slot can be told from an
    // untouched one.
    dir.write(QStringLiteral("tunra/tunra.ini"), "[Recorder]\r\nQuality=5\r\n");

    form->Button5Click();
    EXPECT_EQ(form->statusText(), QStringLiteral("環境を4個設定しました。（録音中の1個はそのまま）"));
    EXPECT_EQ(dir.read(QStringLiteral("01/tunra.ini")), recording);
    EXPECT_EQ(job(1, "TM_START"), QStringLiteral("1304251200"));
    for (int slot = 2; slot <= 5; ++slot)
        EXPECT_EQ(dir.read(QStringLiteral("%1/tunra.ini").arg(slot, 2, 10, QLatin1Char('0'))),
            "[Recorder]\r\nQuality=5\r\n")
            << slot;
}

namespace {

// Lets LaunchNextStart() run without a window: the launch needs a host for status texts, events,
// the tick timer and the save button, and here each of these does nothing.
class QuietRecorderHost final : public RecorderHost {
public:
    void setStatusText(const QString &) override { }
    void processEvents() override { }
    void stopTickTimer() override { }
    void disableSaveButton() override { }
};

} // namespace

// A recorder goes on after the program quits. Its record keeps the moment of the quit, so that a
// later boot does not take the recording for one that a stop of the computer cut short; the run that
// takes the recorder back, and an end of the session (most often the computer's stop), leave no mark.
TEST_F(Recording, QuittingWithARecorderRunningMarksItsRecordUntilARunTakesItBack)
{
    setMode(1, "hang");
    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 1);
    const pid_t pid = form->slotTable().slot(1).process.pid();
    const QString record = dir.filePath(QStringLiteral("01/tempolin.run"));
    ASSERT_TRUE(ReadSlotRecord(record));
    EXPECT_EQ(ReadSlotRecord(record)->quitAt, std::nullopt);

    clock.value = encode(2011, 5, 1, 21, 10, 0);
    whenModalShows<QMessageBox>(form.get(), [](QMessageBox &box) {
        for (QAbstractButton *b : box.buttons())
            if (b->text() == QStringLiteral("終了"))
                b->click();
    });
    form->close();
    QCoreApplication::processEvents();
    ASSERT_FALSE(form->isVisible());
    ASSERT_TRUE(ReadSlotRecord(record));
    EXPECT_EQ(ReadSlotRecord(record)->quitAt, std::optional<TDateTime>(encode(2011, 5, 1, 21, 10, 0)));
    EXPECT_EQ(ReadSlotRecord(record)->pid, pid);

    clock.value = encode(2011, 5, 1, 21, 20, 0);
    form = std::make_unique<TForm1>(clock);
    form->setPowerControl(power);
    form->FormCreate();
    ASSERT_EQ(form->busyCount(), 1);
    EXPECT_EQ(form->slotTable().slot(1).process.pid(), pid);
    ASSERT_TRUE(ReadSlotRecord(record));
    EXPECT_EQ(ReadSlotRecord(record)->quitAt, std::nullopt);

    form->endingSession();
    form->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
    ASSERT_TRUE(ReadSlotRecord(record));
    EXPECT_EQ(ReadSlotRecord(record)->quitAt, std::nullopt);
    if (form->slotTable().slot(1).process.pid() != pid)
        ::kill(pid, SIGKILL); // not taken back: TearDown would leave it running
}

TEST_F(Recording, ARestartTakesBackTheRecorderStillRunningInSlot02)
{
    // The earlier run launched block 1's 21:00 start into slot 02 (01 was busy then) and ended.
    setMode(2, "hang");
    Process earlier;
    {
        SlotTable earlierSlots;
        BlockRunning running{};
        ReservationTable table;
        QuietRecorderHost host;
        RecorderContext ctx{earlierSlots, running, table, host};
        NextStart other;
        other.source = 5;
        earlierSlots.fill(1, other, Process());
        const NextStart next = [&] {
            NextStart n;
            n.source = 1;
            n.start = encode(2011, 5, 1, 21, 0);
            n.hour = QStringLiteral("21");
            n.minute = QStringLiteral("00");
            n.duration = QStringLiteral("60");
            n.folder = dir.filePath(QStringLiteral("rec"));
            n.prefix = QStringLiteral("NEWS");
            n.dateFormat = QStringLiteral("yymmddhhmm");
            return n;
        }();
        const RecorderPaths paths{dir.path(), form->Edit_tunra1->text(), QString(), QString()};
        ASSERT_EQ(LaunchNextStart(next, paths, 5, ctx), 2);
        earlier = std::move(earlierSlots.slot(2).process);
    }
    const QByteArray earlierPid = QByteArray::number(earlier.pid());
    ASSERT_TRUE(waitFor([&] { return dir.read(QStringLiteral("02/standin.started")) == earlierPid; }));

    // The program starts again at 20:58, with block 2 on at 21:00 as well.
    clock.value = encode(2011, 5, 1, 20, 58, 0);
    form = std::make_unique<TForm1>(clock);
    form->setPowerControl(power);
    form->launchHook = [this](const NextStart &next) { return form->launchRecorder(next); };
    form->FormCreate();
    ASSERT_EQ(form->busyCount(), 1);
    EXPECT_EQ(form->slotTable().slot(2).source, 1);
    EXPECT_TRUE(form->runningFlags()[0]);

    setMode(1, "hang");
    form->RadioGroup2->setItemIndex(0);
    form->Block2SpeedButton7->setChecked(true);
    form->Block2Edit1_1->setText(QStringLiteral("21"));
    form->Block2Edit1_2->setText(QStringLiteral("00"));
    form->Block2Edit2->setText(QStringLiteral("60"));
    form->Block2Edit3->setText(dir.filePath(QStringLiteral("rec")));
    form->Timer1Timer();
    form->Timer1Timer();
    EXPECT_EQ(form->busyCount(), 2) << "block 1 must not be launched a second time";
    EXPECT_EQ(form->slotTable().slot(1).source, 2);
    EXPECT_EQ(form->slotTable().slot(2).source, 1);
    EXPECT_EQ(dir.read(QStringLiteral("02/standin.started")), earlierPid);

    // Past the start's launch window, the recorder taken back records it.
    clock.value = encode(2011, 5, 1, 21, 0, 30);
    form->Timer1Timer();

    // It ends: the next tick collects it, and its start, now passed, is not launched again.
    ::kill(earlier.pid(), SIGTERM);
    ASSERT_EQ(earlier.waitForExit(std::chrono::seconds(10)), Process::WaitResult::Exited);
    clock.value = encode(2011, 5, 1, 21, 1, 0);
    form->Timer1Timer();
    EXPECT_EQ(form->busyCount(), 1);
    EXPECT_FALSE(form->slotTable().slot(2).isBusy());
    EXPECT_FALSE(form->runningFlags()[0]);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("02/tempolin.run"))));
    EXPECT_EQ(dir.read(QStringLiteral("02/standin.started")), earlierPid);
    EXPECT_TRUE(historyOf(dir, "missed").isEmpty()) << "the start its taken-back recorder waited for";

    EXPECT_EQ(historyOf(dir, "restart-adopted"),
        QStringList{QStringLiteral("slot=02 source=\"block 1\" start=\"2011-05-01 21:00:00\" "
                                   "end=\"2011-05-01 22:00:00\" pid=%1")
                        .arg(earlier.pid())});
    const QStringList ends = historyOf(dir, "end");
    ASSERT_EQ(ends.size(), 1);
    EXPECT_TRUE(ends[0].startsWith(QStringLiteral("slot=02 source=\"block 1\" exit=unknown ran=")))
        << ends[0].toStdString();
}

// A file is taken over as a whole or not at all. The first line is still valid, so a reader that
// stored line by line would lose Z here.
TEST_F(Recording, AFailedReadingAgainKeepsTheReservationsAndNamesTheLine)
{
    const QString one
        = dir.write(QStringLiteral("one.txt"), "2011/05/01 21:30,30,r,X,0\n2011/05/01 22:00,30,r,Z,0\n");
    form->openFileChooser = [&] { return std::optional<QString>(one); };
    form->Button4Click();
    ASSERT_EQ(form->reservationTable().count(), 2);

    // The duration of the second line now has the letter O in place of the zero, which makes it no
    // number.
    dir.write(QStringLiteral("one.txt"), "2011/05/01 21:30,30,r,X,0\n2011/05/01 22:00,3O,r,Z,0\n");
    form->Button4Click();
    ASSERT_TRUE(form->errorBox()->isVisible());
    EXPECT_TRUE(form->errorBox()->text().contains(one)) << form->errorBox()->text().toStdString();
    EXPECT_TRUE(form->errorBox()->text().contains(QStringLiteral("2 行目")))
        << form->errorBox()->text().toStdString();
    ASSERT_EQ(form->reservationTable().count(), 2);
    EXPECT_EQ(form->reservationTable().record(1).prefix, QStringLiteral("X"));
    EXPECT_EQ(form->reservationTable().record(2).prefix, QStringLiteral("Z"));
}

// A PreIdol1 below 0 puts a tick's now behind its clock: the tick still launches a start the clock
// has passed. A reading in those seconds, before the tick, must not withdraw that start.
TEST_F(Recording, AReadingJustAfterAStartKeepsItForATickWhoseNowLiesBehindTheClock)
{
    const QString rec = dir.filePath(QStringLiteral("rec"));
    const QString lines = QStringLiteral("2011/05/01 21:30,5,%1,P,0\n2011/05/01 22:30,5,%1,Q,0\n").arg(rec);
    const QString file = dir.write(QStringLiteral("epg.txt"), lines.toUtf8());
    form->settings().PreIdol1 = -60;
    form->RadioGroup1->setItemIndex(1);
    form->openFileChooser = [&] { return std::optional<QString>(file); };
    form->Button4Click();
    ASSERT_EQ(form->reservationTable().count(), 2);

    struct Case {
        const char *name;
        int hour;
        std::function<void()> readAgain;
        QString prefix;
    };
    const Case cases[] = {
        {"through the file's button", 21, [&] { form->Button4Click(); }, QStringLiteral("P201105012130_")},
        {"by the tick, the file changed", 22,
            [&] {
                dir.write(QStringLiteral("epg.txt"),
                    (lines + QStringLiteral("2011/05/01 23:30,5,%1,R,0\n").arg(rec)).toUtf8());
                settle(file);
            },
            QStringLiteral("Q201105012230_")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clock.value = encode(2011, 5, 1, c.hour, 30, 20); // now is :29:20, the :30 start is due
        c.readAgain();
        form->Timer1Timer();
        ASSERT_EQ(form->busyCount(), 1);
        EXPECT_EQ(job(1, "RecFilePre"), c.prefix);
        ::kill(form->slotTable().slot(1).process.pid(), SIGKILL);
        ASSERT_TRUE(recorderEnded(1));
        clock.value = encode(2011, 5, 1, c.hour, 40, 0);
        form->Timer1Timer();
        ASSERT_EQ(form->busyCount(), 0);
    }
}

TEST_F(Recording, AReservationBeyondTheFirstReadingsEightDaysIsTakenByADailyReadingBetweenRecordings)
{
    // Read at 20:50 on 1 May, the reservation of 10 May lies beyond that reading's eight days.
    const QString rec = dir.filePath(QStringLiteral("rec"));
    const QString file = dir.write(QStringLiteral("month.txt"),
        QStringLiteral("2011/05/01 20:59,1,%1,P,0\n2011/05/10 21:00,30,%1,Q,0\n").arg(rec).toUtf8());
    form->RadioGroup1->setItemIndex(1);
    form->openFileChooser = [&] { return std::optional<QString>(file); };
    form->Button4Click();
    ASSERT_EQ(form->reservationTable().count(), 1);
    setMode(1, "hang");
    const auto tickAt = [&](int day, int hour, int minute) {
        clock.value = encode(2011, 5, day, hour, minute, 0);
        form->Timer1Timer();
    };
    tickAt(1, 20, 57);
    ASSERT_EQ(form->busyCount(), 1);

    // A day later its recorder still runs: a reading would be refused, so none is made.
    tickAt(2, 21, 0);
    EXPECT_EQ(historyOf(dir, "read").size(), 1);
    ::kill(form->slotTable().slot(1).process.pid(), SIGTERM);
    ASSERT_TRUE(recorderEnded(1));
    tickAt(2, 21, 1); // collects it
    ASSERT_EQ(form->busyCount(), 0);
    tickAt(2, 21, 2);
    ASSERT_EQ(historyOf(dir, "read").size(), 2);
    ASSERT_EQ(form->reservationTable().count(), 1);
    EXPECT_EQ(form->reservationTable().record(1).prefix, QStringLiteral("Q"));
    tickAt(2, 21, 3);
    EXPECT_EQ(historyOf(dir, "read").size(), 2) << "once a day";

    // A mistyped line: the reservations read before stay, and the box says it once.
    form->errorBox()->hide(); // it told of the recorder that ran long past its end
    dir.write(QStringLiteral("month.txt"),
        QStringLiteral("2011/05/10 21:00,30,%1,Q,0\n2011/05/11 2l:00,30,%1,R,0\n").arg(rec).toUtf8());
    tickAt(3, 21, 5);
    ASSERT_TRUE(form->errorBox()->isVisible());
    EXPECT_TRUE(form->errorBox()->text().startsWith(QStringLiteral("予約ファイル %1 の 2 行目").arg(file)))
        << form->errorBox()->text().toStdString();
    form->errorBox()->hide();
    tickAt(4, 21, 10);
    EXPECT_EQ(historyOf(dir, "read").size(), 4);
    EXPECT_FALSE(form->errorBox()->isVisible()) << "the same error again";
    ASSERT_EQ(form->reservationTable().count(), 1);

    // Its day comes: it is recorded.
    tickAt(10, 20, 57);
    ASSERT_EQ(form->busyCount(), 1);
    EXPECT_EQ(job(1, "RecFilePre"), QStringLiteral("Q201105102100_"));
}

// Reservations another program adds to a file after its reading: read by the ticks, not left
// out until the next day's reading.
TEST_F(Recording, AReservationAddedToItsFileIsReadOnceTheWriteHasSettledAndRecorded)
{
    const QString rec = dir.filePath(QStringLiteral("rec"));
    const QString file = chooseReservations(QStringLiteral("2011/05/01 23:00,30,%1,P,0\n").arg(rec));
    ASSERT_EQ(form->reservationTable().count(), 1);

    dir.write(QStringLiteral("epg.txt"),
        QStringLiteral("2011/05/01 21:30,30,%1,Q,0\n2011/05/01 23:00,30,%1,P,0\n").arg(rec).toUtf8());
    tickAt(20, 51);
    EXPECT_EQ(form->reservationTable().count(), 1) << "being written: a half file is not read";
    settle(file);
    tickAt(20, 52);
    ASSERT_EQ(form->reservationTable().count(), 2);
    EXPECT_EQ(historyOf(dir, "read").size(), 2);
    tickAt(20, 53);
    EXPECT_EQ(historyOf(dir, "read").size(), 2) << "unchanged since";

    tickAt(21, 27);
    ASSERT_EQ(form->busyCount(), 1);
    EXPECT_EQ(job(1, "RecFilePre"), QStringLiteral("Q201105012130_"));
}

TEST_F(Recording, AFileChangedWhileARecordingRunsIsSaidOnceAndReadByTheFirstTickWithoutARecorder)
{
    const QString rec = dir.filePath(QStringLiteral("rec"));
    const QString file = chooseReservations(QStringLiteral("2011/05/01 20:59,1,%1,P,0\n").arg(rec));
    setMode(1, "hang");
    tickAt(20, 57);
    ASSERT_EQ(form->busyCount(), 1);

    dir.write(QStringLiteral("epg.txt"),
        QStringLiteral("2011/05/01 20:59,1,%1,P,0\n2011/05/01 21:40,30,%1,Q,0\n").arg(rec).toUtf8());
    tickAt(20, 58);
    tickAt(20, 59);
    EXPECT_EQ(form->reservationTable().count(), 1);
    const QStringList reads = historyOf(dir, "read");
    ASSERT_EQ(reads.size(), 2) << "the change said once";
    EXPECT_TRUE(reads[1].contains(QStringLiteral("changed, read once no recorder runs")));

    ::kill(form->slotTable().slot(1).process.pid(), SIGTERM);
    ASSERT_TRUE(recorderEnded(1));
    tickAt(21, 1); // collects it
    ASSERT_EQ(form->busyCount(), 0);
    settle(file);
    tickAt(21, 2);
    ASSERT_EQ(form->reservationTable().count(), 1);
    EXPECT_EQ(form->reservationTable().record(1).prefix, QStringLiteral("Q"));
    tickAt(21, 37);
    ASSERT_EQ(form->busyCount(), 1);
    EXPECT_EQ(job(1, "RecFilePre"), QStringLiteral("Q201105012140_"));
}

// The programme guide moves a coming reservation while a recording runs. The recorder ends
// between two ticks; the next tick is the first without one and reads the change before it
// launches: the reservation is not recorded at the moment the guide took back.
TEST_F(Recording, AChangeWaitingForARecordingsEndIsReadBeforeTheNextTickLaunches)
{
    const QString rec = dir.filePath(QStringLiteral("rec"));
    const QString file = chooseReservations(
        QStringLiteral("2011/05/01 20:59,1,%1,P,0\n2011/05/01 21:05,30,%1,Q,0\n").arg(rec));
    setMode(1, "hang");
    tickAt(20, 57);
    ASSERT_EQ(form->busyCount(), 1);

    dir.write(QStringLiteral("epg.txt"),
        QStringLiteral("2011/05/01 20:59,1,%1,P,0\n2011/05/01 21:40,30,%1,Q,0\n").arg(rec).toUtf8());
    settle(file);
    tickAt(20, 58);
    ASSERT_EQ(historyOf(dir, "read").size(), 2) << "the change waits for the recording";

    ::kill(form->slotTable().slot(1).process.pid(), SIGTERM);
    ASSERT_TRUE(recorderEnded(1));
    tickAt(21, 2); // 21:05 lies 150 seconds ahead of now: due, as the file said before
    EXPECT_EQ(form->busyCount(), 0) << "launched the reservation the guide moved";
    ASSERT_EQ(form->reservationTable().count(), 1);
    EXPECT_EQ(form->reservationTable().record(1).start, encode(2011, 5, 1, 21, 40));
    EXPECT_TRUE(historyOf(dir, "start").filter(QStringLiteral("21:05")).isEmpty());
}

TEST_F(Recording, AFileChosenWhileARecordingRunsIsReadByTheFirstTickWithoutARecorder)
{
    // Read at start-up's moment, then another file chosen through the same button while the
    // block records: the reading is refused, and the window names the new file from then on.
    const QString rec = dir.filePath(QStringLiteral("rec"));
    const QString before = dir.write(
        QStringLiteral("before.txt"), QStringLiteral("2011/05/01 23:00,30,%1,OLD,0\n").arg(rec).toUtf8());
    const QString chosen = dir.write(
        QStringLiteral("chosen.txt"), QStringLiteral("2011/05/01 22:30,10,%1,NEW,0\n").arg(rec).toUtf8());
    form->openFileChooser = [&] { return std::optional<QString>(before); };
    form->Button4Click();
    ASSERT_EQ(form->reservationTable().count(), 1);
    setMode(1, "hang");
    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 1);
    form->openFileChooser = [&] { return std::optional<QString>(chosen); };
    form->Button4Click();
    ASSERT_EQ(form->statusText(), ReservationBusyText());
    ASSERT_EQ(form->Edit1->text(), chosen);

    ::kill(form->slotTable().slot(1).process.pid(), SIGTERM);
    ASSERT_TRUE(recorderEnded(1));
    clock.value = encode(2011, 5, 1, 21, 5, 0);
    form->Timer1Timer(); // collects it
    ASSERT_EQ(form->busyCount(), 0);
    clock.value = encode(2011, 5, 1, 21, 6, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->reservationTable().count(), 1);
    EXPECT_EQ(form->reservationTable().record(1).prefix, QStringLiteral("NEW"));

    clock.value = encode(2011, 5, 1, 22, 27, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 1) << "the chosen file's reservation is recorded";
    EXPECT_EQ(job(1, "RecFilePre"), QStringLiteral("NEW201105012230_"));
}

TEST_F(Recording, AFileChosenWhileItCannotBeOpenedIsReadByTheFirstTickThatFindsIt)
{
    // Chosen while its disk is away: the reading fails to open it and says so; once there, the
    // next tick reads it rather than the next day's reading.
    const QString later = dir.filePath(QStringLiteral("later.txt"));
    form->openFileChooser = [&] { return std::optional<QString>(later); };
    form->Button4Click();
    ASSERT_TRUE(form->errorBox()->isVisible());
    form->errorBox()->hide();
    ASSERT_EQ(form->reservationTable().count(), 0);
    clock.value = encode(2011, 5, 1, 20, 51, 0);
    form->Timer1Timer();
    EXPECT_EQ(historyOf(dir, "read").size(), 1) << "not tried again while it cannot be opened";

    dir.write(QStringLiteral("later.txt"),
        QStringLiteral("2011/05/01 22:30,10,%1,LATE,0\n").arg(dir.filePath(QStringLiteral("rec"))).toUtf8());
    clock.value = encode(2011, 5, 1, 20, 52, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->reservationTable().count(), 1);
    EXPECT_EQ(form->reservationTable().record(1).prefix, QStringLiteral("LATE"));
    EXPECT_FALSE(form->errorBox()->isVisible());
}

TEST_F(Recording, ARefusedPowerOffIsShownInTheErrorBox)
{
    const QString file = dir.write(QStringLiteral("off.txt"),
        QStringLiteral("2011/05/01 20:59,1,%1,P,1\n").arg(dir.filePath(QStringLiteral("rec"))).toUtf8());
    form->RadioGroup1->setItemIndex(1);
    form->openFileChooser = [&] { return std::optional<QString>(file); };
    form->Button4Click();
    // From here on powerOff() returns false with this text, and the error box has to show it
    // unchanged.
    power.refusal = QStringLiteral("電源を切れませんでした（denied）");
    setMode(1, "hang");

    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 1);
    clock.value = encode(2011, 5, 1, 21, 5, 0); // the recorder ends after its recording's start
    ::kill(form->slotTable().slot(1).process.pid(), SIGTERM);
    ASSERT_TRUE(recorderEnded(1));
    form->Timer1Timer();
    EXPECT_EQ(form->busyCount(), 0);
    // The call comes from the power-off timer, so the box cannot be expected directly after the
    // tick.
    ASSERT_TRUE(waitFor([&] { return form->errorBox()->isVisible(); }));
    EXPECT_EQ(form->errorBox()->text(), power.refusal);
    EXPECT_EQ(power.calls, 1);
}

// ---- The history of recordings, and the keep-awake lock on a mock logind ----

TEST_F(Recording, HistoryTellsTheLaunchAndTheEndOfARecording)
{
    // The stand-in would end at once (its job lies in the past of the real clock), while the
    // launch still lets events through at 20:57: it records until the test ends it.
    setMode(1, "hang");
    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 1);
    const pid_t pid = form->slotTable().slot(1).process.pid();
    clock.value = encode(2011, 5, 1, 22, 0, 30); // the recorder is seen ending at its end
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(recorderEnded(1));
    ASSERT_TRUE(waitFor([&] { return form->slotTable().watcher().endSeen(1); }));
    // Until the next tick collects the slot, its record tells a later boot that the recorder ended.
    const QString record = SlotRecordPath(SlotTable::slotFolder(dir.path(), 1));
    const std::optional<SlotRecord> ended = ReadSlotRecord(record);
    ASSERT_TRUE(ended && ended->endedAt);
    EXPECT_EQ(*ended->endedAt, encode(2011, 5, 1, 22, 0, 30));
    clock.value = encode(2011, 5, 1, 22, 1, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 0);
    EXPECT_FALSE(QFile::exists(record));

    EXPECT_EQ(historyOf(dir, "start"),
        QStringList{
            QStringLiteral("slot=01 source=\"block 1\" start=\"2011-05-01 21:00:00\" end=\"2011-05-01 "
                           "22:00:00\" folder=\"%1\" RecFilePre=\"NEWS1105012100\" pid=%2 wine=no")
                .arg(dir.filePath(QStringLiteral("rec")))
                .arg(pid)});
    EXPECT_EQ(
        historyOf(dir, "end"), QStringList{QStringLiteral("slot=01 source=\"block 1\" signal=15 ran=3810s")});
    EXPECT_FALSE(form->errorBox()->isVisible()) << "a recording that ran to its end is no problem";
}

TEST_F(Recording, HistoryTellsThePrefixTheRecorderWasGiven)
{
    // The Shift-JIS job file holds no emoji: the recorder gets "_" in its place, and the history
    // names the file the recorder makes.
    form->Block1Edit4_1->setText(QStringLiteral("🎵NEWS"));
    setMode(1, "hang");
    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 1);
    EXPECT_EQ(job(1, "RecFilePre"), QStringLiteral("_NEWS1105012100"));
    const QStringList starts = historyOf(dir, "start");
    ASSERT_EQ(starts.size(), 1);
    EXPECT_TRUE(starts[0].contains(QStringLiteral(" RecFilePre=\"_NEWS1105012100\" ")))
        << starts[0].toStdString();
}

TEST_F(Recording, HistoryMarksARecorderEndingEarlyAndANoSlotStartOnce)
{
    setMode(1, "hang");
    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 1);
    clock.value = encode(2011, 5, 1, 21, 10, 0);
    ::kill(form->slotTable().slot(1).process.pid(), SIGTERM);
    ASSERT_TRUE(recorderEnded(1));
    ASSERT_TRUE(waitFor([&] { return form->slotTable().watcher().endSeen(1); }));
    form->Timer1Timer();
    EXPECT_EQ(historyOf(dir, "end"),
        QStringList{QStringLiteral("slot=01 source=\"block 1\" signal=%1 ran=780s early").arg(SIGTERM)});
    // The recording is cut short: the user away learns it, with what the history says.
    ASSERT_TRUE(form->errorBox()->isVisible());
    EXPECT_EQ(form->errorBox()->text(),
        QStringLiteral("録音が予定より早く終了しました\nスロット 01　2011/05/01 21:00:00　block 1\n"
                       "終了状態：シグナル %1\n終了予定：2011/05/01 22:00:00　終了：2011/05/01 21:10:00")
            .arg(SIGTERM));

    // No slot for next Sunday's start: said once, however many ticks try it.
    form->settings().Process_max = 0;
    form->Block1SpeedButton7->setChecked(true);
    for (int second : {0, 30, 59}) {
        clock.value = encode(2011, 5, 8, 20, 58, second);
        form->Timer1Timer();
    }
    EXPECT_EQ(historyOf(dir, "no-slot"),
        QStringList{QStringLiteral("source=\"block 1\" start=\"2011-05-08 21:00:00\" busy=0")});
}

TEST_F(Recording, ARecorderRunningLongPastItsEndIsSaidOnce)
{
    setMode(1, "hang");
    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 1);
    // The recording ends at 22:00; ten minutes on, a recorder may still be finishing.
    for (const int minute : {0, 5, 10}) {
        clock.value = encode(2011, 5, 1, 22, minute, 0);
        form->Timer1Timer();
    }
    EXPECT_FALSE(form->errorBox()->isVisible());
    EXPECT_TRUE(historyOf(dir, "warning").isEmpty());

    for (const int second : {1, 30}) {
        clock.value = encode(2011, 5, 1, 22, 11, second);
        form->Timer1Timer();
    }
    ASSERT_TRUE(form->errorBox()->isVisible());
    EXPECT_EQ(form->errorBox()->text(),
        QStringLiteral("録音が終了予定を過ぎても終わりません\nスロット 01　2011/05/01 21:00:00　block 1\n"
                       "終了予定：2011/05/01 22:00:00\n"
                       "Tunra が止まっていれば終了させてください。終わるまでこのスロットは使われません"));
    EXPECT_EQ(historyOf(dir, "warning"),
        QStringList{QStringLiteral("slot=01 source=\"block 1\" end=\"2011-05-01 22:00:00\" "
                                   "problem=\"録音が終了予定を過ぎても終わりません\"")});
    EXPECT_EQ(form->busyCount(), 1) << "the recorder is the user's to end";
}

TEST_F(Recording, HistoryTellsADeferredPowerOffAndItsRefusal)
{
    setMode(1, "hang");
    setMode(2, "hang");
    dir.write(QStringLiteral("off.txt"), "# power-off after this one\n2011/05/01 20:59:30,30,/nowhere,B,1\n");
    form->openFileChooser
        = [this] { return std::optional<QString>(dir.filePath(QStringLiteral("off.txt"))); };
    form->Button4Click();
    power.refusal = QStringLiteral("電源を切れませんでした（not allowed）");

    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer(); // the reservation into slot 01
    form->Timer1Timer(); // block 1 into slot 02
    ASSERT_EQ(form->busyCount(), 2);
    clock.value = encode(2011, 5, 1, 21, 5, 0); // after the recording's start
    ::kill(form->slotTable().slot(1).process.pid(), SIGTERM);
    ASSERT_TRUE(recorderEnded(1));
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 1);
    // "recording=1" is the number of recorders still running, here block 1 in slot 02.
    EXPECT_EQ(historyOf(dir, "poweroff"),
        (QStringList{QStringLiteral("asked slot=01"), QStringLiteral("deferred slot=01 recording=1")}));
    const QStringList starts = historyOf(dir, "start");
    ASSERT_EQ(starts.size(), 2);
    EXPECT_TRUE(starts[0].startsWith(QStringLiteral("slot=01 source=\"%1:2\" start=\"2011-05-01 20:59:30\"")
                                         .arg(dir.filePath(QStringLiteral("off.txt")))))
        << starts[0].toStdString();

    ::kill(form->slotTable().slot(2).process.pid(), SIGTERM);
    ASSERT_TRUE(recorderEnded(2));
    form->Timer1Timer();
    ASSERT_TRUE(waitFor([&] { return power.calls == 1; }));
    // The full sequence in order: the wish, the wait for the other recording, the delay set in
    // SetUp, the call and its refusal.
    EXPECT_EQ(historyOf(dir, "poweroff"),
        (QStringList{QStringLiteral("asked slot=01"), QStringLiteral("deferred slot=01 recording=1"),
            QStringLiteral("waiting 10ms"), QStringLiteral("called"),
            QStringLiteral("failed error=\"電源を切れませんでした（not allowed）\"")}));
    EXPECT_TRUE(historyOf(dir, "error").contains(power.refusal));
}

TEST_F(Recording, TheKeepAwakeLockIsHeldWhileAStartIsNearAndWhileItRecords)
{
    MockLogind logind;
    if (!logind.skipReason().empty())
        GTEST_SKIP() << logind.skipReason();
    form->setSystemBus(logind.bus());
    setMode(1, "hang");
    // Events are processed first so that bus traffic already under way is handled before the mock
    // is asked for its locks.
    const auto locks = [&] {
        QCoreApplication::processEvents();
        return logind.inhibitors();
    };
    const QString near = QStringLiteral("sleep:idle|Tempolin|まもなく録音|block");
    // The shortest lead there is: the way to the tick that launches the start.
    form->settings().AwakeMinutes = 0;

    clock.value = encode(2011, 5, 1, 20, 54, 29); // 331 s before 21:00: not yet
    form->Timer1Timer();
    EXPECT_EQ(form->sleepInhibitor()->state(), SleepInhibitor::State::Released);
    EXPECT_TRUE(locks().isEmpty());

    // One second decides: at 331 seconds before the start there is no lock, at 330 there is one.
    clock.value = encode(2011, 5, 1, 20, 54, 30);
    form->Timer1Timer();
    ASSERT_TRUE(waitFor([&] { return locks() == QStringList{near}; }));

    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 1);
    clock.value = encode(2011, 5, 1, 21, 30, 0);
    form->Timer1Timer(); // recording: the one lock stays
    // An exact comparison: no second lock is added for the recording, and the first keeps its
    // reason.
    EXPECT_EQ(locks(), QStringList{near});

    ::kill(form->slotTable().slot(1).process.pid(), SIGTERM);
    ASSERT_TRUE(recorderEnded(1));
    clock.value = encode(2011, 5, 1, 21, 31, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 0);
    EXPECT_TRUE(waitFor([&] { return locks().isEmpty(); }));
    // One line for taking the lock and one for giving it back, although several ticks ran in
    // between.
    EXPECT_EQ(historyOf(dir, "sleep-lock"),
        (QStringList{QStringLiteral("held why=\"まもなく録音\""), QStringLiteral("released")}));
}

TEST_F(Recording, ResumeFromASuspendReportsTheStartsThatPassed)
{
    MockLogind logind;
    if (!logind.skipReason().empty())
        GTEST_SKIP() << logind.skipReason();
    form->setSystemBus(logind.bus());
    clock.value = encode(2011, 5, 1, 20, 50, 0);
    // This tick fixes the last moment the program is known to have been awake. The start at 21:00
    // then lies between it and the resume at 21:30.
    form->Timer1Timer();

    clock.value = encode(2011, 5, 1, 21, 30, 0);
    ASSERT_TRUE(logind.emitPrepareForSleep(true));
    // In logind's signal true announces the sleep and false the return from it, so the report
    // belongs to this second call.
    ASSERT_TRUE(logind.emitPrepareForSleep(false));
    ASSERT_TRUE(waitFor([&] { return form->errorBox()->isVisible(); }));
    EXPECT_EQ(form->errorBox()->text(),
        QStringLiteral("録音できなかった予約があります\n2011/05/01 "
                       "21:00:00　ブロック1　コンピュータが休止していました"));
    form->Timer1Timer(); // the tick sees the same gap as a jump: nothing new, nothing launched
    EXPECT_EQ(form->busyCount(), 0);
    EXPECT_EQ(historyOf(dir, "missed").size(), 1);
}

// No bus is set here, so the lock cannot be had. Recording goes on regardless, and the second tick
// must not repeat the line.
TEST_F(Recording, WithoutLogindTheHistorySaysOnceThatTheComputerMaySleep)
{
    setMode(1, "hang");
    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer();
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 1);
    const QStringList lines = historyOf(dir, "sleep-lock");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("unavailable "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("the computer may sleep through recordings")));
}

namespace {

// A Windows recorder (told by its bytes) with the settings' Wine command pointing nowhere.
class WindowsRecorderWithoutWine : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        form->launchHook = [this](const NextStart &next) { return form->launchRecorder(next); };
        // The smallest file that passes as a Windows program: "MZ" at the start, the header's
        // offset 0x80 stored at 0x3C, and the PE mark at that offset. The explicit length 4 keeps
        // the two zero bytes, which a plain C string would drop.
        QByteArray pe(0x100, '\0');
        pe.replace(0, 2, "MZ");
        pe[0x3C] = '\x80';
        pe.replace(0x80, 4, QByteArray("PE\0\0", 4));
        const QString recorder = dir.write(QStringLiteral("tunra/tunra70.exe"), pe);
        dir.write(QStringLiteral("tunra/tunra.ini"), "[Recorder]\r\n");
        // The recorder is found but the Wine command names a path where the test creates nothing,
        // so launching is what fails, not reading the settings.
        dir.write(QStringLiteral("tempolin.ini"),
            QStringLiteral("[Block1]\nMode=0\nWeekSun=1\nStartTimeHour=21\nStartTimeSecond=00\nminute=60\n"
                           "Folder=%1\nPrefix1=NEWS\n[ZipProgram]\nName1=%2\n[DEFAULT]\nWine=%3\n")
                .arg(dir.path(), recorder, dir.filePath(QStringLiteral("no/wine")))
                .toUtf8());
        clock.value = encode(2011, 5, 1, 20, 50, 0); // Sunday
        form->FormCreate();
    }
};

} // namespace

TEST_F(WindowsRecorderWithoutWine, SaidByTheCopyAndByTheLaunchWhichTakesNoSlot)
{
    const QString missing = QStringLiteral("Windows のプログラムを動かす wine が見つかりません");
    // Copying files needs no Wine, so all five slots are set and the missing program is added as a
    // remark.
    form->Button5Click();
    EXPECT_EQ(
        form->statusText(), QStringLiteral("環境を5個設定しました。（") + missing + QStringLiteral("）"));

    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer();
    ASSERT_TRUE(form->errorBox()->isVisible());
    EXPECT_EQ(form->errorBox()->text(),
        QStringLiteral("tunra を起動できません（") + missing + QStringLiteral("）"));
    // A failed launch must leave nothing behind: a slot or running flag still set would keep the
    // block from being tried again.
    EXPECT_EQ(form->busyCount(), 0);
    EXPECT_FALSE(form->runningFlags()[0]);
}

namespace {

// A Windows recorder, our starter beside the program and a Wine that acts as the starter: its
// standby form waits for the go on its input, the started form notes its pid as the recorder's.
class WindowsRecorderStandby : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        form->launchHook = [this](const NextStart &next) { return form->launchRecorder(next); };
        QByteArray pe(0x100, '\0');
        pe.replace(0, 2, "MZ");
        pe[0x3C] = '\x80';
        pe.replace(0x80, 4, QByteArray("PE\0\0", 4));
        const QString recorder = dir.write(QStringLiteral("tunra/tunra70.exe"), pe);
        dir.write(QStringLiteral("tunra/tunra.ini"), "[Recorder]\r\n");
        dir.write(QStringLiteral("tempolin-starter.exe"), pe);
        const QString wine = dir.write(QStringLiteral("wine/wine"),
            "#!/bin/sh\nif [ \"$2\" = --standby ]; then [ \"$(head -c 1)\" = g ] || exit 4; set -- \"$1\" "
            "\"$3\" \"$4\"; "
            "fi\necho \"$$\" >> '"
                + QFile::encodeName(dir.filePath(QStringLiteral("recorders")))
                + "'\necho started > \"$3\"\nexec sleep 2\n");
        QFile::setPermissions(wine, QFile::permissions(wine) | QFileDevice::ExeOwner);
        dir.write(QStringLiteral("tempolin.ini"),
            QStringLiteral("[Block1]\nMode=0\nWeekSun=1\nStartTimeHour=21\nStartTimeSecond=00\nminute=60\n"
                           "Folder=%1\nPrefix1=NEWS\n[ZipProgram]\nName1=%2\n[DEFAULT]\nWine=%3\n")
                .arg(dir.path(), recorder, wine)
                .toUtf8());
        clock.value = encode(2011, 5, 1, 20, 50, 0); // Sunday
        form->FormCreate();
        form->Button5Click();
    }

    void tickAt(int minute, int second = 0)
    {
        clock.value = encode(2011, 5, 1, 20, minute, second);
        form->Timer1Timer();
    }

    const StandbyStarter &standby() { return form->slotTable().standby(); }
};

} // namespace

// With the defaults (PreIdol1 30 s, PreIdol2 180 s, a tick a minute) the 21:00 start is launched
// by the tick at 20:56:29 or later: a standby is made two ticks before, dropped when the recorder
// or the slot folders change, and made again by the next tick.
TEST_F(WindowsRecorderStandby, MadeAfterTheTicksBeforeALaunchAndTakenByIt)
{
    tickAt(54, 0);
    EXPECT_FALSE(standby().isReady()) << "the launch is more than two minutes away";
    tickAt(54, 30);
    ASSERT_TRUE(standby().isReady());
    EXPECT_EQ(standby().slot(), 1);

    form->Edit_tunra1->setText(form->Edit_tunra1->text() + QStringLiteral(" "));
    EXPECT_FALSE(standby().isReady()) << "another recorder";
    form->Edit_tunra1->setText(form->Edit_tunra1->text().trimmed());
    tickAt(55, 0);
    ASSERT_TRUE(standby().isReady());
    form->Button5Click();
    EXPECT_FALSE(standby().isReady()) << "the slot folders were copied anew";
    tickAt(55, 30);
    ASSERT_TRUE(standby().isReady());
    const pid_t ready = standby().pid();

    tickAt(56, 30);
    ASSERT_EQ(form->busyCount(), 1);
    EXPECT_EQ(form->slotTable().slot(1).process.pid(), ready);
    EXPECT_FALSE(standby().isReady()) << "the next start is a week away";
    ASSERT_TRUE(waitFor([&] { return !dir.read(QStringLiteral("recorders")).isEmpty(); }, 20000));
    EXPECT_EQ(dir.read(QStringLiteral("recorders")), QByteArray::number(ready) + "\n");
}

TEST_F(Recording, ARecorderEndingBeforeItsStartIsSaidLaunchedOnceMoreAndNeverPowersOff)
{
    const QString rec = dir.filePath(QStringLiteral("rec"));
    const QString file = dir.write(
        QStringLiteral("res.txt"), QStringLiteral("2011/05/01 21:00,30,%1,X,1\n").arg(rec).toUtf8());
    form->RadioGroup1->setItemIndex(1); // only the reservation, which asks for a power-off
    form->openFileChooser = [&] { return std::optional<QString>(file); };
    form->Button4Click();
    for (int n = 1; n <= 5; ++n)
        setMode(n, "crash");

    const auto tickAt = [&](int minute, int second) {
        clock.value = encode(2011, 5, 1, 20, minute, second);
        form->Timer1Timer();
    };
    tickAt(57, 0);
    ASSERT_EQ(form->busyCount(), 1);
    ASSERT_TRUE(recorderEnded(1));
    tickAt(58, 0); // collects the crash and launches the start once more, into slot 02
    EXPECT_TRUE(form->errorBox()->text().startsWith(QStringLiteral("録音開始前に終了しました\nスロット 01")))
        << form->errorBox()->text().toStdString();
    EXPECT_TRUE(form->errorBox()->text().contains(QStringLiteral("シグナル 6")));
    ASSERT_EQ(form->busyCount(), 1);
    ASSERT_TRUE(recorderEnded(2));
    tickAt(59, 0);
    EXPECT_EQ(form->busyCount(), 0) << "a third launch of the same start";
    EXPECT_EQ(historyOf(dir, "start").size(), 2);
    EXPECT_EQ(historyOf(dir, "failed").size(), 2);
    EXPECT_TRUE(historyOf(dir, "failed")[0].contains(QStringLiteral("status=\"シグナル 6\"")));

    tickAt(59, 31); // the window closes: reported as not recorded
    EXPECT_TRUE(form->errorBox()->text().startsWith(QStringLiteral("録音できなかった予約があります")));
    EXPECT_TRUE(form->errorBox()->text().contains(QStringLiteral("録音開始前に終了しました")));
    ASSERT_EQ(historyOf(dir, "missed").size(), 1);
    EXPECT_TRUE(historyOf(dir, "missed")[0].contains(QStringLiteral("reason=\"録音開始前に終了しました\"")));
    QCoreApplication::processEvents();
    EXPECT_EQ(power.calls, 0);
    EXPECT_FALSE(form->slotTable().powerOffPending());
}

// Switching off between two recordings would lose the second. The recorder ends at 20:55 with
// block 1 due five minutes later, so the power-off stays pending and both the history and the
// status line say so.
TEST_F(Recording, APowerOffWaitsForAStartSixMinutesLater)
{
    const QString rec = dir.filePath(QStringLiteral("rec"));
    // A one-minute reservation at 20:54 that asks for a power-off; block 1 at 21:00.
    const QString file = dir.write(
        QStringLiteral("res.txt"), QStringLiteral("2011/05/01 20:54,1,%1,X,1\n").arg(rec).toUtf8());
    form->openFileChooser = [&] { return std::optional<QString>(file); };
    form->Button4Click();
    setMode(1, "hang"); // it ends when the test ends it
    clock.value = encode(2011, 5, 1, 20, 51, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 1);
    clock.value = encode(2011, 5, 1, 20, 55, 0);
    ::kill(form->slotTable().slot(1).process.pid(), SIGTERM); // ends at 20:55, after its start
    ASSERT_TRUE(recorderEnded(1));
    form->Timer1Timer();
    EXPECT_TRUE(form->slotTable().powerOffPending());
    const QStringList waiting = historyOf(dir, "poweroff").filter(QStringLiteral("waiting for"));
    ASSERT_EQ(waiting.size(), 1);
    EXPECT_TRUE(waiting[0].contains(QStringLiteral("21:00:00　ブロック1"))) << waiting[0].toStdString();
    EXPECT_TRUE(form->statusText().contains(QStringLiteral("電源オフは")));
    EXPECT_EQ(power.calls, 0);

    // Block 1 is now recording, which is a further reason for the computer to stay on.
    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer(); // block 1 launched
    ASSERT_EQ(form->busyCount(), 1);
    EXPECT_EQ(power.calls, 0);
}
