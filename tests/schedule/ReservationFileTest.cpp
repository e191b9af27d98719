/*
 * Checks how a reservation text file is split into fields, decoded, and turned into the records of
 * a ReservationTable. The first test feeds single lines to both forms of SplitReservationLine, the
 * text one and the byte one, and demands equal cuts. The others go through a fixture that writes
 * bytes to a temporary file and loads it against one fixed moment, so the window of accepted start
 * times does not depend on the clock. Loads add to the fixture's table, so record numbers in the
 * expectations count on from earlier loads unless the test clears the table first. Status texts
 * and error messages are compared word for word.
 */
#include "schedule/ReservationFile.h"
#include "platform/AppError.h"
#include "platform/TextEncoding.h"
#include "support/TempDir.h"

#include <QDir>
#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Qt::StringLiterals;
using DateTimeUtil::addSeconds;
using DateTimeUtil::encode;

constexpr std::int64_t kDay = 86400;

// ---------------------------------------------------------------- splitting a line

TEST(SplitReservationLine, FieldsFollowTheSeparatorRules)
{
    struct Case {
        const char16_t *line;
        QStringList fields;
    };
    // The first twenty numbers are the expected result of three cases below: a line with more
    // fields, a line with exactly twenty, and one with a separator after the twentieth.
    QStringList twenty;
    for (int k = 1; k <= 20; ++k)
        twenty << QString::number(k);
    // Commas and tabs both cut, also when mixed in one line. A separator closes the field before
    // it, so one at the end of a line opens no further field: "a,b," gives two fields, "a,b,,"
    // three with an empty last one, "," a single empty one, and an empty line none. Blanks stay
    // part of their field. Splitting stops at 20 fields, so a line of 22 numbers gives the same
    // list as one of 20.
    const std::vector<Case> cases = {
        {u"a,,b", {u"a"_s, u""_s, u"b"_s}},
        {u"a,b,", {u"a"_s, u"b"_s}},
        {u"a,b,,", {u"a"_s, u"b"_s, u""_s}},
        {u",a", {u""_s, u"a"_s}},
        {u"a", {u"a"_s}},
        {u"", {}},
        {u",", {u""_s}},
        {u"a\tb,c\t\td", {u"a"_s, u"b"_s, u"c"_s, u""_s, u"d"_s}},
        {u" a ,  b c\t", {u" a "_s, u"  b c"_s}},
        {u"2011/05/03 21:00,120,D:\\radio,news,10",
            {u"2011/05/03 21:00"_s, u"120"_s, u"D:\\radio"_s, u"news"_s, u"10"_s}},
        {u"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22", twenty},
        {u"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,", twenty},
        {u"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20", twenty},
        {u"録音,ニュース\t表示", {u"録音"_s, u"ニュース"_s, u"表示"_s}},
    };
    for (const Case &c : cases) {
        const QString line = QString::fromUtf16(c.line);
        EXPECT_EQ(SplitReservationLine(line), c.fields) << line.toStdString();

        // The reader splits the line's bytes; it must cut at the same places.
        const QByteArray bytes = TextCodec::encode(line, TextEncoding::Cp932);
        // The fields are views, so the QByteArray they were cut from has to stay alive and
        // unchanged until the last comparison below.
        std::array<QByteArrayView, MAX_LINE_FIELDS> byteFields;
        const int count = SplitReservationLine(QByteArrayView(bytes), byteFields);
        // Has to be an ASSERT: the loop below indexes c.fields up to count, so a wrong count would
        // read past the list.
        ASSERT_EQ(count, c.fields.size()) << line.toStdString();
        for (int k = 0; k < count; ++k)
            EXPECT_EQ(
                TextCodec::decode(byteFields[static_cast<size_t>(k)], TextEncoding::Cp932), c.fields[k]);
        // Entries past the returned count must be empty, so a caller can look at a fixed field
        // number without checking how many fields the line had.
        for (int k = count; k < MAX_LINE_FIELDS; ++k)
            EXPECT_TRUE(byteFields[static_cast<size_t>(k)].isEmpty());
    }
}

// ---------------------------------------------------------------- reading files

class ReservationFileTest : public ::testing::Test {
protected:
    // Handed to the reader for converting the date field; FieldOneFollowsTheGivenLocale shows how
    // another locale changes the result.
    const QLocale ja{QStringLiteral("ja_JP")};
    // Sunday 1 May 2011, 12:00: the reading moment of every test.
    const TDateTime moment = encode(2011, 5, 1, 12, 0, 0);
    TempDir dir;
    ReservationTable table;
    // Numbers the files written so far. Each write takes a new name, r1.txt, r2.txt and so on, so
    // a path returned earlier still leads to its own content.
    int files = 0;

    // Formats a start as the date field of a line, with seconds and with the hour unpadded: the
    // reading moment becomes "2011/05/01 12:00:00", and nine in the morning would begin with "9:".
    // The result is pure ASCII, so Latin-1 loses nothing.
    static QByteArray text(TDateTime start)
    {
        const auto p = DateTimeUtil::decode(start);
        return QStringLiteral("%1/%2/%3 %4:%5:%6")
            .arg(p.year)
            .arg(p.month, 2, 10, QLatin1Char('0'))
            .arg(p.day, 2, 10, QLatin1Char('0'))
            .arg(p.hour)
            .arg(p.minute, 2, 10, QLatin1Char('0'))
            .arg(p.second, 2, 10, QLatin1Char('0'))
            .toLatin1();
    }
    // Date field for a start given relative to the reading moment; a negative value lies before
    // it. This lets the tests sit exactly on a window edge.
    QByteArray at(std::int64_t secondsAfterMoment) const
    {
        return text(addSeconds(moment, secondsAfterMoment));
    }

    QString write(const QByteArray &bytes)
    {
        return dir.write(QStringLiteral("r%1.txt").arg(++files), bytes);
    }
    // Writes the bytes to a new file and loads that into the shared table, returning the status
    // text. The table is not cleared first, and an error from the reading passes through to the
    // caller.
    QString load(const QByteArray &bytes, int fileNumber = 1, int busyCount = 0)
    {
        return LoadReservationFile(write(bytes), fileNumber, table, busyCount, moment, ja);
    }
    // The message of the error the reading throws; empty when none.
    QString loadError(const QByteArray &bytes, int fileNumber = 1)
    {
        // Only ConvertError is caught, so another kind of exception still fails the test. An empty
        // result means the load went through, which differs from the error texts expected by the
        // callers.
        try {
            load(bytes, fileNumber);
        } catch (const ConvertError &e) {
            return e.message();
        }
        return {};
    }
    // The window's starts are whole seconds from the moment; the record says which one.
    std::int64_t offsetOf(int k) const
    {
        // The difference is taken in milliseconds and divided down to seconds, so a start one
        // second after the moment gives 1.
        return (DateTimeUtil::toMilliseconds(table.record(k).start) - DateTimeUtil::toMilliseconds(moment))
            / 1000;
    }
    // Linux lists the open descriptors of a process in this directory. The listing can add entries
    // of its own, so compare two counts taken the same way rather than reading one as an exact
    // number.
    static int openDescriptors() { return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).count()); }
};

TEST_F(ReservationFileTest, ReadsTheFieldsOfALine)
{
    const QString status
        = load("2011/05/03 21:00,60,D:\\radio,news,1\n"
               "2011/05/03 22:00\t120\tD:\\b\tnews 2\t10\n"
               "2011/05/04 6:30,  7,,,-1,free,text,,,\n"
               "2011/05/04 7:30,5,f,p,0,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25\n",
            2);
    // The number in the status is the count of records loaded, here all four.
    EXPECT_EQ(status, QStringLiteral("予約レコード4　読み込み"));
    ASSERT_EQ(table.count(), 4);
    const ReservationRecord &r = table.record(1);
    EXPECT_EQ(r.start, encode(2011, 5, 3, 21, 0));
    EXPECT_EQ(r.duration, 60);
    EXPECT_EQ(r.folder, QStringLiteral("D:\\radio"));
    EXPECT_EQ(r.prefix, QStringLiteral("news"));
    EXPECT_EQ(r.powerOff, 1);
    EXPECT_EQ(r.fileNumber, 2);
    EXPECT_FALSE(r.running);

    // The last field keeps all its characters.
    EXPECT_EQ(table.record(2).duration, 120);
    EXPECT_EQ(table.record(2).powerOff, 10);
    EXPECT_EQ(table.record(2).prefix, QStringLiteral("news 2"));

    // Empty folder and prefix fields are accepted and give empty strings, unlike empty number
    // fields, which are errors. The minutes "  7" show that leading blanks do no harm.
    EXPECT_EQ(table.record(3).duration, 7);
    EXPECT_EQ(table.record(3).folder, QString());
    EXPECT_EQ(table.record(3).prefix, QString());
    EXPECT_EQ(table.record(3).powerOff, -1);
    EXPECT_EQ(table.record(4).start, encode(2011, 5, 4, 7, 30));
}

TEST_F(ReservationFileTest, TakesOnlyStartsInsideTheEightDayWindow)
{
    // A start must lie strictly between the moment and the moment plus eight days, 691200 seconds:
    // offsets 1 and 691199 are taken, 0 and 691200 are not. For a start outside the window the
    // remaining fields are not converted, which is why "x", missing numbers and "off" raise no
    // error here.
    const QString status = load(at(0) + ",1,f,p,0\n" // the moment itself
        + at(1) + ",2,f,p,0\n" // one second after
        + at(-1) + ",x,f,p,0\n" // before, bad minutes pass silently
        + at(8 * kDay) + ",,,\n" // exactly eight days, missing fields
        + at(8 * kDay - 1) + ",3,f,p,0\n" // one second less
        + at(400 * kDay) + ",60,f,p,off\n"); // far ahead, bad power-off
    EXPECT_EQ(status, QStringLiteral("予約レコード2　読み込み"));
    ASSERT_EQ(table.count(), 2);
    EXPECT_EQ(offsetOf(1), 1);
    EXPECT_EQ(table.record(1).duration, 2);
    EXPECT_EQ(offsetOf(2), 8 * kDay - 1);
    EXPECT_EQ(table.record(2).start, addSeconds(moment, 8 * kDay - 1));
}

TEST_F(ReservationFileTest, LineEndsCommentsAndTheEndOfFileMark)
{
    const QString status = load("# a comment, 2011/05/02 10:00,x\r\n"
                                "\r\n"
                                "\n"
                                "2011/05/02 10:00,60,a,b,0\r\n" // CR LF
                                "2011/05/02 11:00,1\r20,a,b,0\n" // a lone CR is dropped
                                "2011/05/02 12:00,60,a,b,2\x1A"
                                "junk,more\n" // 0x1A ends its line
                                "2011/05/02 13:00,60,a,b,0"); // no line end after the last line
    EXPECT_EQ(status, QStringLiteral("予約レコード4　読み込み"));
    ASSERT_EQ(table.count(), 4);
    EXPECT_EQ(table.record(1).powerOff, 0);
    EXPECT_EQ(table.record(2).duration, 120);
    EXPECT_EQ(table.record(3).powerOff, 2);
    EXPECT_EQ(table.record(4).start, encode(2011, 5, 2, 13, 0));
    // Each record knows its line, counting comments and blank lines.
    for (int k = 1; k <= 4; ++k)
        EXPECT_EQ(table.record(k).line, k + 3);
}

TEST_F(ReservationFileTest, EndOfFileMarkAtALineStartEndsTheFile)
{
    // Unlike the mark in the middle of a line, one in first position stops the whole reading, so
    // the undated last line raises no error. The literal has to be split after \x1A, since a hex
    // escape would otherwise swallow the digits of 2011.
    load("2011/05/02 10:00,60,a,b,0\n"
         "\x1A"
         "2011/05/02 11:00,60,a,b,0\n"
         "this line is not read\n");
    EXPECT_EQ(table.count(), 1);
}

TEST_F(ReservationFileTest, OnlyTheFirstCharacterMakesAComment)
{
    // With a blank before the # the line counts as data. Its whole text, the blank included,
    // becomes the date field and is quoted in the message.
    EXPECT_EQ(loadError(" # comment?\n"), QStringLiteral("'' # comment?'' は日付または時刻ではありません"));
}

TEST_F(ReservationFileTest, EmptyAndCommentOnlyFilesAddNothing)
{
    load("2011/05/02 10:00,60,a,b,0\n");
    // The status counts the whole table and not what this file added, so an empty file still
    // reports the one record loaded before.
    EXPECT_EQ(load(""), QStringLiteral("予約レコード1　読み込み"));
    EXPECT_EQ(load("# only\n#comments\n\n"), QStringLiteral("予約レコード1　読み込み"));
    EXPECT_EQ(table.count(), 1);
}

TEST_F(ReservationFileTest, MalformedLineStopsReadingAndKeepsEarlierRecords)
{
    // A bad line and the exact message it must raise. The third case has two bad fields, and the
    // message names the minutes "6O", with a letter O, since they are converted before the
    // power-off field. In the fourth the closing comma opens no fifth field, so power-off is
    // missing and reads as empty.
    struct Case {
        QByteArray line;
        QString message;
    } cases[] = {
        {"2011/13/02 10:00,60,a,b,0", QStringLiteral("''2011/13/02 10:00'' は日付または時刻ではありません")},
        {",60,a,b,0", QStringLiteral("'''' は日付または時刻ではありません")},
        {"2011/05/02 10:00,6O,a,b,x", QStringLiteral("''6O'' は整数ではありません")}, // minutes first
        {"2011/05/02 10:00,60,a,b,", QStringLiteral("'''' は整数ではありません")},
        {"2011/05/02 10:00,60,a,b,1.5", QStringLiteral("''1.5'' は整数ではありません")},
        // A field the line does not carry is empty, not taken from the line before.
        {"2011/05/02 10:00,60", QStringLiteral("'''' は整数ではありません")},
        {"2011/05/02 10:00", QStringLiteral("'''' は整数ではありません")},
    };
    for (const Case &c : cases) {
        table.clear();
        // Taken before the load so that the count after the exception can show whether the reader
        // closed its file while the error was passing through.
        const int descriptors = openDescriptors();
        EXPECT_EQ(loadError("2011/05/02 08:00,60,a,b,1\n"
                            "2011/05/02 09:00,60,a,b,1\n"
                      + c.line + "\n2011/05/02 11:00,60,a,b,0\n"),
            c.message)
            << c.line.constData();
        // Two records precede the bad line and one good line follows it. A count of 2 shows that a
        // plain load keeps what it had stored and reads nothing further; a failed reload behaves
        // differently and leaves the table as it was.
        EXPECT_EQ(table.count(), 2) << c.line.constData();
        EXPECT_EQ(openDescriptors(), descriptors) << "file left open";
    }
}

// Makes n lines dated the day after the moment, with a different start for each k below 86400.
// Minutes and hours run first, and the second goes up by one after each 1440 lines: k = 1500 gives
// 1:00:01. The rest argument supplies everything after the start, its leading comma included.
std::vector<QByteArray> inWindowLines(int n, const QByteArray &rest = ",60,f,p,0")
{
    std::vector<QByteArray> lines;
    for (int k = 0; k < n; ++k)
        lines.push_back(QStringLiteral("2011/05/02 %1:%2")
                            .arg(k / 60 % 24)
                            .arg(k % 60, 2, 10, QLatin1Char('0'))
                            .toLatin1()
            + ":" + QByteArray::number(k / 1440) + rest);
    return lines;
}

QByteArray joined(const std::vector<QByteArray> &lines)
{
    QByteArray out;
    for (const QByteArray &l : lines)
        out += l + "\n";
    return out;
}

TEST_F(ReservationFileTest, StopsAtTwoThousandRecordsInOneFile)
{
    std::vector<QByteArray> lines = inWindowLines(2005);
    lines.insert(lines.begin() + 2000, "not read, so no error");
    EXPECT_EQ(load(joined(lines)), QStringLiteral("予約レコード2000　読み込み"));
    ASSERT_EQ(table.count(), ReservationTable::MAX_RESERVATIONS);
    // Record 2000 comes from k = 1999: 33 hours modulo 24 is 9, the minute is 19 and the second
    // 1999 / 1440 = 1, so 9:19:01.
    EXPECT_EQ(table.record(2000).start, encode(2011, 5, 2, 1999 / 60 % 24, 1999 % 60, 1));
}

TEST_F(ReservationFileTest, TwoThousandLimitAcrossReadings)
{
    load(joined(inWindowLines(1500)), 1);
    // Only 500 of these 600 lines still fit after the first 1500. Reaching the limit is reported
    // through the ordinary status, not as an error.
    EXPECT_EQ(load(joined(inWindowLines(600, ",30,g,q,0")), 2), QStringLiteral("予約レコード2000　読み込み"));
    ASSERT_EQ(table.count(), 2000);
    EXPECT_EQ(table.record(1500).fileNumber, 1);
    EXPECT_EQ(table.record(1501).fileNumber, 2);
    // Both files begin with the same start time and both records are kept: equal starts are not
    // merged.
    EXPECT_EQ(table.record(1501).start, table.record(1).start);
    EXPECT_EQ(table.record(2000).duration, 30);

    // Full: the reading stops at its first line inside the window, storing nothing; lines before
    // it are still converted.
    EXPECT_EQ(load(at(-kDay) + ",bad minutes,,,\n" + at(60) + ",60,f,p,0\nnot read\n", 3),
        QStringLiteral("予約レコード2000　読み込み"));
    EXPECT_EQ(table.count(), 2000);
    EXPECT_EQ(loadError("not a date\n" + at(60) + ",60,f,p,0\n", 3),
        QStringLiteral("''not a date'' は日付または時刻ではありません"));
}

TEST_F(ReservationFileTest, ShiftJisFile)
{
    // In CP932 the second byte of 表, ソ and 予 is 0x5C, the code of a backslash, so these names
    // break if bytes are taken one by one for characters. Cutting the bytes at commas and tabs
    // works because neither code occurs as a second byte. The last prefix uses half-width
    // katakana, which take one byte each.
    const QString content = QStringLiteral("# 予約ファイル\n"
                                           "2011/05/03 21:00,60,D:\\録音\\表示,ニュース,0\n"
                                           "2011/05/04 21:00,30,D:\\ソフト,ﾆｭｰｽ,1\n");
    load(TextCodec::encode(content, TextEncoding::Cp932));
    ASSERT_EQ(table.count(), 2);
    EXPECT_EQ(table.record(1).folder, QStringLiteral("D:\\録音\\表示"));
    EXPECT_EQ(table.record(1).prefix, QStringLiteral("ニュース"));
    EXPECT_EQ(table.record(2).folder, QStringLiteral("D:\\ソフト"));
    EXPECT_EQ(table.record(2).prefix, QStringLiteral("ﾆｭｰｽ"));
}

TEST_F(ReservationFileTest, Utf8FileWithAndWithoutByteOrderMark)
{
    const QString content = QStringLiteral("# 予約\n2011/05/03 21:00,60,D:\\録音,ニュース,0\n");
    // The same content is loaded twice, first with the mark and then without, giving records 1 and
    // 2, which must be equal.
    load(TextCodec::encode(content, TextEncoding::Utf8WithBom));
    load(TextCodec::encode(content, TextEncoding::Utf8));
    // A mark before a data line does not spoil its date.
    load(TextCodec::encode(QStringLiteral("2011/05/04 21:00,5,é,ü,0\n"), TextEncoding::Utf8WithBom));
    ASSERT_EQ(table.count(), 3);
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(table.record(k).folder, QStringLiteral("D:\\録音"));
        EXPECT_EQ(table.record(k).prefix, QStringLiteral("ニュース"));
    }
    EXPECT_EQ(table.record(3).folder, QStringLiteral("é"));
}

TEST_F(ReservationFileTest, ShiftJisAfterPlainAsciiLines)
{
    // ASCII lines read alike in both encodings; the CP932 line decides for the whole file.
    QByteArray bytes = "2011/05/03 20:00,60,D:\\radio,news,0\n";
    bytes += TextCodec::encode(QStringLiteral("2011/05/03 21:00,60,録音,予約,0\n"), TextEncoding::Cp932);
    load(bytes);
    ASSERT_EQ(table.count(), 2);
    EXPECT_EQ(table.record(1).folder, QStringLiteral("D:\\radio"));
    EXPECT_EQ(table.record(2).folder, QStringLiteral("録音"));
    EXPECT_EQ(table.record(2).prefix, QStringLiteral("予約"));
}

// A line of ASCII reads as its bytes whatever the file's encoding: every printable character but
// the separators, numbers with blanks and signs, a number the line gets wrong.
TEST_F(ReservationFileTest, AsciiLinesReadTheSameInEveryEncoding)
{
    // Collects 0x20 to 0x7E without the comma, 94 characters. The run begins with a blank, so the
    // folder check also proves that leading blanks of a text field are kept.
    QByteArray printable;
    for (int c = 0x20; c < 0x7F; ++c) {
        if (c != ',')
            printable += char(c);
    }
    // "  +75" must give 75, so leading blanks and a plus sign are allowed in numbers. The
    // backslash and tilde in the prefix matter because some Shift-JIS tables map these two codes
    // to other characters.
    const QByteArray ascii
        = "2011/05/03 20:00,  +75," + printable + ",p~\\q," + "-3\n" + "2011/05/03 20:30,5,,,0\n";
    // This line is not ASCII, so it is what gives the encodings something to differ in; the two
    // lines before it must come out the same regardless.
    const QString rest = QStringLiteral("2011/05/03 21:00,60,録音,予約,0\n");
    const QString whole = QString::fromLatin1(ascii) + rest;
    struct Case {
        const char *what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"CP932", ascii + TextCodec::encode(rest, TextEncoding::Cp932)},
        {"UTF-8", ascii + TextCodec::encode(rest, TextEncoding::Utf8)},
        {"UTF-8 with mark", TextCodec::encode(whole, TextEncoding::Utf8WithBom)},
        {"UTF-16LE", TextCodec::encode(whole, TextEncoding::Utf16LE)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        table.clear();
        load(c.bytes);
        ASSERT_EQ(table.count(), 3);
        EXPECT_EQ(table.record(1).duration, 75);
        EXPECT_EQ(table.record(1).folder, QString::fromLatin1(printable));
        EXPECT_EQ(table.record(1).prefix, QStringLiteral("p~\\q"));
        EXPECT_EQ(table.record(1).powerOff, -3);
        EXPECT_TRUE(table.record(2).folder.isEmpty());
        EXPECT_TRUE(table.record(2).prefix.isEmpty());
        EXPECT_EQ(table.record(3).folder, QStringLiteral("録音"));
    }
    // Blanks are refused inside and after a number, although they are accepted before it. The last
    // value is above 2147483647, the largest 32-bit integer, and gets the same message as text
    // that is no number.
    for (const QByteArray &bad : {QByteArray("6 0"), QByteArray("60 "), QByteArray("99999999999")}) {
        table.clear();
        EXPECT_EQ(loadError("2011/05/03 20:00," + bad + ",a,b,0\n"),
            QStringLiteral("''%1'' は整数ではありません").arg(QString::fromLatin1(bad)));
    }
}

// A field's bytes give the same text whether or not the rest of its line is ASCII: the recording
// of a folder goes to one place, whatever the prefix beside it.
TEST_F(ReservationFileTest, AsciiFieldReadsAsInALineWithOtherText)
{
    // Control codes 0x01 to 0x1F, leaving out tab, line feed, carriage return and 0x1A because the
    // reader acts on those. With 0x7F added this makes 28 bytes that have to survive as part of a
    // folder name.
    QByteArray controls;
    for (int c = 0x01; c < 0x20; ++c) {
        if (c != '\t' && c != '\n' && c != '\r' && c != 0x1A)
            controls += char(c);
    }
    controls += char(0x7F);
    const QByteArray folder = "D:\\a" + controls + "b";
    for (const TextEncoding encoding : {TextEncoding::Cp932, TextEncoding::Utf8}) {
        SCOPED_TRACE(int(encoding));
        table.clear();
        // The folder bytes are identical in both lines; only the second line has a prefix outside
        // ASCII. Should the reader treat pure ASCII lines in a quicker way, its result still has
        // to match full decoding.
        load("2011/05/03 20:00,5," + folder + ",p,0\n" + "2011/05/03 20:30,5," + folder + ","
            + TextCodec::encode(QStringLiteral("予約"), encoding) + ",0\n");
        ASSERT_EQ(table.count(), 2);
        EXPECT_EQ(table.record(2).folder, TextCodec::decodePiece(folder, encoding));
        EXPECT_EQ(table.record(1).folder, table.record(2).folder);
    }
}

TEST_F(ReservationFileTest, EncodingIsDecidedForTheWholeFile)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QString folder, prefix;
    };
    const QString line = QStringLiteral("2011/05/03 21:00,60,D:\\録音,ニュース,0\r\n");
    // Validity alone cannot settle the encoding: C3 BD is ﾃｽ in CP932 and ý in UTF-8, and C3 A9 in
    // the accents case can likewise be read both ways. The expected folders and prefixes fix which
    // reading wins for each file.
    const std::vector<Case> cases = {
        // Half-width katakana in CP932 whose bytes are also valid UTF-8 (Hebrew and Thaana).
        {"CP932 half-width katakana", "2011/05/03 21:00,60,D:\\\xD7\xBC\xDE\xB5,\xC3\xBD,0\n",
            QStringLiteral("D:\\ﾗｼﾞｵ"), QStringLiteral("ﾃｽ")},
        {"UTF-8", TextCodec::encode(line, TextEncoding::Utf8), QStringLiteral("D:\\録音"),
            QStringLiteral("ニュース")},
        {"UTF-8 accents", "2011/05/03 21:00,60,D:\\Musique \xC3\xA9t\xC3\xA9,caf\xC3\xA9,0\n",
            QStringLiteral("D:\\Musique été"), QStringLiteral("café")},
        {"UTF-8 with mark", TextCodec::encode(line, TextEncoding::Utf8WithBom), QStringLiteral("D:\\録音"),
            QStringLiteral("ニュース")},
        {"UTF-16LE", TextCodec::encode(line, TextEncoding::Utf16LE), QStringLiteral("D:\\録音"),
            QStringLiteral("ニュース")},
        {"UTF-16BE", TextCodec::encode(line, TextEncoding::Utf16BE), QStringLiteral("D:\\録音"),
            QStringLiteral("ニュース")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new table for each case keeps the record number at 1 without clearing the fixture's
        // table.
        ReservationTable fresh;
        LoadReservationFile(write(c.bytes), 1, fresh, 0, moment, ja);
        ASSERT_EQ(fresh.count(), 1);
        EXPECT_EQ(fresh.record(1).folder, c.folder);
        EXPECT_EQ(fresh.record(1).prefix, c.prefix);
        EXPECT_EQ(fresh.record(1).duration, 60);
        EXPECT_EQ(fresh.record(1).powerOff, 0);
    }
}

TEST_F(ReservationFileTest, EncodingIsDecidedFromTheFirst64KiB)
{
    const QByteArray filler = QByteArray("# ") + QByteArray(1000, 'x') + "\n";
    QByteArray padding;
    // Comment lines of 1003 bytes are added until at least 70 KiB are reached, which puts anything
    // appended beyond the first 64 KiB without creating records.
    while (padding.size() < 70 * 1024)
        padding += filler;

    // Decided as CP932 by its first line: "ﾃｽ" far behind it, plausible UTF-8 on its own, stays kana.
    QByteArray sjis = "2011/05/03 21:00,60,\xD7\xBC\xDE\xB5,a,0\n" + padding;
    sjis += "2011/05/04 21:00,60,\xC3\xBD,b,0\n";
    // UTF-8 whose first 64 KiB end in the middle of a character.
    QByteArray utf8 = padding.left(64 * 1024 - 22) + "\n2011/05/05 21:00,60,";
    utf8 += QStringLiteral("録音,c,0\n").toUtf8();
    // The cut comment takes 65514 bytes and the text up to the folder 21 more, so 録 starts at
    // offset 65535. Its first byte closes the 64 KiB and the other two lie beyond, and that cut
    // must not make the file look like invalid UTF-8.
    ASSERT_EQ(utf8.indexOf("\xE9\x8C\xB2"), 64 * 1024 - 1);
    // UTF-16 converted chunk by chunk: a pair of surrogates cut between two chunks (the mark and
    // 32767 code units fill the first 64 KiB).
    const QString utf16Text = QString::fromLatin1(padding.left(32745))
        + QStringLiteral("\n2011/05/06 21:00,60,") + QStringLiteral("𠮷録音,d,0\n");
    // 32745 units of comment and 21 of line text put the pair at index 32766. The mark in front
    // moves it by one, so the first half is the last unit of the first chunk and the second half
    // opens the next.
    ASSERT_EQ(utf16Text.indexOf(QStringLiteral("𠮷")), 32766);
    const QByteArray utf16 = TextCodec::encode(utf16Text, TextEncoding::Utf16BE);

    // The three files are loaded into one table, with one record to each folder check below except
    // the first file, which gives two.
    load(sjis);
    ASSERT_EQ(table.count(), 2);
    load(utf8);
    ASSERT_EQ(table.count(), 3);
    load(utf16);
    ASSERT_EQ(table.count(), 4);
    EXPECT_EQ(table.record(1).folder, QStringLiteral("ﾗｼﾞｵ"));
    EXPECT_EQ(table.record(2).folder, QStringLiteral("ﾃｽ"));
    EXPECT_EQ(table.record(3).folder, QStringLiteral("録音"));
    EXPECT_EQ(table.record(4).folder, QStringLiteral("𠮷録音"));
    EXPECT_EQ(table.record(4).prefix, QStringLiteral("d"));
}

TEST_F(ReservationFileTest, RefusesWhileARecordingRuns)
{
    load("2011/05/02 10:00,60,a,b,0\n");
    const QString missing = dir.filePath(QStringLiteral("does-not-exist.txt"));
    // The file does not exist, yet the answer is the refusal and not an open error: the busy count
    // is looked at before the file. The refusal comes back as a status text, so callers get no
    // exception for it.
    EXPECT_EQ(LoadReservationFile(missing, 1, table, 1, moment, ja),
        QStringLiteral("Tunra実行中ですから、予約ファイルの読み込みはできません"));
    EXPECT_EQ(LoadReservationFile(write("2011/05/02 11:00,60,a,b,0\n"), 2, table, 3, moment, ja),
        QStringLiteral("Tunra実行中ですから、予約ファイルの読み込みはできません"));
    EXPECT_EQ(table.count(), 1);
}

TEST_F(ReservationFileTest, UnopenableFileIsAnErrorNamingIt)
{
    const QString missing = dir.filePath(QStringLiteral("missing.txt"));
    // Only an AppError naming the path passes. A normal return fails the test, and so does a
    // ConvertError, which is for fields that cannot be converted.
    try {
        LoadReservationFile(missing, 1, table, 0, moment, ja);
        FAIL() << "no error";
    } catch (const ConvertError &) {
        FAIL() << "not a conversion error";
    } catch (const AppError &e) {
        EXPECT_TRUE(e.message().contains(missing)) << e.what();
    }
}

TEST_F(ReservationFileTest, ReloadingAFileDoesNotHoldItsRecordsTwice)
{
    const QString file1 = write("2011/05/02 10:00,60,a,b,0\n2011/05/02 11:00,60,a,b,0\n");
    const QString file2 = write("2011/05/02 10:30,60,c,d,0\n");
    LoadReservationFile(file1, 1, table, 0, moment, ja);
    LoadReservationFile(file2, 2, table, 0, moment, ja);
    // The second round shows that repeating the reload does not make the table grow. The status
    // again counts all records, two of file 1 and one of file 2.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(
            ReloadReservationFile(file1, 1, table, 0, moment, ja), QStringLiteral("予約レコード3　読み込み"));
    ASSERT_EQ(table.count(), 3);
    // The old records of file 1 are taken out and the new ones go to the end, so the record of
    // file 2 moves from number 3 to number 1. Record numbers therefore do not stay valid across a
    // reload.
    EXPECT_EQ(table.record(1).fileNumber, 2);
    EXPECT_EQ(table.record(2).fileNumber, 1);
    EXPECT_EQ(table.record(3).start, encode(2011, 5, 2, 11, 0));

    // While busy nothing is dropped either.
    EXPECT_EQ(ReloadReservationFile(file1, 1, table, 1, moment, ja),
        QStringLiteral("Tunra実行中ですから、予約ファイルの読み込みはできません"));
    EXPECT_EQ(table.count(), 3);
}

TEST_F(ReservationFileTest, FailedReloadKeepsEveryEarlierRecord)
{
    const QString file1 = write("2011/05/02 10:00,60,a,b,0\n2011/05/02 11:00,60,a,b,0\n");
    const QString file2 = write("2011/05/02 10:30,60,c,d,0\n");
    // A file that cannot be reloaded. Its message part is empty when the text depends on why the
    // file would not open; then only the path is checked.
    struct Case {
        const char *what;
        QString path;
        QString message; // what the error says after the file name
    };
    const Case cases[] = {
        {"a malformed line after a good one",
            write("2011/05/02 12:00,60,e,f,0\n# note\n2011/05/02 13:00,6O,e,f,0\n"),
            QStringLiteral(" の 3 行目: ''6O'' は整数ではありません")},
        {"no date on the first line", write("tomorrow,60,e,f,0\n"),
            QStringLiteral(" の 1 行目: ''tomorrow'' は日付または時刻ではありません")},
        {"a file that cannot be opened", dir.filePath(QStringLiteral("gone.txt")), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        table.clear();
        LoadReservationFile(file1, 1, table, 0, moment, ja);
        LoadReservationFile(file2, 2, table, 0, moment, ja);
        // Marks the record of file 2 after loading. The flag is not in the file, so finding it set
        // afterwards shows that the record was kept and not read again.
        table.setRunning(3, true);
        try {
            ReloadReservationFile(c.path, 1, table, 0, moment, ja);
            ADD_FAILURE() << "no error";
        } catch (const AppError &e) {
            EXPECT_TRUE(e.message().contains(c.path)) << e.what();
            if (!c.message.isEmpty()) {
                EXPECT_TRUE(e.message().endsWith(c.message)) << e.what();
            }
        }
        // The order has to be unchanged too: a reload that removed the records of file 1 and then
        // put them back at the end would move file 2 to number 1.
        ASSERT_EQ(table.count(), 3);
        EXPECT_EQ(table.record(1).start, encode(2011, 5, 2, 10, 0));
        EXPECT_EQ(table.record(2).start, encode(2011, 5, 2, 11, 0));
        EXPECT_EQ(table.record(3).fileNumber, 2);
        EXPECT_TRUE(table.record(3).running);
    }
}

TEST_F(ReservationFileTest, LinesLongerThanTheReadBuffer)
{
    const QByteArray filler(300 * 1024, 'x');
    // The long text sits once in a sixth field, which is ignored, and once in a comment. At 300
    // KiB each, both run over several 64 KiB chunks, and the line after them must still be found
    // at its true beginning. Power-off 1 tells it apart from the first line.
    load("2011/05/02 10:00,60,a,b,0," + filler + "\n# " + filler + "\n2011/05/02 11:00,60,a,b,1\n");
    ASSERT_EQ(table.count(), 2);
    EXPECT_EQ(table.record(2).powerOff, 1);
}

TEST_F(ReservationFileTest, FieldOneFollowsTheGivenLocale)
{
    // The US locale reads 5/3/11 as month, day and two-digit year, giving 3 May 2011. The second
    // line shows that the year-first form is accepted under that locale as well.
    LoadReservationFile(write("5/3/11 21:00,60,a,b,0\n2011/05/04 21:00,60,a,b,0\n"), 1, table, 0, moment,
        QLocale(QStringLiteral("en_US")));
    LoadReservationFile(write("3 May 2011 22:00,60,a,b,0\n"), 1, table, 0, moment, QLocale::c());
    ASSERT_EQ(table.count(), 3);
    EXPECT_EQ(table.record(1).start, encode(2011, 5, 3, 21, 0));
    EXPECT_EQ(table.record(3).start, encode(2011, 5, 3, 22, 0));
    // Under the Japanese order the same text is 11 March 2005: outside the window.
    load("5/3/11 21:00,60,a,b,0\n");
    // A start outside the window is passed over without an error, so a date read in the wrong
    // order shows up only as a missing record.
    EXPECT_EQ(table.count(), 3);
}

} // namespace
