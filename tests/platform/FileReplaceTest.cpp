/*
 * Replaces a file's content through a symbolic link and checks that the target changes while the
 * link, the permission bits and the folder listings stay as they were.
 */
#include "platform/FileReplace.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Hidden and system entries are listed too, so a leftover temporary file with a leading dot or a
// dangling link would show up.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Only the permission bits, without the file type; 0 when the file cannot be examined.
mode_t modeOf(const QString &path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ReplaceFileContent, ReplacesInOneStepKeepingPermissionsAndLinks)
{
    TempDir dir;
    const QString real = dir.write(u"data/real.ini"_s, "old");
    // Differs from the 0644 that a new file gets under a common umask, so a lost mode is noticed.
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    const QString link = dir.filePath(u"tempolin.ini"_s);
    ASSERT_TRUE(QFile::link(real, link));

    ASSERT_TRUE(ReplaceFileContent(link, "new content"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(dir.read(u"data/real.ini"_s), QByteArray("new content"));
    EXPECT_EQ(modeOf(real), mode_t(0640));
    EXPECT_EQ(filesIn(dir.filePath(u"data"_s)), QStringList{u"real.ini"_s});
    EXPECT_EQ(filesIn(dir.path()), QStringList{u"tempolin.ini"_s});

    // A new file, and a folder that is not there.
    const QString fresh = dir.filePath(u"fresh.ini"_s);
    // Empty content still has to create the file.
    ASSERT_TRUE(ReplaceFileContent(fresh, QByteArray()));
    EXPECT_TRUE(QFileInfo(fresh).isFile());
    EXPECT_EQ(QFileInfo(fresh).size(), 0);
    EXPECT_FALSE(ReplaceFileContent(dir.filePath(u"missing/a.ini"_s), "x"));
    // The failed call must not have made the folder.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"missing"_s)));
}

} // namespace
