/*
 * Checks how history log text becomes entries, and how the model built on them follows a growing
 * file. The first two tests hand text straight to ParseHistoryLine. The HistoryModelTest cases put
 * bytes into a log in a temporary folder, call reload and compare rows by their "line n" details,
 * where n counts up in file order. Persistent indexes and a spy on modelReset show whether rows
 * were moved or the model was rebuilt. The last case turns following on, so the rows must arrive
 * through the event loop without a reload call.
 */
#include "recorder/HistoryModel.h"
#include "platform/HistoryLog.h"
#include "support/TempDir.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using DateTimeUtil::encode;

// One raw line and the parts it must fall into. An empty string means the entry has nothing in
// that part.
struct LineCase {
    const char *line;
    const char *time;
    const char *event; // as the page shows it
    const char *slot;
    const char *details;
    // The event word alone does not settle this: an end with exit=0 is no problem, one with
    // signal=9 and early is. A poweroff, read or sleep-lock line turns into a problem when it
    // carries an error.
    bool problem;
};

TEST(HistoryLines, EveryKindIsTakenApart)
{
    // slot= is lifted out of the details wherever it stands: "asked slot=04" gives slot "04" and
    // details "asked". Lines without it keep their details unchanged and an empty slot.
    const LineCase cases[] = {
        {"2011-05-02 20:57:03\tstart\tslot=01 source=\"block 1\" start=\"2011-05-02 21:00:00\" pid=7 wine=no",
            "2011-05-02 20:57:03", "開始", "01",
            "source=\"block 1\" start=\"2011-05-02 21:00:00\" pid=7 wine=no", false},
        {"2011-05-02 22:00:01\tend\tslot=12 source=\"block 1\" exit=0 ran=3780s", "2011-05-02 22:00:01",
            "終了", "12", "source=\"block 1\" exit=0 ran=3780s", false},
        {"2011-05-02 21:10:00\tend\tslot=02 source=\"/r.txt:3\" signal=9 ran=600s early",
            "2011-05-02 21:10:00", "早期終了", "02", "source=\"/r.txt:3\" signal=9 ran=600s early", true},
        {"2011-05-02 22:10:01\twarning\tslot=01 source=\"block 1\" end=\"2011-05-02 22:00:00\" problem=\"x\"",
            "2011-05-02 22:10:01", "警告", "01",
            "source=\"block 1\" end=\"2011-05-02 22:00:00\" problem=\"x\"", true},
        {"2011-05-02 20:58:00\tfailed\tslot=03 source=\"block 2\" exit=1", "2011-05-02 20:58:00", "失敗",
            "03", "source=\"block 2\" exit=1", true},
        {"2011-05-02 23:00:00\tmissed\tsource=\"block 2\" start=\"2011-05-02 21:00:00\" reason=\"x\"",
            "2011-05-02 23:00:00", "見逃し", "",
            "source=\"block 2\" start=\"2011-05-02 21:00:00\" reason=\"x\"", true},
        {"2011-05-02 20:57:30\tno-slot\tsource=\"block 3\" start=\"2011-05-02 21:00:00\" busy=5",
            "2011-05-02 20:57:30", "空きなし", "", "source=\"block 3\" start=\"2011-05-02 21:00:00\" busy=5",
            true},
        {"2011-05-02 22:00:21\tpoweroff\tcalled", "2011-05-02 22:00:21", "電源オフ", "", "called", false},
        {"2011-05-02 22:00:21\tpoweroff\tfailed error=\"denied\"", "2011-05-02 22:00:21", "電源オフ", "",
            "failed error=\"denied\"", true},
        {"2011-05-02 22:00:01\tpoweroff\tasked slot=04", "2011-05-02 22:00:01", "電源オフ", "04", "asked",
            false},
        {"2011-05-02 12:00:00\terror\t''2l'' は整数ではありません", "2011-05-02 12:00:00", "エラー", "",
            "''2l'' は整数ではありません", true},
        {"2011-05-02 12:00:00\tsave\t\"/p/tempolin.ini\"", "2011-05-02 12:00:00", "保存", "",
            "\"/p/tempolin.ini\"", false},
        {"2011-05-02 12:00:00\tread\tfile=\"/r.txt\" records=4 status=\"x\"", "2011-05-02 12:00:00",
            "読み込み", "", "file=\"/r.txt\" records=4 status=\"x\"", false},
        {"2011-05-02 12:00:00\tread\tfile=\"/r.txt\" error=\"bad\"", "2011-05-02 12:00:00", "読み込み", "",
            "file=\"/r.txt\" error=\"bad\"", true},
        {"2011-05-02 12:00:00\tsleep-lock\theld why=\"録音中\"", "2011-05-02 12:00:00", "スリープ抑止", "",
            "held why=\"録音中\"", false},
        {"2011-05-02 12:00:00\tsleep-lock\tunavailable error=\"x\"", "2011-05-02 12:00:00", "スリープ抑止",
            "", "unavailable error=\"x\"", true},
        {"2011-05-02 12:00:00\trestart-adopted\tslot=05 source=\"block 1\" pid=9", "2011-05-02 12:00:00",
            "引き継ぎ", "05", "source=\"block 1\" pid=9", false},
        // A word this program does not know yet stays as written.
        {"2011-05-02 12:00:00\tnotice\tsomething", "2011-05-02 12:00:00", "notice", "", "something", false},
        // Not the history's form: shown whole.
        {"garbage without tabs", "", "", "", "garbage without tabs", false},
        {"yesterday\tstart\tslot=01", "", "", "", "yesterday\tstart\tslot=01", false},
    };
    for (const LineCase &c : cases) {
        // The cases share the expectations below, so a failure must carry the input line to tell
        // which one broke.
        SCOPED_TRACE(c.line);
        const HistoryEntry entry = ParseHistoryLine(QString::fromUtf8(c.line));
        EXPECT_EQ(entry.time, QString::fromUtf8(c.time));
        EXPECT_EQ(HistoryEventText(entry), QString::fromUtf8(c.event));
        EXPECT_EQ(entry.slot, QString::fromUtf8(c.slot));
        EXPECT_EQ(entry.details, QString::fromUtf8(c.details));
        EXPECT_EQ(IsHistoryProblem(entry), c.problem);
    }
}

TEST(HistoryLines, EveryEventTheProgramWritesHasAJapaneseName)
{
    // This list is kept by hand. A new HistoryEvent goes unchecked until it is added here.
    const HistoryEvent events[] = {HistoryEvent::Start, HistoryEvent::End, HistoryEvent::Missed,
        HistoryEvent::NoSlot, HistoryEvent::PowerOff, HistoryEvent::Error, HistoryEvent::Save,
        HistoryEvent::Read, HistoryEvent::SleepLock, HistoryEvent::RestartAdopted, HistoryEvent::Failed,
        HistoryEvent::Warning};
    for (const HistoryEvent event : events) {
        // The line goes out through the writer's formatLine and back through the parser, so the
        // two must agree on tabs, time form and event word.
        const HistoryEntry entry
            = ParseHistoryLine(HistoryLog::formatLine(encode(2011, 5, 2, 12, 0), event, QStringLiteral("x")));
        EXPECT_EQ(entry.event, historyEventName(event));
        // An unknown word is shown as written, so a text equal to the event word means the
        // Japanese name is missing.
        EXPECT_NE(HistoryEventText(entry), entry.event) << entry.event.toStdString();
    }
}

// A clock that stands still, so a test of HistoryLog does not depend on the real time.
class FixedClock final : public Clock {
public:
    TDateTime now() const override { return value; }
    TDateTime value = encode(2011, 5, 2, 12, 0, 0);
};

// The model is built before its log exists, so each test writes first and then reloads. A reload
// on a missing file must therefore be harmless too.
class HistoryModelTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("tempolin.log")); }

    // Opening for append creates the file if needed, and leaving the function closes it, so the
    // bytes are on disk before the next reload. A failed ASSERT here leaves just this helper; the
    // calling test goes on.
    void append(const QByteArray &bytes, const QString &name = QStringLiteral("tempolin.log")) const
    {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Both ends are included: lines(500, 501) gives two lines. They all bear the same time, so row
    // order can come from nothing but their place in the file.
    static QByteArray lines(int from, int to)
    {
        QByteArray bytes;
        for (int n = from; n <= to; ++n)
            bytes += "2011-05-02 12:00:00\tsave\tline " + QByteArray::number(n) + "\n";
        return bytes;
    }

    QString details(int row) const { return model.entry(row).details; }

    // The order of these three members matters: path() needs dir when the model is built, and the
    // tester needs the model. They are destroyed in reverse.
    TempDir dir;
    HistoryModel model{path()};
    // Checks the model's signals and indexes against Qt's rules as rows change. Fatal mode stops
    // the whole test program at the first broken rule, not just the current test.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(HistoryModelTest, KeepsTheLast500NewestFirst)
{
    append(lines(1, 700));
    model.reload();
    ASSERT_EQ(model.rowCount(), HistoryModel::MaxLines);
    EXPECT_EQ(details(0), QStringLiteral("line 700"));
    EXPECT_EQ(details(499), QStringLiteral("line 201"));
}

TEST_F(HistoryModelTest, FollowsAppendsRowByRowAndWaitsForAWholeLine)
{
    append(lines(1, 499));
    model.reload();
    // Persistent indexes move along with their rows and turn invalid when the row is removed,
    // which a plain row number could not show.
    const QPersistentModelIndex oldest(model.index(498, HistoryModel::DetailsColumn));
    const QPersistentModelIndex newest(model.index(0, HistoryModel::DetailsColumn));
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    append(lines(500, 501) + "2011-05-02 12:00:00\tsave\tline 5");
    model.reload();
    EXPECT_EQ(model.rowCount(), 500);
    EXPECT_EQ(details(0), QStringLiteral("line 501"));
    EXPECT_EQ(newest.data().toString(), QStringLiteral("line 499"));
    EXPECT_FALSE(oldest.isValid()); // line 1 went out at the bottom

    append("02\n");
    model.reload();
    EXPECT_EQ(details(0), QStringLiteral("line 502"));
    EXPECT_EQ(details(499), QStringLiteral("line 3"));
    EXPECT_EQ(resets.count(), 0);

    model.reload(); // nothing new
    EXPECT_EQ(details(0), QStringLiteral("line 502"));
}

TEST_F(HistoryModelTest, GoesOnAcrossATurnOverOfTheFile)
{
    append(lines(1, 600));
    model.reload();
    const QPersistentModelIndex kept(model.index(10, HistoryModel::DetailsColumn)); // line 590
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    // As the history turns over: the file becomes tempolin.log.1, a new file begins.
    ASSERT_TRUE(QFile::rename(path(), path() + QStringLiteral(".1")));
    // At this moment there is no file at the model's path. The rows already read must stay instead
    // of being cleared.
    model.reload();
    EXPECT_EQ(model.rowCount(), 500);
    EXPECT_EQ(details(0), QStringLiteral("line 600"));
    append(lines(601, 603));
    model.reload();
    EXPECT_EQ(model.rowCount(), 500);
    EXPECT_EQ(details(0), QStringLiteral("line 603"));
    EXPECT_EQ(details(499), QStringLiteral("line 104"));
    EXPECT_EQ(kept.data().toString(), QStringLiteral("line 590"));
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(HistoryModelTest, AFreshModelAfterATurnOverTakesTheOlderFilesEnd)
{
    // The current file alone has two lines, well under the limit, so the rest is filled from the
    // .1 file, with its lines below the newer ones.
    append(lines(1, 20), QStringLiteral("tempolin.log.1"));
    append(lines(21, 22));
    model.reload();
    ASSERT_EQ(model.rowCount(), 22);
    EXPECT_EQ(details(0), QStringLiteral("line 22"));
    EXPECT_EQ(details(21), QStringLiteral("line 1"));
}

TEST_F(HistoryModelTest, AFileReplacedByAnotherIsShownAnew)
{
    append(lines(1, 5));
    model.reload();
    // Removed, not renamed: no .1 file holds the old lines, so the five old rows must go and not
    // mix with the new one.
    QFile::remove(path());
    append("2011-05-03 08:00:00\terror\tsomething else\n");
    model.reload();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(HistoryEventText(model.entry(0)), QStringLiteral("エラー"));
    EXPECT_TRUE(model.data(model.index(0, 0), HistoryModel::ProblemRole).toBool());
}

TEST_F(HistoryModelTest, FollowingSeesTheProgramsOwnWritesWithoutBeingAsked)
{
    // Declared before the log, so it outlives it.
    FixedClock clock;
    const HistoryLog log(path(), clock);
    log.write(HistoryEvent::Save, QStringLiteral("first"));
    // Loads the first line by hand, so the count starts at one and later growth is due to
    // following.
    model.reload();
    model.setFollowing(true);
    ASSERT_EQ(model.rowCount(), 1);

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    log.write(HistoryEvent::Missed, QStringLiteral("source=\"block 1\""));
    // Waiting runs the event loop, without which no file change would be delivered. The 5000 ms
    // are an upper limit, not a fixed delay.
    ASSERT_TRUE(inserted.wait(5000));
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(HistoryEventText(model.entry(0)), QStringLiteral("見逃し"));

    // Turned over: the watcher follows the new file too.
    ASSERT_TRUE(QFile::rename(path(), path() + QStringLiteral(".1")));
    log.write(HistoryEvent::Error, QStringLiteral("after"));
    // Waits for the row count and not for a single signal, as the rename and the new file are
    // separate changes on disk.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == 3; }, 5000));
    EXPECT_EQ(details(0), QStringLiteral("after"));
    // A second write after the turn-over shows that the new file is really followed and was not
    // just read once.
    log.write(HistoryEvent::Save, QStringLiteral("again"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == 4; }, 5000));
    EXPECT_EQ(details(0), QStringLiteral("again"));
}

} // namespace
