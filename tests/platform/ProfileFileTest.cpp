/*
 * Checks an INI file class that reads values by section and key and changes a file without
 * disturbing the rest of it. The file is loaded when the object is made; writes change the content
 * in memory, where reads see them at once, and only `commit` touches the disk. A write that the
 * format or the file's encoding cannot hold is refused at once with an AppError, a failed commit
 * throws one too. After either, the file on disk must be byte for byte what it was.
 */
#include "platform/ProfileFile.h"
#include "platform/AppError.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The bytes are taken over as they are, up to the first zero byte.
QByteArray utf8(const char8_t *text)
{
    return QByteArray(reinterpret_cast<const char *>(text));
}

// Holds the awkward cases together: an entry before any section, padded names and values, paired
// and unpaired quotes, duplicate keys and a second section of the same name. The expectations in
// the first test depend on the order of these lines.
const QByteArray kSample = utf8(u8"; settings written by hand\n"
                                u8"Orphan=before any section\n"
                                u8"[Main]\n"
                                u8"Plain=value\n"
                                u8"  Spaced   =   padded value   \n"
                                u8"Quoted=\"  inside quotes  \"\n"
                                u8"Single='single'\n"
                                u8"Unbalanced=\"open\n"
                                u8"Lone=\"\n"
                                u8"Empty=\n"
                                u8"Dup=first\n"
                                u8"dup=second\n"
                                u8"; Commented=yes\n"
                                u8"NoEquals\n"
                                u8"Equals=a=b\n"
                                u8"[  Padded Section  ]\n"
                                u8"Key=padded section\n"
                                u8"[Été Ærø]\n"
                                u8"Clé=accented\n"
                                u8"[Main]\n"
                                u8"Later=in a second Main\n");

struct ReadCase {
    QString section, key, expected;
};

class ProfileFileTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(ProfileFileTest, ReadsValuesAsTheProfileFunctionsDo)
{
    const ProfileFile file(dir.write(u"a.ini"_s, kSample));
    // Cannot be confused with a value from the sample, so a result equal to it means that nothing
    // was found.
    const QString fallback = u"<default>"_s;
    // Names match without regard to case, accented letters included. Blanks around key, value and
    // section name are dropped first, then one pair of equal quotes, so `"  inside quotes  "`
    // keeps its inner blanks, while `"open` and a single `"` have no partner and stay. The value
    // starts after the first `=`, which gives `a=b`. Of duplicates, the first counts.
    const ReadCase cases[] = {
        {u"Main"_s, u"Plain"_s, u"value"_s},
        {u"MAIN"_s, u"pLAIN"_s, u"value"_s},
        {u"Main"_s, u"Spaced"_s, u"padded value"_s},
        {u"Main"_s, u"Quoted"_s, u"  inside quotes  "_s},
        {u"Main"_s, u"Single"_s, u"single"_s},
        {u"Main"_s, u"Unbalanced"_s, u"\"open"_s},
        {u"Main"_s, u"Lone"_s, u"\""_s},
        {u"Main"_s, u"Empty"_s, QString()},
        {u"Main"_s, u"Dup"_s, u"first"_s},
        {u"Main"_s, u"Equals"_s, u"a=b"_s},
        {u"Padded Section"_s, u"key"_s, u"padded section"_s},
        {u"ÉTÉ æRØ"_s, u"CLÉ"_s, u"accented"_s},
        // Not there: comments, lines without "=", entries outside any section, a missing
        // section or key, and keys of a second section of the same name.
        {u"Main"_s, u"Commented"_s, fallback},
        {u"Main"_s, u"; Commented"_s, fallback},
        {u"Main"_s, u"NoEquals"_s, fallback},
        {QString(), u"Orphan"_s, fallback},
        {u"Main"_s, u"Orphan"_s, fallback},
        {u"Main"_s, u"Missing"_s, fallback},
        {u"Missing"_s, u"Plain"_s, fallback},
        {u"Main"_s, u"Later"_s, fallback},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(QString(c.section + u" / "_s + c.key).toStdString());
        EXPECT_EQ(file.readString(c.section, c.key, fallback), c.expected);
    }
}

TEST_F(ProfileFileTest, EmptyValueIsNotTheDefault)
{
    const ProfileFile file(dir.write(u"a.ini"_s, "[S]\nText=\nNumber=\n"));
    EXPECT_EQ(file.readString(u"S"_s, u"Text"_s, u"default"_s), QString());
    // A key without a value gives an empty string that is not null, which lets a caller tell it
    // from a default passed as a null string.
    EXPECT_FALSE(file.readString(u"S"_s, u"Text"_s, u"default"_s).isNull());
    // As a number, an empty value is no number at all, so here the default does apply.
    EXPECT_EQ(file.readInteger(u"S"_s, u"Number"_s, 30), 30);
}

TEST_F(ProfileFileTest, LongValuesAreCutAt2047Characters)
{
    const QByteArray value(3000, 'v');
    // The limit counts after the quotes are removed. `Exact` has 2049 characters in the file and
    // 2047 between its quotes; cutting first would lose the closing quote and leave the opening
    // one in the value.
    const ProfileFile file(
        dir.write(u"a.ini"_s, "[S]\nLong=" + value + "\nExact=\"" + value.left(2047) + "\"\n"));
    EXPECT_EQ(file.readString(u"S"_s, u"Long"_s, {}), QString(2047, u'v'));
    EXPECT_EQ(file.readString(u"S"_s, u"Exact"_s, {}), QString(2047, u'v'));
}

TEST_F(ProfileFileTest, ReadsIntegersAndBooleans)
{
    struct IntCase {
        const char *text;
        std::optional<qint32> expected; // empty: the default
    };
    // Decimal numbers must fit into 32 signed bits, and 2147483648 gives the default. Hexadecimal
    // ones may use all 32 bits and wrap, so 0xFFFFFFFF is -1, and leading zeros do not count
    // towards the length. A sign goes with decimal digits only. Anything left over after the
    // number makes the whole value invalid: `12abc` is not 12.
    const IntCase cases[] = {
        {"300", 300},
        {"-1", -1},
        {"+7", 7},
        {"07", 7},
        {"  42  ", 42},
        {"\"5\"", 5},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"0x78", 120},
        {"0X1f", 31},
        {"0x7FFFFFFF", 2147483647},
        {"0xFFFFFFFF", -1},
        {"0x00000000010", 16},
        {"2147483648", std::nullopt},
        {"0x100000000", std::nullopt},
        {"0x", std::nullopt},
        {"0xg", std::nullopt},
        {"0x1 2", std::nullopt},
        {"-0x10", std::nullopt},
        {"x10", std::nullopt},
        {"12abc", std::nullopt},
        {"1.5", std::nullopt},
        {"word", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
    };
    // All texts go into one file under the keys K0, K1 and so on; the loop below builds the same
    // names from the index.
    QByteArray content = "[N]\n";
    for (std::size_t i = 0; i < std::size(cases); ++i)
        content += "K" + QByteArray::number(qulonglong(i)) + "=" + cases[i].text + "\n";
    const ProfileFile file(dir.write(u"a.ini"_s, content));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].text);
        const QString key = u"K"_s + QString::number(i);
        // 999 is none of the expected values, so it can only be the default.
        EXPECT_EQ(file.readInteger(u"N"_s, key, 999), cases[i].expected.value_or(999));
        // Booleans are integers: true when not 0, the default when no number.
        const bool expectedBool = cases[i].expected ? *cases[i].expected != 0 : true;
        // Asked with both defaults: with one alone, a number that was wrongly ignored could still
        // give the right answer.
        EXPECT_EQ(file.readBool(u"N"_s, key, true), expectedBool);
        EXPECT_EQ(file.readBool(u"N"_s, key, false), cases[i].expected ? *cases[i].expected != 0 : false);
    }
    EXPECT_TRUE(file.readBool(u"N"_s, u"Missing"_s, true));
    EXPECT_FALSE(file.readBool(u"N"_s, u"Missing"_s, false));
}

TEST_F(ProfileFileTest, MissingFileReadsDefaultsAndIsCreatedByTheFirstCommit)
{
    const QString path = dir.filePath(u"new.ini"_s);
    ProfileFile file(path);
    // A file that does not exist is no error when reading; the object behaves as an empty one and
    // will write UTF-8.
    EXPECT_EQ(file.readString(u"S"_s, u"K"_s, u"d"_s), u"d"_s);
    EXPECT_EQ(file.readInteger(u"S"_s, u"K"_s, 5), 5);
    EXPECT_EQ(file.encoding(), TextEncoding::Utf8);

    file.commit(); // nothing written: nothing to create
    EXPECT_FALSE(QFileInfo::exists(path));

    file.writeString(u"S"_s, u"Name"_s, u"日本語"_s);
    file.writeInteger(u"S"_s, u"Count"_s, -12);
    file.writeBool(u"T"_s, u"Flag"_s, true);
    EXPECT_FALSE(QFileInfo::exists(path)); // written on commit only
    EXPECT_EQ(file.readString(u"s"_s, u"name"_s, {}), u"日本語"_s); // reads see the writes
    file.commit();
    // Sections and keys stand in the order they were written, a blank line goes between sections,
    // and true is stored as 1.
    EXPECT_EQ(dir.read(path), utf8(u8"[S]\nName=日本語\nCount=-12\n\n[T]\nFlag=1\n"));

    // Read by a new object, so the values come from the disk.
    const ProfileFile again(path);
    EXPECT_EQ(again.readInteger(u"S"_s, u"Count"_s, 0), -12);
    EXPECT_TRUE(again.readBool(u"T"_s, u"Flag"_s, false));
}

TEST_F(ProfileFileTest, WritesChangeOnlyTheirLinesAndKeepLineEndings)
{
    const QByteArray before = "; comment at the top\r\n"
                              "[First]\r\n"
                              "  alpha =  1  \r\n"
                              "Foreign=keep me\r\n"
                              "Dup=1\r\n"
                              "Dup=2\r\n"
                              "\r\n"
                              "; about the next section\r\n"
                              "[Second]\r\n"
                              "Beta=\"two\"\r\n"
                              "[Empty]\r\n"
                              "\r\n";
    // Mixes an indented key, an unrelated entry, duplicates, comments, blank lines and an empty
    // section, all with CRLF, so a rewrite of the whole text in a uniform style would show.
    const QString path = dir.write(u"a.ini"_s, before);
    ProfileFile file(path);
    file.writeString(u"FIRST"_s, u"ALPHA"_s, u"one"_s); // all after "=" is the value; key and indent stay
    file.writeString(u"first"_s, u"Gamma"_s, u"new"_s); // after the last entry, before the blank line
    file.writeString(u"First"_s, u"dup"_s, u"x"_s); // the first of duplicate keys
    file.writeString(u"Second"_s, u"Beta"_s, u"\"two\""_s); // same text: the line is not touched
    file.writeString(u"Empty"_s, u"Only"_s, u"o"_s); // right after the section line
    file.writeString(u"Third"_s, u"Delta"_s, u"d"_s); // new section at the end
    file.commit();
    // The added lines take over the CRLF of the file. `[Third]` gets no extra blank line before it
    // because the file already ended with one.
    EXPECT_EQ(dir.read(path),
        QByteArray("; comment at the top\r\n"
                   "[First]\r\n"
                   "  alpha =one\r\n"
                   "Foreign=keep me\r\n"
                   "Dup=x\r\n"
                   "Dup=2\r\n"
                   "Gamma=new\r\n"
                   "\r\n"
                   "; about the next section\r\n"
                   "[Second]\r\n"
                   "Beta=\"two\"\r\n"
                   "[Empty]\r\n"
                   "Only=o\r\n"
                   "\r\n"
                   "[Third]\r\n"
                   "Delta=d\r\n"));
}

TEST_F(ProfileFileTest, AppendsAfterALastLineWithoutLineEnding)
{
    const QString path = dir.write(u"a.ini"_s, "[S]\nA=1");
    ProfileFile file(path);
    file.writeString(u"S"_s, u"B"_s, u"2"_s);
    file.writeString(u"U"_s, u"C"_s, u"3"_s);
    file.commit();
    // The last line `A=1` first gets the line end it lacked; appended as it stood, the new entry
    // would become part of its value.
    EXPECT_EQ(dir.read(path), QByteArray("[S]\nA=1\nB=2\n\n[U]\nC=3\n"));
}

TEST_F(ProfileFileTest, KeepsAByteOrderMark)
{
    // The mark stands directly before `[S]`. It must not be taken for a part of that line, or the
    // section would not be found.
    const QString path = dir.write(u"a.ini"_s, utf8(u8"\xEF\xBB\xBF[S]\nName=名前\n"));
    ProfileFile file(path);
    EXPECT_EQ(file.encoding(), TextEncoding::Utf8WithBom);
    EXPECT_EQ(file.readString(u"S"_s, u"Name"_s, {}), u"名前"_s);
    file.writeString(u"S"_s, u"Name"_s, u"別名"_s);
    file.commit();
    // The mark is written back once, at the front.
    EXPECT_EQ(dir.read(path), utf8(u8"\xEF\xBB\xBF[S]\nName=別名\n"));
}

TEST_F(ProfileFileTest, Cp932FileIsWrittenBackInCp932WithItsOtherBytesUnchanged)
{
    // "; 設定" and "Folder=D:\録音" in CP932, plus "Sign=￢" written with the IBM-extension
    // code EE F9, which decodes to the same character as 81 CA: re-encoding the whole text
    // would change that byte pair, so untouched lines must keep their own bytes.
    const QByteArray before = "; \x90\xdd\x92\xe8\r\n"
                              "[S]\r\n"
                              "Folder=D:\\\x98\x5e\x89\xb9\r\n"
                              "Sign=\xee\xf9\r\n"
                              "Broken=\x82\r\n";
    // The last line ends in a lead byte without its second half, which is not valid text in CP932.
    // It cannot survive decoding and encoding, so it also shows that untouched lines are kept as
    // bytes.
    const QString path = dir.write(u"a.ini"_s, before);
    ProfileFile file(path);
    ASSERT_EQ(file.encoding(), TextEncoding::Cp932);
    EXPECT_EQ(file.readString(u"S"_s, u"Folder"_s, {}), u"D:\\録音"_s);
    // The character decodes as expected, although the shorter way back would give 81 CA.
    EXPECT_EQ(file.readString(u"S"_s, u"Sign"_s, {}), u"\uFFE2"_s);

    file.writeString(u"S"_s, u"Folder"_s, u"E:\\番組"_s);
    file.writeString(u"S"_s, u"Prefix"_s, u"ラジオ"_s);
    file.commit();
    // Only the new values are encoded: 番組 becomes 94 D4 91 67, and the added key uses the file's
    // encoding too. `Sign` keeps EE F9 and `Broken` its single byte.
    EXPECT_EQ(dir.read(path),
        QByteArray("; \x90\xdd\x92\xe8\r\n"
                   "[S]\r\n"
                   "Folder=E:\\\x94\xd4\x91\x67\r\n"
                   "Sign=\xee\xf9\r\n"
                   "Broken=\x82\r\n"
                   "Prefix=\x83\x89\x83\x57\x83\x49\r\n"));
    // The encoding is worked out anew from the written bytes, so the next start of the program
    // must come to the same answer.
    EXPECT_EQ(ProfileFile(path).encoding(), TextEncoding::Cp932);
}

TEST_F(ProfileFileTest, RefusesWhatCp932CannotHold)
{
    const QByteArray before = "[S]\nName=\x83\x89\n";
    const QString path = dir.write(u"a.ini"_s, before);
    ProfileFile file(path);
    ASSERT_EQ(file.encoding(), TextEncoding::Cp932);
    // Refused by the write itself and not by the commit, so the caller learns which value is at
    // fault.
    EXPECT_THROW(file.writeString(u"S"_s, u"Name"_s, u"🎵"_s), AppError);
    // The refused value must not be pending: this commit has nothing to write and leaves the file
    // alone.
    file.commit();
    EXPECT_EQ(dir.read(path), before);
}

TEST_F(ProfileFileTest, RefusesWritesThatWouldChangeTheFileStructure)
{
    struct BadWrite {
        QString section, key, value;
    };
    // Each of these would read back as something else. A line break in a value starts a line of
    // its own, `=` in a key moves the point where the value begins, a leading `[` makes a section
    // line and a leading `;` a comment. Outer blanks would be lost on reading, and `]` would end
    // the section name early. The zero character gets into its row because the string literal
    // operator passes on the length.
    const BadWrite cases[] = {
        {u"S"_s, u"Key"_s, u"a\nInjected=1"_s},
        {u"S"_s, u"Key"_s, u"a\r[Other]"_s},
        {u"S"_s, u"Key"_s, u"a\r\nb"_s},
        {u"S"_s, u"Key"_s, QString(u"a\0b"_s)},
        {u"S"_s, u"Key\nX"_s, u"v"_s},
        {u"S"_s, u"Key=X"_s, u"v"_s},
        {u"S"_s, u"[Key]"_s, u"v"_s},
        {u"S"_s, u";Key"_s, u"v"_s},
        {u"S"_s, u" Key"_s, u"v"_s},
        {u"S"_s, QString(), u"v"_s},
        {u"S]x"_s, u"Key"_s, u"v"_s},
        {u"S\n[T"_s, u"Key"_s, u"v"_s},
        {u" S"_s, u"Key"_s, u"v"_s},
        {QString(), u"Key"_s, u"v"_s},
    };
    const QByteArray before = "[S]\nKey=old\n";
    const QString path = dir.write(u"a.ini"_s, before);
    for (const BadWrite &c : cases) {
        SCOPED_TRACE(QString(c.section + u"|"_s + c.key + u"|"_s + c.value).toStdString());
        // A new object for each case, so that a refused write cannot influence the next one.
        ProfileFile file(path);
        try {
            file.writeString(c.section, c.key, c.value);
            ADD_FAILURE() << "write was not refused";
        } catch (const AppError &e) {
            // Every text contains the empty string, so for an empty key the check would prove
            // nothing.
            if (!c.key.isEmpty()) {
                EXPECT_TRUE(e.message().contains(c.key)) << e.what();
            }
        }
        // Nothing of the refused write reaches the file, even with a later good write.
        file.writeString(u"S"_s, u"Good"_s, u"g"_s);
        // The good write makes the commit really write; with nothing to save, a refused value left
        // in memory would go unseen.
        file.commit();
        EXPECT_EQ(dir.read(path), before + "Good=g\n");
        // Puts the starting content back, since the good write has changed the file.
        dir.write(u"a.ini"_s, before);
    }
}

TEST_F(ProfileFileTest, FailedCommitThrowsAndLeavesTheOldFile)
{
    // The folder is missing.
    {
        const QString path = dir.filePath(u"missing/a.ini"_s);
        // Making the object and writing to it work without the folder; only the commit notices.
        ProfileFile file(path);
        file.writeString(u"S"_s, u"K"_s, u"v"_s);
        try {
            file.commit();
            ADD_FAILURE() << "commit did not fail";
        } catch (const AppError &e) {
            EXPECT_EQ(e.message(), path + u" に書き込めません"_s);
        }
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    // A folder stands where the file should be: it cannot be read, so it must not be replaced.
    {
        const QString path = dir.filePath(u"folder.ini"_s);
        // The inner folder makes the outer one non-empty, and its survival shows that nothing was
        // removed to make room.
        ASSERT_TRUE(QDir().mkpath(path + u"/inside"_s));
        ProfileFile file(path);
        // What cannot be read gives defaults, like a missing file, but the commit must tell the
        // two apart.
        EXPECT_EQ(file.readString(u"S"_s, u"K"_s, u"d"_s), u"d"_s);
        file.writeString(u"S"_s, u"K"_s, u"v"_s);
        EXPECT_THROW(file.commit(), AppError);
        EXPECT_TRUE(QFileInfo(path + u"/inside"_s).isDir());
    }
    // The disk runs full in the middle of the write.
    {
        const QByteArray before = "[S]\nK=old\n";
        const QString path = dir.write(u"sub/a.ini"_s, before);
        ProfileFile file(path);
        // The new content has 107 bytes, far above the limit of 16, so the write starts and then
        // stops part-way.
        file.writeString(u"S"_s, u"K"_s, QString(100, u'n'));
        {
            // Held in a block of its own: the limit has to be gone before the second commit below,
            // which needs more room.
            const FileSizeLimit limit(16);
            try {
                file.commit();
                ADD_FAILURE() << "commit did not fail";
            } catch (const AppError &e) {
                EXPECT_EQ(e.message(), path + u" に書き込めません"_s);
            }
        }
        EXPECT_EQ(dir.read(path), before);
        // The partly written data must not stay behind under another name, hidden or not.
        EXPECT_EQ(
            QDir(dir.filePath(u"sub"_s)).entryList(QDir::Files | QDir::Hidden), QStringList{u"a.ini"_s});
        // The content stays in memory: a later commit with room succeeds.
        file.commit();
        EXPECT_EQ(ProfileFile(path).readString(u"S"_s, u"K"_s, {}), QString(100, u'n'));
    }
}

TEST_F(ProfileFileTest, ReadOnlyFolderGivesTheErrorAndKeepsTheFile)
{
    // Root may write in spite of the permission bits, so the commit would succeed.
    if (geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root; the full-disk case covers the failure";
    const QByteArray before = "[S]\nK=old\n";
    const QString path = dir.write(u"ro/a.ini"_s, before);
    // Without the write bit no new file can be made in the folder, although `a.ini` itself could
    // still be opened for writing. The commit must report that and not fall back to overwriting
    // the file in place.
    QFile::setPermissions(dir.filePath(u"ro"_s), QFile::ReadOwner | QFile::ExeOwner);
    ProfileFile file(path);
    file.writeString(u"S"_s, u"K"_s, u"new"_s);
    try {
        file.commit();
        ADD_FAILURE() << "commit did not fail";
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), path + u" に書き込めません"_s);
    }
    // Given back before the test ends, because the temporary folder cannot be emptied while this
    // one refuses changes.
    QFile::setPermissions(dir.filePath(u"ro"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(dir.read(path), before);
}

} // namespace
