// Where the built program keeps its files: beside itself in a folder it may write, else in the
// user's data folder, which its first start makes.
#include "cli/ProgramFolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Each test gets a fresh executable folder and a fresh home, so neither real user data nor another
// test's files can influence the folder choice.
class ProgramFolderRule : public ::testing::Test {
protected:
    ProgramFolderRule()
    {
        env = programEnvironment(false);
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        // The window's socket stays inside the test's folders.
        env.insert(QStringLiteral("TMPDIR"), home.path());
        perUser = home.filePath(QStringLiteral("data/tempolin"));
    }

    // The destructor body runs before the members are destroyed, so the folder is writable again
    // when its TempDir goes away. Entries of a read-only folder could not be removed.
    ~ProgramFolderRule() override { makeWritable(true); }

    void makeWritable(bool writable)
    {
        // Reading and searching stay allowed for everybody, since the program must still start
        // from the folder. Only the owner's write bit changes, and on Unix that bit does not bind
        // root.
        QFile::Permissions mode = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::ExeOther;
        if (writable)
            mode |= QFile::WriteOwner;
        QFile::setPermissions(folder.folder, mode);
    }

    // The text after the last line feed becomes an element of its own, so output that ends in a
    // line feed yields a final empty string.
    QStringList versionLines(const QProcessEnvironment &environment)
    {
        const Outcome r = runProgram(folder.program, {QStringLiteral("--version")}, environment);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return r.out.split(QLatin1Char('\n'));
    }

    static QString folderLine(const QString &path) { return QStringLiteral("プログラムフォルダ：") + path; }

    TempDir home;
    ProgramFolder folder;
    QProcessEnvironment env;
    QString perUser;
};

TEST_F(ProgramFolderRule, AWritableFolderKeepsEverythingBesideTheExecutable)
{
    // The closing {} is that empty string. Comparing the whole list also shows that nothing else
    // is printed.
    EXPECT_EQ(
        versionLines(env), (QStringList{QStringLiteral("Tempolin 1.6.0.0"), folderLine(folder.folder), {}}));
}

TEST_F(ProgramFolderRule, AReadOnlyFolderKeepsEverythingInTheUsersDataFolder)
{
    makeWritable(false);
    // value(1) gives an empty string when the output is too short, so the comparison fails instead
    // of indexing past the end.
    EXPECT_EQ(versionLines(env).value(1), folderLine(perUser));
    EXPECT_FALSE(QFileInfo::exists(perUser)) << "--version changes nothing on disk";

    QProcessEnvironment withoutDataHome = env;
    withoutDataHome.remove(QStringLiteral("XDG_DATA_HOME"));
    EXPECT_EQ(versionLines(withoutDataHome).value(1),
        folderLine(home.filePath(QStringLiteral(".local/share/tempolin"))));

    // The settings are read from there.
    home.write(QStringLiteral("data/tempolin/tempolin.ini"),
        "[Block1]\nMode=0\nWeekMon=1\nWeekTue=1\nWeekWed=1\nWeekThu=1\nWeekFri=1\nWeekSat=1\nWeekSun=1\n"
        "StartTimeHour=21\nminute=60\nFolder=/rec\nPrefix1=NEWS\n");
    const Outcome list = runProgram(folder.program, {QStringLiteral("--list")}, env);
    EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
    EXPECT_TRUE(list.out.contains(QStringLiteral("\tblock 1\t/rec\tNEWS"))) << list.out.toStdString();
}

TEST_F(ProgramFolderRule, TheFirstStartMakesTheUsersFolderAndRunsThere)
{
    makeWritable(false);
    QProcessEnvironment window = env;
    window.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // runProgram waits for the end, but this start has to be observed while it is still running.
    QProcess process;
    process.setProcessEnvironment(window);
    process.start(folder.program, {});
    ASSERT_TRUE(process.waitForStarted());

    const QDeadlineTimer deadline(30'000);
    // Reads the lock file's owner without taking the lock, and gives 0 while no lock information
    // can be read.
    const auto lockHolder = [&] {
        QLockFile lock(perUser + QStringLiteral("/tempolin.lock"));
        qint64 pid = 0;
        QString host, app;
        return lock.getLockInfo(&pid, &host, &app) ? pid : 0;
    };
    while (lockHolder() != process.processId() && !deadline.hasExpired())
        QThread::msleep(20);
    EXPECT_EQ(lockHolder(), process.processId()) << process.readAllStandardError().toStdString();
    // The program is ended first, so the folders no longer change while they are examined.
    process.kill();
    process.waitForFinished();

    EXPECT_TRUE(QFileInfo(perUser).isDir());
    EXPECT_EQ(QDir(folder.folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        (QStringList{QStringLiteral("tempolin"), QStringLiteral("tempolin-window.so")}))
        << "nothing beside the executable and its window module";
}

} // namespace
