#pragma once

#include "platform/AppError.h"
#include "platform/DateTime.h"
#include "platform/TextEncoding.h"
#include "schedule/ReservationTable.h"

#include <QByteArrayView>
#include <QIODevice>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <optional>
#include <vector>

class QFile;

// Reservation files: plain text, one reservation per line
//   start date-time, minutes, save folder, file-name prefix, power-off number[, free text...]
// with fields separated by "," or TAB, "#" in the first column for a comment.

constexpr int MAX_LINE_FIELDS = 20;

// A conversion error of one line of a reservation file; the message is the conversion's own.
class ReservationLineError : public ConvertError {
public:
    ReservationLineError(QString message, int line);
    int line() const { return m_line; }

private:
    int m_line;
};
constexpr int RESERVATION_WINDOW_DAYS = 8;

// What one reading met, line by line. In the stop mode (the program's own) the first error is
// noted and still thrown; with keepGoing every line is read and each error noted instead.
struct ReservationReadReport {
    struct Problem {
        int line = 0; // counted from 1
        QString message;
    };
    bool keepGoing = false;
    std::vector<Problem> problems;
    int recordsInWindow = 0; // records stored
    int linesOutsideWindow = 0; // data lines whose start lies outside the window
    TextEncoding encoding = TextEncoding::Utf8; // what the file was read as
};

// The fields of one line (without its line end). Each separator ends a field, which may be
// empty; the text after the last separator is one more field only when it is not empty; at
// most MAX_LINE_FIELDS fields are taken. Returns the number of fields stored in `fields`.
int SplitReservationLine(QStringView line, std::array<QStringView, MAX_LINE_FIELDS> &fields);
int SplitReservationLine(QByteArrayView line, std::array<QByteArrayView, MAX_LINE_FIELDS> &fields);
QStringList SplitReservationLine(QStringView line);

// Appends the reservations of the file that start later than readingMoment and earlier than
// readingMoment + RESERVATION_WINDOW_DAYS days to the table, in line order, with fileNumber,
// and returns the status text "予約レコード<count>　読み込み" (count: the table's total).
//
// While busyCount > 0 nothing is read: returns "Tunra実行中ですから、予約ファイルの読み込みはできません"
// and the table is unchanged.
//
// Reading stops when the table holds MAX_RESERVATIONS records. A field that a line does not
// carry is empty. Throws AppError when the file cannot be opened or read, and ConvertError
// when field 1 of a line is no date-time, or fields 2 or 5 of a line inside the window are
// no integers; records of the lines before stay in the table. The file is closed on every
// path.
//
// Lines end at LF or CR LF; other CRs are dropped; a byte 0x1A ends its line, and at a
// line's first byte the file. Character set: decided once per file by the rule of
// TextEncoding.h from its first 64 KiB, so that the file is never held in memory: a byte-order
// mark (UTF-8, UTF-16) decides, else plausible UTF-8 reads as UTF-8 and anything else as CP932
// (Shift-JIS). Field 1 is read by DateTimeParser with the locale and the reading moment's year
// as reference year for two-digit years.
QString LoadReservationFile(const QString &fileName, int fileNumber, ReservationTable &table, int busyCount,
    TDateTime readingMoment, const QLocale &locale = QLocale(), ReservationReadReport *report = nullptr);

// Opens a reservation file for reading; throws AppError naming it when it cannot. Only a
// regular file is opened: a folder, a FIFO, a device or a socket is refused without reading
// it (a FIFO would hold the reader until something writes into it).
void OpenReservationFile(QFile &file);

// Why a configured reservation file cannot be read, as the message opening it would give
// ("予約ファイル <path> を開けません（ファイルがありません）"); nothing for a regular file that can
// be read. Looks without opening the file.
std::optional<QString> ReservationFileProblem(const QString &fileName);

// Reading a file again through its button: the file is read aside, into a copy of the table
// without the records of fileNumber (read before from this or another file under that
// number), and only a reading that succeeds replaces the table, so its reservations are not
// held twice and a failed reading loses none. Refuses like LoadReservationFile while
// busyCount > 0, changing nothing. The file's new records follow the other files' records.
// A conversion error is thrown with the file name and line number in front of its message; an
// error opening or reading the file names the file already.
// The same error with the file's name and the line number in front of its message.
ReservationLineError ReservationLineErrorIn(const QString &fileName, const ReservationLineError &error);

QString ReloadReservationFile(const QString &fileName, int fileNumber, ReservationTable &table, int busyCount,
    TDateTime readingMoment, const QLocale &locale = QLocale());

// The reading itself, from any device open for reading (the fuzzer feeds it
// from memory); `sourceName` names the input in error messages.
QString ReadReservations(QIODevice &input, const QString &sourceName, int fileNumber, ReservationTable &table,
    TDateTime readingMoment, const QLocale &locale = QLocale(), ReservationReadReport *report = nullptr);

QString ReservationStatusText(int count);
QString ReservationBusyText();
