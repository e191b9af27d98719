// The settings file keeps its meaning across saves: its encoding, its other lines and its values.
#include "platform/FileReplace.h"
#include "platform/TextEncoding.h"
#include "settings/SettingsFile.h"
#include "support/TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

struct Loaded {
    WindowSettings window;
    Settings settings;
};

Loaded load(const QString &path)
{
    Loaded out;
    const SettingsFile file(path);
    file.loadStretch1(out.window.blocks, out.window.residentMode, out.settings);
    file.loadStretch2(out.window.reservationFiles, out.window.overrideFolders, out.settings);
    out.window.recorderPath = file.loadStretch3(u"Edit_tunra1"_s);
    return out;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

class SettingsEncodingTest : public ::testing::Test {
protected:
    TempDir dir;
    QString path = dir.filePath(u"tempolin.ini"_s);
};

TEST_F(SettingsEncodingTest, ShiftJisFileReadsTheSameAfterASave)
{
    // "録画" is 98 5E 89 E6 in CP932, not UTF-8; "ﾃｽ" is C3 BD, which is also UTF-8 ("ý"). Once
    // the folder no longer holds the only bytes that are no UTF-8, the file must still read as
    // Shift-JIS.
    dir.write(u"tempolin.ini"_s, "[Block1]\r\nFolder=D:\\\x98\x5E\x89\xE6\r\nPrefix1=\xC3\xBD\r\n");
    Loaded loaded = load(path);
    ASSERT_EQ(loaded.window.blocks[0].folder, u"D:\\録画"_s);
    ASSERT_EQ(loaded.window.blocks[0].prefix1, u"ﾃｽ"_s);

    for (const QString &folder : {u"D:\\番組"_s, u"D:\\radio"_s, u"D:\\録画"_s}) {
        SCOPED_TRACE(folder.toStdString());
        loaded.window.blocks[0].folder = folder;
        SaveSettings(path, loaded.window, loaded.settings);
        const Loaded again = load(path);
        EXPECT_EQ(again.window, loaded.window);
        EXPECT_EQ(again.settings, loaded.settings);
    }
    // While Japanese text keeps the file from being UTF-8 it stays CP932; once it did not, the
    // file went over to UTF-8 with a mark and stays so.
    EXPECT_TRUE(readAll(path).startsWith("\xEF\xBB\xBF[Block1]\r\n"));
    EXPECT_TRUE(readAll(path).contains(u"Prefix1=ﾃｽ\r\n"_s.toUtf8()));
}

TEST_F(SettingsEncodingTest, ShiftJisFileThatStaysShiftJisKeepsItsBytes)
{
    const QByteArray before
        = "; \x90\xDD\x92\xE8\r\n[Block1]\r\nFolder=D:\\\x98\x5E\x89\xE6\r\nPrefix1=\xC3\xBD\r\n";
    dir.write(u"tempolin.ini"_s, before);
    Loaded loaded = load(path);
    loaded.window.blocks[0].folder = u"D:\\番組"_s;
    SaveSettings(path, loaded.window, loaded.settings);
    const QByteArray after = readAll(path);
    EXPECT_TRUE(after.startsWith("; \x90\xDD\x92\xE8\r\n[Block1]\r\n")) << after.toStdString();
    EXPECT_TRUE(after.contains("\r\nFolder=D:\\\x94\xD4\x91\x67\r\nPrefix1=\xC3\xBD\r\n"));
    EXPECT_EQ(load(path).window, loaded.window);
}

TEST_F(SettingsEncodingTest, ByteOrderMarkInTheMiddleIsPartOfItsLine)
{
    // A line starting with EF BB BF (two files joined) names another key, "\uFEFFFolder"; the
    // real key is the one without the mark, with or without a mark at the start of the file.
    for (const QByteArray &start : {QByteArray(), QByteArray("\xEF\xBB\xBF")}) {
        SCOPED_TRACE(start.isEmpty() ? "without a mark" : "with a mark");
        const QByteArray marked = "\xEF\xBB\xBF"
                                  "Folder=/other\n";
        dir.write(u"tempolin.ini"_s, start + "[Block1]\n" + marked + u"Folder=/録音\n"_s.toUtf8());
        Loaded loaded = load(path);
        EXPECT_EQ(loaded.window.blocks[0].folder, u"/録音"_s);

        loaded.window.blocks[0].folder = u"/新しい"_s;
        SaveSettings(path, loaded.window, loaded.settings);
        EXPECT_EQ(load(path).window.blocks[0].folder, u"/新しい"_s);
        const QByteArray after = readAll(path);
        const QByteArray expected = start + "[Block1]\n" + marked + u"Folder=/新しい\n"_s.toUtf8();
        EXPECT_TRUE(after.startsWith(expected)) << after.toStdString();
    }
}

TEST_F(SettingsEncodingTest, Utf16FileIsReadAndWrittenBackInUtf16)
{
    const QString before = u"; 設定\r\n"
                           "[Block1]\r\n"
                           "Mode=0\r\n"
                           "Folder=D:\\録音\r\n"
                           "Foreign=他のプログラムの値\r\n"
                           "\r\n"
                           "[Elsewhere]\r\n"
                           "Kept= as it was \r\n"_s;
    for (const TextEncoding encoding : {TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
        SCOPED_TRACE(TextCodec::byteOrderMark(encoding).toByteArray().toHex().toStdString());
        const QByteArray bytes = TextCodec::encode(before, encoding);
        dir.write(u"tempolin.ini"_s, bytes);
        Loaded loaded = load(path);
        EXPECT_EQ(loaded.window.blocks[0].mode, 0);
        EXPECT_EQ(loaded.window.blocks[0].folder, u"D:\\録音"_s);

        loaded.window.blocks[0].folder = u"D:\\番組"_s;
        SaveSettings(path, loaded.window, loaded.settings);
        const QByteArray after = readAll(path);
        ASSERT_TRUE(after.startsWith(TextCodec::byteOrderMark(encoding)));
        const QString text = TextCodec::decode(after, encoding);
        EXPECT_TRUE(text.startsWith(u"; 設定\r\n[Block1]\r\nMode=0\r\nFolder=D:\\番組\r\n"
                                    "Foreign=他のプログラムの値\r\n"_s))
            << text.toStdString();
        // Untouched lines keep their bytes, here the whole last section.
        EXPECT_TRUE(
            after.contains(TextCodec::encodePiece(u"[Elsewhere]\r\nKept= as it was \r\n"_s, encoding)));
        EXPECT_TRUE(text.contains(u"\r\n[Block5]\r\n"_s));
        EXPECT_EQ(load(path).window, loaded.window);
    }
}

TEST_F(SettingsEncodingTest, ValueWithLeadingBlanksIsWrittenAsGivenAtEverySave)
{
    dir.write(u"tempolin.ini"_s, "[Block1]\nminute=  90\nFolder = /rec\n");
    Loaded loaded = load(path);
    EXPECT_EQ(loaded.window.blocks[0].minute, u"90"_s);
    loaded.window.blocks[0].minute = u" 21"_s;
    QByteArray first;
    for (int save = 1; save <= 3; ++save) {
        SaveSettings(path, loaded.window, loaded.settings);
        const QByteArray bytes = readAll(path);
        EXPECT_TRUE(bytes.startsWith("[Block1]\nminute= 21\nFolder =/rec\n")) << bytes.toStdString();
        if (save == 1)
            first = bytes;
        EXPECT_EQ(bytes, first) << "save " << save;
    }
    EXPECT_EQ(load(path).window.blocks[0].minute, u"21"_s);
}

TEST_F(SettingsEncodingTest, LeftoversOfKilledSavesAreRemovedByTheirExactName)
{
    dir.write(u"tempolin.ini"_s, "[Block1]\nMode=0\n");
    // A process that has ended: its pid names no running process any more.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);

    const QString dead = SaveTemporaryName(path, child);
    const QString running = SaveTemporaryName(path, getppid());
    dir.write(QDir(dir.path()).relativeFilePath(dead), "[Block1]\nMode=1\n");
    dir.write(QDir(dir.path()).relativeFilePath(running), "in use");
    for (const QString &other :
        {u".tempolin.ini.save-12x"_s, u"tempolin.ini.save-1"_s, u"tempolin.ini.bak"_s})
        dir.write(other, "not ours");

    EXPECT_EQ(load(path).window.blocks[0].mode, 0);
    QStringList expected{u".tempolin.ini.save-12x"_s, QFileInfo(running).fileName(), u"tempolin.ini"_s,
        u"tempolin.ini.bak"_s, u"tempolin.ini.save-1"_s};
    expected.sort();
    EXPECT_EQ(filesIn(dir.path()), expected);
}

TEST_F(SettingsEncodingTest, SaveKilledAtAnyMomentLeavesTheOldOrTheNewFile)
{
    Loaded a;
    a.window.blocks[0].folder = u"/rec/朝"_s;
    Loaded b = a;
    b.window.blocks[0].folder = u"/rec/夜"_s;
    b.window.blocks[3].prefix1 = QString(4000, u'x'); // a longer file: more moments inside the write
    SaveSettings(path, b.window, b.settings);
    const QByteArray bytesB = readAll(path);
    // Kill moments: at a random point of a random one of the child's first saves. The child says
    // when each save begins, so the moments follow its progress, however fast or slow it runs.
    QElapsedTimer timer;
    timer.start();
    SaveSettings(path, a.window, a.settings);
    const qint64 saveMicroseconds = std::max<qint64>(timer.nsecsElapsed() / 1000, 100);
    const QByteArray bytesA = readAll(path);

    std::mt19937 random(16);
    std::uniform_int_distribution<qint64> delayMicroseconds(0, saveMicroseconds);
    std::uniform_int_distribution<int> savesBegun(1, 4);
    int leftovers = 0;
    int changed = 0;
    for (int round = 0; round < 100; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Saves the two states in turn until killed, saying before each save that it begins.
            close(ready[0]);
            for (;;) {
                if (write(ready[1], "b", 1) != 1)
                    _exit(2);
                SaveSettings(path, b.window, b.settings);
                if (write(ready[1], "a", 1) != 1)
                    _exit(2);
                SaveSettings(path, a.window, a.settings);
            }
        }
        close(ready[1]);
        for (int begun = savesBegun(random); begun > 0; --begun) {
            char which = 0;
            ASSERT_EQ(read(ready[0], &which, 1), 1);
        }
        usleep(static_cast<useconds_t>(delayMicroseconds(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(ready[0]);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the saving child failed";

        const QByteArray now = readAll(path);
        ASSERT_TRUE(now == bytesA || now == bytesB) << "round " << round;
        changed += now == bytesB ? 1 : 0;
        QStringList files = filesIn(dir.path());
        // Only a kill between naming the new content and renaming it leaves that name.
        if (files.removeAll(QFileInfo(SaveTemporaryName(path, child)).fileName()) > 0)
            ++leftovers;
        ASSERT_EQ(files, QStringList{u"tempolin.ini"_s}) << "round " << round;

        // The next start reads the file and removes what the killed save left.
        EXPECT_EQ(load(path).window.blocks[0].folder, now == bytesA ? u"/rec/朝"_s : u"/rec/夜"_s);
        ASSERT_EQ(filesIn(dir.path()), QStringList{u"tempolin.ini"_s}) << "round " << round;
    }
    // Kills landed both between and inside saves.
    EXPECT_GT(changed, 0);
    RecordProperty("leftovers", leftovers);
}

} // namespace
