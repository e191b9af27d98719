/*
 * Drives the real form through closing and saving, and checks which question it asks and what each
 * answer leads to. The helpers closeAnswering and saveAnswering arrange an answer first, then
 * trigger the action, and record in asked, text and buttons what the message box showed. The tests
 * set the form up, call a helper and compare those members with the form's state and the settings
 * file. FormCreate has to come after files are written and before controls are edited, since the
 * tests take the state it leaves as the unchanged one.
 */
#include "FormTestSupport.h"
#include "app/RadioGroup.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>

using namespace DateTimeUtil;

namespace {

// Finds a button by its exact text; an "&" for a shortcut would count as part of it. Gives nullptr
// when there is no such button, which the callers assert on.
QPushButton *buttonOf(QMessageBox &box, const QString &text)
{
    for (QAbstractButton *b : box.buttons())
        if (b->text() == text)
            return qobject_cast<QPushButton *>(b);
    return nullptr;
}

QStringList visibleButtons(QMessageBox &box)
{
    QStringList texts;
    // isVisibleTo asks whether the button would show along with the box, so a button that is in
    // the box but hidden is left out.
    for (QAbstractButton *b : box.buttons())
        if (b->isVisibleTo(&box))
            texts << b->text();
    // Sorted by character code, so the expected lists do not depend on how the platform lays out
    // its buttons: キャンセル, タスクトレイへ, 終了.
    texts.sort();
    return texts;
}

// A form at a fixed time with a tray to go to, and a count of how often its window has really
// closed.
class Asking : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        // Noon on 1 May 2011, so that the reservation for 2 May 21:00 used below still lies ahead.
        clock.value = encode(2011, 5, 1, 12, 0, 0);
        form->setTrayAvailable(true);
        form->setStatusNotifierTray(false);
        QObject::connect(form.get(), &TForm1::windowClosed, [this] { ++closed; });
    }

    // Closes the window as the × does, answering the question (if one comes) with answer; the
    // question's text and buttons are kept.
    void closeAnswering(const QString &answer, const std::function<void()> &close = {})
    {
        // Only asked is reset. When no question comes, text and buttons still hold those of the
        // call before, so a test has to look at asked first.
        asked = false;
        // Has to be arranged before the close, because the question is modal: the code after the
        // close runs only once the box has been answered.
        whenModalShows<QMessageBox>(form.get(), [this, answer](QMessageBox &box) {
            asked = true;
            text = box.text();
            buttons = visibleButtons(box);
            QPushButton *b = buttonOf(box, answer);
            // A failed assertion leaves only this lambda; the test itself goes on.
            ASSERT_NE(b, nullptr) << answer.toStdString();
            b->click();
        });
        // Without a close function the window's own close is used; the tray test passes the menu
        // action instead.
        if (close)
            close();
        else
            form->close();
        QCoreApplication::processEvents();
    }

    int closed = 0;
    bool asked = false;
    QString text;
    QStringList buttons;
};

const QString kLosesRecordings
    = QStringLiteral("Tempolin を終了すると、これからの録音は行われません。終了しますか？");

} // namespace

// Three closes of one form in a row: cancelling leaves it open, the tray hides it without closing
// it, and only 終了 raises closed to 1.
TEST_F(Asking, ClosingWithABlockOnAsksAndEachAnswerDoesWhatItSays)
{
    form->FormCreate(); // first run: every block Off, nothing to lose
    // Index 0 is On. Switching block 2 On after FormCreate makes it both a coming recording and an
    // unsaved change, so the question has to mention both.
    form->RadioGroup2->setItemIndex(0);

    closeAnswering(QStringLiteral("キャンセル"));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(text.startsWith(kLosesRecordings)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("保存していない変更があります")))
        << "block 2 was switched On unsaved";
    EXPECT_EQ(buttons,
        QStringList(
            {QStringLiteral("キャンセル"), QStringLiteral("タスクトレイへ"), QStringLiteral("終了")}));
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(form->isVisible());

    closeAnswering(QStringLiteral("タスクトレイへ"));
    EXPECT_TRUE(asked);
    EXPECT_EQ(closed, 0);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->TrayIcon2->isVisible());

    // The tray menu's 終了 asks the same question.
    closeAnswering(QStringLiteral("終了"), [this] { form->trayQuitAction()->trigger(); });
    EXPECT_TRUE(asked);
    EXPECT_EQ(closed, 1);
}

// Takes the reasons for asking one at a time: a reservation alone, an edit alone, then neither.
TEST_F(Asking, WhatIsAtStakeDecidesTheQuestion)
{
    // Both files have to exist before FormCreate, which loads them.
    dir.write(QStringLiteral("tempolin.ini"),
        "[DEFAULT]\nYoyakuFile=" + dir.filePath(QStringLiteral("r.txt")).toUtf8() + "\n");
    dir.write(QStringLiteral("r.txt"), "2011/05/02 21:00,60,/rec,p,0\n");
    form->FormCreate();
    ASSERT_EQ(form->reservationTable().count(), 1);
    closeAnswering(QStringLiteral("キャンセル"));
    EXPECT_TRUE(asked) << "a loaded reservation is a coming recording";
    // Compared whole and not by its start, so an added sentence about unsaved changes would fail
    // here.
    EXPECT_EQ(text, kLosesRecordings) << "nothing unsaved";

    // Removes the coming recording, so that the edit below is the only thing left to lose.
    form->reservationTable().clear();
    form->Edit5->setText(QStringLiteral("/edited"));
    closeAnswering(QStringLiteral("キャンセル"));
    EXPECT_TRUE(asked) << "an unsaved edit alone is asked about too";
    EXPECT_TRUE(text.startsWith(QStringLiteral("保存していない変更があります"))) << text.toStdString();
    EXPECT_FALSE(text.contains(kLosesRecordings));

    // Putting back the loaded text has to count as no change: the form is expected to compare
    // values, not to remember that something was typed.
    form->Edit5->setText(QString());
    closeAnswering(QStringLiteral("キャンセル"));
    EXPECT_FALSE(asked) << "nothing to lose, nothing asked";
    EXPECT_EQ(closed, 1);
}

// As the first test, but with the tray taken away before FormCreate; the タスクトレイへ button must then
// not be offered.
TEST_F(Asking, WithoutANotificationAreaThereIsNoWayToTheTray)
{
    form->setTrayAvailable(false);
    form->FormCreate();
    form->RadioGroup1->setItemIndex(0);
    closeAnswering(QStringLiteral("キャンセル"));
    EXPECT_EQ(buttons, QStringList({QStringLiteral("キャンセル"), QStringLiteral("終了")}));
}

TEST_F(Asking, ALogoutClosesWithoutAQuestion)
{
    form->FormCreate();
    form->RadioGroup1->setItemIndex(0);
    // The block that is On would normally bring the question. If it still came, the arranged キャンセル
    // would keep the window open and closed would stay 0.
    form->endingSession();
    closeAnswering(QStringLiteral("キャンセル"));
    EXPECT_FALSE(asked);
    EXPECT_EQ(closed, 1);
}

namespace {

// Starts each test with exactly two bad values, an hour of 25 in block 2 and an end month of 13.
// The block's other values are good, so a test that corrects these two has a form without
// problems.
class SaveCheck : public Asking {
protected:
    void SetUp() override
    {
        Asking::SetUp();
        form->FormCreate();
        form->show();
        form->RadioGroup2->setItemIndex(0);
        form->Block2Edit1_1->setText(QStringLiteral("25"));
        form->Block2Edit1_2->setText(QStringLiteral("30"));
        form->Block2Edit2->setText(QStringLiteral("60"));
        form->Block2Edit3->setText(dir.path());
        form->end_mm->setText(QStringLiteral("13"));
    }

    // The counterpart of closeAnswering for the save button. Here too, text and buttons are those
    // of an earlier call when no box comes.
    void saveAnswering(const QString &answer)
    {
        asked = false;
        whenModalShows<QMessageBox>(form.get(), [this, answer](QMessageBox &box) {
            asked = true;
            // Main and informative text are joined, so the tests can search one string wherever
            // the box puts the list.
            text = box.text() + QLatin1Char('\n') + box.informativeText();
            buttons = visibleButtons(box);
            QPushButton *b = buttonOf(box, answer);
            ASSERT_NE(b, nullptr) << answer.toStdString();
            b->click();
        });
        form->Button1Click();
    }
    QString settingsPath() const { return ProgramPaths::settingsFilePath(); }
};

} // namespace

TEST_F(SaveCheck, ProblemsAreListedAndGoingBackFocusesTheFirst)
{
    // A known text for the status bar, so that the check at the end can tell that going back
    // leaves no message showing.
    form->setStatusText(QStringLiteral("tick text"));
    saveAnswering(QStringLiteral("戻って直す"));
    ASSERT_TRUE(asked);
    EXPECT_EQ(buttons, QStringList({QStringLiteral("保存する"), QStringLiteral("戻って直す")}));
    EXPECT_TRUE(text.contains(QStringLiteral("ブロック2 開始時刻（時）：25 は 0〜23 ではありません")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("有効範囲 終了 月：13 は 1〜12 ではありません")))
        << text.toStdString();
    EXPECT_FALSE(QFile::exists(settingsPath())) << "nothing saved";
    // Waited for, because the focus may move only after the event loop has run on.
    EXPECT_TRUE(waitFor([&] { return form->focusWidget() == form->end_mm; }))
        << "the first problem in reading order is the date range's";
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet1);
    EXPECT_TRUE(form->hasUnsavedChanges());
    EXPECT_EQ(form->StatusBar1->currentMessage(), QString());
}

TEST_F(SaveCheck, AFolderNotOnThisMachineIsListedAndGoingBackFocusesIt)
{
    // Corrects both bad values of the fixture, which leaves the folder as the only problem. The
    // folder is named inside the test directory but never created.
    form->Block2Edit1_1->setText(QStringLiteral("23"));
    form->end_mm->setText(QStringLiteral("12"));
    const QString gone = dir.filePath(QStringLiteral("rokuon"));
    form->Block2Edit3->setText(gone);
    saveAnswering(QStringLiteral("戻って直す"));
    ASSERT_TRUE(asked);
    // The text has to end with this message, so nothing may be listed after it.
    EXPECT_TRUE(
        text.endsWith(QStringLiteral("ブロック2 保存フォルダ：保存フォルダ %1 がありません").arg(gone)))
        << text.toStdString();
    EXPECT_FALSE(QFile::exists(settingsPath()));
    EXPECT_TRUE(waitFor([&] { return form->focusWidget() == form->Block2Edit3; }));
    EXPECT_FALSE(form->errorBox()->isVisible()) << "one box, not a second one after it";

    // Going back saved nothing, so the same problem is asked about again; this time the missing
    // folder is written to the file all the same.
    saveAnswering(QStringLiteral("保存する")); // the disk may be mounted by the time it records
    ASSERT_TRUE(asked);
    EXPECT_TRUE(dir.read(QStringLiteral("tempolin.ini")).contains(gone.toUtf8()));
    EXPECT_FALSE(form->errorBox()->isVisible());
}

TEST_F(SaveCheck, SavingAllTheSameWritesAndSaysSo)
{
    saveAnswering(QStringLiteral("保存する"));
    ASSERT_TRUE(asked);
    ASSERT_TRUE(QFile::exists(settingsPath()));
    // The bad hour reaches the file as typed, neither corrected nor replaced by a default.
    EXPECT_TRUE(dir.read(QStringLiteral("tempolin.ini")).contains("StartTimeHour=25"));
    EXPECT_EQ(form->StatusBar1->currentMessage(), TForm1::SavedMessage);
    EXPECT_FALSE(form->hasUnsavedChanges());
}

TEST_F(SaveCheck, AGoodSaveAsksNothingAndShowsTheMessageForAWhile)
{
    form->Block2Edit1_1->setText(QStringLiteral("23"));
    form->end_mm->setText(QStringLiteral("12"));
    form->setStatusText(QStringLiteral("tick text"));
    // The answer is arranged only in case a box comes; asked staying false shows that none did.
    saveAnswering(QStringLiteral("保存する"));
    EXPECT_FALSE(asked);
    ASSERT_TRUE(QFile::exists(settingsPath()));
    EXPECT_EQ(form->StatusBar1->currentMessage(), TForm1::SavedMessage);
    // The form's own text and the bar's temporary message are separate, so saving must not
    // overwrite the first.
    EXPECT_EQ(form->statusText(), QStringLiteral("tick text")) << "the tick's text waits under the message";
    // Ends the message at once instead of waiting for its time to run out; the widget with the
    // tick's text has to be visible again afterwards.
    form->StatusBar1->clearMessage(); // as its three seconds ending do
    EXPECT_TRUE(form->findChild<QWidget *>(QStringLiteral("StatusBar1Text"))->isVisible());
}
