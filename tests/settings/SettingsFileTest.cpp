/*
 * Checks what a save writes and what a load gives back for the window's values and the program's
 * settings, byte for byte where the file's layout matters. A test puts an ini file into a
 * temporary folder or lets SaveSettings create it, then compares the loaded structures or the raw
 * bytes. The load helper runs the three stretches in sequence on holders already filled with other
 * values, so a field that no stretch sets shows up. The sample values and the stored
 * first_save.ini belong together: a changed sample value needs the same change in that file.
 */
#include "settings/SettingsFile.h"
#include "platform/AppError.h"
#include "platform/ProfileFile.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

// GoogleTest finds this by argument-dependent lookup when a comparison fails, which is why it
// stands outside the unnamed namespace, beside the type it prints.
static void PrintTo(const BlockSettings &b, std::ostream *os)
{
    *os << "{mode " << b.mode << ", days ";
    // Days print as seven digits in array order, so {1, 0, 1, 0, 1, 0, 0} shows as 1010100.
    for (const bool d : b.days)
        *os << (d ? '1' : '0');
    *os << ", " << b.startTimeHour.toStdString() << ':' << b.startTimeSecond.toStdString() << ", "
        << b.minute.toStdString() << " min, folder '" << b.folder.toStdString() << "', prefix '"
        << b.prefix1.toStdString() << "' '" << b.prefix2.toStdString() << "'}";
}

namespace {

// In C++20 a u8 literal is made of char8_t, which QByteArray does not take as text, hence the
// cast. The copy ends at the first zero byte.
QByteArray utf8(const char8_t *text)
{
    return QByteArray(reinterpret_cast<const char *>(text));
}

// The macro must expand to a plain string literal, because QStringLiteral builds its data at
// compile time.
QString dataFile(const QString &name)
{
    return QStringLiteral(TEMPOLIN_SETTINGS_TEST_DATA) + u"/"_s + name;
}

// A file that cannot be opened gives the same empty array as an empty file. Tests that rely on
// stored data therefore assert that it is not empty first.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The parameter names tell what the fields hold: startTimeSecond takes the minute of the hour, and
// minute takes the recording's length. The times stay texts, so "7" and "07" are different values.
BlockSettings block(int mode, std::array<bool, 7> days, const char8_t *hour, const char8_t *minuteOfHour,
    const char8_t *length, const char8_t *folder, const char8_t *prefix1, const char8_t *prefix2)
{
    BlockSettings b;
    b.mode = mode;
    b.days = days;
    b.startTimeHour = QString::fromUtf8(utf8(hour));
    b.startTimeSecond = QString::fromUtf8(utf8(minuteOfHour));
    b.minute = QString::fromUtf8(utf8(length));
    b.folder = QString::fromUtf8(utf8(folder));
    b.prefix1 = QString::fromUtf8(utf8(prefix1));
    b.prefix2 = QString::fromUtf8(utf8(prefix2));
    return b;
}

// A distinct value in every field, so that a value saved or loaded into the wrong place shows.
WindowSettings sampleWindow()
{
    WindowSettings w;
    // The third block covers the odd cases: mode -1, no day set, one-digit times that must not
    // gain a zero, and empty texts.
    w.blocks = {
        block(0, {1, 0, 1, 0, 1, 0, 0}, u8"21", u8"00", u8"60", u8"/home/user/録音/英会話", u8"英会話_",
            u8"yyyymmddhhnn_"),
        block(1, {0, 0, 0, 0, 0, 1, 1}, u8"06", u8"30", u8"90", u8"/home/user/録音/朝", u8"朝_", u8"yymmdd"),
        block(-1, {}, u8"7", u8"5", u8"15", u8"", u8"", u8""),
        block(0, {1, 1, 1, 1, 1, 1, 1}, u8"23", u8"59", u8"120", u8"/mnt/usb", u8"night", u8"yyyy-mm-dd"),
        block(1, {0, 1, 0, 1, 0, 0, 0}, u8"12", u8"00", u8"45", u8"/srv/rec", u8"昼", u8"hhnn"),
    };
    w.residentMode = true;
    // Empty entries sit at different places in the two arrays, so a shifted index cannot go
    // unnoticed.
    w.reservationFiles = {u"/data/予約1.txt"_s, u"/data/予約2.txt"_s, QString()};
    w.overrideFolders = {u"/rec/一"_s, QString(), u"/rec/三"_s};
    w.recorderPath = u"/opt/tunra/tunra70.exe"_s;
    return w;
}

Settings sampleSettings()
{
    // Wine keeps its default here because a save does not write it; a value would break the round
    // trip. Process_max must stay at 20 or below, since a load cuts larger numbers down to 20.
    Settings s;
    s.PreIdol1 = 45;
    s.PreIdol2 = 240;
    s.TimerInterval = 30;
    s.HiddenInterval = 600;
    s.Start_yyyy = 2024;
    s.Start_mm = 4;
    s.Start_dd = 1;
    s.end_yyyy = 2025;
    s.end_mm = 3;
    s.end_dd = 31;
    s.Process_max = 3;
    return s;
}

struct Loaded {
    WindowSettings window;
    Settings settings;
};

// The three stretches as the start-up runs them, into holders that hold other values before.
Loaded load(const QString &path, const QString &currentRecorderPath = u"Edit_tunra1"_s)
{
    Loaded out;
    // The "x" texts and the days all set differ from the defaults, so a key missing from the file
    // must actively reset its field.
    for (BlockSettings &b : out.window.blocks)
        b = block(0, {1, 1, 1, 1, 1, 1, 1}, u8"x", u8"x", u8"x", u8"x", u8"x", u8"x");
    out.window.residentMode = true;
    out.window.reservationFiles = {u"x"_s, u"x"_s, u"x"_s};
    out.window.overrideFolders = {u"x"_s, u"x"_s, u"x"_s};
    out.settings = sampleSettings();

    const SettingsFile file(path);
    file.loadStretch1(out.window.blocks, out.window.residentMode, out.settings);
    file.loadStretch2(out.window.reservationFiles, out.window.overrideFolders, out.settings);
    // The third stretch returns its value instead of filling a holder. The argument is what comes
    // back when the file has no such key.
    out.window.recorderPath = file.loadStretch3(currentRecorderPath);
    return out;
}

class SettingsFileTest : public ::testing::Test {
protected:
    // Must be declared before path, whose initializer already uses it; members are built in
    // declaration order.
    TempDir dir;
    QString path = dir.filePath(u"tempolin.ini"_s);
};

TEST_F(SettingsFileTest, WithoutAFileEverythingHasItsDefault)
{
    // With no file, the recorder path passed in has to come back unchanged, while the other
    // holders lose their "x" values.
    const Loaded loaded = load(path, u"/found/tunra70.exe"_s);
    for (const BlockSettings &b : loaded.window.blocks)
        EXPECT_EQ(b, BlockSettings());
    EXPECT_EQ(loaded.window.blocks[0].mode, 1);
    EXPECT_EQ(loaded.window.blocks[0].prefix2, u"yyyymmddhhnn_"_s);
    EXPECT_FALSE(loaded.window.residentMode);
    EXPECT_EQ(loaded.window.reservationFiles, (std::array<QString, 3>{}));
    EXPECT_EQ(loaded.window.overrideFolders, (std::array<QString, 3>{}));
    EXPECT_EQ(loaded.window.recorderPath, u"/found/tunra70.exe"_s);
    EXPECT_EQ(loaded.settings, Settings());
    EXPECT_FALSE(QFileInfo::exists(path)); // the load creates nothing
}

TEST_F(SettingsFileTest, FirstSaveWritesTheKnownLayout)
{
    SaveSettings(path, sampleWindow(), sampleSettings());
    const QByteArray golden = readAll(dataFile(u"first_save.ini"_s));
    // Without this check a missing data file would read as empty and match a save that wrote
    // nothing.
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(readAll(path).toStdString(), golden.toStdString());
}

TEST_F(SettingsFileTest, SaveAndLoadRoundTrip)
{
    for (const bool sample : {true, false}) {
        SCOPED_TRACE(sample ? "sample values" : "default values");
        WindowSettings window = sample ? sampleWindow() : WindowSettings();
        // The first-run prompt is saved like any other path and comes back as it was.
        if (!sample)
            window.recorderPath = u"録音プログラムを指定してください"_s;
        const Settings settings = sample ? sampleSettings() : Settings();
        SaveSettings(path, window, settings);
        const Loaded loaded = load(path);
        // Blocks are compared singly first so that a failure names the block; the whole comparison
        // after it covers the remaining fields.
        for (std::size_t i = 0; i < window.blocks.size(); ++i)
            EXPECT_EQ(loaded.window.blocks[i], window.blocks[i]) << "block " << i + 1;
        EXPECT_EQ(loaded.window, window);
        EXPECT_EQ(loaded.settings, settings);
        // The next round must start without a file, or its save would change values in place
        // instead of writing a new layout.
        QFile::remove(path);
    }
}

TEST_F(SettingsFileTest, TextsInQuotesComeBackAsTyped)
{
    // A read drops one pair of quotes around a value. Date patterns quote their literal text, so
    // a pattern that begins and ends with a quote would name the files differently after the
    // next start ("NEWS" outside its quotes gives minutes, the era year and seconds).
    const QString texts[] = {u"\"NEWS_\"yyyymmdd\"_\""_s, u"'['yyyy-mm-dd']'"_s, u"\"\""_s, u"''"_s,
        u"\"x\" "_s, u"\"quoted\" and 'not'"_s};
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        WindowSettings window = sampleWindow();
        window.blocks[1].prefix2 = text;
        window.blocks[2].prefix1 = text;
        window.blocks[3].folder = text;
        window.reservationFiles[2] = text;
        window.overrideFolders[1] = text;
        SaveSettings(path, window, sampleSettings());
        // Written plainly, a value of two quotes would come back empty, so the save has to write
        // such texts in a way that survives the dropped pair. The window in memory is the measure,
        // including the trailing blank in one of the texts.
        EXPECT_EQ(load(path).window, window) << readAll(path).toStdString();
        QFile::remove(path);
    }
}

TEST_F(SettingsFileTest, LaterSaveChangesValuesInPlaceAndKeepsForeignLines)
{
    // A saved file edited by hand on another system: CR LF, a comment, a foreign key and
    // section, and "Yoyaku_dir" spelled in other letters with blanks around "=".
    QByteArray before = readAll(dataFile(u"first_save.ini"_s));
    ASSERT_FALSE(before.isEmpty());
    // Has to come before the other edits: they already contain CR LF, and a later replacement
    // would turn that into CR CR LF.
    before.replace("\n", "\r\n");
    before.prepend("; edited by hand\r\n");
    before.replace("Process_max=3\r\n", "Process_max=3\r\nCustom=keep me\r\n");
    // The "=" in the search text keeps longer keys such as Yoyaku_dir3 out of the replacement.
    before.replace("Yoyaku_dir=", "YOYAKU_DIR = ");
    before.replace("[DateRange]\r\n", "[Other]\r\nforeign=1\r\n\r\n[DateRange]\r\n");
    dir.write(u"tempolin.ini"_s, before);

    WindowSettings window = sampleWindow();
    window.blocks[0].folder = u"/home/user/新しい"_s;
    window.blocks[3].mode = 1;
    window.overrideFolders[0] = u"/rec/壱"_s;
    window.residentMode = false;
    Settings settings = sampleSettings();
    settings.Process_max = 7;
    SaveSettings(path, window, settings);

    // Expected bytes start from the edited file and differ in just the five values changed above,
    // so a moved, reformatted or lost line fails the comparison.
    QByteArray expected = before;
    expected.replace(utf8(u8"Folder=/home/user/録音/英会話\r\n"), utf8(u8"Folder=/home/user/新しい\r\n"));
    // The section line is part of the search because Block1 also has Mode=0 and must keep it.
    expected.replace("[Block4]\r\nMode=0\r\n", "[Block4]\r\nMode=1\r\n");
    // Everything after "=" is the value as given: the blank there goes with the old value.
    expected.replace(utf8(u8"YOYAKU_DIR = /rec/一\r\n"), utf8(u8"YOYAKU_DIR =/rec/壱\r\n"));
    expected.replace("TunraTrayicon=1\r\n", "TunraTrayicon=0\r\n");
    expected.replace("Process_max=3\r\n", "Process_max=7\r\n");
    EXPECT_EQ(readAll(path).toStdString(), expected.toStdString());
}

TEST_F(SettingsFileTest, WineIsReadButOnlyTheUserWritesIt)
{
    // Not in the first save's layout, whatever the value in memory.
    Settings settings = sampleSettings();
    // Differs from the path put into the file below, so a save that wrote this value would show.
    settings.Wine = u"/opt/wine/bin/wine"_s;
    SaveSettings(path, sampleWindow(), settings);
    EXPECT_EQ(readAll(path).toStdString(), readAll(dataFile(u"first_save.ini"_s)).toStdString());
    EXPECT_EQ(load(path).settings.Wine, QString());

    // Added by hand, in any letter case: loaded, and kept as it is by the next save.
    QByteArray edited = readAll(path);
    // The blanks around "=" serve as a marker: rewriting the line would drop the one after "=",
    // even if the value stayed the same.
    edited.replace("Process_max=3\n", "Process_max=3\nwine = /home/user/wine-9/bin/wine\n");
    dir.write(u"tempolin.ini"_s, edited);
    EXPECT_EQ(load(path).settings.Wine, u"/home/user/wine-9/bin/wine"_s);
    SaveSettings(path, sampleWindow(), settings);
    EXPECT_EQ(readAll(path).toStdString(), edited.toStdString());
}

TEST_F(SettingsFileTest, LoadTakesValuesAsTheProfileFunctionsGiveThem)
{
    dir.write(u"tempolin.ini"_s,
        "[block1]\n"
        "Mode=5\n"
        "WeekMon=2\n"
        "WeekTue=word\n"
        "WeekWed=0x1\n"
        "Prefix2=\n"
        "Folder=\"  /quoted/folder  \"\n"
        "[Block2]\n"
        "Mode=-3\n"
        "[Block3]\n"
        "Mode=abc\n"
        "[DEFAULT]\n"
        "PreIdol1=\n"
        "PreIdol2=0x\n"
        "TimerInterval=0x78\n"
        "HiddenInterval= -5 \n"
        "TunraTrayicon=yes\n"
        "Yoyaku_dir=/written/lower\n"
        "yoyaku_DIR3=/any/case\n"
        "[DateRange]\n"
        "Start_yyyy=2020\n"
        "Start_mm=07\n"
        "Start_dd=0x10\n"
        "end_mm=\n"
        "end_dd=word\n");
    const Loaded loaded = load(path);
    const auto &blocks = loaded.window.blocks;
    // Numbers are reduced to their sign here: 5 becomes 1 and -3 becomes -1. The word in Block3
    // and the missing Block4 both end at the default, 1.
    EXPECT_EQ(blocks[0].mode, 1);
    EXPECT_EQ(blocks[1].mode, -1);
    EXPECT_EQ(blocks[2].mode, 1);
    EXPECT_EQ(blocks[3].mode, 1);
    // A nonzero number sets the day, so 2 and 0x1 count as true; a word and the four missing keys
    // give false.
    EXPECT_EQ(blocks[0].days, (std::array<bool, 7>{true, false, true, false, false, false, false}));
    // A key that is present but empty gives an empty text; the default pattern is only for a
    // missing key.
    EXPECT_EQ(blocks[0].prefix2, QString());
    // The quotes go, but the blanks inside them stay.
    EXPECT_EQ(blocks[0].folder, u"  /quoted/folder  "_s);
    EXPECT_EQ(blocks[0].startTimeHour, u"00"_s);

    // An empty value and a bare "0x" hold no number, so the defaults 30 and 180 apply. Hexadecimal
    // is accepted for these keys: 0x78 is 7 * 16 + 8 = 120.
    EXPECT_EQ(loaded.settings.PreIdol1, 30);
    EXPECT_EQ(loaded.settings.PreIdol2, 180);
    EXPECT_EQ(loaded.settings.TimerInterval, 120);
    EXPECT_EQ(loaded.settings.HiddenInterval, -5);
    EXPECT_FALSE(loaded.window.residentMode);
    EXPECT_EQ(loaded.window.overrideFolders,
        (std::array<QString, 3>{u"/written/lower"_s, QString(), u"/any/case"_s}));

    // Read as text, then converted as decimal numbers with the integer defaults.
    EXPECT_EQ(loaded.settings.Start_yyyy, 2020);
    EXPECT_EQ(loaded.settings.Start_mm, 7);
    // Unlike TimerInterval, 0x10 is not read as 16 here: the decimal conversion fails and the
    // default 1 is used.
    EXPECT_EQ(loaded.settings.Start_dd, 1);
    EXPECT_EQ(loaded.settings.end_yyyy, 2099);
    EXPECT_EQ(loaded.settings.end_mm, 12);
    EXPECT_EQ(loaded.settings.end_dd, 31);

    // The file exists without "ZipProgram": the recorder path keeps the edit's text.
    EXPECT_EQ(loaded.window.recorderPath, u"Edit_tunra1"_s);
}

TEST_F(SettingsFileTest, RecorderPathPresentButEmptyIsEmpty)
{
    dir.write(u"tempolin.ini"_s, "[ZipProgram]\nName1=\n");
    // Present but empty differs from missing: the edit's text must not replace a path that was
    // saved as empty.
    EXPECT_EQ(SettingsFile(path).loadStretch3(u"Edit_tunra1"_s), QString());
}

TEST_F(SettingsFileTest, SlotCountIsLimitedToTheSlotTable)
{
    // Just the upper end is limited: 21 and the largest qint32 become 20, while 0 and -4 pass
    // unchanged. A word gives the default 5.
    const struct {
        const char *text;
        qint32 expected;
    } cases[] = {{"1", 1}, {"20", 20}, {"21", 20}, {"2147483647", 20}, {"0", 0}, {"-4", -4}, {"many", 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        dir.write(u"tempolin.ini"_s, QByteArray("[DEFAULT]\nProcess_max=") + c.text + "\n");
        EXPECT_EQ(load(path).settings.Process_max, c.expected);
    }
}

TEST_F(SettingsFileTest, Cp932FileIsReadAndWrittenBackInCp932)
{
    // "; 録音の設定" and a Block1 folder "D:\録音\朝" written by Windows in CP932.
    const QByteArray comment = "; \x98\x5e\x89\xb9\x82\xcc\x90\xdd\x92\xe8\r\n";
    const QByteArray before = comment + "[Block1]\r\nMode=0\r\nFolder=D:\\\x98\x5e\x89\xb9\\\x92\xa9\r\n";
    dir.write(u"tempolin.ini"_s, before);
    Loaded loaded = load(path);
    EXPECT_EQ(loaded.window.blocks[0].folder, u"D:\\録音\\朝"_s);
    EXPECT_EQ(loaded.window.blocks[0].mode, 0);

    // The new text goes into a section the file does not have yet, so it shows which encoding
    // added lines get.
    loaded.window.blocks[1].prefix1 = u"朝"_s;
    SaveSettings(path, loaded.window, loaded.settings);
    const QByteArray after = readAll(path);
    // Keys missing from Block1 may be added only after its existing lines, which leaves the old
    // bytes as an unbroken beginning.
    EXPECT_TRUE(after.startsWith(before)) << after.toStdString();
    EXPECT_TRUE(after.contains("\r\n[Block2]\r\n"));
    EXPECT_TRUE(after.contains("Prefix1=\x92\xa9\r\n"));
    EXPECT_EQ(ProfileFile(path).encoding(), TextEncoding::Cp932);
    EXPECT_EQ(load(path).window, loaded.window);
}

TEST_F(SettingsFileTest, RefusedValueWritesNothing)
{
    const QByteArray before = readAll(dataFile(u"first_save.ini"_s));
    dir.write(u"tempolin.ini"_s, before);
    // Written as it is, the first text would end the Folder line and open a section that sets
    // Process_max. The second has a lone CR, which is refused as well.
    for (const QString &bad : {u"/a\n[DEFAULT]\nProcess_max=20"_s, u"/a\rb"_s}) {
        WindowSettings window = sampleWindow();
        window.blocks[4].folder = bad;
        window.residentMode = false; // written before the refused key: must not reach the file either
        try {
            SaveSettings(path, window, sampleSettings());
            // Records the failure without leaving the test, so the file's bytes are still checked
            // below.
            ADD_FAILURE() << "save was not refused";
        } catch (const AppError &e) {
            EXPECT_TRUE(e.message().contains(u"Folder"_s)) << e.what();
        }
        EXPECT_EQ(readAll(path), before);
    }
}

TEST_F(SettingsFileTest, UnwritableFileGivesTheErrorAndStaysAsItWas)
{
    const QByteArray before = readAll(dataFile(u"first_save.ini"_s));
    dir.write(u"tempolin.ini"_s, before);
    WindowSettings window = sampleWindow();
    window.recorderPath = u"/elsewhere/tunra70.exe"_s;
    {
        // The disk runs full while the new file is written.
        const FileSizeLimit limit(64);
        // The size limit ends with the enclosing block, so the reads and the second save below run
        // without it.
        try {
            SaveSettings(path, window, sampleSettings());
            ADD_FAILURE() << "save did not fail";
        } catch (const AppError &e) {
            EXPECT_EQ(e.message(), path + u" に書き込めません"_s);
        }
    }
    EXPECT_EQ(readAll(path), before);
    // Hidden names are listed too, so a temporary file with a leading dot left by the failed save
    // would show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"tempolin.ini"_s});

    // The program's folder is gone.
    const QString lost = dir.filePath(u"gone/tempolin.ini"_s);
    // The folder "gone" was never created, and the save must report that with the same message
    // instead of creating it.
    try {
        SaveSettings(lost, window, sampleSettings());
        ADD_FAILURE() << "save did not fail";
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), lost + u" に書き込めません"_s);
    }
}

} // namespace
