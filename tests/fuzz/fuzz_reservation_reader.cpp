// The reservation file reader on arbitrary bytes. The first byte chooses the locale (low two bits)
// and whether the table starts almost full (0x10); the rest is the file. Besides the sanitizers'
// findings, a broken invariant of the reader aborts.
#include "platform/AppError.h"
#include "platform/DateTimeParse.h"
#include "platform/TextEncoding.h"
#include "schedule/ReservationFile.h"

#include <QBuffer>
#include <QLocale>

#include <cstdint>
#include <cstdlib>

namespace {

const TDateTime kMoment = DateTimeUtil::encode(2011, 5, 1, 12, 0, 0);

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QLocale locales[] = {QLocale(QStringLiteral("ja_JP")), QLocale(QStringLiteral("en_US")),
        QLocale(QStringLiteral("de_DE")), QLocale::c()};
    if (size == 0)
        return 0;
    const QLocale &locale = locales[data[0] & 3];
    const bool nearlyFull = (data[0] & 0x10) != 0;
    QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));

    ReservationTable table;
    const int prefilled = nearlyFull ? ReservationTable::MAX_RESERVATIONS - 3 : 0;
    for (int k = 0; k < prefilled; ++k)
        table.append(ReservationRecord{kMoment, 1, {}, {}, 0, 2, false});

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        const QString status = ReadReservations(buffer, QStringLiteral("fuzz"), 1, table, kMoment, locale);
        check(status == ReservationStatusText(table.count()));
    } catch (const ConvertError &) {
        // A malformed line: the records before it stay.
    }
    // Any other error (reading a buffer cannot fail) escapes and is reported as a crash.

    check(table.count() >= prefilled && table.count() <= ReservationTable::MAX_RESERVATIONS);
    const std::int64_t begin = DateTimeUtil::toMilliseconds(kMoment);
    const std::int64_t end = begin + RESERVATION_WINDOW_DAYS * DateTimeUtil::kMsPerDay;
    for (int k = prefilled + 1; k <= table.count(); ++k) {
        const ReservationRecord &r = table.record(k);
        const std::int64_t start = DateTimeUtil::toMilliseconds(r.start);
        check(start > begin && start < end && start % 1000 == 0);
        check(r.fileNumber == 1 && !r.running);
    }

    // The pure pieces on the same bytes as one line of text.
    const QString text = TextCodec::decode(bytes.left(256), TextCodec::detect(bytes.left(256)));
    const QStringList fields = SplitReservationLine(text);
    check(fields.size() <= MAX_LINE_FIELDS);
    qsizetype total = 0;
    for (const QString &f : fields)
        total += f.size();
    check(total <= text.size());
    if (const auto value = DateTimeParser(locale, 2011).parse(text))
        check(DateTimeUtil::toMilliseconds(*value) % 1000 == 0);
    return 0;
}
