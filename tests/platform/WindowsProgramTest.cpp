/*
 * Tests how a Windows program is recognised by its bytes, how Wine is found, which command starts
 * a program through it, and how a failed start is put into words. The sample images go to
 * isImage() directly and to isWindowsProgram() through a file, and both must agree. findWine()
 * gets the setting, the PATH folders and the fallbacks as arguments, so the outcome rests on the
 * fixture's folders and not on the machine. wineStart() is checked only for the arguments and
 * environment it returns, and starterFailure() for the sentence it makes from a status file and an
 * exit status.
 */
#include "platform/WindowsProgram.h"
#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A file that starts like an executable: a 64-byte DOS header with e_lfanew at 0x3C, the bytes
// up to `size`, and `signature` placed at `signatureAt`.
QByteArray image(quint32 lfanew, qsizetype size, QByteArray signature = QByteArray("PE\0\0", 4),
    qsizetype signatureAt = -1, QByteArray magic = "MZ")
{
    // The filler is neither zero nor a letter, so it cannot complete a signature by chance.
    QByteArray bytes(size, '\x90');
    bytes.replace(0, magic.size(), magic);
    // 0x40 is the smallest size that holds the four bytes at 0x3C; in a shorter image the write
    // would run past the end.
    if (size >= 0x40)
        qToLittleEndian<quint32>(lfanew, bytes.data() + 0x3C);
    if (signatureAt < 0)
        signatureAt = lfanew;
    // A signature that does not fit is left out, which keeps the image at exactly the asked size.
    // At 0x1FC it ends at 0x200 and fits; at 0x1FD it would end at 0x201.
    if (signatureAt + signature.size() <= size)
        bytes.replace(signatureAt, signature.size(), signature);
    return bytes;
}

void makeExecutable(const QString &path)
{
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
}

TEST(WindowsProgram, ToldByTheBytesNotByTheName)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        bool windows;
    };
    // "PE\0\0" is given with its length because a plain literal ends at the first zero: "NE\0\0"
    // arrives as just two letters. The cut at 0x3E leaves two of the four bytes of e_lfanew, the
    // cut at 0x82 leaves "PE" without its zeros.
    const Case cases[] = {
        {"PE image", image(0x80, 0x200), true},
        {"signature in the last four bytes", image(0x1FC, 0x200), true},
        {"signature right after the DOS header", image(0x40, 0x44), true},
        {"MZ without PE signature", image(0x80, 0x200, "NE\0\0"), false},
        {"PE signature where e_lfanew does not point", image(0x100, 0x200, QByteArray("PE\0\0", 4), 0x80),
            false},
        {"PE signature without MZ", image(0x80, 0x200, QByteArray("PE\0\0", 4), -1, "ZM"), false},
        {"ELF program",
            QByteArray("\x7f"
                       "ELF\x02\x01\x01",
                7)
                + QByteArray(0x200, '\0'),
            false},
        {"script", "#!/bin/sh\nexec wine tunra70.exe\n" + QByteArray(0x200, ' '), false},
        {"empty", QByteArray(), false},
        {"just MZ", "MZ", false},
        {"DOS header cut short", image(0x80, 0x200).left(0x3E), false},
        {"cut inside the signature", image(0x80, 0x200).left(0x82), false},
        {"e_lfanew one past the end", image(0x1FD, 0x200), false},
        {"e_lfanew far out of range", image(0xFFFFFFF0u, 0x200), false},
    };
    TempDir dir;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WindowsProgram::isImage(c.bytes), c.windows);
        // The file is read as far as the decision needs, the same way; the name says nothing.
        const QString path = dir.write(u"case%1.txt"_s.arg(++n), c.bytes);
        EXPECT_EQ(WindowsProgram::isWindowsProgram(path), c.windows);
    }
    EXPECT_FALSE(WindowsProgram::isWindowsProgram(dir.filePath(u"missing.exe"_s)));
    EXPECT_FALSE(WindowsProgram::isWindowsProgram(dir.path()));
}

TEST(WindowsProgram, BuiltProgramsOfBothKinds)
{
    // The link leads to the running test program itself, which is a native one; it is resolved
    // first so that the real file is looked at.
    EXPECT_FALSE(WindowsProgram::isWindowsProgram(QFileInfo(u"/proc/self/exe"_s).canonicalFilePath()));
#ifdef TUNRA_STANDIN_WIN_PATH
    EXPECT_TRUE(WindowsProgram::isWindowsProgram(QString::fromUtf8(TUNRA_STANDIN_WIN_PATH)));
#else
    // Stands after the native check, so that check has run even when the test is reported as
    // skipped.
    GTEST_SKIP() << "built without the MinGW compiler: no Windows program to look at";
#endif
}

class FindWine : public ::testing::Test {
protected:
    FindWine()
    {
        // Folder a has only wine64, b has both names, c has only wine, and lib plays Wine's own
        // folder.
        for (const char *name : {"a/wine64", "b/wine", "b/wine64", "c/wine", "lib/wine64", "lib/wine"})
            makeExecutable(dir.write(QString::fromLatin1(name), "#!/bin/sh\n"));
        dir.write(u"plain/wine"_s, "not executable");
        // Makes a folder named wine. Folders usually carry the execute bit too, so a check of that
        // bit alone would take it for a program.
        dir.write(u"folder/wine/.keep"_s, {});
    }
    QString at(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    QStringList folders(std::initializer_list<const char *> names) const
    {
        QStringList out;
        // An empty name stays an empty string, which stands for an empty PATH entry, instead of
        // turning into a path inside the temporary folder.
        for (const char *name : names)
            out << (*name ? at(name) : QString());
        return out;
    }

    TempDir dir;
};

TEST_F(FindWine, ConfiguredCommandAndTheUsualPlaces)
{
    // The first place does not exist, so the search has to go on to the next. These are taken in
    // the order given, and lib/wine64 wins over lib/wine.
    const QStringList fallbacks = {at("nowhere/wine64"), at("lib/wine64"), at("lib/wine")};
    struct Case {
        const char *what;
        QString configured;
        QStringList path;
        QStringList fallbacks;
        QString expected;
    };
    // A configured command is used or nothing is: neither PATH nor the fallbacks step in for a
    // missing path, nor the fallbacks for a name that is not on PATH. Without one, all folders are
    // searched for wine before any is searched for wine64: with a before b the result is b/wine,
    // although a/wine64 comes earlier on PATH.
    const Case cases[] = {
        {"configured path", at("c/wine"), folders({"b"}), fallbacks, at("c/wine")},
        {"configured path missing: no other Wine instead", at("nowhere/wine"), folders({"b"}), fallbacks, {}},
        {"configured path not executable", at("plain/wine"), folders({"b"}), fallbacks, {}},
        {"configured path is a folder", at("folder/wine"), folders({"b"}), fallbacks, {}},
        {"configured name on PATH", u"wine64"_s, folders({"plain", "a", "b"}), fallbacks, at("a/wine64")},
        {"configured name not on PATH", u"wine-staging"_s, folders({"a", "b"}), fallbacks, {}},
        {"wine before wine64, whatever the folder order", {}, folders({"a", "b"}), fallbacks, at("b/wine")},
        {"first folder with wine", {}, folders({"plain", "folder", "c", "b"}), fallbacks, at("c/wine")},
        {"wine64 when there is no wine", {}, folders({"plain", "a"}), fallbacks, at("a/wine64")},
        {"Wine's own folder after PATH", {}, folders({"plain"}), fallbacks, at("lib/wine64")},
        {"an empty PATH entry is not the current folder", {}, folders({""}), {at("lib/wine")},
            at("lib/wine")},
        {"nothing anywhere", {}, folders({"plain", "folder"}), {at("nowhere/wine")}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WindowsProgram::findWine(c.configured, c.path, c.fallbacks), c.expected);
    }
}

TEST(WineStart, HiddenThroughTheStarterElseMinimized)
{
    const QString wine = u"/usr/bin/wine"_s;
    // The space in the name is deliberate: the arguments are a list, so the path must stay one
    // element, without quotes.
    const QString program = u"/home/user/tempolin/01/tunra 70.exe"_s;
    QProcessEnvironment ours;
    ours.insert(u"WINEPREFIX"_s, u"/home/user/.wine-tunra"_s);
    ours.insert(u"LANG"_s, u"C.UTF-8"_s); // Wine's locale is the launch test's

    const WindowsProgram::StartCommand hidden
        = WindowsProgram::wineStart(wine, u"/opt/tempolin/tempolin-starter.exe"_s, program, ours);
    // The environment holds only what is to be added. WINEPREFIX and LANG from the given one are
    // not repeated in it.
    EXPECT_EQ(hidden.arguments, (QStringList{wine, u"/opt/tempolin/tempolin-starter.exe"_s, program}));
    EXPECT_EQ(hidden.environment, QStringList{u"WINEDEBUG=-all"_s});

    // An empty starter path selects Wine's own start command: /wait keeps it running until the
    // program ends, /min asks for a minimized window, and /unix announces a Unix path, so the
    // program must follow it directly.
    const WindowsProgram::StartCommand minimized = WindowsProgram::wineStart(wine, QString(), program, ours);
    EXPECT_EQ(
        minimized.arguments, (QStringList{wine, u"start"_s, u"/wait"_s, u"/min"_s, u"/unix"_s, program}));

    // The user's own Wine messages setting wins, even an empty one.
    for (const QString &own : {u"warn+all"_s, QString()}) {
        // Replaces the value of the round before. What counts is that the variable is present, not
        // what it says.
        ours.insert(u"WINEDEBUG"_s, own);
        EXPECT_TRUE(WindowsProgram::wineStart(wine, u"s.exe"_s, program, ours).environment.isEmpty());
    }
}

} // namespace

TEST(StarterStatus, TheStartersOwnFailureIsToldFromTheRecordersExitStatus)
{
    struct Case {
        const char *written; // nullptr: no file (Wine never ran the starter)
        int exitStatus;
        QString reason;
    };
    // Exit status 3 appears both with a program that started and with ones that did not, so the
    // written line has to decide. Errors 193 and 2 get an explanation, 5 only its number. Without
    // a file the exit status is all there is, and the sentence quotes it. An empty reason means
    // that the starter did not fail.
    const Case cases[] = {
        {"started\n", 3, QString()}, // the recorder's own exit status 3, not the starter's code
        {"not-started 193\n", 3,
            QStringLiteral("Windows がプログラムを起動できませんでした（エラー 193：Windows "
                           "のプログラムとして読み込めません）")},
        {"not-started 2\n", 3,
            QStringLiteral(
                "Windows がプログラムを起動できませんでした（エラー 2：ファイルが見つかりません）")},
        {"not-started 5\n", 3, QStringLiteral("Windows がプログラムを起動できませんでした（エラー 5）")},
        {"no-path\n", 2, QStringLiteral("Wine がスロットのパスを Windows のパスにできませんでした")},
        {nullptr, 1,
            QStringLiteral("Wine が Windows のプログラムを起動できませんでした（wine の終了状態 1）")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written ? c.written : "no file");
        // A new folder for each case, so that the one without a file does not find the file of the
        // case before.
        TempDir dir;
        const QString path = dir.filePath(QStringLiteral("tempolin-starter.status"));
        if (c.written)
            dir.write(QStringLiteral("tempolin-starter.status"), c.written);
        EXPECT_EQ(WindowsProgram::starterFailure(path, c.exitStatus), c.reason);
    }
}
