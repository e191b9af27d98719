/*
 * Tests that the settings survive the way from the controls to the file and back. Button1Click
 * saves what the controls show, and the three loadStretch calls put a file's values into a form.
 * The first test joins the two through a second window, the second loads with no file, and the
 * third makes the save fail. Saving also shortens Timer1 to one second, whether or not the file
 * could be written.
 */
#include "FormTestSupport.h"
#include "app/RadioGroup.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

using SettingsThroughControls = FormTest;

TEST_F(SettingsThroughControls, SavedControlsLoadIntoAFreshWindow)
{
    form->RadioGroup1->setItemIndex(1);
    form->RadioGroup3->setItemIndex(0);
    // No choice at all is a value too, and must come back as -1.
    form->RadioGroup5->setItemIndex(-1);
    form->Block3SpeedButton1->setChecked(false);
    form->Block3SpeedButton6->setChecked(true);
    form->block5SpeedButton5->setChecked(true);
    form->Block3Edit1_1->setText(QStringLiteral("21"));
    form->Block3Edit1_2->setText(QStringLiteral("05"));
    form->Block3Edit2->setText(QStringLiteral("90"));
    // The Japanese characters also test the encoding of the file.
    form->Block3Edit3->setText(QStringLiteral("/music/ラジオ"));
    form->Block3Edit4_1->setText(QStringLiteral("news_"));
    // An empty prefix must stay empty on loading and not be replaced by a default.
    form->Block3Edit4_2->setText(QString());
    form->CheckBox2->setChecked(true);
    form->Edit1->setText(QStringLiteral("/r/one.txt"));
    form->Edit2->setText(QStringLiteral("/r/two.txt"));
    form->Edit3->setText(QString());
    form->Edit4->setText(QStringLiteral("/o/1"));
    // The gap between two filled folders shows that each keeps its own place: the third must not
    // move up to second.
    form->Edit5->setText(QString());
    form->Edit6->setText(QStringLiteral("/o/3"));
    form->Edit_tunra1->setText(QStringLiteral("/opt/tunra/tunra70.exe"));
    // The range as typed, though no tick has read it since: the last tick left 7 in Settings.
    form->settings().Start_mm = 7;
    // Differs from the 7 in Settings, so the 9 expected after loading can only come from the
    // control.
    form->str_mm->setText(QStringLiteral("9"));

    // The save check tells only that block 3's folder is not on this machine; saved all the same.
    QString asked;
    // Must be set up before Button1Click(), which does not return while the modal question is
    // open.
    whenModalShows<QMessageBox>(form.get(), [&](QMessageBox &box) {
        asked = box.informativeText();
        for (QAbstractButton *button : box.buttons())
            if (button->text() == QStringLiteral("保存する"))
                button->click();
    });
    form->Button1Click();
    EXPECT_EQ(asked, QStringLiteral("ブロック3 保存フォルダ：保存フォルダ /music/ラジオ がありません"));
    EXPECT_FALSE(form->errorBox()->isVisible());
    EXPECT_EQ(form->Timer1->interval(), 1000u);
    ASSERT_TRUE(QFile::exists(ProgramPaths::settingsFilePath()));

    FakeClock otherClock;
    // A second window shares nothing with the first but the file, so whatever it shows was really
    // saved.
    TForm1 loaded(otherClock);
    const SettingsFile file(ProgramPaths::settingsFilePath());
    loaded.loadStretch1(file);
    loaded.loadStretch2(file);
    loaded.loadStretch3(file);

    const WindowSettings before = form->windowSettings();
    const WindowSettings after = loaded.windowSettings();
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(after.blocks[i].mode, before.blocks[i].mode);
        EXPECT_EQ(after.blocks[i].days, before.blocks[i].days);
        EXPECT_EQ(after.blocks[i].startTimeHour, before.blocks[i].startTimeHour);
        EXPECT_EQ(after.blocks[i].startTimeSecond, before.blocks[i].startTimeSecond);
        EXPECT_EQ(after.blocks[i].minute, before.blocks[i].minute);
        EXPECT_EQ(after.blocks[i].folder, before.blocks[i].folder);
        EXPECT_EQ(after.blocks[i].prefix1, before.blocks[i].prefix1);
        EXPECT_EQ(after.blocks[i].prefix2, before.blocks[i].prefix2);
    }
    // Checked against literals as well: a control that windowSettings() read wrongly in both
    // windows would still compare equal above.
    EXPECT_EQ(loaded.RadioGroup5->itemIndex(), -1);
    EXPECT_TRUE(loaded.Block3SpeedButton6->isChecked());
    EXPECT_EQ(loaded.Block3Edit3->text(), QStringLiteral("/music/ラジオ"));
    EXPECT_TRUE(loaded.CheckBox2->isChecked());
    EXPECT_EQ(after.reservationFiles, before.reservationFiles);
    EXPECT_EQ(after.overrideFolders, before.overrideFolders);
    EXPECT_EQ(loaded.Edit_tunra1->text(), QStringLiteral("/opt/tunra/tunra70.exe"));
    EXPECT_EQ(loaded.str_mm->text(), QStringLiteral("9"));
    EXPECT_EQ(loaded.str_yyyy->text(), QStringLiteral("2010"));
    EXPECT_EQ(loaded.end_dd->text(), QStringLiteral("31"));
}

TEST_F(SettingsThroughControls, LoadWithoutAFileGivesTheDefaults)
{
    const SettingsFile file(ProgramPaths::settingsFilePath());
    form->loadStretch1(file);
    form->loadStretch2(file);
    form->loadStretch3(file);
    EXPECT_EQ(form->RadioGroup1->itemIndex(), 1);
    EXPECT_FALSE(form->Block1SpeedButton1->isChecked());
    EXPECT_EQ(form->Block1Edit4_2->text(), QStringLiteral("yyyymmddhhnn_"));
    EXPECT_EQ(form->Block2Edit3->text(), QString());
    EXPECT_EQ(form->str_mm->text(), QStringLiteral("1"));
    // The text set at design time gives way to an empty default here, unlike Edit_tunra1 below,
    // which keeps its own.
    EXPECT_EQ(form->Edit1->text(), QString());
    EXPECT_EQ(form->Edit4->text(), QString());
    EXPECT_EQ(form->Edit_tunra1->text(), QStringLiteral("Edit_tunra1")) << "the current text is the default";
    EXPECT_EQ(form->settings().TimerInterval, 60);
}

TEST_F(SettingsThroughControls, FailedSaveShowsTheErrorAndStillShortensTheTick)
{
    // The settings file lies beside the executable, and these folders do not exist, so it cannot
    // be created.
    ProgramPaths::setExecutablePath(dir.filePath(QStringLiteral("missing/folder/tempolin")));
    // The design-time values (block 1's length 00, the folders "Block1Edit3" and "Edit4") would stop
    // at the save check.
    form->RadioGroup1->setItemIndex(1);
    // Empty folders pass the save check, so the save gets as far as writing.
    for (QLineEdit *folder : {form->Edit4, form->Edit5, form->Edit6})
        folder->clear();
    form->Button1Click();
    ASSERT_TRUE(form->errorBox()->isVisible());
    // Only the ending is compared, as the path before it changes with the temporary folder.
    EXPECT_TRUE(form->errorBox()->text().endsWith(QStringLiteral(" に書き込めません")))
        << form->errorBox()->text().toStdString();
    EXPECT_EQ(form->Timer1->interval(), 1000u);
    // A modal box would block the window until someone closed it.
    EXPECT_FALSE(form->errorBox()->isModal());
}
