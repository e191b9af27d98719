/*
 * Feeds window settings and a date range to CheckSettingsForSave and compares the problems it
 * returns, each with a message and the field it belongs to. Tests spoil a copy of goodValues() and
 * expect just the matching complaints. Problems come back in a fixed order: date range, blocks by
 * number, override folders. Blocks that are Off are not checked, and an optional callback lets the
 * caller judge the folder of a block that is on.
 */
#include "settings/SaveCheck.h"

#include <gtest/gtest.h>

namespace {

const std::array<QString, 6> kGoodRange = {QStringLiteral("2011"), QStringLiteral("05"), QStringLiteral("01"),
    QStringLiteral("2011"), QStringLiteral("12"), QStringLiteral("31")};

WindowSettings goodValues()
{
    WindowSettings values;
    // Entry 1 is block 2, the number that messages and fields carry. Mode 0 is On, while 1 and -1
    // count as Off; the other blocks keep their default Off.
    BlockSettings &block = values.blocks[1];
    block.mode = 0;
    block.startTimeHour = QStringLiteral("21");
    // Despite its name, startTimeSecond holds the minute of the start, and minute holds the
    // recording length.
    block.startTimeSecond = QStringLiteral("05");
    block.minute = QStringLiteral("60");
    block.folder = QStringLiteral("/home/me/radio");
    return values;
}

QStringList messages(const std::vector<SettingsProblem> &problems)
{
    QStringList out;
    for (const SettingsProblem &p : problems)
        out << p.message;
    return out;
}

} // namespace

TEST(SaveCheck, GoodValuesHaveNoProblems)
{
    EXPECT_TRUE(CheckSettingsForSave(goodValues(), kGoodRange).empty());
    WindowSettings fresh; // every block Off, no override folders: a first run's save
    EXPECT_TRUE(CheckSettingsForSave(fresh, kGoodRange).empty());
}

TEST(SaveCheck, EachBadBlockValueIsNamedWithItsBlockAndField)
{
    struct Case {
        void (*spoil)(BlockSettings &);
        SettingsField field;
        QString message;
    };
    // A text is first read as a number and then held to its range: 9時 fails the first step, 25 the
    // second. A length of 00 is reported as 0, the number that was read, and an empty text appears
    // as （空）.
    const Case cases[] = {
        {[](BlockSettings &b) { b.startTimeHour = QStringLiteral("25"); }, {SettingsField::BlockHour, 2},
            QStringLiteral("ブロック2 開始時刻（時）：25 は 0〜23 ではありません")},
        {[](BlockSettings &b) { b.startTimeHour = QStringLiteral("-1"); }, {SettingsField::BlockHour, 2},
            QStringLiteral("ブロック2 開始時刻（時）：-1 は 0〜23 ではありません")},
        {[](BlockSettings &b) { b.startTimeHour = QStringLiteral("9時"); }, {SettingsField::BlockHour, 2},
            QStringLiteral("ブロック2 開始時刻（時）：9時 は整数ではありません")},
        {[](BlockSettings &b) { b.startTimeSecond = QStringLiteral("60"); }, {SettingsField::BlockMinute, 2},
            QStringLiteral("ブロック2 開始時刻（分）：60 は 0〜59 ではありません")},
        {[](BlockSettings &b) { b.startTimeSecond = QString(); }, {SettingsField::BlockMinute, 2},
            QStringLiteral("ブロック2 開始時刻（分）：（空） は整数ではありません")},
        {[](BlockSettings &b) { b.minute = QStringLiteral("00"); }, {SettingsField::BlockLength, 2},
            QStringLiteral("ブロック2 録音分数：0 は 1 以上ではありません")},
        {[](BlockSettings &b) { b.folder = QStringLiteral("radio"); }, {SettingsField::BlockFolder, 2},
            QStringLiteral("ブロック2 保存フォルダ：radio は絶対パス（/ で始まるフォルダ）ではありません")},
        {[](BlockSettings &b) { b.folder = QStringLiteral("~/radio"); }, {SettingsField::BlockFolder, 2},
            QStringLiteral("ブロック2 保存フォルダ：~/radio は絶対パス（/ で始まるフォルダ）ではありません")},
        {[](BlockSettings &b) { b.folder.clear(); }, {SettingsField::BlockFolder, 2},
            QStringLiteral("ブロック2 保存フォルダ：フォルダが空です")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        WindowSettings values = goodValues();
        c.spoil(values.blocks[1]);
        const auto problems = CheckSettingsForSave(values, kGoodRange);
        // Exactly one problem: a bad value must not bring others with it. A mismatch prints every
        // message found.
        ASSERT_EQ(problems.size(), 1u) << messages(problems).join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(problems[0].message, c.message);
        EXPECT_EQ(problems[0].field, c.field);

        // The bad value stays in place; only the mode changes, so the empty result comes from the
        // block being Off.
        values.blocks[1].mode = 1;
        EXPECT_TRUE(CheckSettingsForSave(values, kGoodRange).empty()) << "an Off block is a draft";
        values.blocks[1].mode = -1;
        EXPECT_TRUE(CheckSettingsForSave(values, kGoodRange).empty()) << "no item selected is Off";
    }
}

TEST(SaveCheck, TheDateRangeMustBeRealDaysInOrder)
{
    struct Case {
        std::array<QString, 6> range;
        QStringList expected;
        SettingsField first;
    };
    auto range
        = [](const char *a, const char *b, const char *c, const char *d, const char *e, const char *f) {
              return std::array<QString, 6>{QString::fromUtf8(a), QString::fromUtf8(b), QString::fromUtf8(c),
                  QString::fromUtf8(d), QString::fromUtf8(e), QString::fromUtf8(f)};
          };
    // 29 February fails for 2011 but passes for 2012, where only the end day 32 is reported. Two
    // unreadable years give two problems and no complaint about order. A range of a single day is
    // allowed, and 1 and 01 mean the same.
    const Case cases[] = {
        {range("2011", "13", "01", "2099", "12", "31"),
            {QStringLiteral("有効範囲 開始 月：13 は 1〜12 ではありません")}, {SettingsField::StartMonth}},
        {range("2011", "02", "29", "2099", "12", "31"),
            {QStringLiteral("有効範囲 開始 日：29 日は 2011年2月にありません")}, {SettingsField::StartDay}},
        {range("2012", "02", "29", "2099", "12", "32"),
            {QStringLiteral("有効範囲 終了 日：32 は 1〜31 ではありません")}, {SettingsField::EndDay}},
        {range("2012", "01", "01", "2011", "12", "31"),
            {QStringLiteral("有効範囲：開始 2012/01/01 が終了 2011/12/31 より後です")},
            {SettingsField::StartYear}},
        {range("", "1", "1", "twenty", "12", "31"),
            {QStringLiteral("有効範囲 開始 年：（空） は整数ではありません"),
                QStringLiteral("有効範囲 終了 年：twenty は整数ではありません")},
            {SettingsField::StartYear}},
        {range("2011", "1", "1", "2011", "01", "01"), {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.join(QLatin1Char('|')).toStdString());
        const auto problems = CheckSettingsForSave(goodValues(), c.range);
        EXPECT_EQ(messages(problems), c.expected);
        if (!problems.empty()) {
            EXPECT_EQ(problems.front().field, c.first);
        }
    }
}

TEST(SaveCheck, OverrideFoldersMayBeEmptyButNotRelative)
{
    WindowSettings values = goodValues();
    // Entry 1 is named as file 2. The empty entry before it and the absolute one after it pass, so
    // one problem remains.
    values.overrideFolders = {QString(), QStringLiteral("rec"), QStringLiteral("/rec")};
    const auto problems = CheckSettingsForSave(values, kGoodRange);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].field, (SettingsField{SettingsField::OverrideFolder, 2}));
    EXPECT_EQ(problems[0].message,
        QStringLiteral(
            "予約ファイル2の置き換え保存フォルダ：rec は絶対パス（/ で始まるフォルダ）ではありません"));
}

TEST(SaveCheck, ProblemsComeInReadingOrder)
{
    WindowSettings values = goodValues();
    // Copied before block 2 is spoiled, so block 5 has a valid hour and only its length is wrong.
    values.blocks[4] = values.blocks[1];
    values.blocks[4].minute = QStringLiteral("0");
    values.blocks[1].startTimeHour = QStringLiteral("24");
    values.overrideFolders[0] = QStringLiteral("x");
    auto range = kGoodRange;
    // Index 4 is the end month, as the texts run year, month, day for the start and then the end.
    // It is spoiled last but reported first.
    range[4] = QStringLiteral("0");
    QStringList fields;
    for (const SettingsProblem &p : CheckSettingsForSave(values, range))
        fields << SettingsFieldName(p.field);
    EXPECT_EQ(fields,
        QStringList({QStringLiteral("有効範囲 終了 月"), QStringLiteral("ブロック2 開始時刻（時）"),
            QStringLiteral("ブロック5 録音分数"), QStringLiteral("予約ファイル1の置き換え保存フォルダ")}));
}

TEST(SaveCheck, TheFoldersOfOnBlocksAreLookedAtInTheirPlaceAndOnlyWhenAbsolute)
{
    WindowSettings values = goodValues();
    for (BlockSettings &block : values.blocks)
        block = values.blocks[1];
    values.blocks[0].folder = QStringLiteral("/gone");
    values.blocks[1].folder = QStringLiteral("relative");
    values.blocks[2].folder = QStringLiteral("/gone");
    values.blocks[2].mode = 1; // Off: a draft
    values.blocks[3].folder = QStringLiteral("/full");
    values.blocks[3].minute = QStringLiteral("x"); // its folder is still looked at, needing no minutes
    // A bad hour does not stop the folder check: block 5 is still asked about, with its 60
    // minutes.
    values.blocks[4].startTimeHour = QStringLiteral("25");
    QStringList asked;
    // The return type is spelled out because the body returns both QString and nullopt, which
    // cannot be deduced to one type. An empty result means no complaint; a text becomes the
    // message behind the block and field name.
    const SaveFolderCheck folderCheck = [&](const QString &folder, int minutes) -> std::optional<QString> {
        asked << QStringLiteral("%1 %2").arg(folder).arg(minutes);
        if (folder == QStringLiteral("/gone"))
            return QStringLiteral("保存フォルダ /gone がありません");
        if (folder == QStringLiteral("/full"))
            return QStringLiteral("保存フォルダ /full の空きが足りません");
        return std::nullopt;
    };
    const auto problems = CheckSettingsForSave(values, kGoodRange, folderCheck);
    EXPECT_EQ(messages(problems),
        QStringList({QStringLiteral("ブロック1 保存フォルダ：保存フォルダ /gone がありません"),
            QStringLiteral("ブロック2 保存フォルダ：relative は絶対パス（/ で始まるフォルダ）ではありません"),
            QStringLiteral("ブロック4 録音分数：x は整数ではありません"),
            QStringLiteral("ブロック4 保存フォルダ：保存フォルダ /full の空きが足りません"),
            QStringLiteral("ブロック5 開始時刻（時）：25 は 0〜23 ではありません")}));
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems[0].field, (SettingsField{SettingsField::BlockFolder, 1}));
    // Block 2 is missing because its folder is relative, block 3 because it is Off. Block 4 is
    // asked with 0, its length being unreadable.
    EXPECT_EQ(asked,
        QStringList(
            {QStringLiteral("/gone 60"), QStringLiteral("/full 0"), QStringLiteral("/home/me/radio 60")}));
}
