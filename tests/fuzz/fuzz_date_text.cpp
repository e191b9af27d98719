// The date pattern formatter and the typed date-time parser on arbitrary input.
// Input: byte 0 chooses the locale, bytes 1-2 the reference year (1950..2100), bytes 3-6 a
// date-time within the hundred years that two-digit years reach from it; the rest, as UTF-8, is
// both a date pattern and a text to parse. Besides the sanitizers' findings, a broken invariant
// aborts: parsed values are whole seconds, and the locale's own printed form of the date-time
// reads back as the same date-time.
#include "platform/DateTime.h"
#include "platform/DateTimeParse.h"
#include "recorder/DatePattern.h"

#include <QLocale>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QLocale locales[] = {
        QLocale(QStringLiteral("ja_JP")),
        QLocale(QStringLiteral("en_US")),
        QLocale(QStringLiteral("de_DE")),
        QLocale(QStringLiteral("fi_FI")),
        QLocale(QStringLiteral("hu_HU")),
        QLocale(QStringLiteral("ko_KR")),
        QLocale(QStringLiteral("en_GB")),
        QLocale(QStringLiteral("fr_FR")),
        QLocale::c(),
    };
    if (size < 7)
        return 0;
    const QLocale &locale = locales[data[0] % (sizeof(locales) / sizeof(locales[0]))];
    const int referenceYear = 1950 + (data[1] | data[2] << 8) % 151;
    const std::uint32_t seconds = std::uint32_t(data[3]) | std::uint32_t(data[4]) << 8
        | std::uint32_t(data[5]) << 16 | std::uint32_t(data[6]) << 24;
    // From 1 January of referenceYear - 50 to 31 December of referenceYear + 49.
    const TDateTime first = DateTimeUtil::encode(referenceYear - 50, 1, 1);
    const std::int64_t span = (DateTimeUtil::datePart(DateTimeUtil::encode(referenceYear + 50, 1, 1))
                                  - DateTimeUtil::datePart(first))
        * 86400;
    const TDateTime value = DateTimeUtil::addSeconds(first, std::int64_t(seconds) % span);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 7), qsizetype(size - 7));

    FormatDatePattern(text, value);

    const DateTimeParser parser(locale, referenceYear);
    if (const auto parsed = parser.parse(text))
        check(DateTimeUtil::toMilliseconds(*parsed) % 1000 == 0);

    const QString printed = DateTimeUtil::toText(value, locale);
    const auto back = parser.parse(printed);
    if (!back || *back != value) {
        std::fprintf(stderr, "%s printed \"%s\", read back %s\n", qPrintable(locale.name()),
            qPrintable(printed), back ? qPrintable(DateTimeUtil::toText(*back, QLocale::c())) : "nothing");
        std::abort();
    }
    return 0;
}
