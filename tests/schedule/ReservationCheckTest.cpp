/*
 * Tests the check that reads a reservation file to its end and collects the bad lines, and sets it
 * against the ordinary load, which throws at the first one. A test writes bytes into a temporary
 * directory and runs CheckReservationFile with a fixed moment and locale. It then compares the
 * problems, the counts and the decoded records. The result also goes through
 * ReservationCheckLines, whose text has to agree with the report. The last test calls
 * LoadReservationFile directly and hands it a report to fill.
 */
#include "schedule/ReservationCheck.h"
#include "platform/AppError.h"
#include "platform/TextEncoding.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using DateTimeUtil::encode;

// The moment is passed in instead of being read from the clock, so the dates in the test lines
// stay inside or outside the window whenever the tests run. From this moment the window reaches to
// just before 9 May 2011, 12:00.
class ReservationCheckTest : public ::testing::Test {
protected:
    const QLocale ja{QStringLiteral("ja_JP")};
    // Sunday 1 May 2011, 12:00.
    const TDateTime moment = encode(2011, 5, 1, 12, 0, 0);
    TempDir dir;
};

// A bad line adds to neither count. In the second case nine lines split into 3 records, 1 outside
// the window, 4 problems and 1 comment.
TEST_F(ReservationCheckTest, ReportsEveryProblemWithItsLineAndCounts)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        std::vector<std::pair<int, QString>> problems;
        int records;
        int outside;
        const char *encoding = "UTF-8";
    };
    // A line outside the window is judged by its date alone: in the first case 2011/05/20 has "xx"
    // for minutes and is counted as outside, not reported as a problem.
    const std::vector<Case> cases = {
        {"clean file",
            "# comment\n"
            "2011/05/03 21:00,60,/radio,news,1\n"
            "\n"
            "2011/04/30 21:00,60,/radio,old,0\n"
            "2011/05/20 21:00,xx,/radio,later,0\n"
            "2011/05/04 06:30\t30\t/radio\tmorning\t0\r\n",
            {}, 2, 2},
        {"several errors, each with its line; reading goes on past them",
            "2011/05/02 21:00,60,/a,one,0\n"
            "2011/13/01 21:00,60,/a,bad date,0\n"
            "2011/05/02 22:00,sixty,/a,bad minutes,0\n"
            "# 2011/13/01 is no date, but this is a comment\n"
            "2011/05/03 21:00,60,/a,two,0\n"
            ",60,/a,empty date,0\n"
            "2011/05/04 21:00,60,/a,bad power-off,x\n"
            "2011/06/30 21:00,x,/a,outside: not converted,x\n"
            "2011/05/05 21:00,60,/a,three,0",
            {{2, QStringLiteral("''2011/13/01 21:00'' は日付または時刻ではありません")},
                {3, QStringLiteral("''sixty'' は整数ではありません")},
                {6, QStringLiteral("'''' は日付または時刻ではありません")},
                {7, QStringLiteral("''x'' は整数ではありません")}},
            3, 1},
        {"Shift-JIS file, an error in its Japanese text",
            TextCodec::encode(QStringLiteral("# 録音予約\n"
                                             "2011/05/02 21:00,60,/録音/ラジオ,ニュース,0\n"
                                             "2011/05/02 22:00,六十,/録音,番組,0\n"),
                TextEncoding::Cp932),
            {{3, QStringLiteral("''六十'' は整数ではありません")}}, 1, 0, "Shift-JIS"},
        {"UTF-16 with its mark",
            TextCodec::encode(
                QStringLiteral("2011/05/02 21:00,60,/録音,ニュース,0\n"), TextEncoding::Utf16BE),
            {}, 1, 0, "UTF-16BE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first five characters of the case name make the file name, such as clean.txt or
        // UTF-1.txt.
        const QString path = dir.write(QString::fromLatin1(c.name).left(5) + QStringLiteral(".txt"), c.bytes);
        const ReservationCheck check = CheckReservationFile(path, moment, ja);
        ASSERT_TRUE(check.opened);
        // Copied into pairs so that one comparison covers line numbers, messages, their order and
        // their number.
        std::vector<std::pair<int, QString>> problems;
        for (const auto &p : check.report.problems)
            problems.emplace_back(p.line, p.message);
        EXPECT_EQ(problems, c.problems);
        EXPECT_EQ(check.report.recordsInWindow, c.records);
        EXPECT_EQ(check.report.linesOutsideWindow, c.outside);

        const QStringList lines = ReservationCheckLines(check);
        // One line for each problem and a summary after them, so a file without problems still
        // gives one line. The loop below indexes by problem, hence the assertion first.
        ASSERT_EQ(lines.size(), qsizetype(c.problems.size()) + 1);
        for (size_t k = 0; k < c.problems.size(); ++k)
            EXPECT_EQ(lines[qsizetype(k)],
                QStringLiteral("%1:%2: %3")
                    .arg(path, QString::number(c.problems[k].first), c.problems[k].second));
        EXPECT_EQ(lines.last(),
            QStringLiteral("%1: records %2, outside the window %3, errors %4, encoding %5")
                .arg(path, QString::number(c.records), QString::number(c.outside),
                    QString::number(c.problems.size()), QString::fromLatin1(c.encoding)));
    }
}

TEST_F(ReservationCheckTest, AnEmojiInACommentKeepsTheFileUtf8)
{
    // Cyrillic alone would not pass for Japanese or Western text; the emoji settles it.
    const QString path = dir.write(QStringLiteral("emoji.txt"),
        QStringLiteral("# 🎵 今週のラジオ\n2011/05/02 21:00,60,/録音/радио,ニュース_,0\n").toUtf8());
    // The first line is a comment, so the emoji has its effect on the encoding although that line
    // yields no record.
    const ReservationCheck check = CheckReservationFile(path, moment, ja);
    ASSERT_EQ(check.table.count(), 1);
    EXPECT_EQ(check.table.record(1).folder, QStringLiteral("/録音/радио"));
    EXPECT_EQ(check.table.record(1).prefix, QStringLiteral("ニュース_"));
    EXPECT_TRUE(ReservationCheckLines(check).last().endsWith(QStringLiteral("errors 0, encoding UTF-8")));
}

TEST_F(ReservationCheckTest, AFileThatCannotBeOpenedIsSaidSo)
{
    // The file was never written. The check reports this through opened and openError, where
    // LoadReservationFile throws.
    const ReservationCheck check = CheckReservationFile(dir.filePath(QStringLiteral("none.txt")), moment, ja);
    EXPECT_FALSE(check.opened);
    EXPECT_TRUE(check.openError.contains(QStringLiteral("none.txt")));
    EXPECT_TRUE(check.openError.contains(QStringLiteral("を開けません")));
}

TEST_F(ReservationCheckTest, TheProgramsOwnReadingNotesTheLineOfTheErrorItStopsAt)
{
    // Stop mode: the error is still thrown, the records before it stay, and the report knows
    // the line for the command line's "PATH:LINE: message".
    const QString path = dir.write(QStringLiteral("stop.txt"),
        "2011/05/02 21:00,60,/a,one,0\n\n2011/05/02 22:00,x,/a,two,0\n2011/05/03 21:00,60,/a,three,0\n");
    ReservationTable table;
    ReservationReadReport report;
    EXPECT_THROW(LoadReservationFile(path, 2, table, 0, moment, ja, &report), ConvertError);
    ASSERT_EQ(table.count(), 1);
    EXPECT_EQ(table.record(1).line, 1);
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0].line, 3);
    EXPECT_EQ(report.problems[0].message, QStringLiteral("''x'' は整数ではありません"));
}

} // namespace
