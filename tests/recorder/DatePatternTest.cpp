#include "recorder/DatePattern.h"

#include <gtest/gtest.h>

namespace {

struct PatternCase {
    const char *pattern;
    TDateTime value;
    const char *expected;
};

// 1 May 2011 was a Sunday.
const TDateTime kNine = DateTimeUtil::encode(2011, 5, 1, 21, 0);
const TDateTime kOdd = DateTimeUtil::encode(2011, 5, 1, 21, 7, 9, 45);
const TDateTime kMorning = DateTimeUtil::encode(2005, 11, 30, 9, 5, 3);
const TDateTime kMidnight = DateTimeUtil::encode(2011, 5, 1);
const TDateTime kHalfPastMidnight = DateTimeUtil::encode(2011, 5, 1, 0, 30);
const TDateTime kNoon = DateTimeUtil::encode(2011, 5, 1, 12, 0);

class DatePatternTable : public ::testing::TestWithParam<PatternCase> { };

TEST_P(DatePatternTable, Formats)
{
    const PatternCase &c = GetParam();
    EXPECT_EQ(FormatDatePattern(QString::fromUtf8(c.pattern), c.value), QString::fromUtf8(c.expected))
        << "pattern " << c.pattern;
}

const PatternCase kCases[] = {
    // The defaults of blocks and reservation files.
    PatternCase{"yymmddhhmm", kNine, "1105012100"}, PatternCase{"yyyymmddhhnn_", kNine, "201105012100_"},
    PatternCase{"_", kNine, "_"},
    // Month and minute told apart by the nearest letter before m.
    PatternCase{"yymmddhhmm", kOdd, "1105012107"}, PatternCase{"YYMMDDHHMM", kOdd, "1105012107"},
    PatternCase{"mm m", kOdd, "05 5"}, PatternCase{"hh:mm", kOdd, "21:07"}, PatternCase{"h-m", kOdd, "21-7"},
    PatternCase{"hh'x'mm", kOdd, "21x07"}, PatternCase{"hhxmm", kOdd, "21x05"},
    PatternCase{"hh_dd_mm", kOdd, "21_01_05"}, PatternCase{"hhmmmm", kOdd, "21May"},
    PatternCase{"d/m/yyyy", kOdd, "1/5/2011"}, PatternCase{"nn ss n s", kOdd, "07 09 7 9"},
    PatternCase{"dd d", kMorning, "30 30"}, PatternCase{"mm-dd hh h", kMorning, "11-30 09 9"},
    // Year widths.
    PatternCase{"y yy yyy yyyy", kMorning, "05 05 2005 2005"},
    // Quoted text is copied without quotes and hides its letters; an open quote runs to the end.
    PatternCase{"\"yy\"'mm'yy", kOdd, "yymm11"}, PatternCase{"'It''s' hh", kOdd, "Its 21"},
    PatternCase{"yy'open", kOdd, "11open"}, PatternCase{"x#-[] ", kOdd, "x#-[] "},
    // The rarely used rest.
    PatternCase{"zzz z", kOdd, "045 45"}, PatternCase{"mmm mmmm", kMorning, "Nov November"},
    PatternCase{"ddd dddd", kOdd, "Sun Sunday"}, PatternCase{"ddddd", kOdd, "2011/05/01"},
    PatternCase{"dddddd", kOdd, "2011年5月1日"}, PatternCase{"t|tt", kOdd, "21:07|21:07:09"},
    PatternCase{"c", kOdd, "2011/05/01 21:07:09"}, PatternCase{"c", kMidnight, "2011/05/01"},
    PatternCase{"g e ee", kMorning, "AD 2005 2005"},
    // am/pm marks switch every hour to the 12-hour clock and keep the pattern's letter case.
    PatternCase{"hh am/pm", kOdd, "09 pm"}, PatternCase{"HH AM/PM", kMorning, "09 AM"},
    PatternCase{"h A/p", kOdd, "9 p"}, PatternCase{"h a/p", kMorning, "9 a"},
    PatternCase{"h ampm", kHalfPastMidnight, "12 AM"}, PatternCase{"h ampm", kNoon, "12 PM"},
    PatternCase{"'am/pm' hh", kOdd, "am/pm 21"}, PatternCase{"ab", kOdd, "ab"}};

INSTANTIATE_TEST_SUITE_P(Table, DatePatternTable, ::testing::ValuesIn(kCases));

// A pattern is taken apart once and reused: formatted again after many others, with another
// value, and right after a pattern of another clock, it still gives its own text.
TEST(DatePattern, ReusedPatternsKeepTheirOwnMeaning)
{
    for (int round = 0; round < 2; ++round) {
        for (const PatternCase &c : kCases)
            EXPECT_EQ(FormatDatePattern(QString::fromUtf8(c.pattern), c.value), QString::fromUtf8(c.expected))
                << "pattern " << c.pattern << ", round " << round;
    }
    const QString twelve = QStringLiteral("hh am/pm");
    const QString plain = QStringLiteral("hhmm");
    EXPECT_EQ(FormatDatePattern(twelve, kOdd), QStringLiteral("09 pm"));
    EXPECT_EQ(FormatDatePattern(plain, kOdd), QStringLiteral("2107"));
    EXPECT_EQ(FormatDatePattern(twelve, kMorning), QStringLiteral("09 am"));
    EXPECT_EQ(FormatDatePatternAfter(u"REC_", plain, kMorning), QStringLiteral("REC_0905"));
}

// A text longer than the room kept on the stack for most patterns, and every long piece at once.
TEST(DatePattern, LongTextsComeOutWhole)
{
    const QString words(300, QLatin1Char('x'));
    EXPECT_EQ(FormatDatePattern(QLatin1Char('"') + words + QStringLiteral("\" yyyy"), kOdd),
        words + QStringLiteral(" 2011"));
    EXPECT_EQ(FormatDatePattern(QStringLiteral("dddddd|ddddd|c|tt|mmmm|dddd|zzz"), kOdd),
        QStringLiteral("2011年5月1日|2011/05/01|2011/05/01 21:07:09|21:07:09|May|Sunday|045"));
}

} // namespace
