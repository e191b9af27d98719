/*
 * Checks the texts that the setup checks report for a recorder path, a schedule block and the
 * folders of a reservation table. Each test builds its files in a temporary folder, calls one
 * check and compares the resulting text, where an empty result means no problem. The problems of
 * the first two checks are joined to one string by a helper, so an extra problem fails a
 * comparison as surely as a wrong one.
 */
#include "recorder/SetupCheck.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

QString lines(const std::vector<SetupProblem> &problems)
{
    QStringList out;
    for (const SetupProblem &p : problems)
        out << SetupProblemLine(p);
    return out.join(QLatin1Char('\n'));
}

TEST(SetupCheck, TheRecorderMustBeAProgramThisComputerCanRun)
{
    TempDir dir;
    // The smallest image these cases need: the byte at 0x3C holds the offset 0x40, and the four
    // signature bytes written there end exactly at the size, 0x44.
    QByteArray pe(0x44, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    pe[0x3C] = 0x40;
    // The length is given because the literal holds NUL bytes; without it the array would stop
    // after "PE" and the replacement would shorten the image by two bytes.
    pe.replace(0x40, 4, QByteArray("PE\0\0", 4));
    const QString windows = dir.write(QStringLiteral("tunra70.exe"), pe);
    const QString script = dir.write(QStringLiteral("tunra.sh"), "#!/bin/sh\n");
    const QString plain = dir.write(QStringLiteral("notes.txt"), "text");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(plain, QFile::ReadOwner | QFile::WriteOwner);
    const QString noWine = dir.filePath(QStringLiteral("no/wine"));

    struct Case {
        QString path;
        QString wine;
        QString expected;
    };
    const Case cases[] = {
        {script, QString(), QString()},
        {QString(), QString(), QStringLiteral("Tunra: Tunra の場所が設定されていません")},
        {dir.filePath(QStringLiteral("gone.exe")), QString(),
            QStringLiteral("Tunra: %1 がありません").arg(dir.filePath(QStringLiteral("gone.exe")))},
        {dir.path(), QString(), QStringLiteral("Tunra: %1 はプログラムではありません").arg(dir.path())},
        {plain, QString(),
            QStringLiteral("Tunra: %1 はプログラムではありません（実行できません）").arg(plain)},
        // A Windows program needs no execute bit, but a Wine; a configured one is never replaced.
        {windows, noWine,
            QStringLiteral(
                "Tunra: %1 は Windows のプログラムですが、Windows のプログラムを動かす wine が見つかりません")
                .arg(windows)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(lines(CheckRecorder(c.path, c.wine)), c.expected);
    }
}

TEST(SetupCheck, ABlockIsCheckedOnlyWhenOnAndItsFolderForItsLength)
{
    TempDir dir;
    ScheduleBlock block;
    block.number = 4;
    block.on = true;
    block.hour = QStringLiteral("21");
    block.minute = QStringLiteral("00");
    block.duration = QStringLiteral("60");
    block.folder = dir.path();
    block.dateFormat = QStringLiteral("yyyymmdd");
    const TDateTime now = DateTimeUtil::encode(2011, 5, 1, 12, 0, 0);
    EXPECT_EQ(lines(CheckBlock(block, now)), QString());

    ScheduleBlock badMinute = block;
    badMinute.minute = QStringLiteral("x0");
    EXPECT_EQ(lines(CheckBlock(badMinute, now)), QStringLiteral("Block4: ''x0'' は整数ではありません"));
    // The same unreadable minute gives no problem once the block is off.
    badMinute.on = false;
    EXPECT_EQ(lines(CheckBlock(badMinute, now)), QString());

    ScheduleBlock relative = block;
    relative.folder = QStringLiteral("rokuon");
    EXPECT_EQ(lines(CheckBlock(relative, now)),
        QStringLiteral("Block4: 保存フォルダは / から始まる絶対パスで指定してください（rokuon）"));
}

TEST(SetupCheck, ReservationFolderProblemsNameTheirLineAndUseTheReplacementFolder)
{
    TempDir dir;
    ReservationTable table;
    const auto add = [&](int file, int line, const QString &folder) {
        ReservationRecord r;
        r.start = DateTimeUtil::encode(2011, 5, 2, 21, line, 0);
        r.duration = 30;
        r.folder = folder;
        r.fileNumber = file;
        r.line = line;
        table.append(r);
    };
    add(1, 1, QStringLiteral("/nowhere"));
    add(2, 3, QStringLiteral("/nowhere"));
    add(2, 4, dir.path());
    EXPECT_EQ(ReservationFolderProblems(table, 2, {}),
        QStringList{QStringLiteral("3 行目（2011/05/02 21:03）: 保存フォルダ /nowhere がありません")});
    // The file's replacement folder is where its recordings go.
    EXPECT_EQ(ReservationFolderProblems(table, 2, {QString(), dir.path(), QString()}), QStringList{});
    // Replacement folders are indexed by file number minus one, so "rel" belongs to file 1 and
    // hides its own "/nowhere".
    EXPECT_EQ(ReservationFolderProblems(table, 1, {QStringLiteral("rel"), QString(), QString()}),
        QStringList{QStringLiteral(
            "1 行目（2011/05/02 21:01）: 保存フォルダは / から始まる絶対パスで指定してください（rel）")});
}

} // namespace
