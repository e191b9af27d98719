// The window driving real recordings: the tick launches the stand-in recorder into a slot,
// the recording appears, and a later tick collects it.
#include "FormTestSupport.h"

#include "app/RadioGroup.h"
#include "platform/ProfileFile.h"
#include "recorder/Completion.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <csignal>

using namespace DateTimeUtil;

namespace {

class CountingPower final : public PowerControl {
public:
    void powerOff() override { ++calls; }
    int calls = 0;
};

class NoSleep final : public Sleeper {
public:
    void sleep(std::chrono::milliseconds duration, const std::function<void()> &) override
    {
        slept += duration;
    }
    std::chrono::milliseconds slept{0};
};

class Recording : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        form->setPowerControl(power);
        form->setSleeper(sleeper);
        form->launchHook = [this](const NextStart &next) { form->launchRecorder(next); };

        // The recorder's own folder, as the user installed it.
        const QString recorder = dir.filePath(QStringLiteral("tunra/tunra70.exe"));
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
        clock.value = encode(2011, 5, 1, 20, 50, 0); // Sunday
        form->FormCreate();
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
            if (slot.isBusy() && slot.process.isValid()) {
                ::kill(slot.process.pid(), SIGKILL);
                slot.process.waitForExit(std::chrono::seconds(10));
            }
        }
        FormTest::TearDown();
    }

    // The recorder has ended once it is a zombie waiting to be collected (or gone).
    bool recorderEnded(int slot)
    {
        const pid_t pid = form->slotTable().slot(slot).process.pid();
        return waitFor(
            [pid] {
                QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
                if (!stat.open(QIODevice::ReadOnly))
                    return true;
                const QByteArray text = stat.readAll();
                const qsizetype close = text.lastIndexOf(')');
                return close < 0 || text.mid(close + 2, 1) == "Z";
            },
            20000);
    }

    CountingPower power;
    NoSleep sleeper;
};

} // namespace

TEST_F(Recording, BlockIsRecordedInSlotOneAndTheSlotIsFreed)
{
    clock.value = encode(2011, 5, 1, 20, 56, 0);
    form->Timer1Timer();
    EXPECT_EQ(form->busyCount(), 0) << "210 s ahead: too early";

    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer();
    ASSERT_EQ(form->busyCount(), 1);
    EXPECT_EQ(form->slotTable().slot(1).source, 1);
    EXPECT_TRUE(form->runningFlags()[0]);
    EXPECT_EQ(form->statusText(), QStringLiteral("実行中"));
    EXPECT_TRUE(form->Button1->isEnabled()) << "enabled again at the end of the tick";
    EXPECT_TRUE(form->Timer1->enabled());
    EXPECT_EQ(form->Timer1->interval(), 60000u);

    EXPECT_EQ(job(1, "TM_START"), QStringLiteral("1304251200"));
    EXPECT_EQ(job(1, "TM_END"), QStringLiteral("1304254800"));
    EXPECT_EQ(job(1, "RecFilePre"), QStringLiteral("NEWS1105012100"));
    EXPECT_EQ(job(1, "RecFolder"), dir.filePath(QStringLiteral("rec")));
    EXPECT_TRUE(dir.read(QStringLiteral("01/tunra.ini")).startsWith("[Recorder]\r\nQuality=3\r\n"));

    // The start lies in the stand-in's past, so it records at once and ends.
    ASSERT_TRUE(recorderEnded(1));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("rec/NEWS1105012100.mp3"))));

    // While it runs, the block is out of the selection: the next tick does not launch it twice.
    clock.value = encode(2011, 5, 1, 21, 5, 0);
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
    // Collected first, then the same start chosen and launched again into the freed slot.
    EXPECT_EQ(form->busyCount(), 1);
    EXPECT_EQ(form->slotTable().slot(1).source, 1);
    EXPECT_TRUE(form->runningFlags()[0]);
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
    form->Timer1Timer(); // record 1 into slot 01 (it hangs)
    form->Timer1Timer(); // record 2 into slot 02
    ASSERT_EQ(form->busyCount(), 2);
    EXPECT_EQ(form->slotTable().slot(2).recordNumber, 2);
    EXPECT_EQ(job(2, "RecFolder"), dir.filePath(QStringLiteral("override")));
    EXPECT_EQ(job(2, "RecFilePre"), QStringLiteral("B201105012059_"));
    ASSERT_TRUE(recorderEnded(2));

    clock.value = encode(2011, 5, 1, 21, 40, 0);
    form->Timer1Timer();
    EXPECT_EQ(form->busyCount(), 1);
    EXPECT_EQ(power.calls, 0) << "slot 01 still records";
    EXPECT_FALSE(form->reservationTable().record(2).running);

    ::kill(form->slotTable().slot(1).process.pid(), SIGTERM);
    ASSERT_TRUE(recorderEnded(1));
    form->Timer1Timer();
    EXPECT_EQ(form->busyCount(), 0);
    EXPECT_EQ(power.calls, 1);
    EXPECT_EQ(sleeper.slept, std::chrono::milliseconds(20000));
}

namespace {

// A Windows recorder (told by its bytes) with the settings' Wine command pointing nowhere.
class WindowsRecorderWithoutWine : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        form->launchHook = [this](const NextStart &next) { form->launchRecorder(next); };
        QByteArray pe(0x100, '\0');
        pe.replace(0, 2, "MZ");
        pe[0x3C] = '\x80';
        pe.replace(0x80, 4, QByteArray("PE\0\0", 4));
        const QString recorder = dir.write(QStringLiteral("tunra/tunra70.exe"), pe);
        dir.write(QStringLiteral("tunra/tunra.ini"), "[Recorder]\r\n");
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
    form->Button5Click();
    EXPECT_EQ(
        form->statusText(), QStringLiteral("環境を5個設定しました。（") + missing + QStringLiteral("）"));

    clock.value = encode(2011, 5, 1, 20, 57, 0);
    form->Timer1Timer();
    ASSERT_TRUE(form->errorBox()->isVisible());
    EXPECT_EQ(form->errorBox()->text(),
        QStringLiteral("tunra を起動できません（") + missing + QStringLiteral("）"));
    EXPECT_EQ(form->busyCount(), 0);
    EXPECT_FALSE(form->runningFlags()[0]);
}
