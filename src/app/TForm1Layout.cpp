// Builds the window's controls: kinds, names, captions, initial texts, places and keyboard
// orders. Places are pixels at 96 dpi relative to the container; nothing is anchored, only the
// status bar follows the bottom edge.
#include "app/TForm1.h"

#include "app/AppLinks.h"
#include "app/DayToggle.h"
#include "app/FramedButton.h"
#include "app/LabelSize.h"
#include "app/LinkLabel.h"
#include "app/RadioGroup.h"
#include "settings/SaveCheck.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <initializer_list>
#include <vector>

// Creates every control of the window in code and records each in a TForm1 member. buildWindow
// drives it: the two pages first, then the timers, the tray icon and its menu, and last the
// accessible names and the Tab chains, which read the pointers that the earlier steps stored. A
// block's controls are reachable in two ways, through the named members and through m_blocks, and
// buildBlock fills both with the same pointers. Text is measured as labels are created, so the
// window font must be in place before any page is built. The file dialog stands apart and is made
// at its first use.
static void initTempolinResources()
{
    // The macro declares an external function and so cannot be used inside a namespace, which is
    // why this function stands outside the anonymous one below. When resources are linked in from
    // a static library, nothing else makes sure they are registered, and the ":/tempolin/" icons
    // would come out empty.
    Q_INIT_RESOURCE(tempolin);
}

namespace {

// Hands back the same pointer with its own type, so creating, naming, placing and storing a
// control fit in one expression. The widget belongs to the parent it was constructed with.
template <class Widget>
Widget *place(Widget *widget, const QString &name, int left, int top, int width, int height)
{
    widget->setObjectName(name);
    widget->setGeometry(left, top, width, height);
    return widget;
}

// Labels size themselves to their text.
QLabel *label(QWidget *parent, const QString &name, const QString &caption, int left, int top)
{
    auto *l = new QLabel(caption, parent);
    l->setObjectName(name);
    l->move(left, top);
    fitLabelToText(l);
    return l;
}

QLineEdit *edit(
    QWidget *parent, const QString &name, const QString &text, int left, int top, int width, int height = 20)
{
    // Made empty and given its text once: an edit made with its text lays it out again for the
    // font and the password character it takes while it is made.
    auto *e = place(new QLineEdit(parent), name, left, top, width, height);
    e->setText(text);
    // The narrow edits were laid out for a tighter frame than Qt styles draw: give their text
    // back the room the inner margins take.
    if (width < 40)
        e->setTextMargins(-2, 0, -2, 0);
    return e;
}

QPushButton *button(
    QWidget *parent, const QString &name, const QString &caption, int left, int top, int width, int height)
{
    return place(new FramedButton(caption, parent), name, left, top, width, height);
}

// Three full-width dots are wider than a 25-pixel button's face; each dot sits in the middle of
// its character cell, so packing the cells closer keeps all three inside it.
void packDots(QPushButton *dots)
{
    QFont tight = dots->font();
    // The advance is measured before the spacing is applied, so it is the dot's natural width.
    // With an advance of 12 pixels the spacing is -6, and three dots take 18 pixels instead of 36.
    tight.setLetterSpacing(
        QFont::AbsoluteSpacing, -0.5 * QFontMetricsF(tight).horizontalAdvance(QChar(0x30FB)));
    dots->setFont(tight);
}

// Each pair places the second widget right after the first, so the pairs must be linked from front
// to back. Starting at 1 lets an empty list or a single widget pass without effect and without
// computing size() - 1.
void chainTabOrder(const std::vector<QWidget *> &widgets)
{
    for (size_t i = 1; i < widgets.size(); ++i)
        QWidget::setTabOrder(widgets[i - 1], widgets[i]);
}

// The accessible name, and the label that shows it on the window where there is one.
void name(QWidget *widget, const QString &accessibleName, QLabel *label = nullptr)
{
    // A label has only one buddy: passing the same label for a second widget would take it away
    // from the first. A null label just leaves the widget without one.
    widget->setAccessibleName(accessibleName);
    if (label)
        label->setBuddy(widget);
}

// Takes the wording from the settings code, so a control is announced by the same name that
// SettingsFieldName gives its field. The number stays 0 for fields that exist once, and is the
// block, file or folder number for the others.
QString fieldName(SettingsField::Kind kind, int number = 0)
{
    return SettingsFieldName(SettingsField{kind, number});
}

// The family list is found on the first call and kept. The first call needs a running
// QApplication, because the font database is asked.
QFont windowFont()
{
    // The design's font where it is installed, otherwise a Japanese font that a Linux desktop has;
    // looked up once. Given a list whose first family is missing, every text of every widget
    // would start with a search of fontconfig's fallbacks for that family.
    static const QStringList families = [] {
        const QStringList wanted{QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("Noto Sans CJK JP"),
            QStringLiteral("IPAPGothic"), QStringLiteral("VL PGothic")};
        // By the names Qt itself matches a family list with: hasFamily() would also ask
        // fontconfig for aliases of the missing family, which costs as much as its fallbacks.
        const QStringList installed = QFontDatabase::families();
        // The order of the wanted list is the order of preference, and the first installed family
        // is returned alone. If only Noto Sans CJK JP and VL PGothic are present, the result is
        // Noto Sans CJK JP.
        for (const QString &family : wanted)
            if (installed.contains(family, Qt::CaseInsensitive))
                return QStringList{family};
        return wanted; // none installed: fontconfig's choice, as for any missing family
    }();
    QFont font;
    font.setFamilies(families);
    // A size in pixels, like the fixed places of the controls. A size in points would grow or
    // shrink with the screen's dpi while the boxes around the text stayed the same.
    font.setPixelSize(12);
    return font;
}

} // namespace

// The named members of one block, so one routine can build all five.
struct TForm1::BlockRefs {
    // A reference to the member pointer itself, not a copy of it: buildBlock assigns the new
    // control through it, and the form's named member is set.
    RadioGroup *&radio;
    QGroupBox *&frame;
    // An array cannot hold references, so these are addresses of the member pointers. Their order
    // carries the meaning: days run from Monday to Sunday, and two swapped entries would still
    // compile.
    std::array<QToolButton **, 7> days;
    std::array<QLabel **, 4> labels;
    QLabel *&colon;
    // The colon's object name is passed in because it follows no pattern by block: Label14,
    // Label6, Label7, Label13 and Label20.
    QString colonName;
    std::array<QLineEdit **, 6> edits; // hour, minute, length, folder, prefix, format
    QPushButton *&folderButton;
};

// The order of the steps matters: resources before the first icon, the font before the first
// label, both pages before nameControls and setTabOrders.
void TForm1::buildWindow()
{
    initTempolinResources();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Ｔｅｍｐｏｌｉｎ（ＴＰＮ）"));
    setWindowIcon(QIcon(QStringLiteral(":/tempolin/tray32.png")));
    // Children inherit this font, and label() sizes itself by it at once. Set later, it would
    // leave those labels with sizes measured in another font.
    setFont(windowFont());
    move(154, 0);
    resize(631, 528);

    StatusBar1 = place(new QStatusBar(this), QStringLiteral("StatusBar1"), 0, 504, 631, 24);
    // Given explicitly, the desktop's own status bar font takes the place of the window font the
    // bar would otherwise inherit.
    StatusBar1->setFont(QApplication::font("QStatusBar"));
    StatusBar1->setSizeGripEnabled(true);
    m_statusLabel = new QLabel(StatusBar1);
    m_statusLabel->setObjectName(QStringLiteral("StatusBar1Text"));
    // The stretch of 1 gives the label the free width of the bar. As a normal widget, not a
    // permanent one, it is covered while a temporary message is shown.
    StatusBar1->addWidget(m_statusLabel, 1);

    PageControl1 = place(new QTabWidget(this), QStringLiteral("PageControl1"), 0, 1, 623, 497);
    // Created without a parent: addTab below hands the page to the tab widget, which then owns it.
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    PageControl1->addTab(TabSheet2, QStringLiteral("環境設定"));
    PageControl1->addTab(TabSheet1, QStringLiteral("予約"));

    // Fills m_blocks and the named members of this page, which the naming and the Tab order read
    // without testing for null.
    buildReservationPage();
    buildSettingsPage();
    buildComponents();
    nameControls();
    setTabOrders();
    // The first page added becomes the current one, which here is the settings page, so the
    // reservation page is chosen explicitly. FormActivate turns back to the settings page while
    // the recorder path still holds the first-run prompt.
    PageControl1->setCurrentWidget(TabSheet1);
}

void TForm1::buildReservationPage()
{
    QWidget *page = TabSheet1;
    Label11 = label(page, QStringLiteral("Label11"), QStringLiteral("有効範囲"), 8, 24);
    str_yyyy = edit(page, QStringLiteral("str_yyyy"), QStringLiteral("2010"), 76, 22, 33);
    str_mm = edit(page, QStringLiteral("str_mm"), QStringLiteral("01"), 115, 22, 25);
    str_dd = edit(page, QStringLiteral("str_dd"), QStringLiteral("01"), 146, 22, 28);
    // Sized once, in its own font.
    Label1 = new QLabel(QStringLiteral("～"), page);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont tilde = font();
    tilde.setPixelSize(16);
    Label1->setFont(tilde);
    Label1->move(180, 26);
    fitLabelToText(Label1);
    end_yyyy = edit(page, QStringLiteral("end_yyyy"), QStringLiteral("2099"), 204, 22, 29);
    end_mm = edit(page, QStringLiteral("end_mm"), QStringLiteral("12"), 239, 22, 25);
    end_dd = edit(page, QStringLiteral("end_dd"), QStringLiteral("31"), 270, 22, 28);
    for (QLineEdit *e : {str_yyyy, str_mm, str_dd, end_yyyy, end_mm, end_dd})
        e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    buildBlock(1,
        {RadioGroup1, GroupBox1,
            {&Block1SpeedButton1, &Block1SpeedButton2, &Block1SpeedButton3, &Block1SpeedButton4,
                &Block1SpeedButton5, &Block1SpeedButton6, &Block1SpeedButton7},
            {&Block1Label1, &Block1Label2, &Block1Label3, &Block1Label4}, Label14, QStringLiteral("Label14"),
            {&Block1Edit1_1, &Block1Edit1_2, &Block1Edit2, &Block1Edit3, &Block1Edit4_1, &Block1Edit4_2},
            Block1Button1});
    buildBlock(2,
        {RadioGroup2, GroupBox2,
            {&Block2SpeedButton1, &Block2SpeedButton2, &Block2SpeedButton3, &Block2SpeedButton4,
                &Block2SpeedButton5, &Block2SpeedButton6, &Block2SpeedButton7},
            {&Block2Label1, &Block2Label2, &Block2Label3, &Block2Label4}, Label6, QStringLiteral("Label6"),
            {&Block2Edit1_1, &Block2Edit1_2, &Block2Edit2, &Block2Edit3, &Block2Edit4_1, &Block2Edit4_2},
            Block2Button1});
    buildBlock(3,
        {RadioGroup3, GroupBox3,
            {&Block3SpeedButton1, &Block3SpeedButton2, &Block3SpeedButton3, &Block3SpeedButton4,
                &Block3SpeedButton5, &Block3SpeedButton6, &Block3SpeedButton7},
            {&Block3Label1, &Block3Label2, &Block3Label3, &Block3Label4}, Label7, QStringLiteral("Label7"),
            {&Block3Edit1_1, &Block3Edit1_2, &Block3Edit2, &Block3Edit3, &Block3Edit4_1, &Block3Edit4_2},
            Block3Button1});
    buildBlock(4,
        {RadioGroup4, GroupBox4,
            {&Block4SpeedButton1, &Block4SpeedButton2, &Block4SpeedButton3, &Block4SpeedButton4,
                &Block4SpeedButton5, &Block4SpeedButton6, &Block4SpeedButton7},
            {&Block4Label1, &Block4Label2, &Block4Label3, &Block4Label4}, Label13, QStringLiteral("Label13"),
            {&Block4Edit1_1, &Block4Edit1_2, &Block4Edit2, &Block4Edit3, &Block4Edit4_1, &Block4Edit4_2},
            Block4Button1});
    buildBlock(5,
        {RadioGroup5, GroupBox5,
            {&Block5SpeedButton1, &Block5SpeedButton2, &Block5SpeedButton3, &Block5SpeedButton4,
                &block5SpeedButton5, &Block5SpeedButton6, &Block5SpeedButton7},
            {&Block5Label1, &Block5Label2, &Block5Label3, &Block5Label4}, Label20, QStringLiteral("Label20"),
            {&Block5Edit1_1, &Block5Edit1_2, &Block5Edit2, &Block5Edit3, &Block5Edit4_1, &Block5Edit4_2},
            Block5Button1});

    Button1 = button(page, QStringLiteral("Button1"), QStringLiteral("設定保存"), 3, 336, 161, 22);
    Button3 = button(page, QStringLiteral("Button3"), QStringLiteral("タスクトレイ常駐"), 185, 336, 97, 22);
    Label10 = label(page, QStringLiteral("Label10"), QStringLiteral("予約ファイル定義"), 3, 372);
    Edit1 = edit(page, QStringLiteral("Edit1"), QStringLiteral("予約ファイル名入力"), 3, 390, 409);
    Button4 = button(page, QStringLiteral("Button4"), QStringLiteral("・・・"), 432, 392, 25, 18);
    Edit2 = edit(page, QStringLiteral("Edit2"), QStringLiteral("予約ファイル追加１"), 3, 416, 409);
    Button6 = button(page, QStringLiteral("Button6"), QStringLiteral("・・・"), 432, 416, 25, 18);
    Edit3 = edit(page, QStringLiteral("Edit3"), QStringLiteral("予約ファイル追加2"), 3, 440, 409);
    Button7 = button(page, QStringLiteral("Button7"), QStringLiteral("・・・"), 432, 440, 25, 18);
    Label16 = label(page, QStringLiteral("Label16"), QStringLiteral("置き換え保存ホルダ"), 463, 369);
    Edit4 = edit(page, QStringLiteral("Edit4"), QStringLiteral("Edit4"), 463, 390, 113);
    Edit5 = edit(page, QStringLiteral("Edit5"), QStringLiteral("Edit5"), 464, 416, 113);
    Edit6 = edit(page, QStringLiteral("Edit6"), QStringLiteral("Edit6"), 464, 440, 113);
    Button8 = button(page, QStringLiteral("Button8"), QStringLiteral("・・・"), 584, 390, 25, 20);
    Button9 = button(page, QStringLiteral("Button9"), QStringLiteral("・・・"), 584, 416, 25, 17);
    Button10 = button(page, QStringLiteral("Button10"), QStringLiteral("・・・"), 584, 440, 25, 17);
    for (QPushButton *dots : {Button4, Button6, Button7, Button8, Button9, Button10})
        packDots(dots);
}

// The number counts from 1 to BLOCK_COUNT and is not checked: it indexes both the tops and
// m_blocks after subtracting 1.
void TForm1::buildBlock(int number, const BlockRefs &refs)
{
    // The steps are uneven: 56 pixels between the first four blocks, 50 before the last. A frame
    // is 49 high, so block 4 ends at 265 and block 5 starts right below it at 266.
    static constexpr int tops[BLOCK_COUNT] = {48, 104, 160, 216, 266};
    static const QString dayCaptions[7] = {QStringLiteral("月"), QStringLiteral("火"), QStringLiteral("水"),
        QStringLiteral("木"), QStringLiteral("金"), QStringLiteral("土"), QStringLiteral("日")};
    const int top = tops[number - 1];
    const QString prefix = QStringLiteral("Block%1").arg(number);
    BlockControls &block = m_blocks[static_cast<size_t>(number - 1)];

    refs.radio = place(new RadioGroup({QStringLiteral("On"), QStringLiteral("Off")}, TabSheet1),
        QStringLiteral("RadioGroup%1").arg(number), 3, top, 49, 49);
    // Index 0 is On, which is how ShowBlockState reads it. Block 1 starts On and the others Off.
    refs.radio->setItemIndex(number == 1 ? 0 : 1);
    block.radio = refs.radio;

    QGroupBox *frame
        = place(new QGroupBox(TabSheet1), QStringLiteral("GroupBox%1").arg(number), 68, top, 464, 49);
    refs.frame = frame;
    block.frame = frame;

    for (int d = 0; d < 7; ++d) {
        auto *toggle = new DayToggle(dayCaptions[d], frame);
        // The fifth toggle of block 5 has a small first letter, as its member does. Object names
        // are compared with case, so a lookup must spell it this way.
        const QString name = (number == 5 && d == 4) ? QStringLiteral("block5SpeedButton5")
                                                     : prefix + QStringLiteral("SpeedButton%1").arg(d + 1);
        // Four days in the upper row and three in the lower: Thursday (d = 3) lands at 56, 8 and
        // Friday (d = 4) at 8, 24. The step of 16 is one less than the width, so neighbours
        // overlap by one pixel.
        place(toggle, name, 8 + 16 * (d % 4), d < 4 ? 8 : 24, 17, 17);
        toggle->setChecked(d == 0);
        // Reached with Tab and switched with Space; a click with the mouse leaves the focus where
        // it was, as the design's speed buttons do.
        toggle->setFocusPolicy(Qt::TabFocus);
        *refs.days[static_cast<size_t>(d)] = toggle;
        // ShowBlockState casts these entries to DayToggle without a check, so no other kind of
        // QToolButton may be stored here.
        block.days[static_cast<size_t>(d)] = toggle;
    }

    // The headings read the same in every block: measured in the first, the others take its sizes.
    const std::array<QLabel *, 4> firstHeadings{Block1Label1, Block1Label2, Block1Label3, Block1Label4};
    // The index counts from 0 and the object name from 1: heading 0 of block 3 becomes
    // Block3Label1.
    auto heading = [&](size_t index, const QString &caption, int left) {
        // nameControls finds the headings again by exactly this name, since BlockControls does not
        // carry them. A change here must be made there too.
        const QString name = prefix + QStringLiteral("Label%1").arg(index + 1);
        // For block 1 the array above was copied before its labels existed, so this branch must
        // return without reading it.
        if (number == 1)
            return label(frame, name, caption, left, 8);
        // Taking over the size is right only while all frames share one font and the captions are
        // the same in every block.
        auto *l = new QLabel(caption, frame);
        l->setObjectName(name);
        l->setGeometry(QRect(QPoint(left, 8), firstHeadings[index]->size()));
        return l;
    };
    *refs.labels[0] = heading(0, QStringLiteral("開始時刻"), 80);
    // The full-width colon is as wide as a character cell, twice its 6-pixel box: drawn from the
    // box's left it would sit under the minute edit. Centred, its dots fall inside the box.
    refs.colon = place(new QLabel(QStringLiteral("："), frame), refs.colonName, 106, 26, 6, 12);
    refs.colon->setAlignment(Qt::AlignCenter);
    *refs.labels[1] = heading(1, QStringLiteral("録音分数"), 136);
    *refs.labels[2] = heading(2, QStringLiteral("保存フォルダ"), 192);
    *refs.labels[3] = heading(3, QStringLiteral("ファイルプレフィックス"), 296);

    // The new edit goes into the form's named member first and from there into m_blocks. The index
    // must match the order given in BlockRefs; as all six are line edits, the compiler would not
    // notice a mix-up.
    block.hour = *refs.edits[0]
        = edit(frame, prefix + QStringLiteral("Edit1_1"), QStringLiteral("00"), 80, 24, 25);
    block.minute = *refs.edits[1]
        = edit(frame, prefix + QStringLiteral("Edit1_2"), QStringLiteral("00"), 112, 24, 25);
    block.duration = *refs.edits[2]
        = edit(frame, prefix + QStringLiteral("Edit2"), QStringLiteral("00"), 144, 24, 33);
    block.folder = *refs.edits[3]
        = edit(frame, prefix + QStringLiteral("Edit3"), QStringLiteral("Block1Edit3"), 192, 24, 81);
    // The folder edit ends at 192 + 81 = 273, so the button at 272 overlaps its edge by one pixel.
    block.folderButton = refs.folderButton
        = button(frame, prefix + QStringLiteral("Button1"), QStringLiteral("..."), 272, 24, 17, 17);
    block.prefix = *refs.edits[4]
        = edit(frame, prefix + QStringLiteral("Edit4_1"), QStringLiteral("Block1Edit4_1"), 296, 24, 57);
    block.dateFormat = *refs.edits[5]
        = edit(frame, prefix + QStringLiteral("Edit4_2"), QStringLiteral("yymmddhhmm"), 352, 24, 105);
}

void TForm1::buildSettingsPage()
{
    // Placed now, measured when the page is first shown (fitSettingsPage): the window opens on the
    // page 予約, and measuring these texts would load glyphs that its first paint does not show.
    auto placed = [](QWidget *parent, const QString &name, const QString &caption, int left, int top) {
        auto *l = new QLabel(caption, parent);
        l->setObjectName(name);
        l->move(left, top);
        return l;
    };
    QWidget *page = TabSheet2;
    Label15 = placed(page, QStringLiteral("Label15"), QStringLiteral("「Tunra」の場所"), 24, 8);
    Edit_tunra1 = edit(page, QStringLiteral("Edit_tunra1"), QStringLiteral("Edit_tunra1"), 24, 26, 409);
    Button2 = button(page, QStringLiteral("Button2"), QStringLiteral("・・・"), 439, 28, 25, 17);
    packDots(Button2);
    Button5 = button(page, QStringLiteral("Button5"), QStringLiteral("環境コピー"), 24, 52, 129, 25);
    Label12 = placed(page, QStringLiteral("Label12"),
        QStringLiteral("（Tunra　の設定変更をした場合、押してください）"), 168, 65);
    CheckBox2 = place(
        new QCheckBox(QStringLiteral("常駐モード"), page), QStringLiteral("CheckBox2"), 24, 83, 481, 25);

    GroupBox11 = place(
        new QGroupBox(QStringLiteral("abouｔ"), page), QStringLiteral("GroupBox11"), 32, 264, 417, 129);
    Label2
        = placed(GroupBox11, QStringLiteral("Label2"), QStringLiteral("Tempolin　Release　1.6.0.0"), 24, 30);
    Label3 = placed(GroupBox11, QStringLiteral("Label3"),
        QStringLiteral("「Tunra」を週間タイマーで起動するプログラム"), 24, 48);
    Label8 = placed(GroupBox11, QStringLiteral("Label8"), QStringLiteral("配布先："), 24, 72);
    Label9 = placed(GroupBox11, QStringLiteral("Label9"), QStringLiteral("サポートBlog："), 26, 96);

    const QColor hotLight(0, 102, 204);
    auto link = [&](const QString &name, const QString &address, int left, int top) {
        auto *l = new LinkLabel(GroupBox11);
        l->setObjectName(name);
        l->setText(address);
        QPalette palette = l->palette();
        palette.setColor(QPalette::WindowText, hotLight);
        l->setPalette(palette);
        l->move(left, top);
        return l;
    };
    Label4 = link(QStringLiteral("Label4"), AppLinks::distributionPage(), 72, 72);
    Label5 = link(QStringLiteral("Label5"), AppLinks::supportBlog(), 104, 96);
    TabSheet2->installEventFilter(this);
}

void TForm1::fitSettingsPage()
{
    if (m_settingsPageFitted)
        return;
    m_settingsPageFitted = true;
    for (QLabel *l :
        std::initializer_list<QLabel *>{Label15, Label12, Label2, Label3, Label8, Label9, Label4, Label5})
        fitLabelToText(l);
    // The design's font is narrower than the fonts a Linux desktop has: a link whose heading
    // grew into it moves right, so that neither hides the other.
    auto beside = [](QLabel *link, QLabel *heading, int designedLeft) {
        link->move(std::max(designedLeft, heading->geometry().right() + 4), link->y());
    };
    beside(Label4, Label8, 72);
    beside(Label5, Label9, 104);
}

// The timers' intervals here are only starting values: FormCreate sets 1000 for Timer1 and 10000
// for Timer2 before it enables them.
void TForm1::buildComponents()
{
    Timer1 = new VclTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(0);
    Timer2 = new VclTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(1000);

    TrayIcon2 = new QSystemTrayIcon(QIcon(QStringLiteral(":/tempolin/tray32.png")), this);
    TrayIcon2->setObjectName(QStringLiteral("TrayIcon2"));
    TrayIcon2->setToolTip(QStringLiteral("Tempolin"));
    // The tray icon does not take ownership of its context menu, so the window is made its parent
    // and deletes it.
    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName(QStringLiteral("TrayMenu"));
    m_trayShow = m_trayMenu->addAction(QStringLiteral("表示"));
    m_trayQuit = m_trayMenu->addAction(QStringLiteral("終了"));
    TrayIcon2->setContextMenu(m_trayMenu);
    // Hidden while the window is on the screen: hideToNotificationArea shows the icon and
    // restoreFromNotificationArea hides it again.
    TrayIcon2->setVisible(false);
}

// Builds the dialog on first use and returns the same one afterwards, so all three reservation
// file buttons share it. executeOpenDialog also relies on its being Qt's own dialog, as it looks
// for the child edit "fileNameEdit" to clear the name.
QFileDialog *TForm1::openDialog()
{
    if (OpenDialog1)
        return OpenDialog1;
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    // Our own dialog, so that it behaves the same under every desktop.
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::AnyFile); // a typed name need not exist
    OpenDialog1->setNameFilters({QStringLiteral("予約テキストファイル (*.txt)"), QStringLiteral("全て (*)")});
    return OpenDialog1;
}

void TForm1::nameControls()
{
    using F = SettingsField;
    // Full weekday names, because the single character on a toggle says little when read aloud.
    // They run from Monday like the captions in buildBlock, so both are indexed by the same day.
    static const QString dayNames[7] = {QStringLiteral("月曜日"), QStringLiteral("火曜日"),
        QStringLiteral("水曜日"), QStringLiteral("木曜日"), QStringLiteral("金曜日"),
        QStringLiteral("土曜日"), QStringLiteral("日曜日")};
    // The date range: its heading labels the first field, the others are named alike.
    name(str_yyyy, fieldName(F::StartYear), Label11);
    name(str_mm, fieldName(F::StartMonth));
    name(str_dd, fieldName(F::StartDay));
    name(end_yyyy, fieldName(F::EndYear));
    name(end_mm, fieldName(F::EndMonth));
    name(end_dd, fieldName(F::EndDay));

    for (int number = 1; number <= BLOCK_COUNT; ++number) {
        const BlockControls &b = m_blocks[static_cast<size_t>(number - 1)];
        const QString block = BlockName(number);
        QWidget *frame = b.frame;
        name(frame, block);
        name(b.radio, block + QStringLiteral(" On/Off"));
        // The block's name goes in front, as "On" and "Off" alone would be the same in every
        // block.
        for (int i = 0; i < b.radio->count(); ++i)
            name(b.radio->button(i), block + QLatin1Char(' ') + b.radio->button(i)->text());
        for (size_t d = 0; d < 7; ++d)
            name(b.days[d], block + QLatin1Char(' ') + dayNames[d]);
        // The number n counts from 1, as in the label's name. If no label matches, findChild
        // returns null and name() leaves out the buddy without any message.
        auto heading = [&](int n) {
            return frame->findChild<QLabel *>(QStringLiteral("Block%1Label%2").arg(number).arg(n));
        };
        name(b.hour, fieldName(F::BlockHour, number), heading(1));
        name(b.minute, fieldName(F::BlockMinute, number));
        name(b.duration, fieldName(F::BlockLength, number), heading(2));
        name(b.folder, fieldName(F::BlockFolder, number), heading(3));
        // The button shows only dots, so its accessible name is made from the field it fills.
        name(b.folderButton, fieldName(F::BlockFolder, number) + QStringLiteral("を選ぶ"));
        name(b.prefix, fieldName(F::BlockPrefix, number), heading(4));
        name(b.dateFormat, fieldName(F::BlockDateFormat, number));
    }

    // These four arrays are read with one index, so each row must belong together: Edit2, Button6,
    // Edit5 and Button9 all serve number 2. The button numbers skip 5, which is the environment
    // copy on the other page.
    QLineEdit *files[] = {Edit1, Edit2, Edit3};
    QPushButton *fileButtons[] = {Button4, Button6, Button7};
    QLineEdit *folders[] = {Edit4, Edit5, Edit6};
    QPushButton *folderButtons[] = {Button8, Button9, Button10};
    for (int n = 1; n <= 3; ++n) {
        const size_t i = static_cast<size_t>(n - 1);
        name(files[i], fieldName(F::ReservationFile, n), n == 1 ? Label10 : nullptr);
        name(fileButtons[i], fieldName(F::ReservationFile, n) + QStringLiteral("を選ぶ"));
        name(folders[i], fieldName(F::OverrideFolder, n), n == 1 ? Label16 : nullptr);
        name(folderButtons[i], fieldName(F::OverrideFolder, n) + QStringLiteral("を選ぶ"));
    }

    name(Edit_tunra1, fieldName(F::RecorderPath), Label15);
    name(Button2, QStringLiteral("Tunra（tunra70.exe）を選ぶ"));
    // Button5 keeps its caption as its name; the hint beside it is added as a description.
    Button5->setAccessibleDescription(Label12->text());
    name(GroupBox11, QStringLiteral("Tempolin について"));
    name(Label4, QStringLiteral("配布先のページを開く"));
    // The accessible name set above takes the place of the visible text, so the address is kept as
    // the description.
    Label4->setAccessibleDescription(Label4->text());
    name(Label5, QStringLiteral("サポートBlogを開く"));
    Label5->setAccessibleDescription(Label5->text());
}

// Any page other than TabSheet2 gets the order of the reservation page. The pointers must already
// be set, so this works only after the pages are built.
std::vector<QWidget *> TForm1::tabOrder(const QWidget *page) const
{
    if (page == TabSheet2)
        return {Edit_tunra1, Button2, Button5, CheckBox2, Label4, Label5};
    // Reading order: the date range, each block from its On/Off to its date pattern, the two
    // buttons under the blocks, then each reservation file and each override folder with its button.
    std::vector<QWidget *> order = {str_yyyy, str_mm, str_dd, end_yyyy, end_mm, end_dd};
    // m_blocks is in block order, so the chain runs down the window. Each block adds its radio
    // buttons, seven days and seven further controls.
    for (const BlockControls &b : m_blocks) {
        for (int i = 0; i < b.radio->count(); ++i)
            order.push_back(b.radio->button(i));
        order.insert(order.end(), b.days.begin(), b.days.end());
        order.insert(
            order.end(), {b.hour, b.minute, b.duration, b.folder, b.folderButton, b.prefix, b.dateFormat});
    }
    // A control added to the page must be listed here as well, or Tab reaches it at a place left
    // over from the order of creation.
    order.insert(order.end(),
        {Button1, Button3, Edit1, Button4, Edit2, Button6, Edit3, Button7, Edit4, Button8, Edit5, Button9,
            Edit6, Button10});
    return order;
}

void TForm1::setTabOrders()
{
    // Each page is chained on its own; no link is made from the last control of one to the first
    // of the other.
    chainTabOrder(tabOrder(TabSheet1));
    chainTabOrder(tabOrder(TabSheet2));
}
