/*
 * Checks which typed texts the date-time parser takes in several locales, and which instant each
 * one gives. A table of texts drives one parameterized test that compares each result with the
 * value DateTimeUtil encodes from the expected parts. Further tests cover the window for two-digit
 * years, the throwing form of the parser and different spellings of one instant. Each parser gets
 * a fixed reference year, so no result depends on the day the tests run.
 */
#include "platform/DateTimeParse.h"
#include "platform/AppError.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace {

// Parts left out are zero, so a text with a date alone is expected to mean midnight.
struct Expected {
    int year, month, day, hour = 0, minute = 0, second = 0;
};

struct ParseCase {
    const char *locale;
    const char16_t *text;
    std::optional<Expected> expected; // nullopt: no date-time
};

// GoogleTest finds this through the namespace of ParseCase and names a failing case by its locale
// and text. Without it, the case would be shown as raw bytes.
void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << c.locale << " \"" << QString::fromUtf16(c.text).toStdString() << "\"";
}

class DateTimeParseTable : public ::testing::TestWithParam<ParseCase> { };

// The table settles how a half-day mark changes the hour: "9:00 PM" gives 21 and "12:00 am" gives
// 0, while "13:00 PM" is refused. The mark may stand before or after the time, but not in both
// places.
TEST_P(DateTimeParseTable, ReadsOrRejects)
{
    const ParseCase &c = GetParam();
    const QLocale locale(QString::fromLatin1(c.locale));
    // With 2011 as reference, two-digit years fall in 1961 to 2060, so "11" in the table reads as
    // 2011.
    const auto value = DateTimeParser(locale, 2011).parse(QStringView(c.text));
    if (!c.expected) {
        // The message is built only when a value was wrongly returned. It prints that value in the
        // C locale, so that it reads alike for each case.
        EXPECT_FALSE(value.has_value())
            << DateTimeUtil::toText(value.value_or(0), QLocale::c()).toStdString();
        // A rejected text has no expected parts, and going on would dereference an empty optional.
        return;
    }
    // This must be an ASSERT, because the comparison below dereferences the value.
    ASSERT_TRUE(value.has_value());
    const Expected &e = *c.expected;
    // Exact equality: the value must be the one DateTimeUtil builds for the same instant.
    EXPECT_EQ(*value, DateTimeUtil::encode(e.year, e.month, e.day, e.hour, e.minute, e.second));
}

// clang-format off
const ParseCase kCases[] = {
    // Japanese: yyyy/MM/dd and H:mm.
    {"ja_JP", u"2011/05/03 21:00", Expected{2011, 5, 3, 21, 0}},
    {"ja_JP", u"2011/5/3 9:05:07", Expected{2011, 5, 3, 9, 5, 7}},
    {"ja_JP", u"2011/05/03", Expected{2011, 5, 3}},
    {"ja_JP", u"2011/05/03   21:00  ", Expected{2011, 5, 3, 21, 0}},
    {"ja_JP", u" 2011/05/03 21:00", Expected{2011, 5, 3, 21, 0}},
    {"ja_JP", u"2011-05-03 21:00", Expected{2011, 5, 3, 21, 0}},
    {"ja_JP", u"11/05/03 21:00", Expected{2011, 5, 3, 21, 0}},
    {"ja_JP", u"2012/02/29 0:00", Expected{2012, 2, 29}},
    {"ja_JP", u"2011/05/03 21:00 午後", std::nullopt}, // 21 is no 12-hour time
    {"ja_JP", u"2011/05/03 9:00 午後", Expected{2011, 5, 3, 21, 0}},
    {"ja_JP", u"2011/02/29 21:00", std::nullopt},
    {"ja_JP", u"2011/04/31", std::nullopt},
    {"ja_JP", u"2011/13/01", std::nullopt},
    {"ja_JP", u"2011/05/03 24:00", std::nullopt},
    {"ja_JP", u"2011/05/03 21:60", std::nullopt},
    {"ja_JP", u"2011/05/03 21:00:60", std::nullopt},
    {"ja_JP", u"2011/05/03 21", std::nullopt},
    {"ja_JP", u"2011/05/03 21:", std::nullopt},
    {"ja_JP", u"2011/05/0321:00", std::nullopt},
    {"ja_JP", u"2011/05/03 21:00 x", std::nullopt},
    {"ja_JP", u"2011/05-03", std::nullopt},
    {"ja_JP", u"2011/05/003", std::nullopt},
    {"ja_JP", u"2011.05.03", std::nullopt},
    {"ja_JP", u"2011/05", std::nullopt},
    {"ja_JP", u"", std::nullopt},
    {"ja_JP", u"   ", std::nullopt},
    {"ja_JP", u"60", std::nullopt},
    {"ja_JP", u"２０１１/05/03", std::nullopt}, // full-width digits are not taken
    // C: "d MMM yyyy" with month names; the year-first forms always work.
    {"C", u"2011/05/03 21:00", Expected{2011, 5, 3, 21, 0}},
    {"C", u"2011-5-3 21:00:30", Expected{2011, 5, 3, 21, 0, 30}},
    {"C", u"3 May 2011 21:00", Expected{2011, 5, 3, 21, 0}},
    {"C", u"3 december 2011", Expected{2011, 12, 3}},
    {"C", u"3 Dec 2011", Expected{2011, 12, 3}},
    {"C", u"3 5 2011", std::nullopt},
    {"C", u"05/03/11", std::nullopt},
    // United States: M/d/yy; a four-digit first number is a year-first date.
    {"en_US", u"5/3/11 21:00", Expected{2011, 5, 3, 21, 0}},
    {"en_US", u"05/03/2011", Expected{2011, 5, 3}},
    {"en_US", u"5/3/11 9:00 PM", Expected{2011, 5, 3, 21, 0}},
    {"en_US", u"5/3/11 12:00 am", Expected{2011, 5, 3, 0, 0}},
    {"en_US", u"5/3/11 13:00 PM", std::nullopt},
    {"en_US", u"2011/5/3 21:00", Expected{2011, 5, 3, 21, 0}},
    {"en_US", u"13/3/11", std::nullopt},
    // German: dd.MM.yy.
    {"de_DE", u"03.05.2011 21:00", Expected{2011, 5, 3, 21, 0}},
    {"de_DE", u"3.5.11", Expected{2011, 5, 3}},
    {"de_DE", u"2011-05-03 21:00", Expected{2011, 5, 3, 21, 0}},
    {"de_DE", u"03/05/2011", std::nullopt},
    // Finnish writes the time with a dot; ":" is taken too.
    {"fi_FI", u"3.5.2011 21.00", Expected{2011, 5, 3, 21, 0}},
    {"fi_FI", u"3.5.2011 21:00:15", Expected{2011, 5, 3, 21, 0, 15}},
    // Separators with blanks and a trailing dot.
    {"hu_HU", u"2011. 05. 03. 21:00", Expected{2011, 5, 3, 21, 0}},
    {"hu_HU", u"2011.05.03 21:00", Expected{2011, 5, 3, 21, 0}},
    {"ko_KR", u"11. 5. 3. 21:00", Expected{2011, 5, 3, 21, 0}},
    // The half of the day before the time, as Korean prints it.
    {"ko_KR", u"11. 5. 3. 오후 9:00:05", Expected{2011, 5, 3, 21, 0, 5}},
    {"ko_KR", u"11. 5. 3. 오전 12:00", Expected{2011, 5, 3, 0, 0}},
    {"en_US", u"5/3/11 PM 9:00", Expected{2011, 5, 3, 21, 0}},
    {"en_US", u"5/3/11 pm 9:00", Expected{2011, 5, 3, 21, 0}}, {"en_US", u"5/3/11 9:00", Expected{2011, 5, 3, 9, 0}},
    {"ko_KR", u"11. 5. 3. 오후 21:00", std::nullopt},
    {"ko_KR", u"11. 5. 3. 오후 9:00 오후", std::nullopt},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Locales, DateTimeParseTable, ::testing::ValuesIn(kCases));

// The window runs from 50 years before the reference year to 49 years after it. For 2026 that is
// 1976 to 2075, so "76" goes back to 1976 while "75" goes forward to 2075.
TEST(DateTimeParse, TwoDigitYearsFallInAHundredYearsAroundTheReferenceYear)
{
    const QLocale ja(QStringLiteral("ja_JP"));
    // The pairs sit on both edges of the window. A single digit is placed in it too: "0" with
    // reference 2050 becomes 2000. Four digits are taken literally, so "0999" is the year 999.
    struct Case {
        int reference;
        const char16_t *text;
        int year;
    } cases[] = {
        {2026, u"76/01/01", 1976},
        {2026, u"75/01/01", 2075},
        {2026, u"00/01/01", 2000},
        {2011, u"61/01/01", 1961},
        {2011, u"60/01/01", 2060},
        {2050, u"99/01/01", 2099},
        {2050, u"0/1/1", 2000},
        {2011, u"0999/01/01", 999},
    };
    for (const Case &c : cases) {
        const auto value = DateTimeParser(ja, c.reference).parse(QStringView(c.text));
        // Stops at the first unreadable text, since the year is decoded from the value next.
        ASSERT_TRUE(value.has_value()) << c.reference;
        EXPECT_EQ(DateTimeUtil::decode(*value).year, c.year)
            << QString::fromUtf16(c.text).toStdString() << " with reference year " << c.reference;
    }
}

// convert gives the same value as encode for a good text, and reports a bad one by an exception
// instead of an empty result.
TEST(DateTimeParse, ConvertThrowsTheDateErrorWithTheText)
{
    const DateTimeParser parser(QLocale(QStringLiteral("ja_JP")), 2011);
    EXPECT_EQ(parser.convert(QStringLiteral("2011/05/03 21:00")), DateTimeUtil::encode(2011, 5, 3, 21, 0));
    // The two texts are an impossible day and an empty string. The empty one must throw as well,
    // with nothing between the quotes of its message.
    for (const QString &text : {QStringLiteral("2011/05/32"), QString()}) {
        try {
            parser.convert(text);
            // Reached only when convert returned normally. The failure is not fatal, so the other
            // text is still tried.
            ADD_FAILURE() << "no error for " << text.toStdString();
        } catch (const ConvertError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("''%1'' は日付または時刻ではありません").arg(text));
        }
    }
}

TEST(DateTimeParse, SameInstantByDifferentFormsComparesEqual)
{
    const QLocale c = QLocale::c();
    // One text names the month and gives the seconds; the other is year-first and leaves them out,
    // which must count as zero.
    const auto a = parseDateTime(u"3 May 2011 21:00:00", c, 2011);
    const auto b = parseDateTime(u"2011-05-03 21:00", c, 2011);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // Equality alone would also hold if both values carried the same stray fraction, so whole
    // seconds are checked separately.
    EXPECT_EQ(DateTimeUtil::toMilliseconds(*a) % 1000, 0);
}

} // namespace
