#include "platform/WindowsProgram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <optional>

#include <langinfo.h>
#include <locale.h>

namespace WindowsProgram {

namespace {

constexpr qsizetype kDosHeaderSize = 64;
constexpr qsizetype kNewHeaderOffsetField = 0x3C;
constexpr char kPeSignature[4] = {'P', 'E', '\0', '\0'};

// Where the PE signature must be, or -1 when the header is no DOS header.
qint64 signatureOffset(QByteArrayView header)
{
    // The size is tested first, so the short or empty result of a failed read is never indexed.
    if (header.size() < kDosHeaderSize || header[0] != 'M' || header[1] != 'Z')
        return -1;
    // The unsigned field is widened to 64 bits, so even an offset of 0xFFFFFFFF stays positive and
    // cannot be mistaken for the -1 above.
    return qFromLittleEndian<quint32>(header.data() + kNewHeaderOffsetField);
}

bool isSignature(QByteArrayView bytes)
{
    return bytes == QByteArrayView(kPeSignature, sizeof kPeSignature);
}

QString executableIn(const QString &folder, const QString &name)
{
    const QFileInfo info(QDir(folder), name);
    // Folders usually carry the execute bit too, so without isFile() a folder named "wine" would
    // be accepted.
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}

QString executableAt(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}

// The locale whose character type a program started with env takes (setlocale(LC_CTYPE, "")).
QString ctypeLocaleName(const QProcessEnvironment &env)
{
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const QString value = env.value(QString::fromLatin1(name));
        if (!value.isEmpty())
            return value;
    }
    return QStringLiteral("C");
}

// Whether the locale is installed with UTF-8 as its character set; *exists says if it is installed.
bool localeHasCodeset(const QString &name, bool *exists = nullptr)
{
    const locale_t locale = ::newlocale(LC_CTYPE_MASK, name.toLatin1().constData(), locale_t(nullptr));
    if (exists)
        *exists = locale != locale_t(nullptr);
    if (locale == locale_t(nullptr))
        return false;
    const QByteArray codeset = ::nl_langinfo_l(CODESET, locale);
    ::freelocale(locale);
    return codeset.compare("UTF-8", Qt::CaseInsensitive) == 0
        || codeset.compare("utf8", Qt::CaseInsensitive) == 0;
}

// Wine reads its command line in the character set of its locale, while our file names are UTF-8
// whatever the locale (Qt's rule): in the C locale, which a session without one or with one that
// is not installed gets, a name with Japanese in it reaches Wine garbled and nothing starts.
// C.UTF-8 gives Wine the same code page and language as C, and reads the names right. A locale
// of a language of its own is left alone: another one would change the recorder's code page.
std::optional<QString> utf8CtypeFor(const QProcessEnvironment &env)
{
    const QString name = ctypeLocaleName(env);
    bool exists = false;
    if (localeHasCodeset(name, &exists))
        return std::nullopt;
    const QString base = name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    if (exists && base != QLatin1String("C") && base != QLatin1String("POSIX"))
        return std::nullopt;
    const QString entry = env.value(QStringLiteral("LC_ALL")).isEmpty() ? QStringLiteral("LC_CTYPE")
                                                                        : QStringLiteral("LC_ALL");
    return entry + QStringLiteral("=C.UTF-8");
}

} // namespace

bool isImage(QByteArrayView bytes)
{
    const qint64 offset = signatureOffset(bytes);
    // Subtracting from the size leaves room for the whole signature: with 68 bytes, offset 64 is
    // the last one accepted. A non-negative offset means at least 64 bytes, so the right side
    // cannot be negative.
    if (offset < 0 || offset > bytes.size() - qint64(sizeof kPeSignature))
        return false;
    return isSignature(bytes.sliced(offset, sizeof kPeSignature));
}

bool isWindowsProgram(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 offset = signatureOffset(file.read(kDosHeaderSize));
    // The offset comes from the file's own contents, so it is checked against the file size before
    // seeking.
    if (offset < 0 || offset > file.size() - qint64(sizeof kPeSignature) || !file.seek(offset))
        return false;
    return isSignature(file.read(sizeof kPeSignature));
}

QStringList defaultFallbacks()
{
    return {QStringLiteral("/usr/lib/wine/wine64"), QStringLiteral("/usr/lib/wine/wine")};
}

QString findWine(const QString &configured, const QStringList &searchPath, const QStringList &fallbacks)
{
    const auto onPath = [&searchPath](const QString &name) {
        for (const QString &folder : searchPath) {
            // An empty entry would mean the current folder: never a place to run Wine from.
            if (folder.isEmpty())
                continue;
            const QString found = executableIn(folder, name);
            if (!found.isEmpty())
                return found;
        }
        return QString();
    };
    if (!configured.isEmpty())
        return configured.contains(QLatin1Char('/')) ? executableAt(configured) : onPath(configured);
    for (const QString &name : {QStringLiteral("wine"), QStringLiteral("wine64")}) {
        const QString found = onPath(name);
        if (!found.isEmpty())
            return found;
    }
    for (const QString &path : fallbacks) {
        const QString found = executableAt(path);
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

QString findWine(const QString &configured)
{
    // split() keeps empty parts, so "/a::/b" gives three entries and an unset PATH gives one empty
    // entry; the lookup skips these.
    const QStringList searchPath = qEnvironmentVariable("PATH").split(QLatin1Char(':'));
    return findWine(configured, searchPath, defaultFallbacks());
}

StartCommand wineStart(const QString &wine, const QString &starter, const QString &program,
    const QProcessEnvironment &ours, const QString &statusFile)
{
    StartCommand command;
    if (!starter.isEmpty()) {
        command.arguments = {wine, starter, program};
        if (!statusFile.isEmpty())
            command.arguments << statusFile;
    } else {
        command.arguments = {wine, QStringLiteral("start"), QStringLiteral("/wait"), QStringLiteral("/min"),
            QStringLiteral("/unix"), program};
    }
    // Wine's messages would only go to nowhere, at a cost to the recording.
    if (!ours.contains(QStringLiteral("WINEDEBUG")))
        command.environment << QStringLiteral("WINEDEBUG=-all");
    if (const std::optional<QString> ctype = utf8CtypeFor(ours))
        command.environment << *ctype;
    return command;
}

StartCommand standbyStart(const StartCommand &throughStarter)
{
    if (throughStarter.arguments.size() < 3)
        return {};
    StartCommand standby = throughStarter;
    standby.arguments.insert(2, QStringLiteral("--standby"));
    return standby;
}

QString starterFailure(const QString &statusFile, int exitStatus)
{
    QFile file(statusFile);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Wine が Windows のプログラムを起動できませんでした（wine の終了状態 %1）")
            .arg(exitStatus);
    // Trimming removes a line ending, which would otherwise stay attached to the code and defeat
    // the comparisons below.
    const QString status = QString::fromLatin1(file.read(256)).trimmed();
    if (status.startsWith(QLatin1String("started")))
        return QString();
    if (status.startsWith(QLatin1String("not-started"))) {
        // The second word is the code: "not-started 193" gives "193", which adds the explanation
        // that the file cannot be loaded as a Windows program.
        const QString code = status.section(QLatin1Char(' '), 1, 1);
        QString text = QStringLiteral("Windows がプログラムを起動できませんでした（エラー %1").arg(code);
        if (code == QLatin1String("193"))
            text += QStringLiteral("：Windows のプログラムとして読み込めません");
        else if (code == QLatin1String("2") || code == QLatin1String("3"))
            text += QStringLiteral("：ファイルが見つかりません");
        return text + QStringLiteral("）");
    }
    if (status.startsWith(QLatin1String("no-path")))
        return QStringLiteral("Wine がスロットのパスを Windows のパスにできませんでした");
    return QStringLiteral("Windows のプログラムの起動について不明な状態です（%1）").arg(status);
}

} // namespace WindowsProgram
