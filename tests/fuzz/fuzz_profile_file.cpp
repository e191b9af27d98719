// The profile-file layer on arbitrary bytes: parse, read, write one value, serialize, parse again.
// Input: byte 0 chooses the rule for a file without a mark (bit 0: the recorder's), byte 1 the
// length n of the write, the next n bytes the write as UTF-8 "section\1key\1value" (or just the
// value, written to [S] K), the rest the file. A broken invariant aborts:
// - a file that nothing was written to serializes to its own bytes;
// - after a write, the new bytes parse to a file that reads the written value back, keeps the
//   encoding or at least the meaning of its bytes (or, for a file of Tempolin's own, turned into
//   UTF-8 with a mark because its bytes would otherwise read differently), keeps every other line
//   (byte for byte when the encoding stayed) and serializes to the same bytes again.
#include "platform/AppError.h"
#include "platform/ProfileFile.h"
#include "platform/TextEncoding.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace {

void fail(const char *what, int line)
{
    std::fprintf(stderr, "fuzz_profile_file.cpp:%d: %s\n", line, what);
    std::abort();
}
#define check(condition) ((condition) ? void() : fail(#condition, __LINE__))

// A folder of this process for the files of one input; removed at exit.
QString scratchPath(const char *name)
{
    // Never destroyed, so that the exit handler still finds it.
    static const QString *folder = [] {
        const QString shm = QStringLiteral("/dev/shm");
        const QString base = QDir(shm).exists() ? shm : QDir::tempPath();
        auto *path = new QString(base + QStringLiteral("/fuzz_profile_file.") + QString::number(::getpid()));
        QDir().mkpath(*path);
        std::atexit([] { QDir(scratchPath(nullptr)).removeRecursively(); });
        return path;
    }();
    return name ? *folder + QLatin1Char('/') + QString::fromLatin1(name) : *folder;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    check(file.write(bytes) == bytes.size());
}

// The lines of a file's bytes (after its mark), without line endings; a half UTF-16 unit at the
// very end is no part of any line.
std::vector<QByteArray> splitLines(QByteArrayView bytes, TextEncoding encoding)
{
    bytes = bytes.sliced(TextCodec::byteOrderMark(encoding).size());
    const int unit = TextCodec::unitSize(encoding);
    bytes.chop(bytes.size() % unit);
    const QByteArray lf = TextCodec::encodePiece(u"\n", encoding);
    const QByteArray cr = TextCodec::encodePiece(u"\r", encoding);
    std::vector<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i + unit <= bytes.size(); i += unit) {
        if (bytes.sliced(i, unit) == lf) {
            QByteArray line = bytes.sliced(start, i - start).toByteArray();
            if (line.endsWith(cr))
                line.chop(unit);
            lines.push_back(line);
            start = i + unit;
        }
    }
    if (start < bytes.size())
        lines.push_back(bytes.sliced(start).toByteArray());
    return lines;
}

// One write replaces one line in place or inserts lines in one place: apart from the lines both
// files begin and end with, `before` keeps at most the one line whose value was replaced.
bool linesKept(const std::vector<QByteArray> &before, const std::vector<QByteArray> &after)
{
    std::size_t head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head])
        ++head;
    std::size_t tail = 0;
    while (tail < before.size() - head && tail < after.size() - head
        && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    return before.size() - head - tail <= 1;
}

std::vector<QByteArray> decodedLines(const std::vector<QByteArray> &lines, TextEncoding encoding)
{
    std::vector<QByteArray> out;
    for (const QByteArray &line : lines)
        out.push_back(TextCodec::decodePiece(line, TextCodec::withoutMark(encoding)).toUtf8());
    return out;
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

// A value that reads back exactly as written: no blanks around it, no enclosing quotes, not cut.
bool readsBackAsWritten(const QString &value)
{
    if (value.isEmpty())
        return true;
    if (isBlank(value.front()) || isBlank(value.back()) || value.size() > 2047)
        return false;
    return !(value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'')
        && value.back() == value.front());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const MarklessRule rule = (data[0] & 1) ? MarklessRule::WindowsAnsi : MarklessRule::OwnFile;
    const std::size_t requestLength = std::min<std::size_t>(data[1], size - 2);
    const QString request
        = QString::fromUtf8(reinterpret_cast<const char *>(data + 2), qsizetype(requestLength));
    const QByteArray bytes(
        reinterpret_cast<const char *>(data + 2 + requestLength), qsizetype(size - 2 - requestLength));

    QString section = QStringLiteral("S");
    QString key = QStringLiteral("K");
    QString value = request;
    const QStringList parts = request.split(QChar(1));
    if (parts.size() == 3) {
        section = parts[0];
        key = parts[1];
        value = parts[2];
    }

    const QString path = scratchPath("a.ini");
    writeFile(path, bytes);
    ProfileFile file(path, rule);
    const TextEncoding encoding = file.encoding();
    check(encoding == TextCodec::detect(bytes, rule));
    // Reading any key never fails.
    const QString before = file.readString(section, key, QStringLiteral("<none>"));
    file.readInteger(section, key, 7);
    file.readBool(section, key, true);
    check(file.content() == bytes);

    try {
        file.writeString(section, key, value);
    } catch (const AppError &) {
        // Refused (it would break the file's structure or its encoding cannot hold it): nothing changed.
        check(file.content() == bytes);
        check(file.readString(section, key, QStringLiteral("<none>")) == before);
        return 0;
    }
    const QString inMemory = file.readString(section, key, QStringLiteral("<none>"));
    if (readsBackAsWritten(value))
        check(inMemory == value);

    const QByteArray after = file.content();
    const QString path2 = scratchPath("b.ini");
    writeFile(path2, after);
    const ProfileFile again(path2, rule);
    check(again.readString(section, key, QStringLiteral("<none>")) == inMemory);
    check(again.content() == after);

    const TextEncoding next = again.encoding();
    // Bytes that read alike in both (plain ASCII left in a CP932 file) keep their meaning.
    const bool sameMeaning
        = next == encoding || TextCodec::decode(after, next) == TextCodec::decode(after, encoding);
    if (sameMeaning) {
        check(linesKept(splitLines(bytes, encoding), splitLines(after, encoding)));
    } else {
        // Only a file of Tempolin's own changes, and only into UTF-8 with a mark.
        check(rule == MarklessRule::OwnFile && next == TextEncoding::Utf8WithBom);
        check(encoding == TextEncoding::Utf8 || encoding == TextEncoding::Cp932);
        check(linesKept(decodedLines(splitLines(bytes, encoding), encoding),
            decodedLines(splitLines(after, next), next)));
    }
    return 0;
}
