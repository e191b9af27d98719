#include "platform/ProfileFile.h"

#include "platform/AppError.h"
#include "platform/Convert.h"
#include "platform/FileReplace.h"

#include <QFile>

#include <limits>
#include <optional>
#include <vector>

namespace {

// Values longer than this are cut on reading, as the profile functions' read buffer does.
constexpr qsizetype kMaxValueLength = 2047;

bool isBlank(QChar c) noexcept
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

QStringView trimBlanks(QStringView text) noexcept
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

bool sameName(QStringView a, QStringView b) noexcept
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

std::optional<qint32> parseHex(QStringView digits) noexcept
{
    if (digits.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        int digit;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + quint64(digit);
        if (value > std::numeric_limits<quint32>::max())
            return std::nullopt;
    }
    // Hexadecimal values are bit patterns: 0xFFFFFFFF is -1.
    return static_cast<qint32>(static_cast<quint32>(value));
}

} // namespace

struct ProfileFile::Impl {
    enum class Kind { Blank, Comment, Section, Entry, Other };

    struct Line {
        QByteArray bytes; // as in the file, without the line ending
        QByteArray ending; // "\r\n", "\n" (in the file's encoding), or empty for a last line without one
        Kind kind = Kind::Blank;
        QString name; // section name or key, blanks removed
        QString value; // text after "=", blanks removed, quotes kept
    };

    MarklessRule rule = MarklessRule::OwnFile;
    TextEncoding encoding = TextEncoding::Utf8;
    QByteArray newline;
    std::vector<Line> lines;
    bool readFailed = false;
    bool dirty = false;

    void start(TextEncoding fileEncoding)
    {
        encoding = fileEncoding;
        newline = encode(u"\n");
    }
    void load(const QByteArray &content);
    void parse(Line &line) const;
    // Index of the first section line of that name, or -1.
    qsizetype findSection(QStringView section) const;
    // One past the last line belonging to the section that starts at sectionLine.
    qsizetype sectionEnd(qsizetype sectionLine) const;
    qsizetype findKey(qsizetype sectionLine, QStringView key) const;
    std::optional<QString> rawValue(QStringView section, QStringView key) const;

    // Single lines are pieces of the file: a byte-order mark belongs to the file, not to them.
    TextEncoding lineEncoding() const { return TextCodec::withoutMark(encoding); }
    QByteArray encode(QStringView text) const { return TextCodec::encodePiece(text, lineEncoding()); }
    QString decode(QByteArrayView bytes) const { return TextCodec::decodePiece(bytes, lineEncoding()); }
    // Offset of the first code unit `c` (ASCII) in bytes of this encoding, or -1.
    qsizetype findUnit(QByteArrayView bytes, char c, qsizetype from = 0) const;
    void insertLine(qsizetype at, const QString &text);
    void write(const QString &section, const QString &key, const QString &value);
    QByteArray serialize(TextEncoding target) const;
    // The encoding a save writes in: the file's own, unless its new bytes would read otherwise.
    TextEncoding saveEncoding() const;
    void convertTo(TextEncoding target);
};

qsizetype ProfileFile::Impl::findUnit(QByteArrayView bytes, char c, qsizetype from) const
{
    switch (encoding) {
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
        const bool little = encoding == TextEncoding::Utf16LE;
        for (qsizetype i = from; i + 1 < bytes.size(); i += 2) {
            const char low = little ? bytes[i] : bytes[i + 1];
            const char high = little ? bytes[i + 1] : bytes[i];
            if (low == c && high == 0)
                return i;
        }
        return -1;
    }
    case TextEncoding::Utf8:
    case TextEncoding::Utf8WithBom:
    case TextEncoding::Cp932:
        break;
    }
    // LF, CR and "=" never occur inside a UTF-8 or CP932 character (CP932 trail bytes start at 0x40).
    return bytes.indexOf(c, from);
}

void ProfileFile::Impl::load(const QByteArray &content)
{
    start(TextCodec::detect(content, rule));
    QByteArrayView rest(content);
    rest = rest.sliced(TextCodec::byteOrderMark(encoding).size());
    const int unit = TextCodec::unitSize(encoding);
    const QByteArray cr = encode(u"\r");
    // Each line keeps its own bytes for the write-back, so they are split before decoding.
    bool endingSeen = false;
    while (!rest.isEmpty()) {
        Line line;
        const qsizetype lf = findUnit(rest, '\n');
        if (lf < 0) {
            line.bytes = rest.toByteArray();
            rest = {};
        } else {
            const bool crlf = lf > 0 && rest.first(lf).endsWith(cr);
            const qsizetype textEnd = crlf ? lf - unit : lf;
            line.bytes = rest.first(textEnd).toByteArray();
            line.ending = rest.sliced(textEnd, lf + unit - textEnd).toByteArray();
            rest = rest.sliced(lf + unit);
            if (!endingSeen) {
                newline = line.ending;
                endingSeen = true;
            }
        }
        parse(line);
        lines.push_back(std::move(line));
    }
}

void ProfileFile::Impl::parse(Line &line) const
{
    const QString text = decode(line.bytes);
    const QStringView trimmed = trimBlanks(text);
    line.name.clear();
    line.value.clear();
    if (trimmed.isEmpty()) {
        line.kind = Kind::Blank;
        return;
    }
    if (trimmed.startsWith(u';')) {
        line.kind = Kind::Comment;
        return;
    }
    line.kind = Kind::Other;
    if (trimmed.startsWith(u'[')) {
        const qsizetype close = trimmed.indexOf(u']');
        if (close > 0) {
            line.kind = Kind::Section;
            line.name = trimBlanks(trimmed.sliced(1, close - 1)).toString();
        }
        return;
    }
    const qsizetype eq = trimmed.indexOf(u'=');
    if (eq < 0)
        return;
    line.kind = Kind::Entry;
    line.name = trimBlanks(trimmed.first(eq)).toString();
    line.value = trimBlanks(trimmed.sliced(eq + 1)).toString();
}

qsizetype ProfileFile::Impl::findSection(QStringView section) const
{
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        if (lines[i].kind == Kind::Section && sameName(lines[i].name, section))
            return i;
    }
    return -1;
}

qsizetype ProfileFile::Impl::sectionEnd(qsizetype sectionLine) const
{
    qsizetype i = sectionLine + 1;
    while (i < qsizetype(lines.size()) && lines[i].kind != Kind::Section)
        ++i;
    return i;
}

qsizetype ProfileFile::Impl::findKey(qsizetype sectionLine, QStringView key) const
{
    const qsizetype end = sectionEnd(sectionLine);
    for (qsizetype i = sectionLine + 1; i < end; ++i) {
        if (lines[i].kind == Kind::Entry && sameName(lines[i].name, key))
            return i;
    }
    return -1;
}

std::optional<QString> ProfileFile::Impl::rawValue(QStringView section, QStringView key) const
{
    const qsizetype s = findSection(section);
    if (s < 0)
        return std::nullopt;
    const qsizetype k = findKey(s, key);
    if (k < 0)
        return std::nullopt;
    return lines[k].value;
}

void ProfileFile::Impl::insertLine(qsizetype at, const QString &text)
{
    if (at > 0 && lines[at - 1].ending.isEmpty()) {
        Line &before = lines[at - 1];
        // Half a UTF-16 code unit at the end of the file belongs to no character; the new line
        // must start on a whole unit.
        before.bytes.chop(before.bytes.size() % TextCodec::unitSize(encoding));
        before.ending = newline;
    }
    Line line;
    line.bytes = encode(text);
    line.ending = newline;
    parse(line);
    lines.insert(lines.begin() + at, std::move(line));
}

void ProfileFile::Impl::write(const QString &section, const QString &key, const QString &value)
{
    dirty = true;
    const qsizetype s = findSection(section);
    if (s < 0) {
        // A new section goes to the end, set off from the one before by a blank line.
        qsizetype at = qsizetype(lines.size());
        if (at > 0 && lines[at - 1].kind != Kind::Blank)
            insertLine(at++, QString());
        insertLine(at++, u'[' + section + u']');
        insertLine(at, key + u'=' + value);
        return;
    }
    const qsizetype k = findKey(s, key);
    if (k >= 0) {
        // Everything after "=" is replaced by the value as given; the key as spelled in the
        // file, its indent and the blanks before "=" stay.
        Line &line = lines[k];
        const qsizetype eq = findUnit(line.bytes, '=');
        Line changed = line;
        if (eq >= 0) {
            changed.bytes = line.bytes.first(eq + TextCodec::unitSize(encoding)) + encode(value);
            parse(changed);
        }
        if (eq < 0 || changed.kind != Kind::Entry || changed.name != line.name) {
            // Bytes that do not decode one to one (broken characters before "="): the line is
            // written again from its text.
            const QString text = decode(line.bytes);
            changed.bytes = encode(QStringView(text).first(text.indexOf(u'=') + 1)) + encode(value);
            parse(changed);
        }
        line = std::move(changed);
        return;
    }
    // A new key follows the section's last entry, so that blank lines and comments that lead
    // to the next section stay in front of it.
    qsizetype last = s;
    const qsizetype end = sectionEnd(s);
    for (qsizetype i = s + 1; i < end; ++i) {
        if (lines[i].kind != Kind::Blank && lines[i].kind != Kind::Comment)
            last = i;
    }
    insertLine(last + 1, key + u'=' + value);
}

QByteArray ProfileFile::Impl::serialize(TextEncoding target) const
{
    QByteArray out = TextCodec::byteOrderMark(target).toByteArray();
    const TextEncoding targetLines = TextCodec::withoutMark(target);
    for (const Line &line : lines) {
        if (targetLines == lineEncoding()) {
            out += line.bytes;
            out += line.ending;
        } else {
            out += TextCodec::encodePiece(decode(line.bytes), targetLines);
            out += TextCodec::encodePiece(decode(line.ending), targetLines);
        }
    }
    return out;
}

TextEncoding ProfileFile::Impl::saveEncoding() const
{
    if (rule != MarklessRule::OwnFile)
        return encoding;
    const QByteArray bytes = serialize(encoding);
    const TextEncoding next = TextCodec::detect(bytes, rule);
    if (next == encoding || TextCodec::decode(bytes, next) == TextCodec::decode(bytes, encoding))
        return encoding;
    return TextEncoding::Utf8WithBom;
}

void ProfileFile::Impl::convertTo(TextEncoding target)
{
    const TextEncoding targetLines = TextCodec::withoutMark(target);
    if (targetLines == lineEncoding()) {
        encoding = target; // only the mark changes
        return;
    }
    for (Line &line : lines) {
        line.bytes = TextCodec::encodePiece(decode(line.bytes), targetLines);
        line.ending = TextCodec::encodePiece(decode(line.ending), targetLines);
    }
    newline = TextCodec::encodePiece(decode(newline), targetLines);
    encoding = target;
}

ProfileFile::ProfileFile(QString path, MarklessRule rule)
    : m_path(std::move(path))
    , d(std::make_unique<Impl>())
{
    d->rule = rule;
    // A new file of the recorder's is written as Windows writes one: in the ANSI code page.
    d->start(rule == MarklessRule::WindowsAnsi ? TextEncoding::Cp932 : TextEncoding::Utf8);
    RemoveSaveLeftovers(m_path);
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        d->readFailed = true;
        return;
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        d->readFailed = true;
        return;
    }
    d->load(content);
}

ProfileFile::~ProfileFile() = default;

TextEncoding ProfileFile::encoding() const
{
    return d->encoding;
}

QString ProfileFile::readString(const QString &section, const QString &key, const QString &fallback) const
{
    const std::optional<QString> raw = d->rawValue(section, key);
    if (!raw)
        return fallback;
    QStringView value = *raw;
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'')
        && value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    if (value.size() > kMaxValueLength) {
        qsizetype length = kMaxValueLength;
        // Never keep half of a character outside the basic plane.
        if (value[length - 1].isHighSurrogate())
            --length;
        value = value.first(length);
    }
    return value.toString();
}

qint32 ProfileFile::readInteger(const QString &section, const QString &key, qint32 fallback) const
{
    const QString text = readString(section, key, QString());
    if (text.size() >= 3 && (text.startsWith(u"0x") || text.startsWith(u"0X")))
        return parseHex(QStringView(text).sliced(2)).value_or(fallback);
    return strToIntDef(text, fallback);
}

bool ProfileFile::readBool(const QString &section, const QString &key, bool fallback) const
{
    return readInteger(section, key, fallback ? 1 : 0) != 0;
}

void ProfileFile::writeString(const QString &section, const QString &key, const QString &value)
{
    const auto refuse = [&] {
        throw AppError(QStringLiteral("[%1] の %2 には書き込めない文字が含まれています").arg(section, key));
    };
    const auto hasBreak = [](QStringView text) {
        return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0));
    };
    // Anything that would read back as another line, section or key, or not read back at all.
    const QStringView trimmedSection = trimBlanks(section);
    if (trimmedSection.isEmpty() || trimmedSection.size() != section.size() || section.contains(u']')
        || hasBreak(section))
        refuse();
    const QStringView trimmedKey = trimBlanks(key);
    if (trimmedKey.isEmpty() || trimmedKey.size() != key.size() || key.startsWith(u'[')
        || key.startsWith(u';') || key.contains(u'=') || hasBreak(key))
        refuse();
    if (hasBreak(value))
        refuse();
    // A character the file's encoding cannot hold would silently turn into another one.
    for (const QString *text : {&section, &key, &value}) {
        if (!TextCodec::canEncode(*text, d->lineEncoding())) {
            throw AppError(QStringLiteral("[%1] の %2 には %3 のファイルに書き込めない文字が含まれています")
                               .arg(section, key, QLatin1String(TextCodec::displayName(d->encoding))));
        }
    }
    d->write(section, key, value);
}

void ProfileFile::writeText(const QString &section, const QString &key, const QString &value)
{
    const QStringView trimmed = trimBlanks(value);
    const bool quoted = trimmed.size() >= 2 && (trimmed.front() == u'"' || trimmed.front() == u'\'')
        && trimmed.back() == trimmed.front();
    writeString(section, key, quoted ? u'"' + value + u'"' : value);
}

void ProfileFile::writeInteger(const QString &section, const QString &key, qint32 value)
{
    writeString(section, key, QString::number(value));
}

void ProfileFile::writeBool(const QString &section, const QString &key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QByteArray ProfileFile::content() const
{
    return d->serialize(d->saveEncoding());
}

void ProfileFile::commit()
{
    if (!d->dirty)
        return;
    const auto fail = [this] { throw AppError(QStringLiteral("%1 に書き込めません").arg(m_path)); };
    // A file that exists but could not be read would lose its content to the write.
    if (d->readFailed)
        fail();
    const TextEncoding target = d->saveEncoding();
    if (!ReplaceFileContent(m_path, d->serialize(target)))
        fail();
    if (target != d->encoding)
        d->convertTo(target);
    d->dirty = false;
}
