/*
 * Checks the rules for a save folder: how much space a recording needs, which message a folder
 * gets and which typed paths are accepted. ProbeFolder reads the state of a folder, FolderProblem
 * turns a state into a message, and CheckSaveFolder is tested on real folders and small mounts. No
 * message, std::nullopt, means that the folder will do.
 */
#include "recorder/FolderCheck.h"
#include "support/SmallMount.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(FolderCheck, NeedIsTwoPointFourMegabytesAMinutePlusAHundred)
{
    EXPECT_EQ(RequiredBytes(0), 100'000'000);
    // 60 minutes at 2,400,000 bytes are 144,000,000, plus the fixed 100,000,000.
    EXPECT_EQ(RequiredBytes(60), 244'000'000);
    // A negative length counts as zero minutes, so the need never falls below the fixed part.
    EXPECT_EQ(RequiredBytes(-5), 100'000'000);
}

TEST(FolderCheck, EachKindOfFolderGivesItsOneMessage)
{
    TempDir dir;
    const QString good = dir.path() + QStringLiteral("/rokuon2");
    QDir().mkpath(good);
    const QString file = dir.write(QStringLiteral("plain.txt"), "x");
    const QString missing = dir.path() + QStringLiteral("/rokuon");
    const QString full = dir.path() + QStringLiteral("/full");
    const QString readOnly = dir.path() + QStringLiteral("/readonly");
    // 1 MiB holds no hour of sound; a read-only mount refuses even root.
    const auto fullMount = std::make_unique<SmallMount>(full, QStringLiteral("size=1m"));
    const auto readOnlyMount = std::make_unique<SmallMount>(readOnly, QStringLiteral("size=1m,ro"));

    struct Case {
        const char *name;
        QString folder;
        int minutes;
        std::optional<QString> problem;
        // Set for cases that depend on a mount. It points into the unique_ptr objects above, which
        // outlive the table.
        const SmallMount *needs = nullptr;
    };
    const Case cases[] = {
        {"a folder with room", good, 30, std::nullopt},
        {"empty: the recorder's own folder", QString(), 30, std::nullopt},
        {"missing", missing, 30, QStringLiteral("保存フォルダ %1 がありません").arg(missing)},
        {"a file instead of a folder", file, 30, QStringLiteral("保存フォルダ %1 がありません").arg(file)},
        {"relative", QStringLiteral("rokuon"), 30,
            QStringLiteral("保存フォルダは / から始まる絶対パスで指定してください（rokuon）")},
        {"read-only mount", readOnly, 30, QStringLiteral("保存フォルダ %1 に書き込めません").arg(readOnly),
            readOnlyMount.get()},
        {"too full for an hour", full, 60,
            QStringLiteral("保存フォルダ %1 の空きが足りません（残り 1 MB、必要 約 244 MB）").arg(full),
            fullMount.get()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without its mount a case would test an ordinary path, so it is passed over and the
        // others still run.
        if (c.needs && !c.needs->skipReason().empty()) {
            std::printf("not checked (%s): %s\n", c.name, c.needs->skipReason().c_str());
            continue;
        }
        EXPECT_EQ(CheckSaveFolder(c.folder, c.minutes), c.problem);
    }
    // Skipping comes after the loop, so the cases without a mount have been checked by then.
    if (!fullMount->skipReason().empty() || !readOnlyMount->skipReason().empty())
        GTEST_SKIP() << fullMount->skipReason() << readOnlyMount->skipReason();
}

TEST(FolderCheck, TheProbeLeavesNothingBehind)
{
    TempDir dir;
    const FolderState state = ProbeFolder(dir.path());
    EXPECT_TRUE(state.exists);
    EXPECT_TRUE(state.writable);
    EXPECT_GT(state.freeBytes, 0);
    // Hidden entries are listed too, so a test file with a leading dot would be noticed.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST(FolderCheck, ShortageIsToldInWholeMegabytes)
{
    // Free space rounded down, need rounded up: the message never promises room that is not there.
    FolderState state{true, true, 144'999'999};
    // 20 minutes need 48 + 100 = 148 MB, and 144,999,999 bytes are shown as 144 MB.
    EXPECT_EQ(FolderProblem(QStringLiteral("/r"), state, 20),
        QStringLiteral("保存フォルダ /r の空きが足りません（残り 144 MB、必要 約 148 MB）"));
    // Exactly the needed amount is enough; the shortage begins one byte below it.
    state.freeBytes = RequiredBytes(20);
    EXPECT_EQ(FolderProblem(QStringLiteral("/r"), state, 20), std::nullopt);
}

TEST(FolderCheck, OnlyAbsoluteFoldersAreTakenWhereTyped)
{
    // Empty text is accepted, as it stands for the recorder's own folder.
    for (const char *text : {"", "/", "/srv/rec", "/tmp/rokuon2/"})
        EXPECT_TRUE(IsAcceptableFolderText(QString::fromUtf8(text))) << text;
    // The first character has to be a slash, so a leading space or "~" is refused and not trimmed
    // or expanded.
    for (const char *text : {"rokuon", "./rec", "../rec", " /srv", "~/rec"})
        EXPECT_FALSE(IsAcceptableFolderText(QString::fromUtf8(text))) << text;
}

} // namespace
