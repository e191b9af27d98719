/*
 * Drives the form as a screen reader and a keyboard user would, and checks what each of them
 * meets. The name tests go through Qt's accessible interfaces: collect() walks the tree below a
 * page and sorts its controls into named and unnamed ones, and the test then looks for duplicates.
 * The keyboard tests send key events straight to widgets, and tabFrom() records the Tab order from
 * where the focus lands. Tests that rely on the focus first show the form and wait until its
 * window is active. The last test compares pictures of small controls to see that the focus is
 * drawn.
 */
#include "FormTestSupport.h"
#include "UrlCatcher.h"
#include "app/LinkLabel.h"
#include "app/RadioGroup.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>

#include <map>

namespace {

// Three checks in turn, each catching what the one before misses: a known control role, then the
// ability to take the focus, then an action a screen reader could trigger. A control of an unusual
// role is therefore still counted if it can be focused or pressed.
bool actionable(QAccessibleInterface *iface)
{
    switch (iface->role()) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::EditableText:
    case QAccessible::Link:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
        return true;
    default:
        break;
    }
    if (iface->state().focusable)
        return true;
    // The action interface is null for elements without actions, so it is tested before its names
    // are read.
    QAccessibleActionInterface *actions = iface->actionInterface();
    return actions && !actions->actionNames().isEmpty();
}

// A name says something when it holds a letter or digit: 「・・・」 or "..." say nothing.
bool meaningful(const QString &name)
{
    // Japanese characters count as letters, so 月 passes. An empty name fails, and so does one made
    // only of characters outside the 16-bit range, since their halves are looked at one by one.
    return std::any_of(name.begin(), name.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

struct Found {
    QString name; // with its named ancestors, as a screen reader announces the way to it
    QString objectName;
};

// Every actionable control under iface, with the names of its named ancestors in front.
void collect(QAccessibleInterface *iface, const QString &context, std::vector<Found> &found,
    std::vector<QString> &unnamed)
{
    // The walk is depth first and leaves out iface itself. With an empty context, a child named A
    // that holds a button B gives " / A / B".
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        // An invisible child is skipped together with everything below it, so a page has to be on
        // show before it is walked.
        if (!child || child->state().invisible)
            continue;
        const QString own = child->text(QAccessible::Name).trimmed();
        // An accessible element need not have a QObject behind it; "?" then stands in for the
        // object name in messages.
        const QString objectName = child->object() ? child->object()->objectName() : QStringLiteral("?");
        if (actionable(child)) {
            if (!meaningful(own))
                unnamed.push_back(objectName + QStringLiteral(" named '") + own + QLatin1Char('\''));
            else
                found.push_back({context + QStringLiteral(" / ") + own, objectName});
        }
        // The walk also goes on below a control that was itself counted. An element without a name
        // adds nothing to the context, so its children are listed under the nearest named
        // ancestor.
        collect(child, own.isEmpty() ? context : context + QStringLiteral(" / ") + own, found, unnamed);
    }
}

} // namespace

using Accessibility = FormTest;

TEST_F(Accessibility, EveryControlOfEachPageHasANameOfItsOwn)
{
    form->show();
    for (QWidget *page : {form->TabSheet1, form->TabSheet2}) {
        SCOPED_TRACE(page->objectName().toStdString());
        // The page must be the current one before the walk, because the controls of a hidden page
        // report themselves invisible and would be skipped.
        form->PageControl1->setCurrentWidget(page);
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(page);
        ASSERT_NE(root, nullptr);
        std::vector<Found> found;
        std::vector<QString> unnamed;
        collect(root, QString(), found, unnamed);
        // Without a lower bound, a walk that found nothing would pass the checks below, which loop
        // over what was found.
        EXPECT_GE(found.size(), page == form->TabSheet1 ? 100u : 6u) << "the walk reaches the controls";
        for (const QString &u : unnamed)
            ADD_FAILURE() << "no name that says what it is: " << u.toStdString();
        // The map is new for each page, so the same name may appear once on each of the two.
        std::map<QString, QString> seen;
        for (const Found &f : found) {
            // emplace() leaves an existing entry alone and returns its position, so on a duplicate
            // the message can give the object names of both the earlier control and this one.
            const auto [at, fresh] = seen.emplace(f.name, f.objectName);
            EXPECT_TRUE(fresh) << f.objectName.toStdString() << " and " << at->second.toStdString()
                               << " are both called " << f.name.toStdString();
        }
    }
}

TEST_F(Accessibility, NamesCarryTheirContext)
{
    // Names are compared whole, spaces and full-width brackets included. The block number is part
    // of the control's own name, so it is heard even when a screen reader jumps straight to the
    // control.
    const std::pair<QWidget *, QString> cases[] = {
        {form->GroupBox1, QStringLiteral("ブロック1")},
        {form->GroupBox5, QStringLiteral("ブロック5")},
        {form->Block1Edit1_1, QStringLiteral("ブロック1 開始時刻（時）")},
        {form->Block1Edit1_2, QStringLiteral("ブロック1 開始時刻（分）")},
        {form->Block3Edit2, QStringLiteral("ブロック3 録音分数")},
        {form->Block1SpeedButton1, QStringLiteral("ブロック1 月曜日")},
        {form->block5SpeedButton5, QStringLiteral("ブロック5 金曜日")},
        {form->Block4SpeedButton7, QStringLiteral("ブロック4 日曜日")},
        {form->Block1Button1, QStringLiteral("ブロック1 保存フォルダを選ぶ")},
        {form->RadioGroup2->button(0), QStringLiteral("ブロック2 On")},
        {form->str_yyyy, QStringLiteral("有効範囲 開始 年")},
        {form->end_dd, QStringLiteral("有効範囲 終了 日")},
        {form->Edit2, QStringLiteral("予約ファイル2")},
        {form->Button6, QStringLiteral("予約ファイル2を選ぶ")},
        {form->Edit5, QStringLiteral("予約ファイル2の置き換え保存フォルダ")},
        {form->Button9, QStringLiteral("予約ファイル2の置き換え保存フォルダを選ぶ")},
        {form->Edit_tunra1, QStringLiteral("Tunra（tunra70.exe）の場所")},
        {form->Button2, QStringLiteral("Tunra（tunra70.exe）を選ぶ")},
        {form->Button1, QStringLiteral("設定保存")},
        {form->CheckBox2, QStringLiteral("常駐モード")},
    };
    for (const auto &[widget, name] : cases) {
        SCOPED_TRACE(widget->objectName().toStdString());
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), name);
    }
    // Captions stay as drawn; only the names a screen reader reads are added.
    EXPECT_EQ(form->Button6->text(), QStringLiteral("・・・"));
    EXPECT_EQ(form->Block1SpeedButton1->text(), QStringLiteral("月"));
    EXPECT_EQ(form->GroupBox1->title(), QString());
}

TEST_F(Accessibility, LabelsThatDescribeAFieldAreItsBuddies)
{
    // Block 2 stands for the five blocks here; the other pairs are labels outside the blocks.
    const std::pair<QLabel *, QWidget *> pairs[] = {{form->Label11, form->str_yyyy},
        {form->Block2Label1, form->Block2Edit1_1}, {form->Block2Label2, form->Block2Edit2},
        {form->Block2Label3, form->Block2Edit3}, {form->Block2Label4, form->Block2Edit4_1},
        {form->Label10, form->Edit1}, {form->Label16, form->Edit4}, {form->Label15, form->Edit_tunra1}};
    for (const auto &[label, field] : pairs) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_EQ(label->buddy(), field);
        EXPECT_EQ(label->parentWidget(), field->parentWidget()) << "Qt ties only siblings";
        // The relation a screen reader follows from the field to its label.
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(field);
        const auto labelled = iface->relations(QAccessible::Label);
        // front() on an empty list is undefined, so the test stops here when the field has no
        // label relation.
        ASSERT_FALSE(labelled.isEmpty());
        EXPECT_EQ(labelled.front().first->object(), label);
    }
}

TEST_F(Accessibility, LinksAreReachedAndOpenedFromTheKeyboard)
{
    UrlCatcher catcher;
    // The catcher receives https addresses in place of the desktop's browser, so opening a link
    // only adds an entry to catcher.urls.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    for (LinkLabel *link : {form->Label4, form->Label5}) {
        // The policy is a set of bits, so the Tab bit is tested alone; a link that can also be
        // focused by a click passes.
        EXPECT_TRUE(link->focusPolicy() & Qt::TabFocus);
        // Only the press is sent, so a link has to open on key down and not wait for the release.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(link, &enter);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(link);
        EXPECT_EQ(iface->role(), QAccessible::Link);
        ASSERT_NE(iface->actionInterface(), nullptr);
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    // Removed before the assertions below, since a failed ASSERT leaves the test at once and the
    // catcher lives on this function's stack.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Two links, each opened once by key and once by the accessible action, give four entries: 0
    // and 1 belong to Label4, 2 and 3 to Label5.
    ASSERT_EQ(catcher.urls.size(), 4);
    EXPECT_EQ(catcher.urls[0].toString(), form->Label4->text());
    EXPECT_EQ(catcher.urls[1].toString(), form->Label4->text()) << "the screen reader's press";
    EXPECT_EQ(catcher.urls[3].toString(), form->Label5->text());
}

namespace {

// The events go to target whether or not it has the focus, and are handled before sendEvent()
// returns. When the press moves the focus, as Tab does, the release still goes to the old target.
// The events carry no text, so a field gets nothing typed into it.
void press(QWidget *target, int key)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &up);
}

// The controls Tab reaches from first on, one press at a time, as many as expected holds.
std::vector<QWidget *> tabFrom(QWidget *first, size_t count)
{
    first->setFocus(Qt::TabFocusReason);
    // first is itself the first entry, so a count of n takes n - 1 presses.
    std::vector<QWidget *> reached{QApplication::focusWidget()};
    while (reached.size() < count) {
        press(QApplication::focusWidget(), Qt::Key_Tab);
        reached.push_back(QApplication::focusWidget());
    }
    return reached;
}

// Turns widgets into object names so that a failed comparison can be read. A null entry, which
// means that no widget had the focus, becomes "(none)".
std::vector<std::string> names(const std::vector<QWidget *> &widgets)
{
    std::vector<std::string> out;
    for (QWidget *w : widgets)
        out.push_back(w ? w->objectName().toStdString() : "(none)");
    return out;
}

} // namespace

TEST_F(Accessibility, TabFollowsTheReadingOrderOfEachPage)
{
    form->show();
    form->activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, so the walk
    // can start only after this.
    ASSERT_TRUE(waitFor([&] { return form->isActiveWindow(); }));

    std::vector<QWidget *> expected
        = {form->str_yyyy, form->str_mm, form->str_dd, form->end_yyyy, form->end_mm, form->end_dd};
    // An On/Off pair is one stop (Qt's rule for a group of radio buttons), whichever item is
    // selected; the arrow keys move between its items.
    auto selected = [](RadioGroup *radio) -> QWidget * { return radio->button(0); };
    // Block 3 is walked with its first item selected; this test leaves the other groups as they
    // are. In each case the stop is expected at button 0.
    form->RadioGroup3->setItemIndex(0);
    const std::vector<std::vector<QWidget *>> blocks = {
        {selected(form->RadioGroup1), form->Block1SpeedButton1, form->Block1SpeedButton2,
            form->Block1SpeedButton3, form->Block1SpeedButton4, form->Block1SpeedButton5,
            form->Block1SpeedButton6, form->Block1SpeedButton7, form->Block1Edit1_1, form->Block1Edit1_2,
            form->Block1Edit2, form->Block1Edit3, form->Block1Button1, form->Block1Edit4_1,
            form->Block1Edit4_2},
        {selected(form->RadioGroup2), form->Block2SpeedButton1, form->Block2SpeedButton2,
            form->Block2SpeedButton3, form->Block2SpeedButton4, form->Block2SpeedButton5,
            form->Block2SpeedButton6, form->Block2SpeedButton7, form->Block2Edit1_1, form->Block2Edit1_2,
            form->Block2Edit2, form->Block2Edit3, form->Block2Button1, form->Block2Edit4_1,
            form->Block2Edit4_2},
        {selected(form->RadioGroup3), form->Block3SpeedButton1, form->Block3SpeedButton2,
            form->Block3SpeedButton3, form->Block3SpeedButton4, form->Block3SpeedButton5,
            form->Block3SpeedButton6, form->Block3SpeedButton7, form->Block3Edit1_1, form->Block3Edit1_2,
            form->Block3Edit2, form->Block3Edit3, form->Block3Button1, form->Block3Edit4_1,
            form->Block3Edit4_2},
        {selected(form->RadioGroup4), form->Block4SpeedButton1, form->Block4SpeedButton2,
            form->Block4SpeedButton3, form->Block4SpeedButton4, form->Block4SpeedButton5,
            form->Block4SpeedButton6, form->Block4SpeedButton7, form->Block4Edit1_1, form->Block4Edit1_2,
            form->Block4Edit2, form->Block4Edit3, form->Block4Button1, form->Block4Edit4_1,
            form->Block4Edit4_2},
        {selected(form->RadioGroup5), form->Block5SpeedButton1, form->Block5SpeedButton2,
            form->Block5SpeedButton3, form->Block5SpeedButton4, form->block5SpeedButton5,
            form->Block5SpeedButton6, form->Block5SpeedButton7, form->Block5Edit1_1, form->Block5Edit1_2,
            form->Block5Edit2, form->Block5Edit3, form->Block5Button1, form->Block5Edit4_1,
            form->Block5Edit4_2},
    };
    // The blocks follow the six date fields in order. With 15 stops in each of the five blocks and
    // 14 controls after them, the list holds 6 + 75 + 14 = 95 stops, reached with 94 presses of
    // Tab.
    for (const auto &block : blocks)
        expected.insert(expected.end(), block.begin(), block.end());
    expected.insert(expected.end(),
        {form->Button1, form->Button3, form->Edit1, form->Button4, form->Edit2, form->Button6, form->Edit3,
            form->Button7, form->Edit4, form->Button8, form->Edit5, form->Button9, form->Edit6,
            form->Button10});
    // The message is built only on failure. It walks the page a second time, which works because
    // tabFrom() puts the focus back on its first control.
    EXPECT_EQ(tabFrom(form->str_yyyy, expected.size()), expected)
        << ::testing::PrintToString(names(tabFrom(form->str_yyyy, expected.size())));

    form->PageControl1->setCurrentWidget(form->TabSheet2);
    const std::vector<QWidget *> settings
        = {form->Edit_tunra1, form->Button2, form->Button5, form->CheckBox2, form->Label4, form->Label5};
    EXPECT_EQ(names(tabFrom(form->Edit_tunra1, settings.size())), names(settings));
}

TEST_F(Accessibility, EnterPressesTheFocusedButton)
{
    form->show();
    form->activateWindow();
    ASSERT_TRUE(waitFor([&] { return form->isActiveWindow(); }));
    int chosen = 0;
    // Stands in for the folder dialog: it counts the calls and answers at once, so that the key
    // press does not open a window that waits for a user.
    form->folderChooser = [&](const QString &) {
        ++chosen;
        return std::optional<QString>(QStringLiteral("/music"));
    };
    form->Block2Button1->setFocus();
    press(form->Block2Button1, Qt::Key_Return);
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(form->Block2Edit3->text(), QStringLiteral("/music"));

    QToolButton *tuesday = form->Block2SpeedButton2;
    ASSERT_FALSE(tuesday->isChecked());
    tuesday->setFocus();
    // Key_Enter is the key of the number pad, Key_Return the main one used above; between them the
    // two presses cover both keys.
    press(tuesday, Qt::Key_Enter);
    EXPECT_TRUE(tuesday->isChecked()) << "a day toggle is pressed as a button";

    form->Block2Edit1_1->setFocus();
    // Some dialogs pass Enter in a field on to a default button. Both the folder count and the day
    // toggle must stay as they were.
    press(form->Block2Edit1_1, Qt::Key_Return);
    EXPECT_EQ(chosen, 1) << "Enter in a field presses nothing";
    EXPECT_TRUE(tuesday->isChecked());
}

namespace {

// Counts pixels of exactly the highlight colour in the two outermost rows and columns, so a
// blended or anti-aliased pixel does not count. Corners are counted once: an image of 20 by 20 has
// 400 - 16 * 16 = 144 edge pixels.
int highlightPixelsOnEdge(const QImage &image, const QColor &highlight)
{
    int count = 0;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y) {
            const bool edge = x < 2 || y < 2 || x >= image.width() - 2 || y >= image.height() - 2;
            count += edge && QColor(image.pixel(x, y)) == highlight;
        }
    return count;
}

} // namespace

TEST_F(Accessibility, FocusIsAFrameInTheHighlightColourOnSmallControls)
{
    form->show();
    form->activateWindow();
    ASSERT_TRUE(waitFor([&] { return form->isActiveWindow(); }));
    const QColor highlight = form->palette().color(QPalette::Active, QPalette::Highlight);
    form->RadioGroup1->setItemIndex(0);
    form->ShowBlockState(1);

    for (QWidget *small : std::initializer_list<QWidget *>{
             form->Block1SpeedButton2, form->Block1SpeedButton1, form->Block1Button1, form->Button6}) {
        SCOPED_TRACE(small->objectName().toStdString());
        // The focus goes to a field first, so that the picture taken before shows the control
        // without it, also when the previous round left the focus on another button.
        form->Block1Edit2->setFocus();
        const QImage before = small->grab().toImage();
        small->setFocus();
        // A disabled or hidden control does not take the focus; this stops the test before it
        // judges a picture that shows none.
        ASSERT_TRUE(small->hasFocus());
        const QImage focused = small->grab().toImage();
        // The area of a frame 2 pixels wide: two pixels along each of the four sides, less the 4
        // pixels counted twice in each corner. For 20 by 20 this is 2 * 40 * 2 - 16 = 144, the
        // whole edge.
        const int edge = 2 * (focused.width() + focused.height()) * 2 - 16;
        EXPECT_GE(highlightPixelsOnEdge(focused, highlight), edge) << "a full 2-pixel frame";
        // The cast is unchecked, so the list above may hold only buttons.
        if (!static_cast<QAbstractButton *>(small)->isChecked()) {
            // Some highlight colour is allowed without the focus, but less than half a frame:
            // below 72 pixels for a 20 by 20 control.
            EXPECT_LT(highlightPixelsOnEdge(before, highlight), edge / 2);
        }
    }

    // Pressed and focused, pressed alone: still told apart.
    QToolButton *monday = form->Block1SpeedButton1;
    ASSERT_TRUE(monday->isChecked());
    monday->setFocus();
    const QImage pressedFocused = monday->grab().toImage();
    form->Block1Edit2->setFocus();
    const QImage pressed = monday->grab().toImage();
    EXPECT_NE(pressedFocused, pressed);
    // Columns 0 and 1 belong to the frame, so x = 2 is the first pixel inside it, and y = 8 keeps
    // away from the top corner.
    EXPECT_NE(QColor(pressedFocused.pixel(2, 8)), QColor(pressed.pixel(2, 8)))
        << "a ring between frame and face";
}
