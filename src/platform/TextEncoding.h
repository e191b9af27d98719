#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The one rule by which every text file Tempolin reads or writes gets its encoding.
//
// A byte-order mark decides (UTF-8, UTF-16LE, UTF-16BE), and a file that has one is written back
// with it. Without a mark it depends on who reads the file besides us:
// - files only Tempolin reads (settings, reservation files) are UTF-8 when the bytes are valid
//   UTF-8 and every character they give is one a Japanese or Western text plausibly holds, or
//   when they are valid UTF-8 holding a four-byte sequence (an emoji in a comment), else
//   CP932 (Shift-JIS as Japanese Windows writes it). Half-width katakana in CP932 are often valid
//   UTF-8 too ("ﾗｼﾞｵ" gives Hebrew letters), which the plausibility test catches;
// - files of the Windows recorder are read as Windows reads an ini file without a mark: in the
//   ANSI code page, CP932 on a Japanese system, whatever their bytes.
enum class TextEncoding { Utf8, Utf8WithBom, Cp932, Utf16LE, Utf16BE };

enum class MarklessRule {
    OwnFile, // read by Tempolin alone: plausible UTF-8, else CP932
    WindowsAnsi, // read by a Windows program: CP932
};

namespace TextCodec {

bool isValidUtf8(QByteArrayView bytes) noexcept;
// Valid UTF-8 whose every non-ASCII character lies in the blocks of Japanese and Western text.
// With `truncated`, the bytes are the beginning of a longer text: a character cut at their end
// does not count against them.
bool isPlausibleUtf8(QByteArrayView bytes, bool truncated = false) noexcept;
bool isPlausibleCharacter(char32_t c) noexcept;
// Valid UTF-8 holding at least one four-byte sequence (an emoji, say). In CP932 such bytes would
// start with a user-defined character, which real files practically never hold, so the writer
// wrote UTF-8, whatever else (Cyrillic, Hangul) the text holds.
bool isUtf8WithFourByteSequence(QByteArrayView bytes, bool truncated = false) noexcept;

bool hasUtf8Bom(QByteArrayView bytes) noexcept;
// The encoding that the bytes' byte-order mark names, if they start with one.
bool markedEncoding(QByteArrayView bytes, TextEncoding &encoding) noexcept;
// The mark that a file in this encoding starts with; empty for encodings without one.
QByteArrayView byteOrderMark(TextEncoding encoding) noexcept;
// Bytes per code unit: 2 for UTF-16, else 1.
int unitSize(TextEncoding encoding) noexcept;
// The same encoding without its mark (for pieces of a file such as single lines): UTF-8 for
// UTF-8 with a mark, UTF-16 stays UTF-16.
TextEncoding withoutMark(TextEncoding encoding) noexcept;
// The encoding as messages name it: "UTF-8", "UTF-8 (BOM)", "UTF-16LE", "UTF-16BE", "Shift-JIS".
const char *displayName(TextEncoding encoding) noexcept;

// Decides the encoding of a file from its bytes (all of them, or with `truncated` its first part).
TextEncoding detect(
    QByteArrayView bytes, MarklessRule rule = MarklessRule::OwnFile, bool truncated = false) noexcept;

// Decodes bytes in the given encoding; the encoding's byte-order mark at the start is skipped.
QString decode(QByteArrayView bytes, TextEncoding encoding);
// Decodes bytes as a piece of a file: a byte-order mark at their start is a character.
QString decodePiece(QByteArrayView bytes, TextEncoding encoding);
// Encodes a whole file's text: the encoding's mark in front.
QByteArray encode(QStringView text, TextEncoding encoding);
// Encodes a piece of a file, without a mark.
QByteArray encodePiece(QStringView text, TextEncoding encoding);
// Whether the encoding holds every character of the text (CP932 has no emoji).
bool canEncode(QStringView text, TextEncoding encoding);
// The text with the JIS characters that Unicode has in two forms (〜 U+301C and ～ U+FF5E, − U+2212
// and － U+FF0D, ...) in the form CP932 holds, as Windows converts them: text from Linux or the
// Mac often has the other one.
QString toCp932Forms(QStringView text);

} // namespace TextCodec
