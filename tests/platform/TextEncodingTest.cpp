#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(TextEncoding, DetectsByMarkThenByWhoReadsTheFile)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        TextEncoding ownFile, recorderFile;
    };
    const Case cases[] = {
        {"empty", "", TextEncoding::Utf8, TextEncoding::Cp932},
        {"ASCII", "[S]\r\nK=v\r\n", TextEncoding::Utf8, TextEncoding::Cp932},
        {"UTF-8 Japanese", u"Folder=D:\\録画\\ラジオ　ｶﾅ①㈱"_s.toUtf8(), TextEncoding::Utf8,
            TextEncoding::Cp932},
        {"UTF-8 Western", u"Dossier=été – «café» ¥100 €"_s.toUtf8(), TextEncoding::Utf8, TextEncoding::Cp932},
        {"UTF-8 ideograph beyond the basic plane", u"𠮷野家"_s.toUtf8(), TextEncoding::Utf8,
            TextEncoding::Cp932},
        {"CP932 kanji", "Folder=D:\\\x98\x5E\x89\xE6", TextEncoding::Cp932, TextEncoding::Cp932},
        // Valid UTF-8 (Hebrew and Thaana letters), implausible in a Japanese or Western text.
        {"CP932 half-width katakana", "\xD7\xBC\xDE\xB5", TextEncoding::Cp932, TextEncoding::Cp932},
        {"UTF-8 Cyrillic", u"Папка"_s.toUtf8(), TextEncoding::Cp932, TextEncoding::Cp932},
        // One emoji settles it: CP932 text does not form valid four-byte UTF-8 sequences.
        {"UTF-8 with an emoji", u"# 🎵 ラジオ\n/srv/радио"_s.toUtf8(), TextEncoding::Utf8,
            TextEncoding::Cp932},
        {"CP932 beside an emoji's bytes", "\x98\x5E\xF0\x9F\x8E", TextEncoding::Cp932, TextEncoding::Cp932},
        {"overlong UTF-8", "\xC0\xAF", TextEncoding::Cp932, TextEncoding::Cp932},
        {"cut UTF-8", "\xE9\x8C", TextEncoding::Cp932, TextEncoding::Cp932},
        {"UTF-8 mark", "\xEF\xBB\xBF\x98\x5E", TextEncoding::Utf8WithBom, TextEncoding::Utf8WithBom},
        {"UTF-16LE mark", "\xFF\xFE[\0", TextEncoding::Utf16LE, TextEncoding::Utf16LE},
        {"UTF-16BE mark", "\xFE\xFF\0[", TextEncoding::Utf16BE, TextEncoding::Utf16BE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextCodec::detect(c.bytes, MarklessRule::OwnFile), c.ownFile);
        EXPECT_EQ(TextCodec::detect(c.bytes, MarklessRule::WindowsAnsi), c.recorderFile);
    }
    // The first part of a longer file may end inside a character.
    EXPECT_EQ(TextCodec::detect("\xE9\x8C", MarklessRule::OwnFile, true), TextEncoding::Utf8);
    EXPECT_EQ(TextCodec::detect("\xE9\x8C\x41", MarklessRule::OwnFile, true), TextEncoding::Cp932);
    EXPECT_EQ(TextCodec::detect("\xD0\x9F\xF0\x9F\x8E\xB5\xF0\x9F", MarklessRule::OwnFile, true),
        TextEncoding::Utf8);
}

TEST(TextEncoding, Cp932BytesRoundTripExactly)
{
    // ASCII with the backslash and tilde of Windows (not yen and overline), half-width katakana,
    // kanji, NEC special characters, NEC-selected and IBM extensions, and the full-width forms
    // that Windows maps differently from plain Shift_JIS tables.
    QByteArray ascii;
    for (int c = 0x20; c < 0x7F; ++c)
        ascii += char(c);
    QByteArray kana;
    for (int c = 0xA1; c <= 0xDF; ++c)
        kana += char(c);
    struct Case {
        QByteArray bytes;
        QString text;
    };
    const Case cases[] = {
        {ascii, QString::fromLatin1(ascii)},
        {kana, u"｡｢｣､･ｦｧｨｩｪｫｬｭｮｯｰｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜﾝﾞﾟ"_s},
        {"\x98\x5E\x89\xE6\\\x83\x89\x83\x57\x83\x49", u"録画\\ラジオ"_s},
        {"\x87\x40\x87\x54\x87\x8A\x87\x82", u"①Ⅰ㈱№"_s},
        {"\xFA\x40\xFA\x5C", u"ⅰ纊"_s},
        {"\x81\x60\x81\x5F\x81\x7C\x81\x91\x81\x92\x81\xCA", u"～＼－￠￡￢"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        const QString text = TextCodec::decode(c.bytes, TextEncoding::Cp932);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(TextCodec::encode(text, TextEncoding::Cp932), c.bytes);
        EXPECT_TRUE(TextCodec::canEncode(text, TextEncoding::Cp932));
    }
    // The NEC-selected copy of an IBM extension reads as the same character; written, it takes
    // the IBM code, as on Windows (which is why untouched lines keep their own bytes).
    EXPECT_EQ(TextCodec::decode("\xED\x40", TextEncoding::Cp932), u"纊"_s);
    EXPECT_FALSE(TextCodec::canEncode(u"🎵"_s, TextEncoding::Cp932));
    EXPECT_FALSE(TextCodec::canEncode(u"ü"_s, TextEncoding::Cp932));
}

TEST(TextEncoding, MarksBelongToFilesNotToPieces)
{
    for (const TextEncoding e : {TextEncoding::Utf8WithBom, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
        SCOPED_TRACE(TextCodec::byteOrderMark(e).toByteArray().toHex().toStdString());
        const QByteArray file = TextCodec::encode(u"\uFEFFa=録"_s, e);
        EXPECT_TRUE(file.startsWith(TextCodec::byteOrderMark(e)));
        // The file's own mark goes; a second one is a character of the text.
        EXPECT_EQ(TextCodec::decode(file, e), u"\uFEFFa=録"_s);
        EXPECT_EQ(TextCodec::decodePiece(TextCodec::encodePiece(u"\uFEFFk"_s, e), e), u"\uFEFFk"_s);
    }
    EXPECT_EQ(TextCodec::decodePiece("\xEF\xBB\xBFk", TextEncoding::Utf8), u"\uFEFFk"_s);
}

} // namespace
