#include "platform/TextEncoding.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace TextCodec {

namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr char kUtf16LeBom[] = "\xFF\xFE";
constexpr char kUtf16BeBom[] = "\xFE\xFF";
// ICU's name for the Windows code page: 0x5C is the backslash (not the yen sign of plain
// Shift_JIS tables) and the NEC and IBM extensions are included.
const char *const kCp932 = "windows-31j";

enum class Scan { Valid, Invalid, Implausible };

// Walks the UTF-8 sequences of bytes. A sequence cut by the end of the bytes is invalid,
// unless the bytes are the beginning of a longer text.
template <typename Check> Scan scanUtf8(QByteArrayView bytes, bool truncated, Check &&check) noexcept
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return Scan::Invalid;
        }
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= n)
                return truncated ? Scan::Valid : Scan::Invalid;
            if ((p[i + k] & 0xC0) != 0x80)
                return Scan::Invalid;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return Scan::Invalid;
        if (!check(cp))
            return Scan::Implausible;
        i += extra + 1;
    }
    return Scan::Valid;
}

QStringConverter::Encoding unicodeForm(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf16LE:
        return QStringConverter::Utf16LE;
    case TextEncoding::Utf16BE:
        return QStringConverter::Utf16BE;
    case TextEncoding::Utf8:
    case TextEncoding::Utf8WithBom:
    case TextEncoding::Cp932:
        break;
    }
    return QStringConverter::Utf8;
}

} // namespace

bool isPlausibleCharacter(char32_t c) noexcept
{
    struct Range {
        char32_t first, last;
    };
    static constexpr Range kRanges[] = {
        {0x00A0, 0x024F}, // Latin-1 supplement, Latin extended A and B: accented letters, ¥, ×
        {0x1E00, 0x1EFF}, // Latin extended additional
        {0x2000, 0x206F}, // general punctuation
        {0x20A0, 0x20CF}, // currency signs
        {0x2100, 0x26FF}, // letterlike, number forms, arrows, maths, circled numbers, box drawing,
                          // shapes, symbols: those of the Japanese character sets
        {0x3000, 0x30FF}, // CJK symbols and punctuation, hiragana, katakana
        {0x31F0, 0x31FF}, // katakana for Ainu
        {0x3200, 0x4DBF}, // enclosed CJK, CJK compatibility, CJK ideographs extension A
        {0x4E00, 0x9FFF}, // CJK ideographs
        {0xF900, 0xFAFF}, // CJK compatibility ideographs
        {0xFEFF, 0xFEFF}, // a byte-order mark where two files were joined
        {0xFF00, 0xFFEF}, // full-width and half-width forms
        {0x20000, 0x2FA1F}, // CJK ideographs beyond the basic plane
    };
    if (c < 0x80)
        return true;
    for (const Range &r : kRanges) {
        if (c < r.first)
            return false;
        if (c <= r.last)
            return true;
    }
    return false;
}

bool isValidUtf8(QByteArrayView bytes) noexcept
{
    return scanUtf8(bytes, false, [](char32_t) { return true; }) == Scan::Valid;
}

bool isPlausibleUtf8(QByteArrayView bytes, bool truncated) noexcept
{
    return scanUtf8(bytes, truncated, isPlausibleCharacter) == Scan::Valid;
}

bool isUtf8WithFourByteSequence(QByteArrayView bytes, bool truncated) noexcept
{
    bool fourBytes = false;
    const Scan scan = scanUtf8(bytes, truncated, [&fourBytes](char32_t c) {
        fourBytes = fourBytes || c >= 0x10000;
        return true;
    });
    return scan == Scan::Valid && fourBytes;
}

bool hasUtf8Bom(QByteArrayView bytes) noexcept
{
    return bytes.startsWith(QByteArrayView(kUtf8Bom, 3));
}

bool markedEncoding(QByteArrayView bytes, TextEncoding &encoding) noexcept
{
    if (hasUtf8Bom(bytes))
        encoding = TextEncoding::Utf8WithBom;
    else if (bytes.startsWith(QByteArrayView(kUtf16LeBom, 2)))
        encoding = TextEncoding::Utf16LE;
    else if (bytes.startsWith(QByteArrayView(kUtf16BeBom, 2)))
        encoding = TextEncoding::Utf16BE;
    else
        return false;
    return true;
}

QByteArrayView byteOrderMark(TextEncoding encoding) noexcept
{
    switch (encoding) {
    case TextEncoding::Utf8WithBom:
        return QByteArrayView(kUtf8Bom, 3);
    case TextEncoding::Utf16LE:
        return QByteArrayView(kUtf16LeBom, 2);
    case TextEncoding::Utf16BE:
        return QByteArrayView(kUtf16BeBom, 2);
    case TextEncoding::Utf8:
    case TextEncoding::Cp932:
        break;
    }
    return {};
}

int unitSize(TextEncoding encoding) noexcept
{
    return encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE ? 2 : 1;
}

TextEncoding withoutMark(TextEncoding encoding) noexcept
{
    return encoding == TextEncoding::Utf8WithBom ? TextEncoding::Utf8 : encoding;
}

const char *displayName(TextEncoding encoding) noexcept
{
    switch (encoding) {
    case TextEncoding::Utf8:
        return "UTF-8";
    case TextEncoding::Utf8WithBom:
        return "UTF-8 (BOM)";
    case TextEncoding::Cp932:
        return "Shift-JIS";
    case TextEncoding::Utf16LE:
        return "UTF-16LE";
    case TextEncoding::Utf16BE:
        break;
    }
    return "UTF-16BE";
}

TextEncoding detect(QByteArrayView bytes, MarklessRule rule, bool truncated) noexcept
{
    TextEncoding marked;
    if (markedEncoding(bytes, marked))
        return marked;
    if (rule == MarklessRule::WindowsAnsi)
        return TextEncoding::Cp932;
    return isPlausibleUtf8(bytes, truncated) || isUtf8WithFourByteSequence(bytes, truncated)
        ? TextEncoding::Utf8
        : TextEncoding::Cp932;
}

QString decodePiece(QByteArrayView bytes, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Cp932: {
        QStringDecoder decoder(kCp932);
        return decoder.decode(bytes);
    }
    case TextEncoding::Utf8:
    case TextEncoding::Utf8WithBom:
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
        break;
    }
    // A mark inside a file is a character: QString::fromUtf8 would drop it.
    QStringDecoder decoder(
        unicodeForm(encoding), QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

QString decode(QByteArrayView bytes, TextEncoding encoding)
{
    const QByteArrayView mark = byteOrderMark(encoding);
    if (!mark.isEmpty() && bytes.startsWith(mark))
        bytes = bytes.sliced(mark.size());
    return decodePiece(bytes, encoding);
}

QByteArray encodePiece(QStringView text, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Cp932: {
        QStringEncoder encoder(kCp932);
        return encoder.encode(text);
    }
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
        QStringEncoder encoder(unicodeForm(encoding), QStringConverter::Flag::Stateless);
        return encoder.encode(text);
    }
    case TextEncoding::Utf8:
    case TextEncoding::Utf8WithBom:
        break;
    }
    return text.toUtf8();
}

QByteArray encode(QStringView text, TextEncoding encoding)
{
    return byteOrderMark(encoding).toByteArray() + encodePiece(text, encoding);
}

bool canEncode(QStringView text, TextEncoding encoding)
{
    // Unpaired surrogates do not survive any of them; CP932 lacks most of Unicode.
    return decodePiece(encodePiece(text, encoding), encoding) == text;
}

QString toCp932Forms(QStringView text)
{
    // The JIS X 0208 codes that Shift_JIS and CP932 map to different characters.
    static constexpr struct {
        char16_t from, to;
    } kForms[] = {
        {u'\u00A2', u'\uFFE0'}, // ¢
        {u'\u00A3', u'\uFFE1'}, // £
        {u'\u00AC', u'\uFFE2'}, // ¬
        {u'\u2014', u'\u2015'}, // em dash
        {u'\u2016', u'\u2225'}, // double vertical line
        {u'\u2212', u'\uFF0D'}, // minus sign
        {u'\u301C', u'\uFF5E'}, // wave dash
    };
    QString out = text.toString();
    for (QChar &c : out) {
        for (const auto &form : kForms) {
            if (c.unicode() == form.from) {
                c = QChar(form.to);
                break;
            }
        }
    }
    return out;
}

} // namespace TextCodec
