// What reaches the user with the window hidden: desktop notices on a mock notification service on
// a private bus, the save-folder checks, the power-off that can be cancelled, and the tray icon
// while a recorder runs.
#include "FormTestSupport.h"
#include "HistorySupport.h"

#include "app/RadioGroup.h"
#include "platform/ProfileFile.h"
#include "recorder/Launch.h"
#include "support/MockNotificationService.h"
#include "support/PrivateBus.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QToolButton>

#include <algorithm>
#include <csignal>
#include <iterator>

using namespace DateTimeUtil;

namespace {

// Takes the place of the real power control, so a test that lets a countdown run out leaves the
// machine on. It counts the requests and answers each with the refusal the test has chosen.
class NoPower final : public PowerControl {
public:
    bool powerOff(QString &error) override
    {
        ++calls;
        // The refusal text decides the result as well: while it is empty the power-off counts as
        // done, and any other text makes it fail with that text as the error. The message and the
        // return value therefore cannot disagree.
        error = refusal;
        return refusal.isEmpty();
    }
    int calls = 0;
    QString refusal;
};

class Notices : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        // A skip returns from here with the service and the recorder path still unset. GoogleTest
        // runs TearDown even then, so the clean-up must not rely on anything set below.
        if (!bus.skipReason().empty())
            GTEST_SKIP() << bus.skipReason();
        // The service and the form each get a connection of their own, so a notice really crosses
        // the bus and arrives some time after it was asked for.
        service = std::make_unique<MockNotificationService>(bus.connect());
        ASSERT_TRUE(service->start());
        form->setSessionBus(bus.connect());
        form->setPowerControl(power);
        // Starts go to the form's own launchRecorder, so a tick inside the launch window produces
        // a process with a pid that the tests can signal.
        form->launchHook = [this](const NextStart &next) { return form->launchRecorder(next); };

        recorder = dir.filePath(QStringLiteral("tunra/tunra70.exe"));
        QDir().mkpath(dir.filePath(QStringLiteral("tunra")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TUNRA_STANDIN_PATH), recorder));
        dir.write(QStringLiteral("tunra/tunra.ini"), "[Recorder]\r\nQuality=3\r\n");
        QDir().mkpath(dir.filePath(QStringLiteral("rec")));
        // Both paths are filled in by one arg call with two values, which replaces them in a
        // single pass, so a percent sign in the first path is not taken for a placeholder.
        dir.write(QStringLiteral("tempolin.ini"),
            QStringLiteral("[Block1]\nMode=0\nWeekSun=1\nStartTimeHour=21\nStartTimeSecond=00\nminute=60\n"
                           "Folder=%1\nPrefix1=NEWS\nPrefix2=yymmddhhmm\n[ZipProgram]\nName1=%2\n")
                .arg(dir.filePath(QStringLiteral("rec")), recorder)
                .toUtf8());
        // One hour before the block's first start. The later dates used in the tests, 8, 15 and 22
        // May, are Sundays too, so each brings a fresh start of the same block at 21:00.
        clock.value = encode(2011, 5, 1, 20, 0, 0); // Sunday
        form->FormCreate();
        form->Button5Click(); // the slot folders
    }

    // Ends what a test left running, including after a failed assertion, before the base class
    // clears up. Only slots that are busy and hold a valid process are signalled.
    void TearDown() override
    {
        if (form) {
            for (int n = 1; n <= SlotTable::SLOT_COUNT; ++n) {
                RecorderSlot &slot = form->slotTable().slot(n);
                if (slot.isBusy() && slot.process.isValid()) {
                    ::kill(slot.process.pid(), SIGKILL);
                    slot.process.waitForExit(std::chrono::seconds(10));
                }
            }
        }
        FormTest::TearDown();
    }

    // Sets the clock to a time in May 2011 and calls the timer handler once, so no real time
    // passes. Times between two calls are never seen by the form: going from 20:58 to 20:59 is one
    // tick, not sixty.
    void tickAt(int day, int hour, int minute, int second = 0)
    {
        clock.value = encode(2011, 5, day, hour, minute, second);
        form->Timer1Timer();
    }

    // The notices sent so far. Every notice before a probe has reached the service once the probe
    // has: what was not sent by then was not sent at all.
    std::vector<MockNotificationService::Call> noticesNow()
    {
        // A notice of a key whose last Notify is still unanswered waits for that answer: first
        // every notice asked for has gone out, then the probe shows all of them have arrived.
        EXPECT_TRUE(PrivateBus::waitFor([&] { return !form->notifier().hasUnanswered(); }));
        // The number makes each marker new, "probe 1", then "probe 2", so the wait below cannot be
        // satisfied by a probe from an earlier call.
        const QString marker = QStringLiteral("probe %1").arg(++m_probes);
        form->notifyUser(marker, NoticeUrgency::Low, QStringLiteral("probe"), marker);
        EXPECT_TRUE(PrivateBus::waitFor([&] {
            return std::any_of(service->calls().begin(), service->calls().end(),
                [&](const auto &call) { return call.body == marker; });
        }));
        // The list holds everything since the test began, not just what is new since the last
        // call. Callers that want the new part compare sizes or skip the earlier entries. Probes
        // are left out by their summary, so they never disturb those counts.
        std::vector<MockNotificationService::Call> calls;
        for (const auto &call : service->calls()) {
            if (call.summary != QStringLiteral("probe"))
                calls.push_back(call);
        }
        return calls;
    }

    // Reads the desktop notification hint: 0 is low, 1 normal and 2 critical. A missing hint also
    // reads as 0, so a check for 0 does not prove that the hint was sent.
    static uchar urgency(const MockNotificationService::Call &call)
    {
        return call.hints.value(QStringLiteral("urgency")).value<uchar>();
    }

    // Waits up to 20 seconds of real time for the watcher to see the process end. The slot stays
    // busy after that: it takes another timer tick to collect the end, which is why the tests tick
    // again before they look at busyCount.
    bool recorderEnded(int slot)
    {
        return waitFor([&] { return form->slotTable().watcher().endSeen(slot); }, 20000);
    }

    // Declared before the service so that it is destroyed after it, since members go in reverse
    // order.
    PrivateBus bus;
    std::unique_ptr<MockNotificationService> service;
    NoPower power;
    QString recorder;

private:
    int m_probes = 0;
};

TEST_F(Notices, ALaunchGivesOneLowNoticeAndTheTrayShowsTheRecording)
{
    EXPECT_FALSE(form->trayShowsRecording());
    // Recording until the test ends it: a stand-in ending before its start would be a failed launch.
    ProfileFile ini(dir.filePath(QStringLiteral("01/tunra.ini")));
    ini.writeString(QStringLiteral("StandIn"), QStringLiteral("Mode"), QStringLiteral("hang"));
    ini.commit();
    tickAt(1, 20, 57);
    ASSERT_EQ(form->busyCount(), 1);
    tickAt(1, 20, 58); // the same start is not told again
    const auto calls = noticesNow();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].appName, QStringLiteral("Tempolin"));
    EXPECT_EQ(calls[0].summary, QStringLiteral("録音を開始します"));
    EXPECT_EQ(calls[0].body, QStringLiteral("21:00–22:00 ブロック1\n") + dir.filePath(QStringLiteral("rec")));
    EXPECT_EQ(urgency(calls[0]), 0);

    EXPECT_TRUE(form->trayShowsRecording());
    EXPECT_TRUE(form->TrayIcon2->toolTip().startsWith(QStringLiteral("録音中：21:00–22:00 ブロック1\n")))
        << form->TrayIcon2->toolTip().toStdString();

    // The clock is moved to the planned end, 21:00 plus 60 minutes, before the signal. An end at
    // an earlier time would count as a recording cut short and bring a critical notice.
    clock.value = encode(2011, 5, 1, 22, 0, 0);
    ::kill(form->slotTable().slot(1).process.pid(), SIGTERM);
    ASSERT_TRUE(recorderEnded(1));
    tickAt(1, 22, 1);
    ASSERT_EQ(form->busyCount(), 0);
    // The tray state is polled rather than checked once, as it need not have changed by the time
    // the tick returns.
    EXPECT_TRUE(waitFor([&] { return !form->trayShowsRecording(); }));
    EXPECT_FALSE(form->TrayIcon2->toolTip().contains(QStringLiteral("録音中")));
}

TEST_F(Notices, ASlotThatCannotRecordIsPassedOverAndNamedInTheLaunchNotice)
{
    // Slot 01's copy of the recorder is gone; 02 is sound and records until the test ends it.
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("01/tunra70.exe"))));
    ProfileFile ini(dir.filePath(QStringLiteral("02/tunra.ini")));
    ini.writeString(QStringLiteral("StandIn"), QStringLiteral("Mode"), QStringLiteral("hang"));
    ini.commit();
    tickAt(1, 20, 57);
    ASSERT_EQ(form->busyCount(), 1);
    // The slot number and the source are separate: block 1 is still the source although slot 2
    // does the recording.
    EXPECT_EQ(form->slotTable().slot(2).source, 1);
    // The recording goes ahead, so the problem is told in the launch notice alone, raised from low
    // to normal urgency, and no error box asks for attention.
    EXPECT_FALSE(form->errorBox()->isVisible());

    const QString problem
        = QStringLiteral("スロット 01 を使えないため 02 で録音します：tunra を起動できません");
    const auto calls = noticesNow();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, QStringLiteral("録音を開始します"));
    EXPECT_EQ(calls[0].body,
        QStringLiteral("21:00–22:00 ブロック1\n") + dir.filePath(QStringLiteral("rec")) + QLatin1Char('\n')
            + problem);
    EXPECT_EQ(urgency(calls[0]), 1);
    // The fallback is written as a warning against slot 01 and the start against slot 02. An error
    // entry would mean that the start itself had been given up.
    EXPECT_EQ(historyOf(dir, "warning"),
        QStringList{QStringLiteral("slot=01 source=\"block 1\" start=\"2011-05-01 21:00:00\" problem=\"%1\"")
                        .arg(problem)});
    const QStringList starts = historyOf(dir, "start");
    ASSERT_EQ(starts.size(), 1);
    EXPECT_TRUE(starts[0].startsWith(QStringLiteral("slot=02 "))) << starts[0].toStdString();
    EXPECT_TRUE(historyOf(dir, "error").isEmpty());
}

TEST_F(Notices, RecordingsLostAreCriticalWithTheErrorBoxText)
{
    struct Case {
        const char *name;
        std::function<void()> cause;
        QString summary;
    };
    // The cases run in this order on one form, so each has to leave it usable for the next. That
    // is why Process_max goes back to 5, and why the recorders are removed only in the last case.
    const Case cases[] = {
        {"a start missed while the computer slept",
            [&] {
                tickAt(1, 20, 40);
                // The clock jumps from 20:40 to 21:10 with no tick between, so the 21:00 start
                // goes by unseen and only the resume handler can find it.
                clock.value = encode(2011, 5, 1, 21, 10);
                form->computerResumed();
            },
            QStringLiteral("録音できなかった予約があります")},
        {"no free slot, over three ticks",
            [&] {
                form->settings().Process_max = 0;
                // Three ticks inside one launch window, at 20:58:00, 20:58:30 and 20:58:59, must
                // give a single notice for the one start they all fail to serve.
                for (int second : {0, 30, 59})
                    tickAt(8, 20, 58, second);
                form->settings().Process_max = 5;
            },
            noFreeSlotText()},
        {"a recorder that cannot be started, over two ticks",
            [&] {
                // The slot number is padded to two digits, so 1 gives "01/tunra70.exe". All five
                // copies must go, because a start passes over a slot it cannot use and takes the
                // next one.
                for (int n = 1; n <= 5; ++n)
                    QFile::remove(
                        dir.filePath(QStringLiteral("%1/tunra70.exe").arg(n, 2, 10, QLatin1Char('0'))));
                tickAt(8, 20, 59, 0);
                tickAt(8, 20, 59, 20);
            },
            QStringLiteral("tunra を起動できません")},
    };
    size_t seen = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.cause();
        const auto calls = noticesNow();
        // The list is cumulative, so the sizes expected are 1, 2 and 3. Exactly one more per case
        // also shows that the repeated ticks did not repeat the notice.
        ASSERT_EQ(calls.size(), seen + 1);
        const auto &call = calls.back();
        EXPECT_EQ(call.summary, c.summary);
        EXPECT_EQ(urgency(call), 2);
        // A timeout of 0 asks the desktop to keep the notice until it is dismissed, so a lost
        // recording is not missed by a user who is away.
        EXPECT_EQ(call.expireTimeout, 0);
        if (c.summary != noFreeSlotText()) {
            ASSERT_TRUE(form->errorBox()->isVisible());
            // The box shows the summary and the body joined by a line break, or the summary alone
            // when there is no body. The case without a free slot is left out of this comparison.
            EXPECT_EQ(form->errorBox()->text(),
                call.body.isEmpty() ? call.summary : call.summary + QLatin1Char('\n') + call.body);
        }
        ++seen;
    }
}

TEST_F(Notices, EveryStartWaitingForASlotIsToldAtOnceAndOnlyOnce)
{
    // Block 2 starts with block 1: two starts due in the same ticks, and no slot for either.
    form->RadioGroup2->setItemIndex(0);
    form->Block2SpeedButton7->setChecked(true);
    form->Block2Edit1_1->setText(QStringLiteral("21"));
    form->Block2Edit1_2->setText(QStringLiteral("00"));
    form->Block2Edit2->setText(QStringLiteral("30"));
    form->settings().Process_max = 0;
    // Two starts over three ticks make six failed attempts, yet each start may be told only once,
    // so two notices are expected below.
    for (int second : {0, 30, 59})
        tickAt(8, 20, 58, second);

    const auto calls = noticesNow();
    std::vector<MockNotificationService::Call> noSlot;
    // Picked by summary so that a notice about something else does not upset the count.
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(noSlot),
        [](const auto &call) { return call.summary == noFreeSlotText(); });
    ASSERT_EQ(noSlot.size(), 2u);
    for (const auto &call : noSlot) {
        EXPECT_EQ(urgency(call), 2);
        // An id of 0 means that nothing is replaced. The two starts need separate notices, or the
        // second would wipe out the first on the desktop.
        EXPECT_EQ(call.replacesId, 0u);
    }
    EXPECT_EQ(historyOf(dir, "no-slot"),
        (QStringList{QStringLiteral("source=\"block 1\" start=\"2011-05-08 21:00:00\" busy=0"),
            QStringLiteral("source=\"block 2\" start=\"2011-05-08 21:00:00\" busy=0")}));
}

TEST_F(Notices, ALaterNoticeOfTheSameStartReplacesTheEarlierOne)
{
    const QString lost = QStringLiteral("録音できなかった予約があります");
    struct Case {
        const char *name;
        // The causes return void because the ASSERT macros need it. A failed assertion leaves only
        // the lambda, so the loop still goes on to the checks that follow the cause.
        std::function<void()> cause;
        QString first;
        QString then;
    };
    const Case cases[] = {
        {"no free slot, then its launch window closes",
            [&] {
                form->settings().Process_max = 0;
                tickAt(8, 20, 58);
                tickAt(8, 20, 59, 0);
                tickAt(8, 20, 59, 40); // 21:00:10 with PreIdol1: past the start
                // Restored because the next two cases need a launch to succeed.
                form->settings().Process_max = 5;
            },
            noFreeSlotText(), lost},
        {"launched, then the recorder ends before its start",
            [&] {
                for (int n = 1; n <= 5; ++n) {
                    ProfileFile ini(
                        dir.filePath(QStringLiteral("%1/tunra.ini").arg(n, 2, 10, QLatin1Char('0'))));
                    ini.writeString(
                        QStringLiteral("StandIn"), QStringLiteral("Mode"), QStringLiteral("exit-now"));
                    ini.commit();
                }
                tickAt(15, 20, 57);
                ASSERT_TRUE(recorderEnded(1));
                // Ten seconds after the launch and still well before 21:00, so the collected end
                // counts as one before the start.
                tickAt(15, 20, 57, 10);
            },
            QStringLiteral("録音を開始します"), QStringLiteral("録音開始前に終了しました")},
        {"launched, then the recording is cut short",
            [&] {
                // The block records once at a time: the recorder launched again above ends and
                // is collected first, before its folder's mode is changed under it.
                ASSERT_TRUE(waitFor([&] {
                    // Each poll ticks at noon, nine hours ahead of the next start, so the old
                    // process can be collected without a new launch.
                    tickAt(22, 12, 0);
                    return form->busyCount() == 0;
                }));
                for (int n = 1; n <= 5; ++n) {
                    ProfileFile ini(
                        dir.filePath(QStringLiteral("%1/tunra.ini").arg(n, 2, 10, QLatin1Char('0'))));
                    ini.writeString(
                        QStringLiteral("StandIn"), QStringLiteral("Mode"), QStringLiteral("hang"));
                    ini.commit();
                }
                tickAt(22, 20, 57);
                ASSERT_EQ(form->busyCount(), 1);
                // Minutes pass before the recording stops: its launch notice has gone out by then
                // (a later notice asked while the earlier is unanswered would take its place).
                noticesNow();
                // Ten minutes into a recording planned to last until 22:00, which makes this end
                // an early one.
                clock.value = encode(2011, 5, 22, 21, 10, 0);
                ::kill(form->slotTable().slot(1).process.pid(), SIGTERM);
                ASSERT_TRUE(recorderEnded(1));
                tickAt(22, 21, 10, 10);
            },
            QStringLiteral("録音を開始します"), QStringLiteral("録音が予定より早く終了しました")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = noticesNow().size();
        c.cause();
        const auto all = noticesNow();
        // Only the notices this case added are searched. The first and last cases share the
        // summary about missed reservations or launches with others, so searching the whole list
        // could match an older notice.
        const std::vector<MockNotificationService::Call> calls(
            all.begin() + static_cast<long>(before), all.end());
        const auto first = std::find_if(
            calls.begin(), calls.end(), [&](const auto &call) { return call.summary == c.first; });
        const auto then = std::find_if(
            calls.begin(), calls.end(), [&](const auto &call) { return call.summary == c.then; });
        // The summaries in the order they came are printed when an expected one is missing, to
        // show what was sent instead.
        QStringList said;
        for (const auto &call : calls)
            said << call.summary;
        ASSERT_NE(first, calls.end()) << said.join(QStringLiteral(" | ")).toStdString();
        ASSERT_NE(then, calls.end()) << said.join(QStringLiteral(" | ")).toStdString();
        // Both iterators point into the same vector, so comparing them compares the order of
        // arrival.
        EXPECT_LT(first, then);
        EXPECT_EQ(then->replacesId, first->id);
        EXPECT_EQ(urgency(*then), 2);
    }
}

TEST_F(Notices, APowerOffIsCancelledFromItsNoticeOrFromTheTray)
{
    form->powerOffTimer().setDelay(std::chrono::seconds(60)); // never reached: cancelled before
    // Two one-minute reservations, at 20:59 and 22:00, give each way of cancelling a power-off of
    // its own. Both have 1 in the last field, where the files that ask for no power-off have 0.
    const QString file = dir.write(QStringLiteral("off.txt"),
        QStringLiteral("2011/05/01 20:59,1,%1,P,1\n2011/05/01 22:00,1,%1,Q,1\n")
            .arg(dir.filePath(QStringLiteral("rec")))
            .toUtf8());
    form->RadioGroup1->setItemIndex(1);
    // The hook answers in place of a file dialog, so the button click below reads the file without
    // waiting for a user.
    form->openFileChooser = [&] { return std::optional<QString>(file); };
    form->Button4Click();

    for (const bool fromTray : {false, true}) {
        SCOPED_TRACE(fromTray ? "from the tray" : "from the notice");
        // The recorder runs through its start, so its end asks for the power-off.
        ProfileFile ini(dir.filePath(QStringLiteral("01/tunra.ini")));
        ini.writeString(QStringLiteral("StandIn"), QStringLiteral("Mode"), QStringLiteral("hang"));
        ini.commit();
        tickAt(1, fromTray ? 21 : 20, 57);
        ASSERT_EQ(form->busyCount(), 1);
        // Past the end of the one-minute recording: 20:59 ends at 21:00 and the clock says 21:01,
        // or 22:01 in the second pass. The tick four minutes later collects the end and starts the
        // countdown.
        clock.value = encode(2011, 5, 1, fromTray ? 22 : 21, 1, 0);
        ::kill(form->slotTable().slot(1).process.pid(), SIGTERM);
        ASSERT_TRUE(recorderEnded(1));
        tickAt(1, fromTray ? 22 : 21, 5);
        ASSERT_TRUE(form->powerOffTimer().isCountingDown());
        EXPECT_TRUE(form->trayMenu()->actions().contains(form->trayCancelPowerOffAction()));
        EXPECT_EQ(form->trayCancelPowerOffAction()->text(), QStringLiteral("電源オフを取り消す"));

        const auto calls = noticesNow();
        const auto &asked = calls.back();
        EXPECT_EQ(asked.summary, QStringLiteral("60 秒後にコンピュータの電源を切ります"));
        EXPECT_EQ(asked.actions, (QStringList{QStringLiteral("cancel"), QStringLiteral("取り消す")}));
        EXPECT_EQ(urgency(asked), 2);
        if (fromTray)
            form->trayCancelPowerOffAction()->trigger();
        else
            service->invokeAction(asked.id, QStringLiteral("cancel"));
        ASSERT_TRUE(waitFor([&] { return !form->powerOffTimer().isPending(); }));
        EXPECT_FALSE(form->trayMenu()->actions().contains(form->trayCancelPowerOffAction()));
        // The service's list of closed notices also builds up over both passes, one after the
        // first and two after the second. Cancelling from the tray must take the notice off the
        // desktop too.
        EXPECT_TRUE(waitFor([&] { return service->closed.size() == (fromTray ? 2u : 1u); }));
    }
    EXPECT_EQ(power.calls, 0);
    EXPECT_EQ(historyOf(dir, "poweroff").filter(QStringLiteral("cancelled")).size(), 2);
}

TEST_F(Notices, ARefusedPowerOffReplacesItsCountdownNotice)
{
    // Short enough to run out during the test, so the power-off is really asked for and NoPower
    // refuses it.
    form->powerOffTimer().setDelay(std::chrono::milliseconds(10));
    power.refusal = QStringLiteral("電源を切れませんでした（denied）");
    const QString file = dir.write(QStringLiteral("off.txt"),
        QStringLiteral("2011/05/01 20:59,1,%1,P,1\n").arg(dir.filePath(QStringLiteral("rec"))).toUtf8());
    form->RadioGroup1->setItemIndex(1);
    form->openFileChooser = [&] { return std::optional<QString>(file); };
    form->Button4Click();
    ProfileFile ini(dir.filePath(QStringLiteral("01/tunra.ini")));
    ini.writeString(QStringLiteral("StandIn"), QStringLiteral("Mode"), QStringLiteral("hang"));
    ini.commit();
    tickAt(1, 20, 57);
    ASSERT_EQ(form->busyCount(), 1);
    clock.value = encode(2011, 5, 1, 21, 1, 0);
    ::kill(form->slotTable().slot(1).process.pid(), SIGTERM);
    ASSERT_TRUE(recorderEnded(1));
    tickAt(1, 21, 5);
    // Both conditions are needed: the request has been made once, and the timer has finished
    // dealing with the refusal.
    ASSERT_TRUE(waitFor([&] { return power.calls == 1 && !form->powerOffTimer().isPending(); }));

    const auto calls = noticesNow();
    // Found by the end of its summary, which leaves the number of seconds at the front open.
    const auto asked = std::find_if(calls.begin(), calls.end(), [](const auto &c) {
        return c.summary.endsWith(QStringLiteral("秒後にコンピュータの電源を切ります"));
    });
    ASSERT_NE(asked, calls.end());
    const auto &told = calls.back();
    EXPECT_EQ(told.summary, QStringLiteral("コンピュータの電源を切れませんでした"));
    EXPECT_EQ(told.body, power.refusal);
    EXPECT_EQ(told.replacesId, asked->id) << "the countdown's notice stays on the desktop";
    EXPECT_TRUE(told.actions.isEmpty()) << "nothing is left to cancel";
    EXPECT_EQ(urgency(told), 2);
}

TEST_F(Notices, ARecorderRunningLongPastItsEndIsEndedFromItsNotice)
{
    // One that does not hear SIGTERM either: it is killed after its grace.
    form->setRecorderEndGrace(std::chrono::milliseconds(200));
    ProfileFile ini(dir.filePath(QStringLiteral("01/tunra.ini")));
    ini.writeString(QStringLiteral("StandIn"), QStringLiteral("Mode"), QStringLiteral("deaf"));
    ini.commit();
    tickAt(1, 20, 57);
    ASSERT_EQ(form->busyCount(), 1);
    // Called for its wait, not its result: the launch notice has to be answered before a later
    // notice can replace it by id.
    noticesNow();
    tickAt(1, 22, 11); // the recording ended at 22:00
    const auto calls = noticesNow();
    ASSERT_FALSE(calls.empty());
    const auto &told = calls.back();
    EXPECT_EQ(told.summary, QStringLiteral("録音が終了予定を過ぎても終わりません"));
    EXPECT_EQ(
        told.actions, (QStringList{QStringLiteral("end-recorder"), QStringLiteral("Tunra を終了する")}));
    EXPECT_EQ(urgency(told), 2);
    EXPECT_EQ(told.replacesId, calls.front().id) << "the start's launch notice is replaced";

    service->invokeAction(told.id, QStringLiteral("end-recorder"));
    ASSERT_TRUE(recorderEnded(1));
    tickAt(1, 22, 12);
    EXPECT_EQ(form->busyCount(), 0);
    const QStringList ends = historyOf(dir, "end");
    ASSERT_EQ(ends.size(), 1);
    // The signal in the history shows which step ended the process: SIGTERM had no effect, and
    // SIGKILL followed after the 200 ms grace.
    EXPECT_TRUE(ends[0].startsWith(QStringLiteral("slot=01 source=\"block 1\" signal=%1 ").arg(SIGKILL)))
        << ends[0].toStdString();
    EXPECT_EQ(historyOf(dir, "warning").size(), 2); // told, then ended at the user's word
}

TEST_F(Notices, AMissingFolderIsToldBeforeTheStartOnceAndAgainAtItsLaunch)
{
    const QString gone = dir.filePath(QStringLiteral("gone"));
    form->Block1Edit3->setText(gone);
    tickAt(1, 20, 29); // 31 minutes ahead: not yet
    EXPECT_TRUE(noticesNow().empty());
    // 29 minutes ahead, the first tick near enough to warn. The one at 20:40 finds the same
    // problem and must stay silent.
    tickAt(1, 20, 31);
    tickAt(1, 20, 40);
    auto calls = noticesNow();
    ASSERT_EQ(calls.size(), 1u);
    const QString problem = QStringLiteral("保存フォルダ %1 がありません").arg(gone);
    EXPECT_EQ(calls[0].summary, QStringLiteral("21:00 からの録音の保存フォルダを確認してください"));
    EXPECT_EQ(calls[0].body, problem);
    EXPECT_EQ(urgency(calls[0]), 1);
    EXPECT_EQ(historyOf(dir, "warning").size(), 1);

    // The launch goes on, its notice replacing the warning and repeating the problem.
    tickAt(1, 20, 57);
    ASSERT_EQ(form->busyCount(), 1);
    calls = noticesNow();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].replacesId, calls[0].id);
    EXPECT_EQ(calls[1].summary, QStringLiteral("録音を開始します"));
    EXPECT_TRUE(calls[1].body.endsWith(problem));
    EXPECT_EQ(historyOf(dir, "warning").size(), 2);
}

TEST_F(Notices, AFolderNameTheRecorderCannotReadIsToldBeforeTheStart)
{
    // The folder is there, but the recorder's Shift-JIS tunra.ini cannot name it: the launch
    // would fail at the start.
    const QString accented = dir.filePath(QStringLiteral("Café"));
    ASSERT_TRUE(QDir().mkpath(accented));
    form->Block1Edit3->setText(accented);
    // Twenty minutes ahead is near enough for the folder check but too early for a launch, so the
    // single notice can only come from the check.
    tickAt(1, 20, 40);
    const auto calls = noticesNow();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, QStringLiteral("21:00 からの録音の保存フォルダを確認してください"));
    EXPECT_EQ(calls[0].body,
        QStringLiteral("保存フォルダ %1 の名前には Shift-JIS の tunra.ini に書き込めない文字が含まれています")
            .arg(accented));
    EXPECT_EQ(historyOf(dir, "warning").size(), 1);
}

TEST_F(Notices, FolderProblemsAreListedAfterReadingAFile)
{
    // One sound folder, one relative path and one absolute path that does not exist. Only the last
    // two may be listed, each with its line number in the file.
    const QString file = dir.write(QStringLiteral("week.txt"),
        QStringLiteral(
            "2011/05/02 21:00,30,%1,A,0\n2011/05/02 22:00,30,rokuon,B,0\n2011/05/03 21:00,30,/nowhere,C,0\n")
            .arg(dir.filePath(QStringLiteral("rec")))
            .toUtf8());
    form->openFileChooser = [&] { return std::optional<QString>(file); };
    form->Button4Click();
    EXPECT_EQ(form->reservationTable().count(), 3); // read all the same
    ASSERT_TRUE(form->errorBox()->isVisible());
    EXPECT_EQ(form->errorBox()->text(),
        QStringLiteral(
            "予約ファイル %1 の保存フォルダに問題があります。\n"
            "2 行目（2011/05/02 22:00）: 保存フォルダは / から始まる絶対パスで指定してください（rokuon）\n"
            "3 行目（2011/05/03 21:00）: 保存フォルダ /nowhere がありません")
            .arg(file));
}

TEST_F(Notices, AReservationFileChangedWhileRecordingIsToldOnce)
{
    // A reservation added for the time the recording runs cannot be read until it ends: the user
    // hears of it, once, while there is time to act.
    const QString rec = dir.filePath(QStringLiteral("rec"));
    const QString file = dir.write(
        QStringLiteral("epg.txt"), QStringLiteral("2011/05/01 23:00,30,%1,P,0\n").arg(rec).toUtf8());
    form->openFileChooser = [&] { return std::optional<QString>(file); };
    form->Button4Click();
    ProfileFile ini(dir.filePath(QStringLiteral("01/tunra.ini")));
    ini.writeString(QStringLiteral("StandIn"), QStringLiteral("Mode"), QStringLiteral("hang"));
    ini.commit();
    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer(); // block 1 records
    ASSERT_EQ(form->busyCount(), 1);

    // Adds a 21:30 reservation, which falls inside block 1's recording from 21:00 to 22:00, and
    // keeps the 23:00 one.
    dir.write(QStringLiteral("epg.txt"),
        QStringLiteral("2011/05/01 21:30,30,%1,Q,0\n2011/05/01 23:00,30,%1,P,0\n").arg(rec).toUtf8());
    for (int minute = 58; minute <= 59; ++minute) {
        clock.value = encode(2011, 5, 1, 20, minute, 0);
        form->Timer1Timer();
    }
    std::vector<MockNotificationService::Call> told;
    // The launch notice of block 1 is in the list as well, so the notices about the file are
    // picked out by summary. Two ticks after the change must give only one.
    for (const auto &call : noticesNow()) {
        if (call.summary == QStringLiteral("予約ファイルが変更されました"))
            told.push_back(call);
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(
        told[0].body, file + QStringLiteral("\n録音中は読み込めないため、録音が終わってから読み込みます"));
    EXPECT_EQ(urgency(told[0]), 1);
}

TEST_F(Notices, ARelativeFolderIsRefusedWhereItIsTyped)
{
    for (QLineEdit *edit : {form->Block1Edit3, form->Edit4}) {
        form->errorBox()->hide();
        edit->setText(QStringLiteral("rokuon"));
        // Setting the text from code does not emit editingFinished, so the test emits it to stand
        // for the user leaving the field.
        emit edit->editingFinished();
        ASSERT_TRUE(form->errorBox()->isVisible());
        EXPECT_EQ(form->errorBox()->text(),
            QStringLiteral("保存フォルダは / から始まる絶対パスで指定してください"));
        form->errorBox()->hide();
        // An absolute folder that exists must pass without a message. The box was hidden just
        // before, so it can only be visible if this second edit raised it.
        edit->setText(dir.path());
        emit edit->editingFinished();
        EXPECT_FALSE(form->errorBox()->isVisible());
    }
}

} // namespace
