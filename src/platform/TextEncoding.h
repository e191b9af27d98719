#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Text files written on Japanese Windows are CP932 (Shift-JIS); files written here are UTF-8.
// A file that is valid UTF-8 is taken as UTF-8, anything else as CP932.
enum class TextEncoding { Utf8, Utf8WithBom, Cp932 };

namespace TextCodec {

bool isValidUtf8(QByteArrayView bytes) noexcept;
bool hasUtf8Bom(QByteArrayView bytes) noexcept;
// Decides the encoding of a whole file from its bytes.
TextEncoding detect(QByteArrayView bytes) noexcept;
// Decodes bytes in the given encoding; a UTF-8 byte-order mark at the start is skipped.
QString decode(QByteArrayView bytes, TextEncoding encoding);
// Encodes text; Utf8WithBom puts the mark in front.
QByteArray encode(QStringView text, TextEncoding encoding);

} // namespace TextCodec
