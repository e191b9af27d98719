/*
 * Checks how a planned start becomes the job section of the recorder's ini file. ComputeJobTimes
 * turns the date and the number texts into Unix seconds, JobFilePrefix builds the file-name start,
 * and WriteJobSection puts both, with the folder, under [TPNadd]. JobFolderProblem must foretell
 * when that write would fail over the folder's name. Most cases start from newsAt, change a field
 * or two and compare the file byte by byte, because the encoding and the untouched lines matter as
 * much as the values.
 */
#include "recorder/JobSection.h"
#include "platform/AppError.h"
#include "platform/TextEncoding.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Sets TZ for the life of the object; the job times must not depend on it.
class ScopedTimeZone {
public:
    // The environment belongs to the whole process, so the change also reaches code outside the
    // block that holds this object.
    explicit ScopedTimeZone(const char *zone)
    {
        // The old value is copied into a string, as the pointer from getenv may not survive the
        // setenv below.
        if (const char *old = std::getenv("TZ"))
            m_old = old, m_had = true;
        setenv("TZ", zone, 1);
        // Makes the C library take up the new zone at once.
        tzset();
    }
    ~ScopedTimeZone()
    {
        // An unset TZ and an empty one mean different things, so a variable that was not there is
        // removed again and not set to "".
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

// Builds the start most cases share. Hour and minute come as texts apart from the start time, so a
// case can let them disagree or make them unreadable.
NextStart newsAt(TDateTime start, const char *hour, const char *minute, const char *duration)
{
    NextStart next;
    next.source = 1;
    next.start = start;
    next.hour = QString::fromLatin1(hour);
    next.minute = QString::fromLatin1(minute);
    next.duration = QString::fromLatin1(duration);
    next.folder = QStringLiteral("/srv/rec/ラジオ");
    next.prefix = QStringLiteral("NEWS");
    // The mm after hh stands for minutes: 21:00 on 1 May 2011 gives 1105012100.
    next.dateFormat = QStringLiteral("yymmddhhmm");
    return next;
}

// A start with its texts, and the Unix seconds expected for both ends of the recording.
struct TimesCase {
    TDateTime start;
    const char *hour;
    const char *minute;
    const char *duration;
    // 64 bits wide, because the later cases go past 2147483647.
    std::int64_t tmStart;
    std::int64_t tmEnd;
};

TEST(JobTimes, FixedUtcPlusNineInEveryZone)
{
    using DateTimeUtil::encode;
    // 21:00 at UTC+9 is 12:00 UTC, which is 1304251200 on that day, and 60 minutes add 3600. The
    // date is taken from the start but the time of day from the texts: " 9" and "+30" give 9:30
    // although the start says 21:00. A leading space or plus sign is accepted, and a negative
    // duration puts the end before the start.
    const TimesCase cases[] = {
        {encode(2011, 5, 1, 21, 0), "21", "0", "60", 1304251200, 1304254800},
        // The seconds of the start do not enter; hour and minute come from their texts.
        {encode(2011, 5, 1, 21, 0, 45), "21", "00", "1", 1304251200, 1304251260},
        {encode(2011, 5, 1, 21, 0), " 9", "+30", "0", 1304209800, 1304209800},
        // The last minute that fits in 32 bits, and the first that does not.
        {encode(2038, 1, 19, 12, 14), "12", "14", "1", 2147483640, 2147483700},
        {encode(2038, 1, 19, 12, 15), "12", "15", "60", 2147483700, 2147487300},
        {encode(2099, 12, 31, 23, 59), "23", "59", "1440", 4102412340, 4102498740},
        {encode(1970, 1, 1, 9, 0), "9", "0", "-5", 0, -300},
    };
    // Zones behind and ahead of UTC, one of them with summer time. The same numbers must come out
    // in each.
    for (const char *zone : {"UTC", "Asia/Tokyo", "America/New_York", "Pacific/Kiritimati"}) {
        ScopedTimeZone tz(zone);
        for (const TimesCase &c : cases) {
            const JobTimes t = ComputeJobTimes(c.start, QString::fromLatin1(c.hour),
                QString::fromLatin1(c.minute), QString::fromLatin1(c.duration));
            EXPECT_EQ(t.start, c.tmStart) << zone << " " << c.hour << ":" << c.minute;
            EXPECT_EQ(t.end, c.tmEnd) << zone << " " << c.hour << ":" << c.minute;
        }
    }
}

TEST(JobTimes, TextThatIsNoIntegerIsAConversionError)
{
    const TDateTime start = DateTimeUtil::encode(2011, 5, 1, 21, 0);
    // Each set has one bad text: a letter l in place of a 1, an empty minute, a unit after the
    // number, and digits too large for 32 bits. All four must give the same kind of error.
    for (const auto &texts : {std::array{"2l", "0", "60"}, std::array{"21", "", "60"},
             std::array{"21", "0", "1h"}, std::array{"21", "0", "99999999999"}}) {
        try {
            ComputeJobTimes(start, QString::fromLatin1(texts[0]), QString::fromLatin1(texts[1]),
                QString::fromLatin1(texts[2]));
            // Without this, a call that throws nothing would pass unnoticed.
            ADD_FAILURE() << "no error for " << texts[0] << " " << texts[1] << " " << texts[2];
        } catch (const ConvertError &e) {
            // Compares just the fixed ending, which leaves open what the message says before it.
            EXPECT_TRUE(e.message().endsWith(QStringLiteral("は整数ではありません")));
        }
    }
}

TEST(JobFilePrefix, PatternOrUnderscore)
{
    NextStart next = newsAt(DateTimeUtil::encode(2011, 5, 1, 21, 0), "21", "0", "60");
    EXPECT_EQ(JobFilePrefix(next), QStringLiteral("NEWS1105012100"));
    // With no pattern, a single underscore follows the prefix in place of the date.
    next.dateFormat.clear();
    EXPECT_EQ(JobFilePrefix(next), QStringLiteral("NEWS_"));
    next.source = SOURCE_RESERVATION;
    // Minutes are written nn in this pattern, and its closing underscore is copied through as it
    // stands.
    next.dateFormat = QStringLiteral("yyyymmddhhnn_");
    EXPECT_EQ(JobFilePrefix(next), QStringLiteral("NEWS201105012100_"));
}

TEST(WriteJobSection, ReplacesJobKeysAndKeepsEveryOtherLine)
{
    TempDir dir;
    // The recorder's own file: CRLF lines, comments, an old job with keys in another order, a key
    // of its own inside the job section and sections after it.
    const QByteArray before = "; Tunra settings\r\n"
                              "[Setting]\r\n"
                              "Device=2\r\n"
                              "Bitrate = 128 \r\n"
                              "\r\n"
                              "[TPNadd]\r\n"
                              "TM_END=1\r\n"
                              "RecFolder=C:\\old\r\n"
                              "Volume=80\r\n"
                              "TM_START=0\r\n"
                              "\r\n"
                              "[Window]\r\n"
                              "Left=10\r\n";
    // Stored as raw bytes, so the CRLF ends and the spaces around "Bitrate = 128 " can be checked
    // afterwards.
    const QString ini = dir.write(QStringLiteral("tunra.ini"), before);

    // 12:15 is 2147483700, and 30 minutes add 1800, which gives the TM_END of 2147485500 below.
    // Both are past the signed 32-bit range and must not wrap.
    WriteJobSection(ini, newsAt(DateTimeUtil::encode(2038, 1, 19, 12, 15), "12", "15", "30"));

    const QByteArray after = dir.read(ini);
    // Keys already present get their new value in place, so TM_END stays ahead of TM_START and
    // Volume is left alone. The four missing keys go after the section's last line and before the
    // blank one, so they do not slip into [Window].
    const QByteArray expected = "; Tunra settings\r\n"
                                "[Setting]\r\n"
                                "Device=2\r\n"
                                "Bitrate = 128 \r\n"
                                "\r\n"
                                "[TPNadd]\r\n"
                                "TM_END=2147485500\r\n"
                                "RecFolder=/srv/rec/\x83\x89\x83\x57\x83\x49\r\n"
                                "Volume=80\r\n"
                                "TM_START=2147483700\r\n"
                                "RecTempFolder=/srv/rec/\x83\x89\x83\x57\x83\x49\r\n"
                                "RecFilePre=NEWS3801191215\r\n"
                                "TIMER_ENABLE=1\r\n"
                                "TM_POWERDOWN=0\r\n"
                                "\r\n"
                                "[Window]\r\n"
                                "Left=10\r\n";
    EXPECT_EQ(after, expected);
}

TEST(WriteJobSection, NewFileGetsTheSevenKeysInOrder)
{
    TempDir dir;
    // This just names the path; WriteJobSection has to create the file.
    const QString ini = dir.filePath(QStringLiteral("tunra.ini"));
    NextStart next = newsAt(DateTimeUtil::encode(2011, 5, 1, 21, 0), "21", "0", "60");
    next.dateFormat.clear();
    // There are no older lines whose ends could be followed, so the new file gets plain LF, unlike
    // the CRLF file above.
    WriteJobSection(ini, next);
    // Written as Windows writes a new ini file: in CP932 ("ラジオ": 83 89 83 57 83 49).
    EXPECT_EQ(dir.read(ini),
        QByteArray("[TPNadd]\n"
                   "RecTempFolder=/srv/rec/\x83\x89\x83\x57\x83\x49\n"
                   "RecFolder=/srv/rec/\x83\x89\x83\x57\x83\x49\n"
                   "RecFilePre=NEWS_\n"
                   "TIMER_ENABLE=1\n"
                   "TM_START=1304251200\n"
                   "TM_END=1304254800\n"
                   "TM_POWERDOWN=0\n"));
}

TEST(WriteJobSection, TheRecordersFileKeepsTheEncodingWindowsReadsItIn)
{
    // The recorder reads its ini file as Windows does: without a byte-order mark in the ANSI code
    // page (CP932), whatever the bytes look like; with a UTF-16 mark in UTF-16.
    const QString recorderLines = QStringLiteral("; Tunra\r\n[Tunra]\r\nVersion=7.0\r\n");
    // The file's bytes before the write, and the encoding in which the added section must follow
    // them.
    struct Case {
        const char *name;
        QByteArray before;
        TextEncoding encoding;
    };
    const Case cases[] = {
        {"CP932", "; Tunra\r\n[Tunra]\r\nVersion=7.0\r\n", TextEncoding::Cp932},
        // Bytes that also read as UTF-8 ("é") still say CP932 to Windows; they stay as they are.
        {"CP932 that looks like UTF-8", "; Tunra\r\n[Tunra]\r\nVersion=7.0\r\nSkin=caf\xC3\xA9\r\n",
            TextEncoding::Cp932},
        {"UTF-16LE", TextCodec::encode(recorderLines, TextEncoding::Utf16LE), TextEncoding::Utf16LE},
        {"UTF-16BE", TextCodec::encode(recorderLines, TextEncoding::Utf16BE), TextEncoding::Utf16BE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString ini = dir.write(QStringLiteral("tunra.ini"), c.before);
        NextStart next = newsAt(DateTimeUtil::encode(2011, 5, 1, 21, 0), "21", "0", "60");
        next.folder = QStringLiteral("D:\\録音\\ラジオ");
        // Half-width kana must stay half-width and not be turned into the full-width forms.
        next.prefix = QStringLiteral("ﾆｭｰｽ");
        WriteJobSection(ini, next);

        const QByteArray after = dir.read(ini);
        // The old bytes must come back unchanged, not decoded and encoded again. That matters most
        // for the case whose C3 A9 bytes could be read in two ways.
        EXPECT_TRUE(after.startsWith(c.before)) << after.toHex().toStdString();
        // The file has no job section yet, so one is added at the end, after a blank line and with
        // the CRLF ends the file already uses.
        const QString expected
            = QStringLiteral("\r\n[TPNadd]\r\nRecTempFolder=D:\\録音\\ラジオ\r\n"
                             "RecFolder=D:\\録音\\ラジオ\r\nRecFilePre=ﾆｭｰｽ1105012100\r\n"
                             "TIMER_ENABLE=1\r\nTM_START=1304251200\r\nTM_END=1304254800\r\n"
                             "TM_POWERDOWN=0\r\n");
        // What follows the old bytes must be exactly this text, so a stray byte-order mark in the
        // middle of the file would fail here.
        EXPECT_EQ(after.sliced(c.before.size()), TextCodec::encodePiece(expected, c.encoding))
            << after.toHex().toStdString();
    }
}

TEST(WriteJobSection, APrefixOfTextFromLinuxReachesTheRecorder)
{
    // Text from Linux and the Mac has some JIS characters in other Unicode forms than Windows
    // gives them (〜 U+301C where CP932 has ～ U+FF5E): a file-name prefix with them gets the
    // same JIS code for the recorder instead of failing the launch. A character CP932 has not
    // (the emoji of a programme guide, an accented letter) gives "_" in its place.
    struct Case {
        // UTF-16 literals fix the exact code points under test. The emoji takes two units but must
        // give a single underscore.
        const char16_t *text;
        QByteArray cp932;
    };
    // Some byte strings are split before a "5" or "B" because a hex escape would otherwise take
    // that character in as a further digit.
    const Case cases[] = {
        {u"深夜便〜朝", "\x90\x5b\x96\xe9\x95\xd6\x81\x60\x92\xa9"},
        {u"‖", "\x81\x61"},
        {u"−5",
            "\x81\x7c"
            "5"},
        {u"¢£¬", "\x81\x91\x81\x92\x81\xca"},
        {u"A—B",
            "A\x81\x5c"
            "B"},
        {u"🈑ニュース", "_\x83\x6a\x83\x85\x81\x5b\x83\x58"},
        {u"Café〜", "Caf_\x81\x60"},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        TempDir dir;
        const QString ini = dir.write(QStringLiteral("tunra.ini"), "[Tunra]\r\n");
        NextStart next = newsAt(DateTimeUtil::encode(2011, 5, 1, 21, 0), "21", "0", "60");
        next.prefix = text;
        // The pattern is a lone underscore, so no date digits come between the text under test and
        // the end of the line.
        next.dateFormat = QStringLiteral("_");
        ASSERT_NO_THROW(WriteJobSection(ini, next));
        const QByteArray after = dir.read(ini);
        // The line ends on both sides pin down the whole value: a lost or an extra byte makes the
        // search fail.
        const QByteArray prefixLine = "\r\nRecFilePre=" + c.cp932 + "_\r\n";
        EXPECT_TRUE(after.contains(prefixLine)) << after.toHex().toStdString();

        // A UTF-16 file holds every character: the text goes in as it is.
        const QString wide = dir.write(QStringLiteral("wide.ini"),
            TextCodec::encode(QStringLiteral("[Tunra]\r\n"), TextEncoding::Utf16LE));
        // The same start goes into a UTF-16 file, where no character needs replacing. Even the
        // emoji and the accented letter must come back.
        WriteJobSection(wide, next);
        EXPECT_TRUE(TextCodec::decode(dir.read(wide), TextEncoding::Utf16LE)
                        .contains(QStringLiteral("\r\nRecFilePre=") + text + QStringLiteral("_\r\n")));
    }
}

TEST(JobFolderProblem, AFolderTheRecordersFileCannotHoldIsSaidBeforeTheLaunchFails)
{
    TempDir dir;
    const QString ansi = dir.write(QStringLiteral("tunra.ini"), "[Tunra]\r\n");
    const QString wide = dir.write(
        QStringLiteral("wide.ini"), TextCodec::encode(QStringLiteral("[Tunra]\r\n"), TextEncoding::Utf16LE));
    // The folder "none" is not created, so this path stands for an ini file that does not exist
    // yet.
    const QString missing = dir.filePath(QStringLiteral("none/tunra.ini"));
    NextStart next = newsAt(DateTimeUtil::encode(2011, 5, 1, 21, 0), "21", "0", "60");
    // An empty folder name is no problem either. Each forecast is followed by a real write, so the
    // two cannot drift apart.
    for (const QString &folder : {QStringLiteral("/home/me/ラジオ"), QString()}) {
        EXPECT_EQ(JobFolderProblem(ansi, folder), std::nullopt) << folder.toStdString();
        next.folder = folder;
        EXPECT_NO_THROW(WriteJobSection(ansi, next));
    }
    // The é has no place in CP932. In a file-name prefix it would become an underscore, but a
    // folder with another name would be the wrong folder, so here it is an error.
    const QString accented = QStringLiteral("/home/me/Café");
    EXPECT_EQ(JobFolderProblem(ansi, accented),
        QStringLiteral("保存フォルダ /home/me/Café の名前には Shift-JIS の tunra.ini "
                       "に書き込めない文字が含まれています"));
    EXPECT_EQ(JobFolderProblem(missing, accented), JobFolderProblem(ansi, accented)) << "a new file is CP932";
    next.folder = accented;
    EXPECT_THROW(WriteJobSection(ansi, next), AppError) << "what the problem foretells";
    // The same folder is fine for a UTF-16 file: the answer depends on the ini file as well as on
    // the name.
    EXPECT_EQ(JobFolderProblem(wide, accented), std::nullopt);
    EXPECT_NO_THROW(WriteJobSection(wide, next));
}

TEST(WriteJobSection, FailuresLeaveTheFileAlone)
{
    TempDir dir;
    const QByteArray before = "[TPNadd]\nTM_START=5\n";
    const QString ini = dir.write(QStringLiteral("tunra.ini"), before);
    // The minute "x" cannot be converted. The error must come before the file is touched, so the
    // old TM_START=5 is still there afterwards.
    EXPECT_THROW(
        WriteJobSection(ini, newsAt(DateTimeUtil::encode(2011, 5, 1, 21, 0), "21", "x", "60")), ConvertError);
    EXPECT_EQ(dir.read(ini), before);

    // A slot folder that does not exist: the writer's error names the file.
    const QString missing = dir.filePath(QStringLiteral("07/tunra.ini"));
    try {
        WriteJobSection(missing, newsAt(DateTimeUtil::encode(2011, 5, 1, 21, 0), "21", "0", "60"));
        ADD_FAILURE() << "no error for a missing slot folder";
    } catch (const AppError &e) {
        // The full path in the message tells which slot's folder is missing, as the file name is
        // the same in each slot.
        EXPECT_TRUE(e.message().contains(missing)) << e.what();
    }
}

} // namespace
