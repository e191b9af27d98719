/*
 * Checks the freshly built window against its fixed design: captions, positions, parents, fonts
 * and starting states. It then works the day buttons, radio groups and window size and reads the
 * outcome back through readBlocks and the widgets. The settings page is laid out only when first
 * shown, so tests of its measured labels and links show the window and switch to that page first.
 * The last tests render widgets to images and count runs of dark pixels, which catches text that
 * is set correctly but drawn clipped or covered.
 */
#include "FormTestSupport.h"
#include "app/LinkLabel.h"
#include "app/RadioGroup.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>

namespace {

// Lets one table hold edits, labels, buttons and group boxes. A widget of another kind gives an
// empty string, which equals the QString() expected for controls without a caption, so such a row
// checks only existence and place.
QString textOf(const QWidget *w)
{
    if (auto *e = qobject_cast<const QLineEdit *>(w))
        return e->text();
    if (auto *l = qobject_cast<const QLabel *>(w))
        return l->text();
    if (auto *b = qobject_cast<const QAbstractButton *>(w))
        return b->text();
    if (auto *g = qobject_cast<const QGroupBox *>(w))
        return g->title();
    return {};
}

// One row of the table below. Either geometry or position is filled in, and an unset rectangle
// selects the position check: Label11 gives only its corner (8, 24), while Edit1 gives its full
// rectangle.
struct ControlCase {
    const char *name;
    QString text;
    QRect geometry; // empty: not checked (labels size themselves to their text)
    QPoint position;
};

} // namespace

using LayoutTest = FormTest;

TEST_F(LayoutTest, WindowCaptionSizeFontAndPages)
{
    EXPECT_EQ(form->objectName(), QStringLiteral("Form1"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Ｔｅｍｐｏｌｉｎ（ＴＰＮ）"));
    EXPECT_EQ(form->size(), QSize(631, 528));
    EXPECT_EQ(form->pos(), QPoint(154, 0));
    // The design's font where it is installed, otherwise the first Japanese font of the list that
    // is: one family that exists, so that no text starts with a search for a missing one.
    const QStringList wanted{QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("Noto Sans CJK JP"),
        QStringLiteral("IPAPGothic"), QStringLiteral("VL PGothic")};
    const QStringList installed = QFontDatabase::families();
    // Takes the first wanted family that is installed, whatever its case. With only IPAPGothic and
    // VL PGothic present, the form's list must be IPAPGothic alone; with none of the four present,
    // the whole wanted list is expected.
    const auto chosen = std::find_if(wanted.begin(), wanted.end(),
        [&](const QString &family) { return installed.contains(family, Qt::CaseInsensitive); });
    EXPECT_EQ(form->font().families(), chosen == wanted.end() ? wanted : QStringList{*chosen});
    // A size in pixels does not change with the screen's resolution setting, which the fixed pixel
    // coordinates checked in this file depend on.
    EXPECT_EQ(form->font().pixelSize(), 12);

    // The two pages of the design first; 予定 and 履歴 follow them.
    ASSERT_EQ(form->PageControl1->count(), 4);
    // TabSheet2 is the first page and TabSheet1 the second, so the numbers in the names do not
    // follow the tab order. The window opens on the second tab.
    EXPECT_EQ(form->PageControl1->widget(0), form->TabSheet2);
    EXPECT_EQ(form->PageControl1->tabText(0), QStringLiteral("環境設定"));
    EXPECT_EQ(form->PageControl1->widget(1), form->TabSheet1);
    EXPECT_EQ(form->PageControl1->tabText(1), QStringLiteral("予約"));
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet1);
    EXPECT_EQ(form->PageControl1->geometry(), QRect(0, 1, 623, 497));
}

// Blocks 2 to 5 take the sizes of block 1's headings instead of measuring their own: each must
// still be exactly as large as its own text needs.
TEST_F(LayoutTest, BlockHeadingsSizedToTheirText)
{
    // Goes through 20 headings by composed name, such as Block3Label2 for block 3 and heading 2. A
    // heading whose text or font came to differ from block 1's would keep the copied size and fail
    // here.
    for (int block = 1; block <= 5; ++block) {
        for (int n = 1; n <= 4; ++n) {
            const auto *heading
                = form->findChild<QLabel *>(QStringLiteral("Block%1Label%2").arg(block).arg(n));
            ASSERT_NE(heading, nullptr) << block << " " << n;
            EXPECT_EQ(heading->size(), heading->sizeHint()) << heading->objectName().toStdString();
        }
    }
}

// The labels that size themselves are measured once, not through their size hints: each must be
// exactly as large as its own size hint says, in its own font. Those of the page 予約 are measured
// as the window is built; those of the settings page when that page is first shown, Label2 with
// the version text FormCreate puts into it, whether FormCreate comes before that or after.
TEST_F(LayoutTest, LabelsSizedToTheirText)
{
    // The split follows the time of measuring: the first list can be checked right after
    // construction, the second only after the settings page has been shown.
    const char *const reservationPage[] = {"Label11", "Label1", "Label10", "Label16"};
    const char *const settingsPage[]
        = {"Label15", "Label12", "Label2", "Label3", "Label8", "Label9", "Label4", "Label5"};
    // A generic lambda, because the two lists are arrays of different lengths and so of different
    // types. A failing ASSERT inside it leaves only the lambda, not the test.
    auto check = [&](const auto &names) {
        for (const char *name : names) {
            const auto *label = form->findChild<QLabel *>(QString::fromLatin1(name));
            ASSERT_NE(label, nullptr) << name;
            EXPECT_EQ(label->size(), label->sizeHint()) << name;
        }
    };
    auto showSettingsPage = [&] {
        form->show();
        form->PageControl1->setCurrentWidget(form->TabSheet2);
        // Lets the events of the page change be delivered before any label is measured.
        QCoreApplication::processEvents();
    };
    // Not a first run: the window stays on the page 予約.
    dir.write(QStringLiteral("tempolin.ini"), "[ZipProgram]\nName1=/opt/tunra/tunra70.exe\n");
    for (const bool formCreateFirst : {true, false}) {
        SCOPED_TRACE(
            formCreateFirst ? "FormCreate, then the settings page" : "the settings page, then FormCreate");
        // A new window for each order, so that the second round starts again from the design text
        // and an unshown settings page. It lacks what SetUp gave the first window, so the unusable
        // bus names are set again before FormCreate runs.
        form = std::make_unique<TForm1>(clock);
        form->setSystemBus(QDBusConnection(QStringLiteral("no system bus in widget tests")));
        form->setSessionBus(QDBusConnection(QStringLiteral("no session bus in widget tests")));
        check(reservationPage);
        // Read before FormCreate replaces it. The later check that the text has changed guards the
        // test itself: with an unchanged text, a label that was never measured again would pass.
        const QString designText = form->Label2->text();
        if (formCreateFirst) {
            form->FormCreate();
            // If FormCreate had already turned to the settings page, this round would no longer
            // test the order it stands for.
            ASSERT_EQ(form->PageControl1->currentWidget(), form->TabSheet1);
            showSettingsPage();
        } else {
            showSettingsPage();
            form->FormCreate();
        }
        ASSERT_NE(form->Label2->text(), designText);
        check(reservationPage);
        check(settingsPage);
    }
}

TEST_F(LayoutTest, ControlsCarryTheirNamesCaptionsAndPlaces)
{
    // Places are relative to the parent widget. Block1Edit1_1 at (80, 24) lies inside GroupBox1,
    // whose corner is (68, 48), and so sits at (148, 72) on the page. That is why controls of
    // different blocks share the same coordinates.
    const std::vector<ControlCase> cases = {
        {"Label11", QStringLiteral("有効範囲"), {}, {8, 24}},
        {"str_yyyy", QStringLiteral("2010"), {76, 22, 33, 20}, {}},
        {"str_mm", QStringLiteral("01"), {115, 22, 25, 20}, {}},
        {"str_dd", QStringLiteral("01"), {146, 22, 28, 20}, {}},
        {"Label1", QStringLiteral("～"), {}, {180, 26}},
        {"end_yyyy", QStringLiteral("2099"), {204, 22, 29, 20}, {}},
        {"end_mm", QStringLiteral("12"), {239, 22, 25, 20}, {}},
        {"end_dd", QStringLiteral("31"), {270, 22, 28, 20}, {}},
        {"RadioGroup1", QString(), {3, 48, 49, 49}, {}},
        {"GroupBox1", QString(), {68, 48, 464, 49}, {}},
        {"RadioGroup4", QString(), {3, 216, 49, 49}, {}},
        {"GroupBox5", QString(), {68, 266, 464, 49}, {}},
        {"Button1", QStringLiteral("設定保存"), {3, 336, 161, 22}, {}},
        {"Button3", QStringLiteral("タスクトレイ常駐"), {185, 336, 97, 22}, {}},
        {"Label10", QStringLiteral("予約ファイル定義"), {}, {3, 372}},
        {"Edit1", QStringLiteral("予約ファイル名入力"), {3, 390, 409, 20}, {}},
        {"Button4", QStringLiteral("・・・"), {432, 392, 25, 18}, {}},
        {"Edit2", QStringLiteral("予約ファイル追加１"), {3, 416, 409, 20}, {}},
        {"Button6", QStringLiteral("・・・"), {432, 416, 25, 18}, {}},
        {"Edit3", QStringLiteral("予約ファイル追加2"), {3, 440, 409, 20}, {}},
        {"Button7", QStringLiteral("・・・"), {432, 440, 25, 18}, {}},
        {"Label16", QStringLiteral("置き換え保存ホルダ"), {}, {463, 369}},
        {"Edit4", QStringLiteral("Edit4"), {463, 390, 113, 20}, {}},
        {"Edit5", QStringLiteral("Edit5"), {464, 416, 113, 20}, {}},
        {"Edit6", QStringLiteral("Edit6"), {464, 440, 113, 20}, {}},
        {"Button8", QStringLiteral("・・・"), {584, 390, 25, 20}, {}},
        {"Button9", QStringLiteral("・・・"), {584, 416, 25, 17}, {}},
        {"Button10", QStringLiteral("・・・"), {584, 440, 25, 17}, {}},
        // One block in full, inside its frame.
        {"Block1SpeedButton1", QStringLiteral("月"), {8, 8, 17, 17}, {}},
        {"Block1SpeedButton4", QStringLiteral("木"), {56, 8, 17, 17}, {}},
        {"Block1SpeedButton5", QStringLiteral("金"), {8, 24, 17, 17}, {}},
        {"Block1SpeedButton7", QStringLiteral("日"), {40, 24, 17, 17}, {}},
        {"Block1Label1", QStringLiteral("開始時刻"), {}, {80, 8}},
        {"Block1Edit1_1", QStringLiteral("00"), {80, 24, 25, 20}, {}},
        {"Label14", QStringLiteral("："), {106, 26, 6, 12}, {}},
        {"Block1Edit1_2", QStringLiteral("00"), {112, 24, 25, 20}, {}},
        {"Block1Label2", QStringLiteral("録音分数"), {}, {136, 8}},
        {"Block1Edit2", QStringLiteral("00"), {144, 24, 33, 20}, {}},
        {"Block1Label3", QStringLiteral("保存フォルダ"), {}, {192, 8}},
        {"Block1Edit3", QStringLiteral("Block1Edit3"), {192, 24, 81, 20}, {}},
        {"Block1Button1", QStringLiteral("..."), {272, 24, 17, 17}, {}},
        {"Block1Label4", QStringLiteral("ファイルプレフィックス"), {}, {296, 8}},
        {"Block1Edit4_1", QStringLiteral("Block1Edit4_1"), {296, 24, 57, 20}, {}},
        {"Block1Edit4_2", QStringLiteral("yymmddhhmm"), {352, 24, 105, 20}, {}},
        // The other blocks keep block 1's initial texts; block 5's Friday is spelt in lower case.
        {"Block3Edit3", QStringLiteral("Block1Edit3"), {192, 24, 81, 20}, {}},
        {"Block4Edit4_1", QStringLiteral("Block1Edit4_1"), {296, 24, 57, 20}, {}},
        {"block5SpeedButton5", QStringLiteral("金"), {8, 24, 17, 17}, {}},
        {"Label6", QStringLiteral("："), {106, 26, 6, 12}, {}},
        {"Label7", QStringLiteral("："), {106, 26, 6, 12}, {}},
        {"Label13", QStringLiteral("："), {106, 26, 6, 12}, {}},
        {"Label20", QStringLiteral("："), {106, 26, 6, 12}, {}},
        // The settings page.
        {"Label15", QStringLiteral("「Tunra」の場所"), {}, {24, 8}},
        {"Edit_tunra1", QStringLiteral("Edit_tunra1"), {24, 26, 409, 20}, {}},
        {"Button2", QStringLiteral("・・・"), {439, 28, 25, 17}, {}},
        {"Button5", QStringLiteral("環境コピー"), {24, 52, 129, 25}, {}},
        {"Label12", QStringLiteral("（Tunra　の設定変更をした場合、押してください）"), {}, {168, 65}},
        {"CheckBox2", QStringLiteral("常駐モード"), {24, 83, 481, 25}, {}},
        {"GroupBox11", QStringLiteral("abouｔ"), {32, 264, 417, 129}, {}},
        {"Label2", QStringLiteral("Tempolin　Release　1.6.0.0"), {}, {24, 30}},
        {"Label3", QStringLiteral("「Tunra」を週間タイマーで起動するプログラム"), {}, {24, 48}},
        {"Label8", QStringLiteral("配布先："), {}, {24, 72}},
        {"Label9", QStringLiteral("サポートBlog："), {}, {26, 96}},
    };
    for (const ControlCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto *w = form->findChild<QWidget *>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(textOf(w), c.text);
        // isNull() holds only when width and height are both 0, as in a default rectangle, so a
        // row that gives a size is compared in full.
        if (!c.geometry.isNull())
            EXPECT_EQ(w->geometry(), c.geometry);
        else
            EXPECT_EQ(w->pos(), c.position);
    }
}

TEST_F(LayoutTest, LinkLabelsShowTheirAddressBesideTheirHeading)
{
    // Placed when the settings page is first shown.
    form->show();
    form->PageControl1->setCurrentWidget(form->TabSheet2);
    const std::pair<QLabel *, QLabel *> links[]
        = {{form->Label8, form->Label4}, {form->Label9, form->Label5}};
    // The link's exact x depends on how wide the heading's text is in the font found, so only its
    // order is fixed: on the heading's line and wholly to its right. The two lower bounds that
    // follow hold whatever the font.
    for (auto [heading, link] : links) {
        EXPECT_EQ(link->y(), heading->y());
        EXPECT_GT(link->x(), heading->geometry().right()) << link->objectName().toStdString();
    }
    EXPECT_GE(form->Label4->x(), 72);
    EXPECT_GE(form->Label5->x(), 104);
    EXPECT_EQ(form->Label4->text(), QStringLiteral("https://tempolin.example.org/"));
    EXPECT_EQ(form->Label5->text(), QStringLiteral("https://tempolin.example.org/blog/"));
    // The link has to differ in colour from the plain heading beside it.
    EXPECT_NE(form->Label4->palette().color(QPalette::WindowText),
        form->Label8->palette().color(QPalette::WindowText));
}

// Tests find controls either through a member or by object name; this checks samples that both
// lead to the same widget and that it sits in the right frame or page.
TEST_F(LayoutTest, NamedMembersAreTheNamedControls)
{
    EXPECT_EQ(form->block5SpeedButton5->objectName(), QStringLiteral("block5SpeedButton5"));
    EXPECT_EQ(form->Block3Edit4_2->objectName(), QStringLiteral("Block3Edit4_2"));
    EXPECT_EQ(form->Block3Edit4_2->parentWidget(), form->GroupBox3);
    EXPECT_EQ(form->Label20->parentWidget(), form->GroupBox5);
    EXPECT_EQ(form->Edit_tunra1->parentWidget(), form->TabSheet2);
    EXPECT_EQ(form->Label5->parentWidget(), form->GroupBox11);
    EXPECT_EQ(form->Timer1->objectName(), QStringLiteral("Timer1"));
    // Five blocks of seven days. The test of the initial states goes through every tool button of
    // this page as a day button, so a tool button added here for another purpose would break both.
    EXPECT_EQ(form->TabSheet1->findChildren<QToolButton *>().size(), 35);
    EXPECT_EQ(form->findChildren<RadioGroup *>().size(), 5);
}

TEST_F(LayoutTest, InitialStatesOfBlocksAndComponents)
{
    const RadioGroup *radios[]
        = {form->RadioGroup1, form->RadioGroup2, form->RadioGroup3, form->RadioGroup4, form->RadioGroup5};
    // Item 0 is On and item 1 is Off, so block 1 starts On and blocks 2 to 5 start Off.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(radios[i]->button(0)->text(), QStringLiteral("On"));
        EXPECT_EQ(radios[i]->button(1)->text(), QStringLiteral("Off"));
        EXPECT_EQ(radios[i]->itemIndex(), i == 0 ? 0 : 1) << "block " << i + 1;
    }
    // Only Monday is down, in every block.
    for (QToolButton *t : form->TabSheet1->findChildren<QToolButton *>())
        EXPECT_EQ(t->isChecked(), t->text() == QStringLiteral("月")) << t->objectName().toStdString();

    for (QLineEdit *e :
        {form->str_yyyy, form->str_mm, form->str_dd, form->end_yyyy, form->end_mm, form->end_dd})
        EXPECT_TRUE(e->alignment() & Qt::AlignRight);
    EXPECT_FALSE(form->CheckBox2->isChecked());

    // Enabled and running are separate states: Timer1 is enabled, but its interval of 0 keeps it
    // from running. Were it started like a plain QTimer, 0 would mean a tick on every pass of the
    // event loop.
    EXPECT_EQ(form->Timer1->interval(), 0u);
    EXPECT_TRUE(form->Timer1->enabled());
    EXPECT_FALSE(form->Timer1->isRunning()) << "no tick before start-up sets a period";
    EXPECT_EQ(form->Timer2->interval(), 1000u);
    EXPECT_TRUE(form->Timer2->enabled());

    EXPECT_FALSE(form->TrayIcon2->isVisible());
    EXPECT_FALSE(form->TrayIcon2->icon().isNull());
    // value(0) gives an invalid size if the icon has none, so the test fails cleanly instead of
    // reading past an empty list.
    EXPECT_EQ(form->TrayIcon2->icon().availableSizes().value(0), QSize(32, 32));
    EXPECT_EQ(form->TrayIcon2->toolTip(), QStringLiteral("Tempolin"));

    EXPECT_EQ(form->OpenDialog1, nullptr) << "made on first use";
    // openDialog only makes the dialog or hands back the existing one; it does not show it, so no
    // modal run starts here.
    QFileDialog *dialog = form->openDialog();
    EXPECT_EQ(form->OpenDialog1, dialog);
    EXPECT_EQ(form->openDialog(), dialog) << "one dialog for all its buttons";
    EXPECT_EQ(dialog->nameFilters(),
        QStringList({QStringLiteral("予約テキストファイル (*.txt)"), QStringLiteral("全て (*)")}));
    // Tests that type into the dialog look up its name field as a child widget, which exists only
    // in Qt's own dialog and not in a native one.
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    // AnyFile also accepts the name of a file that does not exist.
    EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
}

TEST_F(LayoutTest, DayTogglesSwitchOnTheirOwn)
{
    form->Block2SpeedButton2->click(); // 火 of block 2
    EXPECT_TRUE(form->Block2SpeedButton2->isChecked());
    EXPECT_TRUE(form->Block2SpeedButton1->isChecked()) << "月 stays as it was";
    EXPECT_FALSE(form->Block1SpeedButton2->isChecked()) << "the same day of another block is untouched";

    // Monday started down and Tuesday was put down above, so one click on each raises both and
    // leaves block 2 with no day at all. Index 1 of readBlocks is block 2, and index 0 of days is
    // Monday.
    form->Block2SpeedButton1->click();
    form->Block2SpeedButton2->click();
    for (int d = 0; d < 7; ++d)
        EXPECT_FALSE(form->readBlocks()[1].days[static_cast<size_t>(d)]) << "all seven may be up";
    // Block 1 still has its Monday, so clearing block 2 did not reach across blocks.
    EXPECT_TRUE(form->readBlocks()[0].days[0]);
}

TEST_F(LayoutTest, RadioGroupItemIndexCanBeNone)
{
    int selected = 0;
    QObject::connect(form->RadioGroup3, &RadioGroup::itemSelected, [&](int) { ++selected; });
    // -1 clears both buttons, a state no click can produce in an exclusive group. readBlocks has
    // to report such a block as off.
    form->RadioGroup3->setItemIndex(-1);
    EXPECT_EQ(form->RadioGroup3->itemIndex(), -1);
    EXPECT_FALSE(form->RadioGroup3->button(0)->isChecked());
    EXPECT_FALSE(form->RadioGroup3->button(1)->isChecked());
    EXPECT_FALSE(form->readBlocks()[2].on);

    form->RadioGroup3->button(0)->click();
    EXPECT_EQ(form->RadioGroup3->itemIndex(), 0);
    // The count is 1 and not 2, so clearing the selection with -1 was not reported; only the click
    // was.
    EXPECT_EQ(selected, 1);
    form->RadioGroup3->setItemIndex(1);
    EXPECT_FALSE(form->RadioGroup3->button(0)->isChecked()) << "the group stays exclusive";
    EXPECT_EQ(selected, 2) << "a selection made by code is reported too";
}

TEST_F(LayoutTest, StatusBarFollowsTheBottomEdgeAndPagesStay)
{
    // Shown first, because Qt holds back the resize event of a hidden window until it is shown.
    form->show();
    form->resize(800, 700);
    // The bar keeps its height of 24 and moves to 700 - 24 = 676, taking the full new width, while
    // the pages keep their design rectangle.
    EXPECT_EQ(form->StatusBar1->geometry(), QRect(0, 676, 800, 24));
    EXPECT_EQ(form->PageControl1->geometry(), QRect(0, 1, 623, 497));
}

namespace {

// A button goes down on the key press and clicks on the release, so both events are needed.
// sendEvent delivers them straight to the widget before returning, so the widget needs no keyboard
// focus.
void pressSpace(QWidget *w)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(w, &release);
}

} // namespace

TEST_F(LayoutTest, SpaceSwitchesDaysAndBlocks)
{
    form->show();
    QToolButton *tuesday = form->Block4SpeedButton2;
    ASSERT_FALSE(tuesday->isChecked());
    pressSpace(tuesday);
    EXPECT_TRUE(tuesday->isChecked());
    // Index 3 is block 4 and index 1 is Tuesday.
    EXPECT_TRUE(form->readBlocks()[3].days[1]);
    pressSpace(tuesday);
    EXPECT_FALSE(tuesday->isChecked());

    // Block 4 starts Off. Its colours are brought up to date by hand so that off holds the true
    // Off colour; after the key press no such call is made, so the new colour must come from the
    // selection itself.
    form->ShowBlockState(4);
    const QColor off = form->Block4Edit1_1->palette().color(QPalette::Text);
    pressSpace(form->RadioGroup4->button(0));
    EXPECT_EQ(form->RadioGroup4->itemIndex(), 0);
    EXPECT_TRUE(form->readBlocks()[3].on);
    EXPECT_NE(form->Block4Edit1_1->palette().color(QPalette::Text), off) << "recoloured as a click would";
}

namespace {

// Runs of neighbouring columns (or rows) that hold dark ink inside area.
int inkRuns(const QImage &image, const QRect &area, Qt::Orientation along)
{
    // A line of pixels across the direction counts as ink if any pixel in it is darker than 110 of
    // 255, and the scan of that line stops at the first hit. A run is counted where ink follows a
    // line without ink: columns 0 1 1 0 1 0 1 give 3, since the second 1 continues the first run.
    // The area must lie within the image.
    int runs = 0;
    bool inRun = false;
    const int count = along == Qt::Horizontal ? area.width() : area.height();
    for (int i = 0; i < count; ++i) {
        bool ink = false;
        const int across = along == Qt::Horizontal ? area.height() : area.width();
        for (int j = 0; j < across && !ink; ++j) {
            const QPoint p = along == Qt::Horizontal ? QPoint(area.left() + i, area.top() + j)
                                                     : QPoint(area.left() + j, area.top() + i);
            ink = QColor(image.pixel(p)).lightness() < 110;
        }
        runs += ink && !inRun;
        inRun = ink;
    }
    return runs;
}

} // namespace

TEST_F(LayoutTest, EllipsisButtonsShowAllThreeDots)
{
    form->show();
    for (QPushButton *dots : {form->Button2, form->Button4, form->Button6, form->Button7, form->Button8,
             form->Button9, form->Button10}) {
        SCOPED_TRACE(dots->objectName().toStdString());
        // The crop below is chosen for this width: taking 3 pixels from each side removes the
        // button's border, which would otherwise count as ink, and leaves 19 columns for the dots.
        // Dots that are clipped or run together give a count other than 3.
        ASSERT_EQ(dots->width(), 25);
        const QImage image = dots->grab().toImage();
        EXPECT_EQ(inkRuns(image, image.rect().adjusted(3, 3, -3, -3), Qt::Horizontal), 3);
    }
}

TEST_F(LayoutTest, HourMinuteColonsShowBetweenTheEdits)
{
    form->show();
    for (QLabel *colon : {form->Label14, form->Label6, form->Label7, form->Label13, form->Label20}) {
        // The rectangle is the colon's own place. The hour edit ends before x = 105 and the minute
        // edit starts at 112, so a colon 6 wide at 106 just fits; an edit grown over it would hide
        // the dots here, though the label grabbed alone would still show them.
        SCOPED_TRACE(colon->objectName().toStdString());
        // What the frame shows in the colon's box, with the edits on either side drawn too.
        const QImage box = colon->parentWidget()->grab(QRect(106, 26, 6, 12)).toImage();
        // Scanned by rows, since the dots stand one above the other. No border is cut off, because
        // the box lies between the edits.
        EXPECT_EQ(inkRuns(box, box.rect(), Qt::Vertical), 2) << "the colon's two dots";
    }
}
