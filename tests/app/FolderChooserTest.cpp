/*
 * Checks where the folder chooser opens and which typed paths it accepts. Each test gets its
 * choosers from open(), which replaces the two dialogs by functions that record their text, so
 * nothing waits for a user. HOME points to a temporary folder during a test, so that "~" leads
 * there and no folder is made in the real home.
 */
#include "app/FolderChooser.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTreeView>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A chooser whose questions are answered by the test and whose refusals are collected.
class Chooser : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
    }
    // The environment belongs to the whole process, so the old value is put back for the tests
    // that run after this one.
    void TearDown() override { qputenv("HOME", m_savedHome); }

    std::unique_ptr<FolderChooser> open(const QString &start)
    {
        auto chooser = std::make_unique<FolderChooser>(start);
        chooser->confirmNewFolder = [this](const QString &folder) {
            asked.push_back(folder);
            // Agrees to every new folder, so an accepted path that does not exist yet is created.
            return true;
        };
        chooser->refuse = [this](const QString &message) { refusals.push_back(message); };
        return chooser;
    }

    TempDir dir;
    TempDir home;
    std::vector<QString> asked;
    std::vector<QString> refusals;

private:
    QByteArray m_savedHome;
};

} // namespace

TEST_F(Chooser, TreeOpensExpandedAtTheStartFolderWithItSelected)
{
    // Writing a file makes the folders above it; absolutePath() drops the file name and leaves
    // a/b/c.
    const QString start = QFileInfo(dir.write(QStringLiteral("a/b/c/keep"), "")).absolutePath();
    auto chooser = open(start);
    EXPECT_EQ(chooser->treeFolder(), start);
    auto *model = qobject_cast<QFileSystemModel *>(chooser->tree()->model());
    ASSERT_NE(model, nullptr);
    const QModelIndex index = model->index(start);
    EXPECT_TRUE(chooser->tree()->selectionModel()->isSelected(index));
    // Goes from the start folder up to the root. An invalid index would skip the loop, but then
    // the selection check above has already failed.
    for (QModelIndex folder = index; folder.isValid(); folder = folder.parent())
        EXPECT_TRUE(chooser->tree()->isExpanded(folder)) << model->filePath(folder).toStdString();
    EXPECT_EQ(chooser->pathEdit()->text(), start);

    // A start folder that has gone opens at the nearest folder above it.
    auto gone = open(dir.filePath(QStringLiteral("a/b/gone/deeper")));
    // Both gone and deeper are missing, so the search has to climb two levels to reach a/b.
    EXPECT_EQ(gone->treeFolder(), QFileInfo(dir.filePath(QStringLiteral("a/b"))).absoluteFilePath());
}

TEST_F(Chooser, TypedNamesAreAbsoluteOrUnderTheHomeFolder)
{
    const QString homePath = QDir::cleanPath(home.path());
    struct Case {
        QString typed;
        QString folder; // empty: refused
    };
    // The ".." in x/../made is resolved in the text alone, so x need not exist. "~other" is
    // refused and not read as a folder under the home folder.
    const Case cases[] = {
        {QStringLiteral("~"), homePath},
        {QStringLiteral("~/rec/radio"), homePath + QStringLiteral("/rec/radio")},
        {QStringLiteral("  ~/spaced  "), homePath + QStringLiteral("/spaced")},
        {dir.filePath(QStringLiteral("x/../made")), QDir::cleanPath(dir.filePath(QStringLiteral("made")))},
        {QStringLiteral("relative/folder"), QString()},
        {QStringLiteral("~other/rec"), QString()},
        {QStringLiteral("./here"), QString()},
        {QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        asked.clear();
        refusals.clear();
        auto chooser = open(dir.path());
        chooser->pathEdit()->setText(c.typed);
        chooser->accept();
        EXPECT_EQ(chooser->folder(), c.folder);
        if (c.folder.isEmpty()) {
            // A dialog that was never closed has the result Rejected, so this alone only shows
            // that it was not accepted; the refusal below completes the check.
            EXPECT_NE(chooser->result(), QDialog::Accepted) << "stays open";
            ASSERT_EQ(refusals.size(), 1u);
            EXPECT_TRUE(refusals[0].contains(c.typed.trimmed())) << refusals[0].toStdString();
            // The refusal comes before the question about a new folder.
            EXPECT_TRUE(asked.empty());
        } else {
            EXPECT_EQ(chooser->result(), QDialog::Accepted);
            EXPECT_TRUE(refusals.empty());
            EXPECT_TRUE(QFileInfo(c.folder).isDir()) << "made at once";
        }
    }
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(QStringLiteral("relative"))))
        << "nothing is made under the current folder";
    // "~" must be replaced, not used as the name of a folder under the start folder.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("~"))));
}
