/*
 * Pins down dates kept as a number of days, with the time of day as the fraction, and the helpers
 * that turn numbers into text and back. Qt's calendar, std::llround and QString::number serve as
 * independent references for the calendar arithmetic, the rounding and the number texts. Many
 * checks compare date values with plain equality, so different routes to one instant must produce
 * the identical value, not merely a close one.
 */
#include "platform/DateTime.h"
#include "platform/AppError.h"
#include "platform/Convert.h"

#include <QDate>
#include <QLocale>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

using namespace DateTimeUtil;

// Day 0 is 30 December 1899, and 1 January 1970 is day 25569. Whole days are exact in a double, so
// no tolerance is needed.
TEST(DateTime, KnownDayNumbers)
{
    EXPECT_EQ(encode(1899, 12, 30), 0.0);
    EXPECT_EQ(encode(1970, 1, 1), 25569.0);
    EXPECT_EQ(encode(2011, 5, 1), 40664.0);
    EXPECT_EQ(encode(2173, 10, 13), 99999.0);
}

// Most milliseconds have no exact binary fraction of a day, so decode has to round to the nearest
// one. Cutting could turn 23:59:59.999 into 23:59:59.998.
TEST(DateTime, RoundTripIsExactToTheMillisecond)
{
    struct Case {
        int y, mo, d, h, mi, s, ms;
    };
    const Case cases[] = {
        {2011, 5, 1, 21, 0, 0, 0},
        {2011, 5, 1, 23, 59, 59, 999},
        {2011, 5, 2, 0, 0, 0, 0},
        {2038, 1, 19, 12, 14, 7, 1},
        {2099, 12, 31, 23, 59, 59, 0},
        {1900, 2, 28, 0, 0, 0, 1},
        {2024, 2, 29, 20, 59, 31, 500},
    };
    for (const Case &c : cases) {
        const TDateTime v = encode(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
        const Parts p = decode(v);
        EXPECT_EQ(p.year, c.y);
        EXPECT_EQ(p.month, c.mo);
        EXPECT_EQ(p.day, c.d);
        EXPECT_EQ(p.hour, c.h);
        EXPECT_EQ(p.minute, c.mi);
        EXPECT_EQ(p.second, c.s);
        EXPECT_EQ(p.msec, c.ms) << c.y << "-" << c.mo << "-" << c.d;
    }
}

// Dates are decoded without QDate inside years 1 to 9999: every day there, and the days just
// outside, must come out as Qt's calendar has them.
TEST(DateTime, EveryDayOfYearsOneToNineThousandNineHundredNinetyNineDecodesAsQtsCalendar)
{
    // Subtracting this Julian day turns Qt's day count into the one used here, with 30 December
    // 1899 as 0.
    const qint64 day0 = QDate(1899, 12, 30).toJulianDay();
    const qint64 first = QDate(1, 1, 1).toJulianDay() - day0;
    const qint64 last = QDate(9999, 12, 31).toJulianDay() - day0;
    int wrong = 0;
    // The loop starts and ends three days outside the years 1 to 9999 to cross both borders. It
    // gives up after five mismatches, so that one systematic error does not flood the output.
    for (qint64 n = first - 3; n <= last + 3 && wrong < 5; ++n) {
        const QDate expected = QDate::fromJulianDay(n + day0);
        // The added 0.75 is 18:00. Before day 0 this shows that the day is rounded down and not
        // towards zero: for n = -1 the value is -0.25, which must still decode as day -1 at 18:00.
        const Parts p = decode(static_cast<double>(n) + 0.75);
        if (p.year != expected.year() || p.month != expected.month() || p.day != expected.day()
            || p.hour != 18) {
            ++wrong;
            ADD_FAILURE() << "day " << n << ": " << p.year << "-" << p.month << "-" << p.day << ", Qt has "
                          << qPrintable(expected.toString(Qt::ISODate));
        }
    }
}

// Dates are encoded without QDate too: every month's last days in every year (leap years and
// the century rule), and impossible months and days, as Qt's calendar has them.
TEST(DateTime, EncodingAgreesWithQtsCalendarAndItsIdeaOfAValidDate)
{
    const qint64 day0 = QDate(1899, 12, 30).toJulianDay();
    int wrong = 0;
    // Year 0, year 10000, month 0 and month 13 are included as values that must be refused.
    for (int year = 0; year <= 10000 && wrong < 5; ++year) {
        for (int month = 0; month <= 13; ++month) {
            for (const int day : {0, 1, 15, 28, 29, 30, 31, 32}) {
                const QDate d(year, month, day);
                // QDate also accepts years beyond 9999, so the supported range has to be added to
                // its verdict.
                const bool valid = year >= 1 && year <= 9999 && d.isValid();
                const std::optional<std::int64_t> n = dayNumber(year, month, day);
                // The order matters: the number is dereferenced only after both sides have agreed
                // that the date is valid.
                if (n.has_value() != valid || (valid && *n != d.toJulianDay() - day0)) {
                    ++wrong;
                    ADD_FAILURE() << year << "-" << month << "-" << day;
                }
            }
        }
    }
}

// Milliseconds are rounded as std::llround rounds them: halves away from zero, also for
// negative values and near the limit of exact doubles.
TEST(DateTime, MillisecondsRoundAsLlround)
{
    // Adding a half and cutting is not enough here: for 0.49999999999999994 the sum rounds up to
    // 1, and for 4503599627370497.0 it rounds to the next even number, one too many.
    const double values[] = {0.0, 0.4999999, 0.5, 1.5, 2.5, -0.5, -1.5, -0.4999999, 0.49999999999999994,
        4503599627370495.5, 4503599627370497.0, -4503599627370495.5, 1e17, -1e17, 3.0000000000000004,
        86399999.5, 8639999999999.5};
    for (const double ms : values) {
        const double days = ms / static_cast<double>(kMsPerDay);
        // The division may already have moved the value off the listed number, so the expectation
        // is computed from the same days and not from ms.
        EXPECT_EQ(toMilliseconds(days), std::llround(days * static_cast<double>(kMsPerDay))) << ms;
    }
    // A xorshift generator with a fixed start gives the same sequence in every run, so a failure
    // can be repeated. The start must not be zero, or the state would stay zero.
    std::uint64_t state = 88172645463325252ULL;
    for (int i = 0; i < 200000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // This spreads the values over about 100300 days on either side of day 0, with fractions
        // that seldom fall on a whole millisecond.
        const double days = (static_cast<double>(state % 200000000ULL) - 100000000.0) / 997.0;
        // Stops at the first mismatch instead of reporting up to 200000 of them.
        ASSERT_EQ(toMilliseconds(days), std::llround(days * static_cast<double>(kMsPerDay))) << days;
    }
}

TEST(DateTime, SameInstantByDifferentRoutesComparesEqual)
{
    const TDateTime direct = encode(2011, 5, 1, 21, 0, 0);
    const TDateTime stepped = addSeconds(encode(2011, 5, 1, 20, 59, 30), 30);
    // QDateTime is in local time here, so the conversion must take over its clock reading without
    // shifting it to another zone.
    const TDateTime viaQt = fromQDateTime(QDateTime(QDate(2011, 5, 1), QTime(21, 0)));
    EXPECT_EQ(direct, stepped);
    EXPECT_EQ(direct, viaQt);
    EXPECT_LT(addSeconds(direct, -1), direct);
    EXPECT_GT(addSeconds(direct, 1), direct);
}

// Day 0 was a Saturday and gives 6. 2 May 2011 is day 40665, which is 5809 weeks and 2 days later,
// hence a Monday. One second after Sunday 23:59:59 must wrap from 7 to 1.
TEST(DateTime, WeekdaysAreMondayOneToSundaySeven)
{
    EXPECT_EQ(dayOfWeek(encode(2011, 5, 2)), 1); // Monday
    EXPECT_EQ(dayOfWeek(encode(2011, 5, 7, 23, 59, 59)), 6);
    EXPECT_EQ(dayOfWeek(encode(2011, 5, 8)), 7); // Sunday
    EXPECT_EQ(dayOfWeek(addSeconds(encode(2011, 5, 8, 23, 59, 59), 1)), 1);
    EXPECT_EQ(dayOfWeek(encode(1899, 12, 30)), 6);
}

// The time of day alone is the decoded one, also before day 0, outside the civil calendar's
// years and a half millisecond before midnight (which rounds into the next day).
TEST(DateTime, MinuteOfDayIsTheDecodedHourAndMinute)
{
    // The last value lies 0.4 ms before midnight and must give minute 0, not 1439. -700000.25 is
    // day -700001 plus 0.75, so it gives 18:00, or minute 1080.
    const TDateTime values[] = {encode(2011, 5, 1, 21, 7, 9, 45), encode(2011, 5, 1),
        encode(2099, 12, 31, 23, 59, 59), encode(1899, 12, 29, 0, 1), encode(1, 1, 1, 13, 30), -700000.25,
        3000000.75, encode(2011, 5, 2) - 0.4 / static_cast<double>(kMsPerDay)};
    for (const TDateTime value : values) {
        const Parts p = decode(value);
        EXPECT_EQ(minuteOfDay(value), p.hour * 60 + p.minute) << value;
    }
}

// tryEncode reports an impossible part by an empty result, where encode throws. Excess is not
// carried over: 24:00 does not become the next day, nor minute 60 the next hour.
TEST(DateTime, ImpossibleDatesAndTimesAreConversionErrors)
{
    EXPECT_FALSE(tryEncode(2011, 2, 29));
    EXPECT_FALSE(tryEncode(2011, 4, 31));
    EXPECT_FALSE(tryEncode(2011, 13, 1));
    EXPECT_FALSE(tryEncode(2011, 1, 1, 24, 0));
    EXPECT_FALSE(tryEncode(2011, 1, 1, 0, 60));
    EXPECT_TRUE(tryEncode(2012, 2, 29));
    EXPECT_THROW(encode(2011, 2, 30), ConvertError);
}

TEST(DateTime, TextFormLeavesOutMidnight)
{
    // At exact midnight only the date is printed. Any other time here shows its seconds, even when
    // they are zero, and the Japanese hour is not padded: 7:05:00.
    const QLocale ja(QLocale::Japanese, QLocale::Japan);
    EXPECT_EQ(toText(encode(2011, 5, 1, 21, 0, 0), ja), QStringLiteral("2011/05/01 21:00:00"));
    EXPECT_EQ(toText(encode(2010, 1, 1), ja), QStringLiteral("2010/01/01"));
    EXPECT_EQ(toText(encode(2099, 12, 31, 23, 59, 59), ja), QStringLiteral("2099/12/31 23:59:59"));
    EXPECT_EQ(toText(encode(2011, 5, 1, 7, 5, 0), ja), QStringLiteral("2011/05/01 7:05:00"));
    const QLocale c = QLocale::c();
    EXPECT_EQ(toText(encode(2011, 5, 1, 21, 0, 0), c), QStringLiteral("1 May 2011 21:00:00"));
}

TEST(DateTime, NumbersPaddedToTheirWidth)
{
    struct Case {
        std::int64_t value;
        int width;
        const char *expected;
    };
    // The width is a minimum count of digits and leaves out the sign: -5 with width 3 gives
    // "-005", and 2011 with width 2 is not cut. The smallest 64-bit number is included because its
    // positive counterpart does not fit the type.
    const Case cases[] = {{0, 1, "0"}, {7, 2, "07"}, {2011, 2, "2011"}, {5, 4, "0005"}, {-5, 3, "-005"},
        {std::numeric_limits<std::int64_t>::min(), 1, "-9223372036854775808"}, {9, 0, "9"}, {10, 1, "10"},
        {99, 2, "99"}, {100, 2, "100"}, {0, 2, "00"}, {-1, 2, "-01"}, {42, 3, "042"}, {1000, 4, "1000"},
        {9999, 1, "9999"}, {10000, 4, "10000"}, {999, 4, "0999"}, {2011, 5, "02011"}};
    for (const Case &c : cases) {
        // The leading x shows that appendNumber adds to the text and does not replace it.
        QString text = QStringLiteral("x");
        appendNumber(text, c.value, c.width);
        EXPECT_EQ(text, QStringLiteral("x") + QLatin1String(c.expected)) << c.value;
        // The buffer is reused for both writers, and the result is what lies before the returned
        // end, so characters left from an earlier write do not count.
        char16_t written[48];
        const char16_t *end = writeDigits(written, c.value, c.width);
        EXPECT_EQ(QStringView(written, end), QLatin1String(c.expected)) << c.value << " width " << c.width;
        end = writeFieldDigits(written, c.value, c.width);
        EXPECT_EQ(QStringView(written, end), QLatin1String(c.expected)) << c.value << " width " << c.width;
    }
}

TEST(DateTime, NumberTextsAreQStringNumbersAndStayTheirOwn)
{
    // The values lie on both sides of 1000, where sharing stops, and include negative ones.
    const std::int64_t values[] = {0, 7, 9, 10, 42, 99, 100, 105, 120, 999, 1000, 2011, -1, -42,
        std::numeric_limits<std::int64_t>::min()};
    for (const std::int64_t value : values)
        EXPECT_EQ(numberText(value), QString::number(value)) << value;
    // Numbers below 1000 share their text: a changed copy keeps the change to itself.
    QString changed = numberText(42);
    // Both ways of changing a string, appending and assigning a character, must detach the copy
    // from the shared text.
    changed += QLatin1Char('x');
    changed[0] = QLatin1Char('5');
    EXPECT_EQ(changed, QStringLiteral("52x"));
    EXPECT_EQ(numberText(42), QStringLiteral("42"));
    EXPECT_EQ(numberText(4).utf16()[1], u'\0') << "a text read as a C string ends after its digits";
}

// One formatter goes back and forth between days, as a listing sorted by start writes ends of
// another day between them: a day's text must never be taken for another's.
TEST(DateTime, ReusedMinuteFormatterWritesEachValuesOwnDay)
{
    struct Case {
        TDateTime value;
        const char *expected;
    };
    // The order of the cases is part of the test: it goes from 2 May to 3 May and back. Year 10000
    // is built from milliseconds, since dayNumber ends at 9999.
    const Case cases[] = {
        {encode(2011, 5, 2, 21, 0), "2011-05-02 21:00"},
        {encode(2011, 5, 2, 23, 59, 59, 999), "2011-05-02 23:59"}, // cut, not rounded up
        {encode(2011, 5, 3, 0, 0), "2011-05-03 00:00"}, {encode(2011, 5, 2, 7, 5), "2011-05-02 07:05"},
        {encode(2011, 12, 31, 23, 30), "2011-12-31 23:30"}, {encode(2012, 1, 1, 0, 30), "2012-01-01 00:30"},
        {fromMilliseconds((*dayNumber(9999, 12, 31) + 1) * kMsPerDay + 60'000), "10000-01-01 00:01"},
        {encode(2024, 2, 29, 12, 9), "2024-02-29 12:09"}, {encode(812, 3, 4, 5, 6), "0812-03-04 05:06"},
        {encode(1899, 12, 29, 18, 0), "1899-12-29 18:00"}, // before day 0: a negative value
    };
    // One formatter must serve all cases; a new one for each would have no earlier day to confuse.
    MinuteTextFormatter formatter;
    for (const Case &c : cases)
        EXPECT_EQ(formatter.text(c.value), QLatin1String(c.expected));
    QString line = QStringLiteral("start ");
    // The previous value was in 1899, so this append has to change the day once more, and it must
    // keep the text already in the line.
    formatter.append(line, cases[0].value);
    EXPECT_EQ(line, QStringLiteral("start 2011-05-02 21:00"));
}

TEST(Convert, IntegerTexts)
{
    struct Case {
        const char16_t *text;
        std::optional<qint32> value;
    };
    // Blanks are accepted before the number but not after it, and one beyond either sort of limit
    // is no wraparound: 2147483648 gives no value. The smallest value is written as a difference
    // because 2147483648 does not fit an int.
    const Case cases[] = {
        {u"0", 0}, {u"00", 0}, {u"07", 7}, {u"  21", 21}, {u"+5", 5}, {u"-30", -30},
        {u"2147483647", 2147483647}, {u"-2147483648", -2147483647 - 1}, {u"2147483648", std::nullopt},
        {u"", std::nullopt}, {u" ", std::nullopt}, {u"-", std::nullopt}, {u"21 ", std::nullopt},
        {u"2a", std::nullopt}, {u"0x10", std::nullopt},
        {u"１２", std::nullopt}, // full-width digits are not digits here
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseInt(QStringView(c.text)), c.value) << QString::fromUtf16(c.text).toStdString();
}

TEST(Convert, ErrorCarriesTheText)
{
    try {
        strToInt(QStringLiteral("abc"));
        FAIL() << "no error";
    } catch (const ConvertError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("''abc'' は整数ではありません"));
    }
    // The variant with a default returns it for an unreadable text and does not throw.
    EXPECT_EQ(strToIntDef(u"x", 2010), 2010);
}
