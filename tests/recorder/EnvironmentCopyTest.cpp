/*
 * Checks how CopyRecorderEnvironment fills numbered slot folders with a recorder executable and
 * its two companion files, and which text it returns. The fixture builds a small install folder
 * and an empty program folder inside a temporary directory; the tests then damage or change one of
 * them, copy, and compare the files byte for byte. The returned text counts the slots that were
 * set and may go on with failures, busy slots or a missing wine. Later tests cover slots that are
 * recording, a full disk, and the removal of temporary files left by a copy that was cut short.
 */
#include "recorder/EnvironmentCopy.h"
#include "recorder/SlotTable.h"
#include "support/Mounts.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Returned alone, without a count, when the recorder path doesn't lead to a file.
const QString kNotSet = QStringLiteral("Tunraの場所が正しく設定されてません");

// The expected text for n slots set. Notes about failures are appended to it, so some tests
// compare only the beginning or add the rest themselves.
QString done(int n)
{
    return QStringLiteral("環境を%1個設定しました。").arg(n);
}

// Sets up an install folder with three files and an empty program folder for every test, so no
// test sees another's slots.
class EnvironmentCopy : public ::testing::Test {
protected:
    EnvironmentCopy()
    {
        recorder = dir.write(QStringLiteral("install/rec70.bin"), "#!/bin/sh\nexit 0\n");
        // Adds execute permission for owner and group, which gives the later permission comparison
        // something that a plain content copy would lose.
        QFile::setPermissions(
            recorder, QFile::permissions(recorder) | QFileDevice::ExeOwner | QFileDevice::ExeGroup);
        dir.write(QStringLiteral("install/tunra.ini"), "[Setting]\nDevice=1\n");
        dir.write(QStringLiteral("install/gogo.dll"), QByteArray(4096, 'g'));
        program = dir.filePath(QStringLiteral("prog"));
        QDir().mkpath(program);
    }

    // Relative to the temporary folder, for TempDir::write.
    static QString slotRel(const char *slot, const char *name)
    {
        // For example, "02" and "tunra.ini" give "prog/02/tunra.ini". The "prog" here has to match
        // the folder made in the constructor.
        return QStringLiteral("prog/") + QLatin1String(slot) + QLatin1Char('/') + QLatin1String(name);
    }
    QString slotFile(const char *slot, const char *name) const { return dir.filePath(slotRel(slot, name)); }
    // Lists directories only, sorted by name. A plain file that takes a slot's name doesn't
    // appear.
    QStringList slotFolders() const
    {
        return QDir(program).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }
    QByteArray read(const QString &path) const { return dir.read(path); }

    TempDir dir;
    QString recorder;
    QString program;
};

TEST_F(EnvironmentCopy, RecorderPathThatNamesNoFileCreatesNothing)
{
    // Three ways to name no file: an empty path, a path that doesn't exist, and a folder. The
    // folder case shows that mere existence isn't enough.
    for (const QString &path : {QString(), dir.filePath(QStringLiteral("install/missing.bin")),
             dir.filePath(QStringLiteral("install"))}) {
        EXPECT_EQ(CopyRecorderEnvironment(path, 5, program), kNotSet) << path.toStdString();
        EXPECT_TRUE(slotFolders().isEmpty());
    }
}

TEST_F(EnvironmentCopy, FillsEachSlotWithIndependentCopies)
{
    EXPECT_EQ(CopyRecorderEnvironment(recorder, 12, program), done(12));
    QStringList expected;
    // Folder names are padded to two digits, "01" to "12", so sorting by name gives the same order
    // as sorting by number.
    for (int n = 1; n <= 12; ++n)
        expected << QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
    EXPECT_EQ(slotFolders(), expected);

    // Samples both ends of the range and the step from 09 to 10, where the padding stops.
    for (const char *slot : {"01", "09", "10", "12"}) {
        EXPECT_EQ(read(slotFile(slot, "rec70.bin")), read(recorder));
        EXPECT_EQ(read(slotFile(slot, "tunra.ini")), read(dir.filePath(QStringLiteral("install/tunra.ini"))));
        EXPECT_EQ(read(slotFile(slot, "gogo.dll")), read(dir.filePath(QStringLiteral("install/gogo.dll"))));
        // The executable keeps its permission bits, so the slot's copy can be started.
        EXPECT_EQ(QFile::permissions(slotFile(slot, "rec70.bin")), QFile::permissions(recorder));
        EXPECT_TRUE(QFileInfo(slotFile(slot, "rec70.bin")).isExecutable());
    }
    // Independent files, not links: a job written into one slot stays in that slot.
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(QFile::encodeName(slotFile("01", "tunra.ini")).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(slotFile("02", "tunra.ini")).constData(), &b), 0);
    // Different inodes rule out one file shared by both slots, and the link count of 1 below rules
    // out a hard link to the install folder.
    EXPECT_NE(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 1u);
}

TEST_F(EnvironmentCopy, RunningTwiceReplacesEveryFileWithAFreshCopy)
{
    ASSERT_EQ(CopyRecorderEnvironment(recorder, 3, program), done(3));
    const QByteArray firstRun = read(slotFile("02", "tunra.ini"));
    dir.write(slotRel("02", "tunra.ini"), "[TPNadd]\nTM_START=1\n");
    dir.write(slotRel("03", "rec70.bin"), "stale");
    // Opening this file for writing would normally fail, so the copy has to replace it instead of
    // writing into it.
    QFile::setPermissions(slotFile("03", "gogo.dll"), QFileDevice::ReadOwner); // read-only target

    EXPECT_EQ(CopyRecorderEnvironment(recorder, 3, program), done(3));
    EXPECT_EQ(read(slotFile("02", "tunra.ini")), firstRun);
    EXPECT_EQ(read(slotFile("03", "rec70.bin")), read(recorder));
    EXPECT_EQ(read(slotFile("03", "gogo.dll")), read(dir.filePath(QStringLiteral("install/gogo.dll"))));
    // No temporary files left behind.
    EXPECT_EQ(QDir(program + QStringLiteral("/03")).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST_F(EnvironmentCopy, MissingLibraryStillGivesTheOtherFilesAndTheSuccessText)
{
    // Only the recorder itself is required. A missing library neither lowers the count nor adds a
    // note to the text.
    QFile::remove(dir.filePath(QStringLiteral("install/gogo.dll")));
    EXPECT_EQ(CopyRecorderEnvironment(recorder, 2, program), done(2));
    for (const char *slot : {"01", "02"}) {
        EXPECT_TRUE(QFile::exists(slotFile(slot, "rec70.bin")));
        EXPECT_TRUE(QFile::exists(slotFile(slot, "tunra.ini")));
        EXPECT_FALSE(QFile::exists(slotFile(slot, "gogo.dll")));
    }
}

TEST_F(EnvironmentCopy, CompanionsNamedInAnotherCaseAreCopiedUnderTheNamesTheLaunchUses)
{
    // A recorder folder copied from Windows may name them "Tunra.ini" or "GOGO.DLL"; the recorder
    // opens them whatever the case. Left out, the slots got neither the recorder's settings nor
    // its encoder while the copy said every slot was set, and the launch wrote its job into a new
    // "tunra.ini" that held nothing else.
    const struct {
        const char *what;
        QStringList names; // in the recorder's folder, each with its own content
        QString settings, library; // the ones the slots must get
    } cases[] = {
        {"first letter upper case", {QStringLiteral("Tunra.ini"), QStringLiteral("Gogo.dll")},
            QStringLiteral("Tunra.ini"), QStringLiteral("Gogo.dll")},
        {"all upper case", {QStringLiteral("TUNRA.INI"), QStringLiteral("GOGO.DLL")},
            QStringLiteral("TUNRA.INI"), QStringLiteral("GOGO.DLL")},
        {"the exact name beside another case",
            {QStringLiteral("TUNRA.INI"), QStringLiteral("tunra.ini"), QStringLiteral("gogo.dll"),
                QStringLiteral("GOGO.DLL")},
            QStringLiteral("tunra.ini"), QStringLiteral("gogo.dll")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the companions of the previous case but keeps the executable, since the copy
        // needs it in order to start.
        for (const QString &name : QDir(dir.filePath(QStringLiteral("install"))).entryList(QDir::Files)) {
            if (name != QFileInfo(recorder).fileName())
                QFile::remove(dir.filePath(QStringLiteral("install/") + name));
        }
        // Each file holds its own name, so the comparison below shows which spelling was copied.
        // In the third case both spellings exist, and the exact lower-case one must win.
        for (const QString &name : c.names)
            dir.write(QStringLiteral("install/") + name, "[Setting]\nFrom=" + name.toUtf8() + '\n');
        // Slot files from the previous case would hide a companion that wasn't copied this time.
        // The copy has to create the program folder again by itself.
        QDir(program).removeRecursively();

        EXPECT_EQ(CopyRecorderEnvironment(recorder, 2, program), done(2));
        for (const char *slot : {"01", "02"}) {
            EXPECT_EQ(read(slotFile(slot, "tunra.ini")),
                read(dir.filePath(QStringLiteral("install/") + c.settings)));
            EXPECT_EQ(
                read(slotFile(slot, "gogo.dll")), read(dir.filePath(QStringLiteral("install/") + c.library)));
            // One file of each name, so that the recorder cannot open another one than the job's.
            const QDir folder(program + QLatin1Char('/') + QLatin1String(slot));
            EXPECT_EQ(
                folder.entryList(QDir::Files | QDir::Hidden, QDir::Name).join(QLatin1Char(' ')).toStdString(),
                "gogo.dll rec70.bin tunra.ini");
        }
    }
}

TEST_F(EnvironmentCopy, FailedFolderStopsNeitherTheOtherSlots)
{
    // A plain file where folder 02 should be: that slot cannot be made, 01 and 03 still are.
    dir.write(QStringLiteral("prog/02"), "in the way");
    const QString text = CopyRecorderEnvironment(recorder, 3, program);
    // Two slots were set, so the count is 2 and the failure follows with its slot number. Only the
    // start is compared, because the system's reason comes after the bracket.
    EXPECT_TRUE(text.startsWith(done(2) + QStringLiteral("02: フォルダを作れません（"))) << qPrintable(text);
    EXPECT_TRUE(QFile::exists(slotFile("01", "rec70.bin")));
    EXPECT_TRUE(QFile::exists(slotFile("03", "gogo.dll")));
    // The obstacle is left untouched; the copy must not delete a file to make room for a slot
    // folder.
    EXPECT_EQ(read(program + QStringLiteral("/02")), QByteArray("in the way"));
}

// Copies to eight slots, then to three. Slots 01 to 03 get the new executable while 04 to 08 keep
// what they had, including a job written into 05, because a higher slot may still be in use.
TEST_F(EnvironmentCopy, LoweredSlotCountLeavesHigherFoldersAlone)
{
    ASSERT_EQ(CopyRecorderEnvironment(recorder, 8, program), done(8));
    dir.write(slotRel("05", "tunra.ini"), "[TPNadd]\nTM_START=5\n");
    dir.write(QStringLiteral("install/rec70.bin"), "new version");
    EXPECT_EQ(CopyRecorderEnvironment(recorder, 3, program), done(3));
    EXPECT_EQ(read(slotFile("03", "rec70.bin")), QByteArray("new version"));
    EXPECT_EQ(read(slotFile("04", "rec70.bin")), QByteArray("#!/bin/sh\nexit 0\n"));
    EXPECT_EQ(read(slotFile("05", "tunra.ini")), QByteArray("[TPNadd]\nTM_START=5\n"));
    EXPECT_EQ(slotFolders().size(), 8);
}

TEST_F(EnvironmentCopy, SlotCountOutsideOneToTwentyCountsTheSlotsSet)
{
    // A count of zero or less is not an error: the recorder path is valid, so the normal text
    // comes back with 0.
    EXPECT_EQ(CopyRecorderEnvironment(recorder, 0, program), done(0));
    EXPECT_EQ(CopyRecorderEnvironment(recorder, -3, program), done(0));
    EXPECT_TRUE(slotFolders().isEmpty());
    // The request is cut to 20, and the text reports the 20 slots made, not the 25 asked for.
    EXPECT_EQ(CopyRecorderEnvironment(recorder, 25, program), done(20));
    EXPECT_EQ(slotFolders().size(), 20);
    EXPECT_EQ(slotFolders().last(), QStringLiteral("20"));
}

TEST_F(EnvironmentCopy, WindowsRecorderWithoutWineIsToldAtOnce)
{
    // Builds the smallest header that passes for a Windows program: "MZ" at the start, the offset
    // 0x40 stored at 0x3C, and the PE signature at 0x40. The explicit length 4 keeps the two zero
    // bytes, which would otherwise end the string.
    QByteArray pe(0x100, '\0');
    pe.replace(0, 2, "MZ");
    pe[0x3C] = '\x40';
    pe.replace(0x40, 4, QByteArray("PE\0\0", 4));
    const QString windows = dir.write(QStringLiteral("install/tunra70.exe"), pe);
    const QString wine = dir.write(QStringLiteral("wine/bin/wine"), "#!/bin/sh\n");
    // Without execute permission this file might not be accepted as a usable wine.
    QFile::setPermissions(wine, QFile::permissions(wine) | QFileDevice::ExeOwner);
    const QString nowhere = dir.filePath(QStringLiteral("nowhere/wine"));
    const QString missing = QStringLiteral("（Windows のプログラムを動かす wine が見つかりません）");

    // The missing wine is only a note after the normal text; both slots still count as set.
    EXPECT_EQ(CopyRecorderEnvironment(windows, 2, program, nowhere), done(2) + missing);
    EXPECT_EQ(read(slotFile("02", "tunra70.exe")), pe); // copied all the same
    EXPECT_EQ(CopyRecorderEnvironment(windows, 2, program, wine), done(2));
    // A recorder that is no Windows program needs no wine, so the same bad wine path adds nothing.
    EXPECT_EQ(CopyRecorderEnvironment(recorder, 2, program, nowhere), done(2));
    // The recorder path is checked first: if it names no file, only that is reported and wine
    // isn't mentioned.
    EXPECT_EQ(CopyRecorderEnvironment(dir.filePath(QStringLiteral("install/none.exe")), 2, program, nowhere),
        kNotSet);
}

} // namespace

namespace {

TEST_F(EnvironmentCopy, BusySlotsAreLeftAsTheyAre)
{
    ASSERT_EQ(CopyRecorderEnvironment(recorder, 5, program), done(5));
    // Slot 02 records: its recorder reads the job in its own "tunra.ini".
    dir.write(slotRel("02", "tunra.ini"), "[Setting]\nDevice=1\n[TPNadd]\nTM_START=1304251200\n");
    dir.write(QStringLiteral("install/tunra.ini"), "[Setting]\nDevice=2\n");
    SlotTable busy;
    NextStart running;
    running.source = 3;
    // Being busy depends on the table entry, not on a live process, so an invalid handle is enough
    // to protect the slot.
    busy.fill(2, running, Process());

    // Slot 02 is skipped, which leaves 4 of 5 set. Overwriting its settings would take the job
    // away from a recorder that is using them.
    EXPECT_EQ(CopyRecorderEnvironment(recorder, 5, program, busy),
        QStringLiteral("環境を4個設定しました。（録音中の1個はそのまま）"));
    EXPECT_EQ(dir.read(slotRel("02", "tunra.ini")), "[Setting]\nDevice=1\n[TPNadd]\nTM_START=1304251200\n");
    for (const char *slot : {"01", "03", "04", "05"})
        EXPECT_EQ(dir.read(slotRel(slot, "tunra.ini")), "[Setting]\nDevice=2\n") << slot;

    // Once the recording has ended, the next copy refreshes it too.
    busy.release(2);
    EXPECT_EQ(CopyRecorderEnvironment(recorder, 5, program, busy), done(5));
    EXPECT_EQ(dir.read(slotRel("02", "tunra.ini")), "[Setting]\nDevice=2\n");
}

// Looks one level down, in the slot folders, and returns entries such as "02/.gogo.dll.tmp-1".
// Hidden files must be included because the temporary names begin with a dot.
QStringList leftovers(const QString &folder)
{
    QStringList found;
    for (const QString &slot : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString &name :
            QDir(folder + QLatin1Char('/') + slot).entryList(QDir::Files | QDir::Hidden))
            if (name.contains(QStringLiteral(".tmp-")))
                found << slot + QLatin1Char('/') + name;
    return found;
}

TEST_F(EnvironmentCopy, AFullDiskCountsOnlyTheSlotsSetAndSaysWhatFailed)
{
    SmallDisk disk(program, 64);
    // Mounting may not be possible where the tests run, so the test is skipped then instead of
    // failing.
    if (!disk.mounted())
        GTEST_SKIP() << qPrintable(disk.why());
    // Room for slot 01 and the executable of 02, not for more.
    dir.write(QStringLiteral("install/gogo.dll"), QByteArray(52 * 1024, 'g'));
    const QString text = CopyRecorderEnvironment(recorder, 3, program);
    // The copy goes on to slot 03 after 02 has failed and names both. Slot 02 doesn't count
    // although its executable fitted, because a slot counts only when its files could be written.
    EXPECT_EQ(
        text, done(1) + QStringLiteral("02: 書き込めません（容量不足）　03: 書き込めません（容量不足）"));
    EXPECT_EQ(read(slotFile("01", "gogo.dll")).size(), 52 * 1024);
    EXPECT_FALSE(QFile::exists(slotFile("03", "rec70.bin")));
    // A failed write must remove its own temporary file, which would otherwise go on using up the
    // full disk.
    EXPECT_TRUE(leftovers(program).isEmpty()) << qPrintable(leftovers(program).join(u' '));
}

// A temporary name ends in the id of the process that wrote it. Leftovers are removed only if that
// process is gone, because another running copy may still be writing its file.
TEST_F(EnvironmentCopy, WhatACopyCutShortLeftIsRemovedOnlyWhenItsProgramIsGone)
{
    ASSERT_EQ(CopyRecorderEnvironment(recorder, 2, program), done(2));
    // Gets a process id that is known to have ended. The child leaves through _exit so that it
    // runs none of the test program's cleanup, and waitpid reaps it, since an unreaped child would
    // still count as existing.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0); // a pid that no longer runs
    const QString dead = QString::number(child);
    dir.write(slotRel("01", ".rec70.bin.tmp-") + dead, "half a copy");
    dir.write(slotRel("02", ".gogo.dll.tmp-") + dead, "half a copy");
    dir.write(slotRel("02", ".gogo.dll.tmp-1"), "a copy that still runs"); // pid 1 always runs
    dir.write(slotRel("02", ".notes.tmp-x"), "not ours");

    RemoveCopyLeftovers(program);
    // Two files stay: one belongs to process 1, which is running, and the other ends in "x", which
    // is no process id. The two files of the ended child are gone.
    EXPECT_EQ(leftovers(program),
        (QStringList{QStringLiteral("02/.gogo.dll.tmp-1"), QStringLiteral("02/.notes.tmp-x")}));
    // The finished executable beside the removed leftover must survive the cleanup.
    EXPECT_EQ(read(slotFile("01", "rec70.bin")), QByteArray("#!/bin/sh\nexit 0\n"));
}

} // namespace
