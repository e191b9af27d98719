#include "platform/TextEncoding.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace TextCodec {

namespace {
constexpr char kBom[] = "\xEF\xBB\xBF";
const char *const kCp932 = "windows-31j";
} // namespace

bool hasUtf8Bom(QByteArrayView bytes) noexcept
{
    return bytes.startsWith(QByteArrayView(kBom, 3));
}

bool isValidUtf8(QByteArrayView bytes) noexcept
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
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

TextEncoding detect(QByteArrayView bytes) noexcept
{
    if (hasUtf8Bom(bytes))
        return TextEncoding::Utf8WithBom;
    return isValidUtf8(bytes) ? TextEncoding::Utf8 : TextEncoding::Cp932;
}

QString decode(QByteArrayView bytes, TextEncoding encoding)
{
    if (encoding == TextEncoding::Cp932) {
        QStringDecoder decoder(kCp932);
        return decoder.decode(bytes);
    }
    if (hasUtf8Bom(bytes))
        bytes = bytes.sliced(3);
    return QString::fromUtf8(bytes);
}

QByteArray encode(QStringView text, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Cp932: {
        QStringEncoder encoder(kCp932);
        return encoder.encode(text);
    }
    case TextEncoding::Utf8WithBom:
        return QByteArray(kBom, 3) + text.toUtf8();
    case TextEncoding::Utf8:
        break;
    }
    return text.toUtf8();
}

} // namespace TextCodec
