/*
 * Drives the main window's buttons, links and dialogs and checks what they leave in the edits, the
 * reservation table, the status text and the colours. Tests that need no real dialog swap a
 * function member of the form for a lambda with a scripted answer, where an empty optional stands
 * for cancel. Tests that need the real dialog arm a polling timer first and only then start the
 * modal run, because that call blocks until the dialog closes. The palette test renders day
 * buttons to images and judges the measured pixels instead of palette entries.
 */
#include "FormTestSupport.h"
#include "UrlCatcher.h"
#include "app/FolderChooser.h"
#include "app/LinkLabel.h"
#include "app/RadioGroup.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <QApplication>

#include <algorithm>
#include <functional>
#include <map>

using namespace DateTimeUtil;

using Handlers = FormTest;

// Colours are compared by lightness, which runs from 0 to 255: with black text at 0 in an On
// block, the pale text of an Off block must reach at least 61. The paleness must come from the
// palette alone, so the edit and the day button have to stay enabled and writable.
TEST_F(Handlers, OffBlocksArePaleAndStayEditable)
{
    form->RadioGroup3->button(0)->click(); // block 3 starts Off; a click on the selected item is no change
    const QColor normal = form->Block3Edit1_1->palette().color(QPalette::Text);
    form->RadioGroup3->button(1)->click();
    const QColor pale = form->Block3Edit1_1->palette().color(QPalette::Text);
    EXPECT_GT(pale.lightness(), normal.lightness() + 60);
    EXPECT_GT(form->Block3Label2->palette().color(QPalette::WindowText).lightness(), normal.lightness() + 60);
    EXPECT_GT(
        form->Block3SpeedButton4->palette().color(QPalette::ButtonText).lightness(), normal.lightness() + 60);
    EXPECT_TRUE(form->Block3Edit1_1->isEnabled());
    EXPECT_FALSE(form->Block3Edit1_1->isReadOnly());
    EXPECT_TRUE(form->Block3SpeedButton4->isEnabled());
    EXPECT_EQ(form->Block2Edit1_1->palette().color(QPalette::Text), normal) << "other blocks are untouched";

    form->RadioGroup3->button(0)->click();
    EXPECT_EQ(form->Block3Edit1_1->palette().color(QPalette::Text), normal);

    // Index -1 leaves neither On nor Off selected. Nothing is clicked here, so the test calls
    // ShowBlockState itself to bring the colours up to date.
    form->RadioGroup3->setItemIndex(-1);
    form->ShowBlockState(3);
    EXPECT_EQ(form->Block3Edit1_1->palette().color(QPalette::Text), pale) << "no item selected shows as Off";
}

TEST_F(Handlers, FolderButtonsShareTheChosenFolder)
{
    std::vector<QString> openedAt;
    std::optional<QString> answer = QStringLiteral("/music/A");
    // The lambda captures answer by reference, so each later assignment to it scripts the next
    // click without installing a new chooser.
    form->folderChooser = [&](const QString &start) {
        openedAt.push_back(start);
        return answer;
    };
    // This text differs from the folder confirmed below, which lets one value prove two things: a
    // cancel leaves the edit alone, and the chooser does not start from the edit's content.
    form->Edit5->setText(QStringLiteral("/somewhere/else"));

    form->Block1Button1->click();
    EXPECT_EQ(form->Block1Edit3->text(), QStringLiteral("/music/A"));
    EXPECT_EQ(form->chosenFolder(), QStringLiteral("/music/A"));

    answer = std::nullopt; // cancel
    form->Button9->click();
    EXPECT_EQ(form->Edit5->text(), QStringLiteral("/somewhere/else"));
    EXPECT_EQ(form->chosenFolder(), QStringLiteral("/music/A"));

    answer = QStringLiteral("/music/B");
    form->Block5Button1->click();
    EXPECT_EQ(form->Block5Edit3->text(), QStringLiteral("/music/B"));

    // The first chooser starts with an empty path because nothing has been confirmed yet. The
    // second gets /music/A from the first, and so does the third, since the cancel in between must
    // not reset the shared folder.
    const std::vector<QString> expected = {QString(), QStringLiteral("/music/A"), QStringLiteral("/music/A")};
    EXPECT_EQ(openedAt, expected) << "each chooser opens at the last confirmed folder, not at its edit";

    // The buttons not yet confirmed above. Each answer is the pressed button's own object name, so
    // a button wired to the wrong edit shows up as a wrong or unchanged text.
    const std::pair<QPushButton *, QLineEdit *> targets[] = {{form->Block2Button1, form->Block2Edit3},
        {form->Block3Button1, form->Block3Edit3}, {form->Block4Button1, form->Block4Edit3},
        {form->Button8, form->Edit4}, {form->Button9, form->Edit5}, {form->Button10, form->Edit6}};
    for (auto [button, target] : targets) {
        answer = button->objectName();
        button->click();
        EXPECT_EQ(target->text(), button->objectName());
    }
}

TEST_F(Handlers, FolderChooserCreatesANewFolderOnlyAfterYes)
{
    const QString fresh = dir.filePath(QStringLiteral("new/deeper"));
    // The order matters: the No round must leave the folder missing, otherwise the Yes round would
    // find it present and have nothing to ask. The path is two levels deep, so Yes has to create
    // the parent as well.
    for (bool yes : {false, true}) {
        FolderChooser chooser(dir.path());
        int asked = 0;
        chooser.confirmNewFolder = [&](const QString &folder) {
            ++asked;
            EXPECT_EQ(folder, fresh);
            return yes;
        };
        chooser.pathEdit()->setText(fresh);
        // accept() is called without exec(), so no modal run starts. A refused folder leaves
        // result() at its initial value, which is Rejected.
        chooser.accept();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(chooser.result() == QDialog::Accepted, yes);
        EXPECT_EQ(QFileInfo(fresh).isDir(), yes);
    }

    FolderChooser existing{QString()};
    EXPECT_EQ(existing.folder(), QDir::currentPath()) << "an empty start opens at the current folder";
    // Throwing makes the test fail if the question is asked at all for a folder that exists.
    existing.confirmNewFolder = [](const QString &) -> bool { throw std::logic_error("not asked"); };
    existing.accept();
    EXPECT_EQ(existing.result(), QDialog::Accepted);
}

TEST_F(Handlers, ReservationFileButtonsFillTheEditAndReadTheFile)
{
    // Noon on 1 May puts the reservation in r.txt, 2 May 21:00, 33 hours ahead of the clock.
    clock.value = encode(2011, 5, 1, 12, 0, 0);
    const QString file = dir.write(QStringLiteral("r.txt"), "2011/05/02 21:00,60,/a,p,0\n");
    std::optional<QString> answer = dir.filePath(QStringLiteral("missing.txt"));
    form->openFileChooser = [&] { return answer; };
    form->setStatusText(QStringLiteral("before"));

    form->Button6->click();
    EXPECT_EQ(form->Edit2->text(), dir.filePath(QStringLiteral("missing.txt")));
    EXPECT_EQ(form->reservationTable().count(), 0);
    EXPECT_EQ(form->statusText(), QStringLiteral("before")) << "a missing file is passed over silently";

    answer = file;
    form->Button6->click();
    form->Button6->click(); // the same file again is not held twice
    EXPECT_EQ(form->Edit2->text(), file);
    ASSERT_EQ(form->reservationTable().count(), 1);
    // Records are addressed from 1 here, and file number 2 belongs to the file named in Edit2, the
    // one Button6 fills.
    EXPECT_EQ(form->reservationTable().record(1).fileNumber, 2);
    EXPECT_EQ(form->statusText(), QStringLiteral("予約レコード1　読み込み"));

    // A cancelled chooser leaves Edit1 with the text it was designed with.
    answer = std::nullopt;
    form->Button4->click();
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("予約ファイル名入力"));

    // Both lines have five comma-separated fields, so the second fails on its content and not on
    // its field count: it has no date where the first has one. The good line comes first, which
    // shows that lines read before the failure are dropped too.
    const QString bad
        = dir.write(QStringLiteral("bad.txt"), "2011/05/02 22:00,60,/b,p,0\nbad line,1,2,3,4\n");
    answer = bad;
    form->Button7->click();
    EXPECT_TRUE(form->errorBox()->isVisible());
    // The edit takes the chosen path even though reading the file failed.
    EXPECT_EQ(form->Edit3->text(), bad);
    // Read aside: a file that fails adds none of its lines, and the reservations loaded before stay.
    ASSERT_EQ(form->reservationTable().count(), 1);
    // File number 2 shows that the surviving record is the one from r.txt, not one from the failed
    // file behind Edit3.
    EXPECT_EQ(form->reservationTable().record(1).fileNumber, 2);
}

TEST_F(Handlers, RecorderButtonPutsTheChosenFileIntoItsEdit)
{
    std::optional<QString> answer;
    int asked = 0;
    form->recorderChooser = [&](const QString &) {
        ++asked;
        return answer;
    };
    // A decoy: if Button2 used the reservation files' chooser, this path would land in the edit.
    form->openFileChooser = [] { return std::optional<QString>(QStringLiteral("/not/the/recorder.txt")); };
    form->Button2->click();
    EXPECT_EQ(form->Edit_tunra1->text(), QStringLiteral("Edit_tunra1"));
    answer = QStringLiteral("/opt/tunra/tunra70.exe");
    form->Button2->click();
    EXPECT_EQ(form->Edit_tunra1->text(), QStringLiteral("/opt/tunra/tunra70.exe"));
    EXPECT_EQ(asked, 2) << "the recorder has a chooser of its own";
}

TEST_F(Handlers, RecorderChooserOpensInTheRecordersFolderNeverInTheProgramFolder)
{
    TempDir elsewhere;
    const QString recorder = elsewhere.write(QStringLiteral("tunra/tunra70.exe"), "MZ");
    struct Case {
        const char *what;
        QString path;
        QString opensAt;
    };
    // The recorder's folder is used only if it exists and is neither the program folder nor the
    // folder 01 inside it; otherwise the home folder is taken. SetUp made dir the program folder,
    // so the last two cases name folders that do exist and are turned down for where they are.
    const Case cases[] = {
        {"the current recorder's folder", recorder, elsewhere.filePath(QStringLiteral("tunra"))},
        {"a folder that is gone", QStringLiteral("/no/such/folder/tunra70.exe"), QDir::homePath()},
        {"the first-run prompt", TForm1::FirstRunPrompt, QDir::homePath()},
        {"the program folder", dir.filePath(QStringLiteral("tunra70.exe")), QDir::homePath()},
        {"a slot folder", dir.write(QStringLiteral("01/tunra70.exe"), "MZ"), QDir::homePath()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        form->Edit_tunra1->setText(c.path);
        EXPECT_EQ(form->recorderChooserFolder(), c.opensAt);
    }

    // The real dialog, as Button2 opens it.
    form->Edit_tunra1->setText(recorder);
    QString title, shownAt;
    QStringList filters;
    // Armed before the click, since Button2 does not return until the dialog closes. The locals
    // captured by reference stay alive through that blocking click.
    whenModalShows<QFileDialog>(form.get(), [&](QFileDialog &dialog) {
        title = dialog.windowTitle();
        filters = dialog.nameFilters();
        shownAt = dialog.directory().absolutePath();
        dialog.reject();
    });
    form->Button2->click();
    EXPECT_EQ(title, QStringLiteral("Tunra（tunra70.exe）を選ぶ"));
    EXPECT_EQ(
        filters, QStringList({QStringLiteral("プログラム (*.exe)"), QStringLiteral("すべてのファイル (*)")}));
    EXPECT_EQ(shownAt, elsewhere.filePath(QStringLiteral("tunra")));
    EXPECT_EQ(form->Edit_tunra1->text(), recorder) << "cancelled";
    EXPECT_NE(form->recorderDialog(), form->openDialog()) << "not the reservation files' dialog";
}

TEST_F(Handlers, LinkLabelsOpenTheAddressesTheyShow)
{
    UrlCatcher catcher;
    // The handler is registered for the whole process. It diverts https addresses to the catcher
    // instead of a browser, and it is removed before the assertion, because a failing ASSERT
    // leaves the function at once and would skip the removal.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    form->Label4Click();
    form->Label5Click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(catcher.urls[0].toString(), form->Label4->text());
    EXPECT_EQ(catcher.urls[1].toString(), form->Label5->text());
}

namespace {

// The colour most pixels of a widget's picture have: its face.
QColor faceColour(const QImage &image)
{
    // Counts the pixels per colour and takes the largest count. On a button of 17 by 17 pixels,
    // 200 face pixels beat 60 of text in one colour. The image needs at least one pixel, since the
    // largest entry is dereferenced unchecked.
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    return QColor(std::max_element(counts.begin(), counts.end(), [](const auto &a, const auto &b) {
        return a.second < b.second;
    })->first);
}

// How far the ink inside the frame (the text) stands out from the face, in lightness.
int inkContrast(const QImage &image)
{
    // The outer two pixels on each side are skipped so that the border does not count as text. The
    // difference is absolute, so dark text on a light face and light text on a dark one measure
    // alike: face 240 and text 20 give 220. An image at most 4 pixels wide or high gives 0.
    const int face = faceColour(image).lightness();
    int most = 0;
    for (int y = 2; y < image.height() - 2; ++y)
        for (int x = 2; x < image.width() - 2; ++x)
            most = std::max(most, std::abs(QColor(image.pixel(x, y)).lightness() - face));
    return most;
}

// The largest difference in any one channel. For (53, 53, 53) and (42, 130, 218) the differences
// are 11, 77 and 165, so the result is 165.
int distance(const QColor &a, const QColor &b)
{
    return std::max(
        {std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// setColor without a group sets the role for all groups, so the Disabled greys have to be set
// after the white texts or they would be overwritten.
QPalette darkPalette()
{
    QPalette p(QColor(53, 53, 53), QColor(53, 53, 53));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Base, QColor(35, 35, 35));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::white);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        p.setColor(QPalette::Disabled, role, QColor(120, 120, 120));
    return p;
}

} // namespace

TEST_F(Handlers, PressedDaysStandOutUnderLightAndDarkPalettes)
{
    const QPalette original = QApplication::palette();
    for (const QPalette &palette : {original, darkPalette()}) {
        SCOPED_TRACE(palette.color(QPalette::Window).lightness() < 128 ? "dark palette" : "light palette");
        // Set before the window is built, so that the new form takes its colours from this palette
        // from the start.
        QApplication::setPalette(palette);
        form = std::make_unique<TForm1>(clock);
        const QColor highlight = palette.color(QPalette::Highlight);
        QToolButton *pressed = form->Block1SpeedButton1;
        QToolButton *released = form->Block1SpeedButton2;
        ASSERT_TRUE(pressed->isChecked());
        ASSERT_FALSE(released->isChecked());
        form->show();

        form->RadioGroup1->setItemIndex(0);
        form->ShowBlockState(1);
        const QImage onPressed = pressed->grab().toImage(), onReleased = released->grab().toImage();
        // Up to 12 per channel is allowed for the style's shading: a highlight red of 42 accepts
        // 30 to 54.
        EXPECT_LE(distance(faceColour(onPressed), highlight), 12) << "a pressed day shows the highlight";
        EXPECT_GT(distance(faceColour(onPressed), faceColour(onReleased)), 60);
        EXPECT_GT(inkContrast(onPressed), 100) << "its text reads on the highlight";
        EXPECT_GT(inkContrast(onReleased), 100);

        // The same two buttons again with the block Off. The On images are kept for comparison, so
        // fading is judged against the same palette: if the released day had a contrast of 200, it
        // must now be below 170.
        form->RadioGroup1->setItemIndex(1);
        form->ShowBlockState(1);
        const QImage offPressed = pressed->grab().toImage(), offReleased = released->grab().toImage();
        EXPECT_GT(distance(faceColour(offPressed), faceColour(offReleased)), 25)
            << "still told apart when Off";
        EXPECT_GT(distance(faceColour(offPressed), highlight), 25) << "faded in an Off block";
        EXPECT_LT(inkContrast(offReleased), inkContrast(onReleased) - 30)
            << "an Off block's days are drawn pale";
        EXPECT_LT(inkContrast(offPressed), inkContrast(onPressed));
        form->hide();
    }
    // The palette belongs to the application and outlives this test's window, so it is put back
    // for the tests that follow.
    QApplication::setPalette(original);
}

namespace {

// Runs act on OpenDialog1 once it is shown by the modal run that follows.
void whenOpenDialogShows(TForm1 &form, std::function<void(QFileDialog &dialog, QLineEdit &name)> act)
{
    // Polls every 10 ms because OpenDialog1 stays null until the form makes it. The timer stops
    // before act runs, so act happens once even if it processes events, and deleteLater lets the
    // running lambda finish. The name field is found by the object name Qt's own, non-native
    // dialog gives it. The visibility check after act relies on the dialog living until the modal
    // run has ended.
    auto *poll = new QTimer(&form);
    QObject::connect(poll, &QTimer::timeout, poll, [&form, poll, act] {
        if (!form.OpenDialog1 || !form.OpenDialog1->isVisible())
            return;
        poll->deleteLater();
        poll->stop();
        auto *name = form.OpenDialog1->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        act(*form.OpenDialog1, *name);
        if (form.OpenDialog1->isVisible())
            form.OpenDialog1->reject(); // never leave a test hanging in the dialog
    });
    poll->start(10);
}

} // namespace

TEST_F(Handlers, OpenDialogShowsOnlyTheLastConfirmedName)
{
    EXPECT_EQ(form->OpenDialog1, nullptr) << "made on first use";
    const QString confirmed = dir.write(QStringLiteral("r.txt"), "");

    // A starting value the dialog cannot show by chance: the empty string expected below proves
    // that the callback ran.
    QString shown = QStringLiteral("unset");
    whenOpenDialogShows(*form, [&](QFileDialog &dialog, QLineEdit &name) {
        shown = name.text();
        name.setText(QStringLiteral("typed-then-cancelled.txt"));
        dialog.reject();
    });
    EXPECT_EQ(form->executeOpenDialog(), std::nullopt);
    EXPECT_EQ(shown, QString());

    whenOpenDialogShows(*form, [&](QFileDialog &dialog, QLineEdit &name) {
        shown = name.text();
        name.setText(confirmed);
        // QFileDialog::accept is protected, so it is reached through the base class's public slot;
        // the virtual call still runs the file dialog's own checks.
        QMetaObject::invokeMethod(&dialog, &QDialog::accept);
    });
    EXPECT_EQ(form->executeOpenDialog(), confirmed);
    EXPECT_EQ(shown, QString()) << "a cancelled name does not stay in the dialog";

    // A cancel after the confirmed choice, so that the next showing has to tell the last confirmed
    // name from the last typed one.
    whenOpenDialogShows(*form, [&](QFileDialog &dialog, QLineEdit &name) {
        name.setText(QStringLiteral("other.txt"));
        dialog.reject();
    });
    EXPECT_EQ(form->executeOpenDialog(), std::nullopt);

    QStringList selected;
    // Accepts without typing, so the returned path can come only from what the form preset. The
    // edit shows the bare name r.txt while selectedFiles gives the full path.
    whenOpenDialogShows(*form, [&](QFileDialog &dialog, QLineEdit &name) {
        shown = name.text();
        selected = dialog.selectedFiles();
        QMetaObject::invokeMethod(&dialog, &QDialog::accept);
    });
    EXPECT_EQ(form->executeOpenDialog(), confirmed) << "the last confirmed file, not the cancelled one";
    EXPECT_EQ(shown, QStringLiteral("r.txt"));
    EXPECT_EQ(selected, QStringList{confirmed});
}

TEST_F(Handlers, OpenDialogKeepsItsFolderAndFilterAcrossShowingsButNotItself)
{
    QDir().mkpath(dir.filePath(QStringLiteral("week")));
    // QPointer turns null when its object is destroyed, which is how the test sees that the dialog
    // is gone once executeOpenDialog returns.
    QPointer<QFileDialog> first;
    whenOpenDialogShows(*form, [&](QFileDialog &dialog, QLineEdit &) {
        first = &dialog;
        dialog.setDirectory(dir.filePath(QStringLiteral("week")));
        // This is the second of the dialog's two filters. A new dialog starts with the first, so
        // finding this one again proves that the choice was carried over.
        dialog.selectNameFilter(QStringLiteral("全て (*)"));
        dialog.reject();
    });
    EXPECT_EQ(form->executeOpenDialog(), std::nullopt);
    EXPECT_TRUE(first.isNull()) << "a dialog kept after its showing grows with every showing";
    EXPECT_EQ(form->OpenDialog1, nullptr);

    QString folder, filter;
    whenOpenDialogShows(*form, [&](QFileDialog &dialog, QLineEdit &) {
        folder = dialog.directory().absolutePath();
        filter = dialog.selectedNameFilter();
        dialog.reject();
    });
    EXPECT_EQ(form->executeOpenDialog(), std::nullopt);
    EXPECT_EQ(folder, dir.filePath(QStringLiteral("week")));
    EXPECT_EQ(filter, QStringLiteral("全て (*)"));
}
