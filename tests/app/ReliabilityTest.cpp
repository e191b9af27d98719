// Files and disks that fail under the window: reservation files that cannot be read, errors that
// come faster than the user closes the box, a history or program folder that cannot be written,
// and a recorder taken back after its reservation has left the table.
#include "FormTestSupport.h"
#include "HistorySupport.h"

#include "platform/LastTickFile.h"
#include "platform/ProfileFile.h"
#include "recorder/Launch.h"
#include "recorder/SlotRecord.h"
#include "support/Mounts.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <csignal>
#include <functional>

#include <sys/stat.h>

using namespace DateTimeUtil;

namespace {

// Fixture for a form whose clock the test moves by hand. The two helpers read the error box's own
// list of entries, so a test can check order and repeats without parsing the text on screen.
class Reliability : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        // The tests work out their times from this noon. A test that needs another moment sets the
        // clock again before it calls the form.
        clock.value = encode(2011, 5, 1, 12, 0, 0);
    }

    // Keeps the order of the box's entries, which is newest first, so the front element is the
    // error that came last.
    QStringList boxMessages() const
    {
        QStringList messages;
        for (const ErrorBox::Entry &e : form->errorBoxEntries())
            messages << e.message;
        return messages;
    }

    // Counts entries, not occurrences: a message that holds the part twice still adds one. Callers
    // pass a fragment such as a file name when the rest of the message depends on the system.
    int boxCount(const QString &part) const
    {
        int n = 0;
        for (const QString &m : boxMessages())
            n += m.contains(part) ? 1 : 0;
        return n;
    }
};

// Ways a configured reservation file cannot be read, each made at a path and undone.
struct Unreadable {
    const char *what;
    // The words the form is expected to put in the brackets at the end of its message; the tests
    // build the full message from the path and this text.
    QString reason;
    // Must work both on a path that holds a regular file and on one where nothing exists yet,
    // because the tests use it before the first read and again on a file already read.
    std::function<void(const QString &path)> make;
};

const Unreadable kUnreadable[] = {
    {"missing", QStringLiteral("ファイルがありません"), [](const QString &path) { QFile::remove(path); }},
    {"a folder", QStringLiteral("フォルダです"),
        [](const QString &path) {
            // The file has to go first, since a folder cannot be created where a file of that name
            // stands.
            QFile::remove(path);
            QDir().mkpath(path);
        }},
    {"a FIFO", QStringLiteral("FIFO です"),
        [](const QString &path) {
            // mkfifo fails on a name that exists. A FIFO is a case of its own because a plain open
            // for reading waits until some writer appears, which would hold up the window.
            QFile::remove(path);
            ::mkfifo(QFile::encodeName(path).constData(), 0644);
        }},
};

// Undoes any of the three kinds without being told which. On a folder the first removal does the
// work, on a FIFO the second, and on a missing path neither finds anything; then the file is
// written anew.
void makeReadable(const TempDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QDir(path).removeRecursively();
    QFile::remove(path);
    dir.write(name, content);
}

TEST_F(Reliability, AnUnreadableReservationFileIsSaidAtStartAndAtEachTickWhileItsReservationsStay)
{
    for (const Unreadable &kind : kUnreadable) {
        SCOPED_TRACE(kind.what);
        TempDir program;
        // The program path is shared by the whole process, so the form made below takes its
        // settings and history from this round's folder. It is pointed back at the fixture's
        // folder after the loop.
        ProgramPaths::setExecutablePath(program.filePath(QStringLiteral("tempolin")));
        const QString one = program.write(QStringLiteral("one.txt"), "2011/05/02 21:00,60,/tmp,p,0\n");
        const QString two = program.filePath(QStringLiteral("two.txt"));
        const QString three = program.write(QStringLiteral("three.txt"), "2011/05/03 21:00,60,/tmp,q,0\n");
        kind.make(two);
        program.write(QStringLiteral("tempolin.ini"),
            "[DEFAULT]\nYoyakuFile=" + one.toUtf8() + "\nYoyakuFile2=" + two.toUtf8()
                + "\nYoyakuFile3=" + three.toUtf8() + "\n");
        // A form of its own for each kind, because the messages at start come from FormCreate. It
        // is declared after the folder and so is destroyed before the folder is.
        TForm1 f(clock);
        f.setSystemBus(QDBusConnection(QStringLiteral("no system bus in widget tests")));
        // Stands in for a launch and returns 1, so no recorder process is started by the ticks
        // below.
        f.launchHook = [](const NextStart &) { return 1; };

        // At start: the box names the file and the reason, the later file is still read.
        f.FormCreate();
        const QString problem = QStringLiteral("予約ファイル %1 を開けません（%2）").arg(two, kind.reason);
        ASSERT_TRUE(f.errorBox()->isVisible());
        EXPECT_EQ(f.errorBox()->text(), problem);
        // One reservation each from the first and third files; the unreadable second adds none and
        // does not stop the reading.
        EXPECT_EQ(f.reservationTable().count(), 2);
        EXPECT_EQ(historyOf(program, "error"), QStringList{problem});

        // Each tick says it in the status line; the history only when it changes.
        for (int tick = 0; tick < 2; ++tick) {
            f.Timer1Timer();
            EXPECT_TRUE(f.statusText().endsWith(QStringLiteral("　") + problem))
                << qPrintable(f.statusText());
            // The note is set afresh by each tick and not appended to the last one, so it appears
            // once however many ticks have passed.
            EXPECT_EQ(f.statusText().count(problem), 1);
        }
        // Still the single line written at start: the two ticks met the same problem and so added
        // nothing.
        EXPECT_EQ(historyOf(program, "error").size(), 1);

        // A file read before that becomes unreadable keeps its reservations.
        kind.make(one);
        const QString problemOne = QStringLiteral("予約ファイル %1 を開けません（%2）").arg(one, kind.reason);
        f.Timer1Timer();
        f.Timer1Timer();
        EXPECT_TRUE(f.statusText().contains(problemOne)) << qPrintable(f.statusText());
        EXPECT_EQ(historyOf(program, "error"), (QStringList{problem, problemOne}));
        EXPECT_EQ(f.reservationTable().count(), 2);
        // The kept reservation still belongs to file 1 and still comes first, so the count of 2 is
        // not made up by some other record.
        EXPECT_EQ(f.reservationTable().record(1).fileNumber, 1);

        // Readable again: said once, and the note leaves the status line.
        makeReadable(program, QStringLiteral("one.txt"), "2011/05/02 21:00,60,/tmp,p,0\n");
        f.Timer1Timer();
        EXPECT_FALSE(f.statusText().contains(problemOne)) << qPrintable(f.statusText());
        // Only the first file's note goes; the second file is still unreadable and goes on being
        // named.
        EXPECT_TRUE(f.statusText().contains(problem));
        const QStringList reads = historyOf(program, "read");
        ASSERT_FALSE(reads.isEmpty());
        EXPECT_TRUE(reads.last().contains(QStringLiteral("readable again"))) << qPrintable(reads.last());

        // Chosen through its button, it is refused with the same message, without waiting.
        f.openFileChooser = [&] { return std::optional<QString>(two); };
        // The box is hidden first, so that finding it visible afterwards proves the click itself
        // raised it.
        f.errorBox()->hide();
        f.Button6Click();
        EXPECT_TRUE(f.errorBox()->isVisible());
        EXPECT_EQ(f.errorBox()->text(), problem);
        EXPECT_EQ(f.reservationTable().count(), 2);
    }
    ProgramPaths::setExecutablePath(dir.filePath(QStringLiteral("tempolin")));
}

TEST_F(Reliability, AReservationFileUnreadableAtStartIsReadByTheFirstTickThatFindsItReadable)
{
    // Started at login before the disk that holds the file is mounted: once it is there, its
    // reservations are recorded, not left out for the rest of the run.
    for (const Unreadable &kind : kUnreadable) {
        SCOPED_TRACE(kind.what);
        TempDir program;
        ProgramPaths::setExecutablePath(program.filePath(QStringLiteral("tempolin")));
        const QString file = program.filePath(QStringLiteral("later.txt"));
        // For the missing kind this changes nothing, as the file was never written; the other two
        // put a folder or a FIFO in its place.
        kind.make(file);
        program.write(QStringLiteral("tempolin.ini"), "[DEFAULT]\nYoyakuFile=" + file.toUtf8() + "\n");
        TForm1 f(clock);
        f.setSystemBus(QDBusConnection(QStringLiteral("no system bus in widget tests")));
        std::vector<NextStart> launched;
        f.launchHook = [&](const NextStart &next) {
            launched.push_back(next);
            return 1;
        };
        // The round before left the clock at 12:07, so each kind has to start again from noon.
        clock.value = encode(2011, 5, 1, 12, 0, 0);
        f.FormCreate();
        ASSERT_EQ(f.reservationTable().count(), 0);
        clock.value = encode(2011, 5, 1, 12, 1, 0);
        f.Timer1Timer();
        EXPECT_EQ(f.reservationTable().count(), 0);

        makeReadable(program, QStringLiteral("later.txt"), "2011/05/01 12:10,30,/tmp,p,0\n");
        // Read at 12:02, eight minutes before the 12:10 start, so the reservation enters the table
        // in time to be launched by a later tick.
        clock.value = encode(2011, 5, 1, 12, 2, 0);
        f.Timer1Timer();
        ASSERT_EQ(f.reservationTable().count(), 1) << qPrintable(f.statusText());
        EXPECT_EQ(f.reservationTable().record(1).fileNumber, 1);
        const QStringList reads = historyOf(program, "read");
        ASSERT_FALSE(reads.isEmpty());
        EXPECT_TRUE(reads.last().contains(QStringLiteral("records=1"))) << qPrintable(reads.last());

        // Three minutes before the start. Exactly one launch must have been asked for by now, with
        // the reservation as its source and 12:10 as its start, not the time of the tick.
        clock.value = encode(2011, 5, 1, 12, 7, 0);
        f.Timer1Timer();
        ASSERT_EQ(launched.size(), 1u);
        EXPECT_EQ(launched.front().source, SOURCE_RESERVATION);
        EXPECT_EQ(launched.front().start, encode(2011, 5, 1, 12, 10, 0));
    }
    ProgramPaths::setExecutablePath(dir.filePath(QStringLiteral("tempolin")));
}

TEST_F(Reliability, ErrorsPileUpNewestFirstWithTheirTimesUntilTheBoxIsClosed)
{
    form->showError(QStringLiteral("first"));
    clock.value = encode(2011, 5, 1, 12, 1, 0);
    form->showError(QStringLiteral("second"));
    clock.value = encode(2011, 5, 1, 12, 2, 30);
    form->showError(QStringLiteral("third"));

    EXPECT_EQ(boxMessages(),
        (QStringList{QStringLiteral("third"), QStringLiteral("second"), QStringLiteral("first")}));
    EXPECT_EQ(form->errorBox()->text(), QStringLiteral("third"));
    const QString shown = form->errorBox()->informativeText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("2011-05-01 12:02:30"))) << qPrintable(shown);
    // indexOf gives -1 when the text is absent. The second entry must lie beyond 0 because the
    // third stands ahead of it, and the first must lie further down still.
    const qsizetype second = shown.indexOf(QStringLiteral("2011-05-01 12:01:00  second"));
    const qsizetype first = shown.indexOf(QStringLiteral("2011-05-01 12:00:00  first"));
    EXPECT_TRUE(second > 0 && first > second) << qPrintable(shown);
    // The history runs the other way from the box: lines are appended, so the oldest error comes
    // first.
    EXPECT_EQ(historyOf(dir, "error"),
        (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));

    // Closed by the user: the next error stands alone.
    form->errorBox()->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(form->errorBox()->isVisible());
    form->showError(QStringLiteral("fourth"));
    EXPECT_EQ(boxMessages(), QStringList{QStringLiteral("fourth")});
    EXPECT_FALSE(form->errorBox()->informativeText().contains(QStringLiteral("third")));

    // However many come, the box keeps a bounded list and counts the rest.
    for (int i = 0; i < 25; ++i)
        form->showError(QStringLiteral("again %1").arg(i));
    EXPECT_EQ(form->errorBoxEntries().size(), ErrorBox::MaxEntries);
    EXPECT_EQ(form->errorBoxEntries().front().message, QStringLiteral("again 24"));
    EXPECT_TRUE(form->errorBox()->informativeText().endsWith(QStringLiteral("ほか 6 件")))
        << qPrintable(form->errorBox()->informativeText().right(40));
}

TEST_F(Reliability, AHistoryThatCannotBeWrittenIsSaidOnceUntilItCanBeAgain)
{
    // A folder under the log's name makes every attempt to open the log for writing fail, whatever
    // rights the user running the test has.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("tempolin.log"))));
    form->showError(QStringLiteral("one"));
    EXPECT_EQ(form->errorBox()->text(), QStringLiteral("one")) << "the box leads with the error itself";
    // The note about the history may arrive after showError has returned, hence the wait; the
    // check above has already seen the error itself in the box.
    ASSERT_TRUE(waitFor([&] { return boxCount(QStringLiteral("履歴 ")) == 1; }));
    form->showError(QStringLiteral("two"));
    QCoreApplication::processEvents();
    EXPECT_EQ(boxCount(QStringLiteral("履歴 ")), 1) << qPrintable(boxMessages().join(u'|'));
    // "one", the note about the history, and "two": the second failed write added its own error
    // but no second note.
    EXPECT_EQ(boxMessages().size(), 3);

    QDir(dir.filePath(QStringLiteral("tempolin.log"))).removeRecursively();
    form->showError(QStringLiteral("three"));
    // Only "three" is there. Errors raised while the log could not be written are not written
    // later.
    EXPECT_EQ(historyOf(dir, "error"), QStringList{QStringLiteral("three")});
    // The successful write created a regular file, which has to go before a folder can take its
    // name again.
    QFile::remove(dir.filePath(QStringLiteral("tempolin.log")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("tempolin.log"))));
    form->showError(QStringLiteral("four"));
    // Two in total, because the box was not closed and the first note is still listed. The write
    // of "three" in between is what allows the note to be given again.
    EXPECT_TRUE(waitFor([&] { return boxCount(QStringLiteral("履歴 ")) == 2; }))
        << "said again after it could be written";
}

// A program folder with the stand-in recorder and block 1 due on Sunday at 21:00.
class ReliabilityRecording : public Reliability {
protected:
    void SetUp() override
    {
        Reliability::SetUp();
        form->launchHook = [this](const NextStart &next) { return form->launchRecorder(next); };
        recorder = dir.filePath(QStringLiteral("tunra/tunra70.exe"));
        QDir().mkpath(dir.filePath(QStringLiteral("tunra")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TUNRA_STANDIN_PATH), recorder));
        dir.write(QStringLiteral("tunra/tunra.ini"), "[Recorder]\r\nQuality=3\r\n");
        dir.write(QStringLiteral("tunra/gogo.dll"), "lib");
        QDir().mkpath(dir.filePath(QStringLiteral("rec")));
        dir.write(QStringLiteral("tempolin.ini"),
            QStringLiteral("[Block1]\nMode=0\nWeekSun=1\nStartTimeHour=21\nStartTimeSecond=00\nminute=60\n"
                           "Folder=%1\nPrefix1=NEWS\nPrefix2=yymmddhhmm\n[ZipProgram]\nName1=%2\n")
                .arg(dir.filePath(QStringLiteral("rec")), recorder)
                .toUtf8());
        // Ten minutes before the 21:00 start of block 1, so the setup itself launches nothing that
        // the tests would have to allow for.
        clock.value = encode(2011, 5, 1, 20, 50, 0); // Sunday
        form->FormCreate();
        form->Button5Click();
        // The recorder must have been copied into the numbered slot folders by now, since the
        // tests below write settings into folder 01 and launch from it.
        ASSERT_TRUE(QFile::exists(dir.filePath(QStringLiteral("05/tunra70.exe"))));
    }

    void TearDown() override
    {
        for (int n = 1; n <= SlotTable::SLOT_COUNT; ++n) {
            RecorderSlot &slot = form->slotTable().slot(n);
            // The pid is used only after the validity check: kill with a pid of zero or below
            // signals a whole group of processes, not one.
            if (slot.isBusy() && slot.process.isValid()) {
                ::kill(slot.process.pid(), SIGKILL);
                slot.process.waitForExit(std::chrono::seconds(10));
            }
        }
        Reliability::TearDown();
    }

    QString recorder;
};

// A host whose calls do nothing. It lets LaunchNextStart run without a window, so a test can play
// the part of an earlier run of the program.
class QuietHost final : public RecorderHost {
public:
    void setStatusText(const QString &) override { }
    void processEvents() override { }
    void stopTickTimer() override { }
    void disableSaveButton() override { }
};

TEST_F(ReliabilityRecording, ARecorderTakenBackKeepsItsReservationsSourceWhenTheTableNoLongerHasIt)
{
    {
        ProfileFile ini(dir.filePath(QStringLiteral("01/tunra.ini")));
        ini.writeString(QStringLiteral("StandIn"), QStringLiteral("Mode"), QStringLiteral("hang"));
        ini.commit();
    }
    // Declared outside the block so that the process handle survives the earlier run's tables,
    // which end with the block.
    Process earlier;
    {
        SlotTable earlierSlots;
        BlockRunning running{};
        ReservationTable table;
        ReservationRecord r;
        r.fileNumber = 2;
        r.line = 5;
        // A start at 20:00 with 120 minutes runs until 22:00, so the recording is still under way
        // when the clock stands at 20:50.
        r.start = encode(2011, 5, 1, 20, 0);
        table.append(r);
        QuietHost host;
        RecorderContext ctx{earlierSlots, running, table, host};
        NextStart next;
        next.source = SOURCE_RESERVATION;
        next.recordNumber = 1;
        next.start = r.start;
        next.hour = QStringLiteral("20");
        next.minute = QStringLiteral("00");
        next.duration = QStringLiteral("120");
        next.folder = dir.filePath(QStringLiteral("rec"));
        next.prefix = QStringLiteral("R");
        const RecorderPaths paths{dir.path(), recorder, QString(), QString()};
        // The result is the slot that was taken; 1 matches the folder 01 prepared above and the
        // slot whose process is moved out next.
        ASSERT_EQ(LaunchNextStart(next, paths, 5, ctx), 1);
        earlier = std::move(earlierSlots.slot(1).process);
    }
    // Started again with no reservation file: the reservation is in no table.
    form = std::make_unique<TForm1>(clock);
    form->setSystemBus(QDBusConnection(QStringLiteral("no system bus in widget tests")));
    // This hook starts nothing, so the one busy slot found after FormCreate is the recorder that
    // was taken back.
    form->launchHook = [](const NextStart &) { return 1; };
    form->FormCreate();
    ASSERT_EQ(form->busyCount(), 1);
    const QStringList adopted = historyOf(dir, "restart-adopted");
    ASSERT_EQ(adopted.size(), 1);
    EXPECT_TRUE(adopted[0].startsWith(QStringLiteral("slot=01 source=\"file 2:5\"")))
        << qPrintable(adopted[0]);

    ::kill(earlier.pid(), SIGKILL);
    ASSERT_EQ(earlier.waitForExit(std::chrono::seconds(10)), Process::WaitResult::Exited);
    clock.value = encode(2011, 5, 1, 20, 51, 0);
    form->Timer1Timer();
    const QStringList ends = historyOf(dir, "end");
    ASSERT_EQ(ends.size(), 1);
    // The end line must name the same source as the adoption line, so the source has to stay with
    // the slot and not be looked up in the table again.
    EXPECT_TRUE(ends[0].startsWith(QStringLiteral("slot=01 source=\"file 2:5\""))) << qPrintable(ends[0]);
}

// An earlier run launched a reservation and died before it kept the moment of that tick: the
// reservation, taken back with its recorder, is not reported as passed while nothing ran.
TEST_F(ReliabilityRecording, AReservationTakenBackAfterALostTickMomentIsNotReportedMissed)
{
    {
        ProfileFile ini(dir.filePath(QStringLiteral("01/tunra.ini")));
        ini.writeString(QStringLiteral("StandIn"), QStringLiteral("Mode"), QStringLiteral("hang"));
        ini.commit();
    }
    const QString rec = dir.filePath(QStringLiteral("rec"));
    dir.write(QStringLiteral("res.txt"), QStringLiteral("2011/05/01 21:00,60,%1,R,0\n").arg(rec).toUtf8());
    // Replaces the settings from SetUp. Block 1 is gone, so this reservation is the only thing
    // that could be reported as missed.
    dir.write(QStringLiteral("tempolin.ini"),
        QStringLiteral("[ZipProgram]\nName1=%1\n[DEFAULT]\nYoyakuFile=%2\n")
            .arg(recorder, dir.filePath(QStringLiteral("res.txt")))
            .toUtf8());
    Process earlier;
    {
        SlotTable earlierSlots;
        BlockRunning running{};
        ReservationTable table;
        ReservationRecord r;
        r.fileNumber = 1;
        r.line = 1;
        r.start = encode(2011, 5, 1, 21, 0);
        table.append(r);
        QuietHost host;
        RecorderContext ctx{earlierSlots, running, table, host};
        NextStart next;
        next.source = SOURCE_RESERVATION;
        next.recordNumber = 1;
        next.fileNumber = 1;
        next.line = 1;
        next.start = r.start;
        next.hour = QStringLiteral("21");
        next.minute = QStringLiteral("00");
        next.duration = QStringLiteral("60");
        next.folder = rec;
        next.prefix = QStringLiteral("R");
        const RecorderPaths paths{dir.path(), recorder, QString(), QString()};
        ASSERT_EQ(LaunchNextStart(next, paths, 5, ctx), 1);
        earlier = std::move(earlierSlots.slot(1).process);
    }
    // The kept moment is 20:50 and the clock is set to 21:10, so the 21:00 start falls in the gap
    // in which the program seems not to have run. Without the recorder taken back it would look
    // missed.
    dir.write(QStringLiteral("tempolin.state"), LastTickFile::format(encode(2011, 5, 1, 20, 50)));
    clock.value = encode(2011, 5, 1, 21, 10, 0);
    form = std::make_unique<TForm1>(clock);
    form->setSystemBus(QDBusConnection(QStringLiteral("no system bus in widget tests")));
    form->launchHook = [](const NextStart &) { return 1; };
    form->FormCreate();
    // Called after FormCreate, because the recorder must already be back in its slot when the gap
    // is judged.
    form->reportMissedSinceLastRun();
    EXPECT_EQ(form->busyCount(), 1);
    EXPECT_TRUE(historyOf(dir, "missed").isEmpty())
        << qPrintable(historyOf(dir, "missed").join(QLatin1Char('\n')));

    ::kill(earlier.pid(), SIGKILL);
    earlier.waitForExit(std::chrono::seconds(10));
}

TEST_F(ReliabilityRecording, AReadOnlyProgramFolderDuringALaunchWindowIsSaidAndPilesUp)
{
    // Empties the box of anything left by the setup, so the counts below cover only what happens
    // in the read-only folder.
    form->errorBox()->button(QMessageBox::Ok)->click();
    ReadOnlyFolder readOnly(dir.path());
    // Some users, root above all, can write in spite of the folder's permissions; the test would
    // then prove nothing and is skipped with the reason.
    if (!readOnly.readOnly())
        GTEST_SKIP() << qPrintable(readOnly.why());

    // The save check finds the recording folder read-only too; saving all the same fails first.
    whenModalShows<QMessageBox>(form.get(), [](QMessageBox &box) {
        for (QAbstractButton *button : box.buttons())
            if (button->text() == QStringLiteral("保存する"))
                button->click();
    });
    form->Button1Click();
    // Two ticks, two minutes and one minute before the 21:00 start of block 1. Each tries the
    // launch again and fails on the slot's settings file, which gives at least two such messages.
    clock.value = encode(2011, 5, 1, 20, 58, 0);
    form->Timer1Timer();
    clock.value = encode(2011, 5, 1, 20, 59, 0);
    form->Timer1Timer();
    QCoreApplication::processEvents();
    // Write access is given back before the checks, so the folder can be removed even if one of
    // them ends the test early.
    readOnly.undo();

    EXPECT_EQ(form->busyCount(), 0);
    const QString job = dir.filePath(QStringLiteral("01/tunra.ini")) + QStringLiteral(" に書き込めません");
    EXPECT_GE(boxCount(job), 2) << qPrintable(boxMessages().join(u'|'));
    EXPECT_EQ(boxCount(QStringLiteral("tempolin.ini に書き込めません")), 1) << "the save's failure stays";
    EXPECT_EQ(boxCount(QStringLiteral("履歴 ")), 1) << "the history beside it cannot be written either";
    EXPECT_EQ(boxMessages().front(), form->errorBox()->text());
    // Nothing was launched into the slot, and it holds no record.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("01/tempolin.run"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("01/standin.started"))));
}

} // namespace
