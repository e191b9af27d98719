#pragma once

#include "platform/DateTime.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <optional>

// Reads a date-time as a user types it: a date in the order and with the separator of the
// locale's short date format, optionally followed by blanks and a time of day H:mm or H:mm:ss
// (the separator ":" or the locale's own, e.g. "." in Finnish), optionally followed by the
// locale's AM/PM text or "AM"/"PM" for 12-hour times, or preceded by it as some locales write
// it ("오후 8:01" in Korean). A date without a time is midnight.
//
// Beside the locale's form, the year-first forms yyyy/m/d and yyyy-m-d (four-digit year) are
// always accepted, so "2011/05/03 21:00" reads the same under every locale. A locale whose
// short date spells the month (the C locale's "d MMM yyyy") takes the month's name there, in
// full or abbreviated, in any letter case.
//
// Years: three or four digits are taken as written. One or two digits are read in a window
// of one hundred years around a reference year: from referenceYear - 50 up to
// referenceYear + 49 (with reference year 2026, "76" is 1976 and "75" is 2075).
//
// Leading and trailing blanks are ignored; anything else that does not fit makes the text
// no date-time. Values are built through DateTimeUtil, so they are millisecond-exact.
class DateTimeParser {
public:
    DateTimeParser(const QLocale &locale, int referenceYear);

    std::optional<TDateTime> parse(QStringView text) const;
    // Throws ConvertError "''text'' は日付または時刻ではありません" when the text is no date-time.
    TDateTime convert(const QString &text) const;

    int referenceYear() const { return m_referenceYear; }

private:
    enum class Part { Year, Month, Day };
    struct Cursor;

    std::optional<TDateTime> parseLocaleForm(QStringView text) const;
    std::optional<TDateTime> parseYearFirstForm(QStringView text) const;
    // The time of day after a date at the cursor, to the end of the text; nullopt when the
    // rest is not blanks, or blanks and a time of day.
    std::optional<int> parseTimeRest(Cursor &cursor) const;
    bool matchSeparator(Cursor &cursor, QStringView separator) const;
    std::optional<int> matchMonthName(Cursor &cursor) const;
    int expandYear(int year, int digits) const;

    int m_referenceYear;
    bool m_localeFormUsable = false;
    std::array<Part, 3> m_order{Part::Year, Part::Month, Part::Day};
    bool m_monthByName = false;
    // Separators with blanks and invisible format characters removed; an empty one stands
    // for blanks.
    QString m_separator1, m_separator2, m_dateSuffix;
    QChar m_timeSeparator = QLatin1Char(':');
    QStringList m_monthNames; // index (i % 12) + 1 is the month
    QString m_amText, m_pmText;
};

// "''text'' は日付または時刻ではありません"
QString dateTimeErrorMessage(const QString &text);

// One-off conversion; see DateTimeParser. Build a DateTimeParser to convert many texts.
std::optional<TDateTime> parseDateTime(QStringView text, const QLocale &locale, int referenceYear);
