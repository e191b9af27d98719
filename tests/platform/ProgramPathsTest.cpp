#include "platform/ProgramPaths.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ProgramPaths, TheExecutablesFolderWhenUsableElseTheUsersDataFolder)
{
    struct Case {
        bool usable;
        const char *xdgDataHome;
        const char *expected;
    };
    const std::vector<Case> cases = {
        {true, "/home/me/data", "/opt/radio"},
        {true, "", "/opt/radio"},
        {false, "/home/me/data", "/home/me/data/tempolin"},
        {false, "/home/me/data/", "/home/me/data/tempolin"},
        {false, "", "/home/me/.local/share/tempolin"},
        // The Base Directory specification ignores a relative value.
        {false, "data", "/home/me/.local/share/tempolin"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.xdgDataHome) + (c.usable ? " usable" : " not usable"));
        EXPECT_EQ(ProgramPaths::programFolderFor(QStringLiteral("/opt/radio"), c.usable,
                      QString::fromUtf8(c.xdgDataHome), QStringLiteral("/home/me")),
            QString::fromUtf8(c.expected));
    }
}

// Root may write any folder; the folder's mode still says whether it is meant to be written.
TEST(ProgramPaths, AFolderIsUsableWhenItsModeLetsThisUserWriteIt)
{
    TempDir dir;
    const QString folder = dir.filePath(QStringLiteral("program"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString installed = dir.filePath(QStringLiteral("installed/bin"));
    EXPECT_TRUE(ProgramPaths::isUsableExecutableFolder(folder, installed));
    EXPECT_TRUE(ProgramPaths::isUsableExecutableFolder(folder, QString()));

    ASSERT_TRUE(QFile::setPermissions(folder,
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther));
    EXPECT_FALSE(ProgramPaths::isUsableExecutableFolder(folder, installed)) << "read-only mode";
    ASSERT_TRUE(QFile::setPermissions(
        folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
    EXPECT_TRUE(ProgramPaths::isUsableExecutableFolder(folder, installed));

    // The folder the build installs into is the installed program's, whoever may write it; the
    // same folder by another spelling is the same.
    EXPECT_FALSE(ProgramPaths::isUsableExecutableFolder(folder, folder));
    EXPECT_FALSE(ProgramPaths::isUsableExecutableFolder(folder, folder + QStringLiteral("/../program/")));

    EXPECT_FALSE(ProgramPaths::isUsableExecutableFolder(dir.filePath(QStringLiteral("missing")), installed));
    const QString file = dir.write(QStringLiteral("file"), "not a folder");
    EXPECT_FALSE(ProgramPaths::isUsableExecutableFolder(file, installed));
}

} // namespace
