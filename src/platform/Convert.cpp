/*
 * Turns decimal text into 32-bit integers: parseInt() does the work and returns nothing on
 * failure, which strToInt() turns into a ConvertError and strToIntDef() into the caller's
 * fallback.
 */
#include "platform/Convert.h"

#include "platform/AppError.h"

#include <limits>

// Leading spaces and one sign are accepted, trailing spaces are not: " +12" gives 12, "12 "
// nothing.
std::optional<qint32> parseInt(QStringView text) noexcept
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == n)
        return std::nullopt;
    qint64 value = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // One past the maximum is let through for -2147483648; without the minus the last check
        // refuses it. Stopping here also keeps long texts from overflowing value.
        if (value > qint64(std::numeric_limits<qint32>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(value);
}

QString integerErrorMessage(const QString &text)
{
    return QStringLiteral("''%1'' は整数ではありません").arg(text);
}

qint32 strToInt(const QString &text)
{
    if (const auto v = parseInt(text))
        return *v;
    throw ConvertError(integerErrorMessage(text));
}

qint32 strToIntDef(QStringView text, qint32 fallback) noexcept
{
    return parseInt(text).value_or(fallback);
}
