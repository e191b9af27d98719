/*
 * Keeps a table of the last lines of a history file in step with the file on disk. reload()
 * compares device, inode and size with what was taken in last: a file that only grew has its new
 * bytes read by readAppended(), another one is read from its end by readTail(). Both give lines
 * oldest first, which show() parses and puts in front, so that row 0 is the newest. m_file.size
 * and m_partial belong together: the size counts the bytes of the unfinished line held in
 * m_partial. The watcher only calls reload(), so calling it by hand gives the same result.
 */
#include "recorder/HistoryModel.h"

#include "platform/TextEncoding.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include <sys/stat.h>

namespace {

// Reading backwards in pieces of this size finds the last lines without reading a whole
// history of a mebibyte.
constexpr qint64 TailPiece = 64 * 1024;

// A folder or other non-regular file under this name counts as no file.
bool statFile(const QString &path, struct stat &st)
{
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Lines are cut at '\n' as bytes and decoded afterwards, so a piece or append that ends inside a
// multi-byte character never reaches the decoder.
QString decodeLine(QByteArrayView bytes)
{
    QString text = TextCodec::decode(bytes, TextEncoding::Utf8);
    if (text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

// The last `wanted` complete lines of the file's first `size` bytes, oldest first, and in
// *partial what follows the last line end.
QStringList tailLines(QFile &file, qint64 size, int wanted, QByteArray *partial = nullptr)
{
    // Backwards until the bytes hold more line ends than lines wanted, or the whole file.
    QByteArray bytes;
    qint64 from = size;
    // One line end more than wanted is needed, because the first one found may close a line whose
    // start was not read. With 500 wanted, 501 line ends leave 500 whole lines after that first
    // one.
    while (from > 0 && bytes.count('\n') <= wanted) {
        const qint64 piece = std::min(TailPiece, from);
        from -= piece;
        if (!file.seek(from))
            return {};
        const QByteArray chunk = file.read(piece);
        if (chunk.size() != piece)
            return {};
        bytes.prepend(chunk);
    }
    // Without any line end this is -1: all bytes go to *partial and the loop below does not run.
    const qsizetype lastEnd = bytes.lastIndexOf('\n');
    if (partial)
        *partial = bytes.mid(lastEnd + 1);
    // Unless the file's start was reached, the bytes begin inside a line.
    const qsizetype begin = from > 0 ? bytes.indexOf('\n') + 1 : 0;
    QStringList lines;
    for (qsizetype start = begin; start <= lastEnd;) {
        const qsizetype stop = bytes.indexOf('\n', start);
        lines << decodeLine(QByteArrayView(bytes).sliced(start, stop - start));
        start = stop + 1;
    }
    if (lines.size() > wanted)
        lines.remove(0, lines.size() - wanted);
    return lines;
}

// Where the lines shown end among the lines read: the count of lines read up to and including
// the last one shown, or -1 when what is shown does not appear there.
qsizetype endOfShown(const QStringList &shown, const QStringList &lines)
{
    if (shown.isEmpty())
        return 0;
    // Searches from the newest line back, so that of several equal runs the last one counts. Only
    // the overlap is compared: shown a, b, c against read b, c, d matches at p = 2 with m = 2, and
    // d alone is new.
    for (qsizetype p = lines.size(); p > 0; --p) {
        if (lines[p - 1] != shown.last())
            continue;
        const qsizetype m = std::min(p, shown.size());
        if (std::equal(lines.begin() + (p - m), lines.begin() + p, shown.end() - m))
            return p;
    }
    return -1;
}

} // namespace

HistoryEntry ParseHistoryLine(const QString &line)
{
    static const QRegularExpression timeForm(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
    static const QRegularExpression slotPair(QStringLiteral("(^| )slot=(\\d{2})( |$)"));
    HistoryEntry entry;
    entry.line = line;
    const qsizetype firstTab = line.indexOf(QLatin1Char('\t'));
    const qsizetype secondTab = firstTab < 0 ? -1 : line.indexOf(QLatin1Char('\t'), firstTab + 1);
    // Only the form of the time is tested, not whether such a date exists. With no first tab,
    // secondTab is -1 too, so left() is never asked for a negative length.
    if (secondTab < 0 || !timeForm.match(QStringView(line).left(firstTab)).hasMatch()) {
        entry.details = line; // shown as it is, so nothing in the file goes unseen
        return entry;
    }
    entry.time = line.left(firstTab);
    entry.event = line.mid(firstTab + 1, secondTab - firstTab - 1);
    entry.details = line.mid(secondTab + 1);
    const QRegularExpressionMatch slot = slotPair.match(entry.details);
    if (slot.hasMatch()) {
        entry.slot = slot.captured(2);
        // The space after the pair stays when there is one, to part the words around it: "a
        // slot=01 b" becomes "a b". For a pair at the start that space is left in front, and the
        // next step removes it.
        entry.details.remove(slot.capturedStart(), slot.capturedLength() - (slot.capturedLength(3) ? 1 : 0));
        if (entry.details.startsWith(QLatin1Char(' ')))
            entry.details.remove(0, 1);
    }
    return entry;
}

namespace {

// The word must begin the details or follow a space, but may go on after the match, which lets
// "error=" find a key whatever its value.
bool hasWord(const QString &details, QLatin1StringView word)
{
    return details.startsWith(word) || details.contains(QLatin1Char(' ') + word);
}

} // namespace

QString HistoryEventText(const HistoryEntry &entry)
{
    const QString &e = entry.event;
    if (e == QLatin1String("start"))
        return QStringLiteral("開始");
    if (e == QLatin1String("end"))
        return entry.details.endsWith(QLatin1String(" early")) ? QStringLiteral("早期終了")
                                                               : QStringLiteral("終了");
    if (e == QLatin1String("failed"))
        return QStringLiteral("失敗");
    if (e == QLatin1String("missed"))
        return QStringLiteral("見逃し");
    if (e == QLatin1String("no-slot"))
        return QStringLiteral("空きなし");
    if (e == QLatin1String("poweroff"))
        return QStringLiteral("電源オフ");
    if (e == QLatin1String("error"))
        return QStringLiteral("エラー");
    if (e == QLatin1String("save"))
        return QStringLiteral("保存");
    if (e == QLatin1String("read"))
        return QStringLiteral("読み込み");
    if (e == QLatin1String("sleep-lock"))
        return QStringLiteral("スリープ抑止");
    if (e == QLatin1String("restart-adopted"))
        return QStringLiteral("引き継ぎ");
    if (e == QLatin1String("warning"))
        return QStringLiteral("警告");
    return e;
}

// Works on the event word of the file, not on the Japanese text, so a new event needs its own case
// here as well as in HistoryEventText().
bool IsHistoryProblem(const HistoryEntry &entry)
{
    const QString &e = entry.event;
    if (e == QLatin1String("failed") || e == QLatin1String("missed") || e == QLatin1String("error")
        || e == QLatin1String("no-slot") || e == QLatin1String("warning"))
        return true;
    if (e == QLatin1String("end"))
        return entry.details.endsWith(QLatin1String(" early")); // a recording cut short
    if (e == QLatin1String("poweroff"))
        return hasWord(entry.details, QLatin1StringView("failed"));
    if (e == QLatin1String("read"))
        return hasWord(entry.details, QLatin1StringView("error="));
    if (e == QLatin1String("sleep-lock"))
        return hasWord(entry.details, QLatin1StringView("unavailable"));
    return false;
}

HistoryModel::HistoryModel(QString path, QObject *parent)
    : QAbstractTableModel(parent)
    , m_path(std::move(path))
{
}

// Deleting the watcher also ends its connections. Switching on reads nothing by itself; earlier
// changes come in with the next reload().
void HistoryModel::setFollowing(bool on)
{
    if (!on) {
        delete m_watcher;
        m_watcher = nullptr;
        return;
    }
    if (m_watcher)
        return;
    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { reload(); });
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { reload(); });
    watch();
}

// Called again at each reload(), since the watcher drops a path that was removed or renamed. The
// folder is watched as well, to notice the file being made anew.
void HistoryModel::watch()
{
    if (!m_watcher)
        return;
    // A renamed or newly made file is a new one to the watcher.
    if (m_watcher->files().isEmpty() && QFileInfo::exists(m_path))
        m_watcher->addPath(m_path);
    const QString folder = QFileInfo(m_path).absolutePath();
    if (m_watcher->directories().isEmpty() && QFileInfo(folder).isDir())
        m_watcher->addPath(folder);
}

void HistoryModel::reload()
{
    watch();
    struct stat st { };
    if (!statFile(m_path, st)) {
        // Turned over and not yet begun again: the lines shown are the old file's last ones.
        m_file = FileState();
        m_partial.clear();
        return;
    }
    // A file smaller than what was taken in was cut or rewritten, so its old position means
    // nothing. A size of -1, with no file read yet, also leads to the full read.
    const bool sameFile = m_file.size >= 0 && m_file.device == quint64(st.st_dev)
        && m_file.inode == quint64(st.st_ino) && qint64(st.st_size) >= m_file.size;
    if (sameFile && qint64(st.st_size) == m_file.size)
        return;
    if (sameFile) {
        QStringList lines;
        if (readAppended(m_file, lines)) {
            show(lines);
            return;
        }
    }
    // The size stays -1 until readTail() has opened the file, so a failed open is tried again in
    // full next time.
    m_file = FileState{quint64(st.st_dev), quint64(st.st_ino), -1};
    const QStringList lines = readTail();
    // A file turned over goes on from the lines shown: only the lines after them are new.
    QStringList shown;
    // The entries are newest first, while endOfShown() compares lists that are oldest first.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        shown << it->line;
    // When everything read is already shown, end equals the number of lines and show() gets an
    // empty list. With -1 the table cannot be continued and is rebuilt.
    const qsizetype end = endOfShown(shown, lines);
    if (end >= 0) {
        show(lines.mid(end));
        return;
    }
    beginResetModel();
    m_entries.clear();
    for (const QString &line : lines)
        m_entries.push_front(ParseHistoryLine(line));
    endResetModel();
}

bool HistoryModel::readAppended(FileState &state, QStringList &newLines)
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(state.size))
        return false;
    const QByteArray bytes = m_partial + file.readAll();
    // Only the bytes read now are added, as those of m_partial were counted before: 3 held and 10
    // appended make 13 bytes, and the size grows by 10. Counting what was read, not the size from
    // stat, also covers bytes written in between.
    state.size += bytes.size() - m_partial.size();
    const qsizetype end = bytes.lastIndexOf('\n');
    // No line is finished yet; this is a success with no new lines.
    if (end < 0) {
        m_partial = bytes;
        return true;
    }
    m_partial = bytes.mid(end + 1);
    qsizetype start = 0;
    while (start <= end) {
        const qsizetype stop = bytes.indexOf('\n', start);
        newLines << decodeLine(QByteArrayView(bytes).sliced(start, stop - start));
        start = stop + 1;
    }
    return true;
}

QStringList HistoryModel::readTail()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The size is fixed once and is where the next readAppended() goes on, so bytes written during
    // this read are neither lost nor read twice.
    const qint64 size = file.size();
    QStringList lines = tailLines(file, size, MaxLines, &m_partial);
    m_file.size = size;
    if (lines.size() < MaxLines) {
        // Just after the file was turned over: the rest from the end of the one before.
        QFile older(m_path + QStringLiteral(".1"));
        // The unfinished end of the older file is not asked for, so that m_partial keeps belonging
        // to the current one.
        if (older.open(QIODevice::ReadOnly))
            lines = tailLines(older, older.size(), MaxLines - static_cast<int>(lines.size())) + lines;
    }
    return lines;
}

void HistoryModel::show(const QStringList &linesOldestFirst)
{
    if (linesOldestFirst.isEmpty())
        return;
    const qsizetype count = std::min<qsizetype>(linesOldestFirst.size(), MaxLines);
    beginInsertRows(QModelIndex(), 0, static_cast<int>(count) - 1);
    // Going from oldest to newest with push_front leaves the newest at row 0. If more than
    // MaxLines came at once, the oldest are skipped.
    for (qsizetype k = linesOldestFirst.size() - count; k < linesOldestFirst.size(); ++k)
        m_entries.push_front(ParseHistoryLine(linesOldestFirst[k]));
    endInsertRows();
    // The surplus is removed after the insert, each step under its own begin and end call, so
    // views see matching row counts. From 500 rows and 3 new ones, rows 500 to 502 go.
    if (m_entries.size() > size_t(MaxLines)) {
        beginRemoveRows(QModelIndex(), MaxLines, static_cast<int>(m_entries.size()) - 1);
        m_entries.resize(MaxLines);
        endRemoveRows();
    }
}

// A valid parent is a cell, and cells of a flat table have no children.
int HistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

int HistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const HistoryEntry &e = m_entries[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case TimeColumn:
            return e.time;
        case EventColumn:
            return HistoryEventText(e);
        case SlotColumn:
            return e.slot;
        case DetailsColumn:
            return e.details;
        }
        return QVariant();
    case Qt::ToolTipRole:
        return index.column() == DetailsColumn ? QVariant(e.details) : QVariant();
    // Lets a view mark the row without knowing the event words.
    case ProblemRole:
        return IsHistoryProblem(e);
    }
    return QVariant();
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case TimeColumn:
        return QStringLiteral("日時");
    case EventColumn:
        return QStringLiteral("できごと");
    case SlotColumn:
        return QStringLiteral("スロット");
    case DetailsColumn:
        return QStringLiteral("詳細");
    }
    return QVariant();
}

Qt::ItemFlags HistoryModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
