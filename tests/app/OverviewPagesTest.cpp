/*
 * Checks that the list of coming starts, the history list and the tray menu follow the rest of the
 * form. The tests edit the block fields or fill the form's reservation and slot tables by hand,
 * then call refreshOverview or wait for its timer, and read the outcome back from the pages'
 * models, views and actions. Since "now" is the fixture's clock at noon, the expected times and
 * marks are fixed texts. No recorder is started: a filled slot stands for a running one.
 */
#include "FormTestSupport.h"
#include "app/HistoryPage.h"
#include "app/RadioGroup.h"
#include "app/UpcomingPage.h"
#include "platform/ProfileFile.h"
#include "recorder/HistoryModel.h"
#include "recorder/SlotRecord.h"
#include "recorder/UpcomingModel.h"

#include <QAccessible>
#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace DateTimeUtil;

namespace {

// Until a test adds reservations, block 1 is the one source of starts, so its 21:00 row is row 0
// and the list is empty once its hour can't be read.
class OverviewPages : public FormTest {
protected:
    void SetUp() override
    {
        // Runs first, so that the values below are laid over what the base fixture has prepared.
        FormTest::SetUp();
        // The weekday counts: block 1 is on for Mondays, so its 21:00 start falls nine hours ahead
        // on this same day.
        clock.value = encode(2011, 5, 2, 12, 0, 0); // a Monday
        // Block 1 as a new window has it: On, Mondays.
        form->Block1Edit1_1->setText(QStringLiteral("21"));
        form->Block1Edit2->setText(QStringLiteral("60"));
        form->Block1Edit3->setText(dir.path());
        // A new window's replacement folders hold their own names, which are no folders.
        for (QLineEdit *folder : {form->Edit4, form->Edit5, form->Edit6})
            folder->clear();
    }

    UpcomingModel &upcoming() const { return *form->upcomingPage()->model(); }
    // An invalid index gives an invalid QVariant and so an empty text, which lets a wait poll a
    // cell while rows come and go.
    QString cell(int row, int column) const { return upcoming().index(row, column).data().toString(); }

    // Appends starts ten minutes apart from 13:00, each five minutes long, so that no two overlap.
    // With 300 of them the last begins 299 * 600 seconds later, at 14:50 on 4 May.
    void addReservations(int count)
    {
        for (int k = 0; k < count; ++k) {
            ReservationRecord r;
            r.start = addSeconds(encode(2011, 5, 2, 13, 0), std::int64_t(k) * 600);
            r.duration = 5;
            r.folder = dir.path();
            r.fileNumber = 1;
            // Lines count from 1 and show in the source column, so every reservation added here
            // has a text of its own to be known by.
            r.line = k + 1;
            form->reservationTable().append(r);
        }
    }
};

TEST_F(OverviewPages, TheTwoPagesFollowTheTwoOfTheWindow)
{
    // The two pages come after the two tab sheets, whose order is TabSheet2, then TabSheet1. The
    // window still opens on TabSheet1, the second tab.
    ASSERT_EQ(form->PageControl1->count(), 4);
    EXPECT_EQ(form->PageControl1->widget(0), form->TabSheet2);
    EXPECT_EQ(form->PageControl1->widget(1), form->TabSheet1);
    EXPECT_EQ(form->PageControl1->tabText(2), QStringLiteral("予定"));
    EXPECT_EQ(form->PageControl1->tabText(3), QStringLiteral("履歴"));
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet1);
    EXPECT_EQ(form->upcomingPage()->table()->accessibleName(), QStringLiteral("予定の一覧"));
    EXPECT_EQ(form->historyPage()->table()->accessibleName(), QStringLiteral("履歴の一覧"));
    // With no edit triggers, a double click or Enter on a row can't open a cell editor and is free
    // to act on the row.
    EXPECT_EQ(form->upcomingPage()->table()->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(form->historyPage()->table()->editTriggers(), QAbstractItemView::NoEditTriggers);
    // Keyboard focus passes from the problem text straight to the list below it.
    EXPECT_EQ(form->upcomingPage()->problemsLabel()->nextInFocusChain(), form->upcomingPage()->table());
}

TEST_F(OverviewPages, EditingABlockHourShowsWithinASecondOfTheLastKeyWithoutASave)
{
    // Gives the list a known state, 21:00, against which the delayed change can be seen.
    form->refreshOverview();
    ASSERT_GE(upcoming().rowCount(), 1);
    EXPECT_EQ(cell(0, UpcomingModel::StartColumn), QStringLiteral("05/02(月) 21:00"));

    form->show();
    QLineEdit *hour = form->Block1Edit1_1;
    hour->setFocus();
    // Selecting first makes the typed digits replace 21 instead of being added to it.
    hour->selectAll();
    QTest::keyClicks(hour, QStringLiteral("19"));
    // The refresh is armed by the last key and comes within a second of it.
    ASSERT_TRUE(form->overviewRefreshTimer()->isActive());
    EXPECT_LE(form->overviewRefreshTimer()->interval(), 1000);
    EXPECT_LE(form->overviewRefreshTimer()->remainingTime(), 1000);
    // Typing alone must leave the list as it was; the change comes from the timer.
    EXPECT_EQ(cell(0, UpcomingModel::StartColumn), QStringLiteral("05/02(月) 21:00")) << "not before then";
    ASSERT_TRUE(
        waitFor([&] { return cell(0, UpcomingModel::StartColumn) == QStringLiteral("05/02(月) 19:00"); }));
    // The new hour came from the edit field, so listing it must not have written the settings.
    EXPECT_FALSE(QFile::exists(ProgramPaths::settingsFilePath()));

    // A mistyped hour: the block's starts go, the problem line names the block.
    hour->selectAll();
    // The second character is the letter l, not the digit one, so the text is no number.
    QTest::keyClicks(hour, QStringLiteral("2l"));
    ASSERT_TRUE(waitFor([&] { return upcoming().rowCount() == 0; }));
    QLabel *problems = form->upcomingPage()->problemsLabel();
    EXPECT_FALSE(problems->isHidden());
    // Only the start is compared, as the block's name is what matters here and not the wording
    // after it.
    EXPECT_TRUE(problems->text().startsWith(QStringLiteral("ブロック1："))) << problems->text().toStdString();
}

TEST_F(OverviewPages, ARefreshKeepsTheSelectedRowAndTheScrollPosition)
{
    addReservations(300);
    form->refreshOverview();
    form->resize(640, 560);
    form->show();
    form->PageControl1->setCurrentWidget(form->upcomingPage());
    QTableView *table = form->upcomingPage()->table();
    // Makes sure that row 200 exists before it is selected.
    ASSERT_GT(upcoming().rowCount(), 250);

    table->selectRow(200);
    table->scrollTo(upcoming().index(200, 0), QAbstractItemView::PositionAtCenter);
    // The source text names the file and line, so it finds the same reservation again even if its
    // row number has changed.
    const QString selected = cell(200, UpcomingModel::SourceColumn);
    const int scroll = table->verticalScrollBar()->value();
    // At a scroll position of 0 the later comparisons would hold even if the position were lost.
    ASSERT_GT(scroll, 0);

    // A change elsewhere in the table (block 1 leaves Mondays for Tuesdays, after the reservations).
    form->Block1SpeedButton1->setChecked(false);
    form->Block1SpeedButton2->setChecked(true);
    form->refreshOverview();

    const QModelIndexList rows = table->selectionModel()->selectedRows(UpcomingModel::SourceColumn);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].data().toString(), selected);
    // The current index has to go with the selection, because keyboard movement starts from it.
    EXPECT_EQ(table->currentIndex().row(), rows[0].row());
    EXPECT_EQ(table->verticalScrollBar()->value(), scroll);

    // Many rows at once (every block on every day): the model is reset, and the page finds the
    // selected start again and keeps the scroll position.
    QSignalSpy resets(&upcoming(), &QAbstractItemModel::modelReset);
    for (int number = 1; number <= 5; ++number) {
        form->findChild<RadioGroup *>(QStringLiteral("RadioGroup%1").arg(number))->setItemIndex(0);
        for (int day = 1; day <= 7; ++day) {
            // This button's object name begins with a small b. findChild compares names by case
            // and would return null for the regular spelling, which the call below would then
            // dereference.
            const QString name = number == 5 && day == 5
                ? QStringLiteral("block5SpeedButton5")
                : QStringLiteral("Block%1SpeedButton%2").arg(number).arg(day);
            form->findChild<QToolButton *>(name)->setChecked(true);
        }
    }
    form->refreshOverview();
    // Proves that this refresh took the reset path. A reset clears a view's selection and current
    // index, so the selection found below is one the page has put back.
    EXPECT_EQ(resets.count(), 1);
    const QModelIndexList after = table->selectionModel()->selectedRows(UpcomingModel::SourceColumn);
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0].data().toString(), selected);
    EXPECT_EQ(table->verticalScrollBar()->value(), scroll);
}

TEST_F(OverviewPages, DoubleClickOnABlockGoesToItsStartHour)
{
    addReservations(1);
    form->refreshOverview();
    form->show();
    form->PageControl1->setCurrentWidget(form->upcomingPage());
    QTableView *table = form->upcomingPage()->table();
    // Rows go by start time: the reservation at 13:00 comes before the block at 21:00.
    ASSERT_EQ(cell(0, UpcomingModel::SourceColumn), QStringLiteral("予約ファイル1 の 1 行目"));
    ASSERT_EQ(cell(1, UpcomingModel::SourceColumn), QStringLiteral("ブロック1"));

    // visualRect gives viewport coordinates, so the mouse events go to the viewport and not to the
    // table around it.
    auto doubleClick = [&](int row) {
        const QRect rect = table->visualRect(upcoming().index(row, UpcomingModel::SourceColumn));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, rect.center());
    };
    doubleClick(0); // a reservation opens nothing
    EXPECT_EQ(form->PageControl1->currentWidget(), form->upcomingPage());

    doubleClick(1);
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet1);
    EXPECT_EQ(form->focusWidget(), form->Block1Edit1_1);
    // The hour is selected as well as focused, so that typing replaces it at once.
    EXPECT_EQ(form->Block1Edit1_1->selectedText(), QStringLiteral("21"));

    // Enter on the row does the same.
    form->PageControl1->setCurrentWidget(form->upcomingPage());
    // The key acts on the current row, so the block's row is made current first.
    table->setCurrentIndex(upcoming().index(1, 0));
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet1);
}

TEST_F(OverviewPages, ARunningRecordingIsMarkedWithItsSlotAndTheTrayListsTheNextStarts)
{
    addReservations(3); // 13:00, 13:10, 13:20
    ReservationRecord now;
    now.start = encode(2011, 5, 2, 11, 30);
    now.duration = 60;
    now.folder = dir.path();
    now.fileNumber = 2;
    now.line = 4;
    // Appended last, this is record 4 of the table, counted from 1, which is the number the slot
    // is given below. It runs from 11:30 to 12:30 and is therefore under way at noon.
    form->reservationTable().append(now);
    NextStart next;
    next.source = SOURCE_RESERVATION;
    next.recordNumber = 4;
    // A default Process is enough here, as the mark comes from the slot being filled and not from
    // a live recorder.
    form->slotTable().fill(2, next, Process());
    form->refreshOverview();

    // The earliest start is listed first, though its record was appended last.
    EXPECT_EQ(cell(0, UpcomingModel::SourceColumn), QStringLiteral("予約ファイル2 の 4 行目"));
    EXPECT_EQ(cell(0, UpcomingModel::MarkColumn), QStringLiteral("録音中（02）"));
    EXPECT_TRUE(upcoming().index(0, 0).data(UpcomingModel::RunningRole).toBool());

    QStringList menu;
    // Gathers what a user would see: hidden actions are left out and separators become "-". The
    // expected list has neither the running recording nor the block's 21:00 start, which would be
    // a fourth entry.
    for (QAction *action : form->trayMenu()->actions()) {
        if (action->isVisible())
            menu << (action->isSeparator() ? QStringLiteral("-") : action->text());
        if (action->isVisible() && !action->isSeparator() && action != form->trayShowAction()
            && action != form->trayQuitAction()) {
            // The entries for starts only inform; showing and quitting are the two that can be
            // chosen.
            EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
        }
    }
    EXPECT_EQ(menu,
        QStringList({QStringLiteral("13:00 予約ファイル1 の 1 行目"),
            QStringLiteral("13:10 予約ファイル1 の 2 行目"), QStringLiteral("13:20 予約ファイル1 の 3 行目"),
            QStringLiteral("-"), QStringLiteral("表示"), QStringLiteral("終了")}));

    // With the slot free the mark goes, though the reservation itself is still in the table.
    form->slotTable().release(2);
    form->refreshOverview();
    EXPECT_EQ(cell(0, UpcomingModel::MarkColumn), QString());
}

// The page says what the tick will do with the slots as they are now: a recording running holds
// its slot, and a start already launched is recording, not short of a slot.
TEST_F(OverviewPages, RecordingsRunningNowHoldTheirSlotsAsTheTickFindsThem)
{
    // runningMinutes of 0 means that there is no earlier recording, and slot 1 then belongs to the
    // 12:02 reservation itself.
    struct Case {
        const char *name;
        int processMax;
        int runningMinutes; // the recording in slot 1, from 11:30
        QString mark; // of the reservation at 12:02
        QString trayItem;
    };
    // The recording began at 11:30, so 60 minutes end at 12:30, after the 12:02 start, and 31
    // minutes end at 12:01, just before it. With 20 minutes it should have ended at 11:50, yet it
    // still holds the slot at noon.
    const Case cases[] = {
        {"launched ahead of its start and recording", 5, 0, QStringLiteral("録音中（01）"),
            QStringLiteral("12:02 予約ファイル1 の 2 行目")},
        {"the only slot held by a recording past its start", 1, 60, QStringLiteral("空きなし"),
            QStringLiteral("12:02 予約ファイル1 の 2 行目（空きなし）")},
        {"the only slot freed by its recording's end while the start is due", 1, 31, QString(),
            QStringLiteral("12:02 予約ファイル1 の 2 行目")},
        // Ten minutes past its end: nothing says it will end before the start's window closes.
        {"the only slot held by a recorder running past its end", 1, 20, QStringLiteral("空きなし"),
            QStringLiteral("12:02 予約ファイル1 の 2 行目（空きなし）")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one form, so the records and slots of the case before are cleared first.
        form->reservationTable().clear();
        form->slotTable().reset();
        form->settings().Process_max = c.processMax;
        ReservationRecord held;
        held.start = encode(2011, 5, 2, 11, 30);
        held.duration = c.runningMinutes;
        held.folder = dir.path();
        held.fileNumber = 1;
        held.line = 1;
        ReservationRecord coming = held;
        coming.start = encode(2011, 5, 2, 12, 2);
        coming.duration = 10;
        coming.line = 2;
        if (c.runningMinutes > 0)
            form->reservationTable().append(held);
        // The coming reservation is record 1 when it stands alone and record 2 when the running
        // one was appended before it.
        form->reservationTable().append(coming);
        // Slot 1 records the first record: the one running since 11:30, or the coming one.
        NextStart next;
        next.source = SOURCE_RESERVATION;
        next.recordNumber = 1;
        form->slotTable().fill(1, next, Process());
        // The record is marked as running too, so that the table and the slot agree.
        form->reservationTable().setRunning(next.recordNumber, true);
        form->refreshOverview();

        int row = 0;
        // Searches by time, because the recording from 11:30 may have a row of its own above this
        // one.
        while (row < upcoming().rowCount() && !cell(row, 0).endsWith(QStringLiteral("12:02")))
            ++row;
        ASSERT_LT(row, upcoming().rowCount());
        EXPECT_EQ(cell(row, UpcomingModel::MarkColumn), c.mark);
        ASSERT_FALSE(form->trayMenu()->actions().isEmpty());
        EXPECT_EQ(form->trayMenu()->actions().first()->text(), c.trayItem);
    }
    form->slotTable().reset();
}

// Taken back after a start of the program that came after its reservation's start: the
// reservation was not read again, yet its recorder holds the only slot as the tick finds it.
TEST_F(OverviewPages, ARecordingTakenBackWithoutItsReservationHoldsItsSlot)
{
    // With a single slot, the 12:02 start has nowhere to go while the recording until 12:30 holds
    // it.
    form->settings().Process_max = 1;
    ReservationRecord coming;
    coming.start = encode(2011, 5, 2, 12, 2);
    coming.duration = 10;
    coming.folder = dir.path();
    coming.fileNumber = 1;
    coming.line = 2;
    form->reservationTable().append(coming);

    const QString slotFolder = SlotTable::slotFolder(dir.path(), 1);
    ASSERT_TRUE(QDir().mkpath(slotFolder));
    const QString rec = dir.filePath(QStringLiteral("rec"));
    ASSERT_TRUE(QDir().mkpath(rec));
    {
        // The folder rec is named only in this job file, so the folder cell checked below can have
        // been filled only from here.
        ProfileFile job(slotFolder + QStringLiteral("/tunra.ini"), MarklessRule::WindowsAnsi);
        job.writeString(QStringLiteral("TPNadd"), QStringLiteral("RecFolder"), rec);
        job.writeString(QStringLiteral("TPNadd"), QStringLiteral("RecFilePre"), QStringLiteral("talk_"));
        job.commit();
    }
    SlotRecord record;
    record.pid = 4242; // what the taking back found running
    record.processStart = 1;
    record.source = SOURCE_RESERVATION;
    record.start = encode(2011, 5, 2, 11, 30);
    record.end = encode(2011, 5, 2, 12, 30);
    record.fileNumber = 2;
    record.line = 4;
    const QString recordFile = SlotRecordPath(slotFolder);
    WriteSlotRecord(recordFile, record);
    NextStart next;
    next.source = SOURCE_RESERVATION; // recordNumber 0: no record of the table is its own
    next.start = record.start;
    form->slotTable().fill(1, next, Process());
    form->slotTable().slot(1).recordFile = recordFile;
    form->refreshOverview();

    ASSERT_GE(upcoming().rowCount(), 2);
    EXPECT_EQ(cell(0, UpcomingModel::MarkColumn), QStringLiteral("録音中（01）"));
    EXPECT_EQ(cell(0, UpcomingModel::SourceColumn), QStringLiteral("予約ファイル2 の 4 行目"));
    EXPECT_EQ(cell(0, UpcomingModel::FolderColumn), rec);
    EXPECT_TRUE(cell(1, 0).endsWith(QStringLiteral("12:02"))) << cell(1, 0).toStdString();
    EXPECT_EQ(cell(1, UpcomingModel::MarkColumn), QStringLiteral("空きなし"));
    ASSERT_FALSE(form->trayMenu()->actions().isEmpty());
    EXPECT_EQ(form->trayMenu()->actions().first()->text(),
        QStringLiteral("12:02 予約ファイル1 の 2 行目（空きなし）"));
    form->slotTable().reset();
}

TEST_F(OverviewPages, ThePagesAreMadeWhenFirstShownWithWhatWasListedMeanwhile)
{
    // Written before the window is shown, so that there is history to list before its page is
    // made.
    dir.write(QStringLiteral("tempolin.log"), "2011-05-02 11:00:00\tsave\t\"/x/tempolin.ini\"\n");
    form->show();
    form->refreshOverview();
    // A run that stays in the notification area never makes them.
    EXPECT_EQ(form->upcomingPage()->findChild<QTableView *>(), nullptr);
    EXPECT_EQ(form->historyPage()->findChild<QTableView *>(), nullptr);

    form->PageControl1->setCurrentWidget(form->upcomingPage());
    const auto *table = form->upcomingPage()->findChild<QTableView *>();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->isVisible());
    // No refresh was called since the page was opened, so these rows come from the earlier one.
    ASSERT_GT(table->model()->rowCount(), 0) << "the listing made before the page was";
    EXPECT_EQ(
        table->model()->index(0, UpcomingModel::SourceColumn).data().toString(), QStringLiteral("ブロック1"));

    form->PageControl1->setCurrentWidget(form->historyPage());
    const auto *history = form->historyPage()->findChild<QTableView *>();
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->isVisible());
    EXPECT_GT(history->model()->rowCount(), 0) << "the history written before the page was made";
}

TEST_F(OverviewPages, AFileThatFailsToReadIsAProblemLineUntilItReads)
{
    // The duration is a word, which makes the line unreadable and gives the problem text something
    // to quote.
    const QString path = dir.write(QStringLiteral("week.txt"), "2011/05/03 21:00,sixty,/r,x,0\n");
    // Stands in for the file dialog. It holds path by reference, so the button may be clicked only
    // while path is alive.
    form->openFileChooser = [&] { return std::optional<QString>(path); };
    form->Button4->click();
    QLabel *problems = form->upcomingPage()->problemsLabel();
    EXPECT_FALSE(problems->isHidden());
    EXPECT_TRUE(problems->text().startsWith(QStringLiteral("予約ファイル1 を読めません：")))
        << problems->text().toStdString();
    EXPECT_TRUE(problems->text().contains(QStringLiteral("sixty")));

    // Its folder is there: no folder problem follows the reading into the history.
    dir.write(QStringLiteral("week.txt"), "2011/05/03 21:00,60," + dir.path().toUtf8() + ",x,0\n");
    // The same path is read again with its content put right, which has to take the problem line
    // away.
    form->Button4->click();
    EXPECT_TRUE(problems->isHidden());
    // Two entries at least are expected, with the successful reading at entry 0.
    EXPECT_TRUE(waitFor([&] {
        return form->historyPage()->model()->rowCount() >= 2
            && form->historyPage()->model()->entry(0).event == QStringLiteral("read");
    }));
}

TEST_F(OverviewPages, TheTablesCellsAreReadableByAssistiveTechnology)
{
    form->refreshOverview();
    form->show();
    form->PageControl1->setCurrentWidget(form->upcomingPage());
    // QAccessible keeps ownership of the interface, so the test doesn't delete it.
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(form->upcomingPage()->table());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->text(QAccessible::Name), QStringLiteral("予定の一覧"));
    ASSERT_NE(table->tableInterface(), nullptr);
    // The accessible table counts the rows of the list alone, without the header.
    EXPECT_EQ(table->tableInterface()->rowCount(), upcoming().rowCount());
    QAccessibleInterface *first = table->tableInterface()->cellAt(0, UpcomingModel::StartColumn);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(QAccessible::Name), QStringLiteral("05/02(月) 21:00"));

    // A screen reader reads the columns in the order the eye sees them.
    const QHeaderView *header = form->upcomingPage()->table()->horizontalHeader();
    QStringList seen, read;
    // logicalIndex turns a position on screen into a model column, so the titles are gathered from
    // left to right as displayed, even where columns have been moved.
    for (int visual = 0; visual < header->count(); ++visual)
        seen << upcoming().headerData(header->logicalIndex(visual), Qt::Horizontal).toString();
    for (int column = 0; column < table->tableInterface()->columnCount(); ++column)
        read << table->tableInterface()->columnDescription(column);
    EXPECT_EQ(read, seen);
    // value gives an empty text if the list is too short, so the check fails without reading past
    // the end.
    EXPECT_EQ(read.value(1), QStringLiteral("状態")) << "the marks right after the start";
}

} // namespace
