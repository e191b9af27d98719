/*
 * Shows the upcoming rows as a table and carries each refresh into it with as few changes as it
 * can, so that views keep their selection and position. refresh brings the new rows into the
 * displayed order and gives them to applyRows, which compares old and new by RowKey and announces
 * removals, insertions and changed cells in runs. data and its helpers then make the texts from
 * the stored rows. The order set by sort is remembered and applied again at each refresh.
 */
#include "recorder/UpcomingModel.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <tuple>

namespace {

// What makes a row the same row across refreshes: the same start of the same source.
struct RowKey {
    // Only what identifies the start belongs here. A field that can change while the start stays
    // the same, such as the slot or the folder, would turn an update into a removal and an
    // insertion.
    int source = 0;
    int fileNumber = 0;
    int line = 0;
    qint64 startMs = 0;

    friend bool operator==(const RowKey &, const RowKey &) = default;
    friend size_t qHash(const RowKey &key, size_t seed = 0)
    {
        return qHashMulti(seed, key.source, key.fileNumber, key.line, key.startMs);
    }
};

RowKey keyOf(const UpcomingRow &row)
{
    return {row.start.source, row.start.fileNumber, row.start.line,
        DateTimeUtil::toMilliseconds(row.start.start)};
}

// The four-iterator form of std::equal also compares the lengths, so a list that is merely the
// beginning of the other does not count as equal.
bool sameClashes(const std::vector<ListedStart> &a, const std::vector<ListedStart> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ListedStart &x, const ListedStart &y) {
        return x.source == y.source && x.fileNumber == y.fileNumber && x.line == y.line
            && DateTimeUtil::toMilliseconds(x.start) == DateTimeUtil::toMilliseconds(y.start);
    });
}

// Compares what RowKey leaves out, so it is meaningful only for two rows whose keys are already
// equal. A field newly shown by data has to be added here, or its change would not reach the view.
bool sameContent(const UpcomingRow &a, const UpcomingRow &b)
{
    const ListedStart &x = a.start;
    const ListedStart &y = b.start;
    return DateTimeUtil::toMilliseconds(x.end) == DateTimeUtil::toMilliseconds(y.end) && x.folder == y.folder
        && x.filePrefix == y.filePrefix && x.powerOff == y.powerOff && x.over == y.over && a.slot == b.slot
        && sameClashes(a.clashes, b.clashes) && a.folderProblem == b.folderProblem;
}

QString timeText(TDateTime value)
{
    // 0 stands for a time that is not known and shows as an empty cell.
    return value == 0 ? QString() : UpcomingTimeText(value);
}

// The end as short as it reads unambiguously: the time alone on the start's day.
QString endText(const ListedStart &start)
{
    if (start.end == 0)
        return QString();
    // From "05/02(月) 21:30" the part after the space, "21:30", is kept. An end past midnight falls
    // on another day and keeps its date.
    if (DateTimeUtil::datePart(start.end) == DateTimeUtil::datePart(start.start))
        return UpcomingTimeText(start.end).section(QLatin1Char(' '), 1);
    return UpcomingTimeText(start.end);
}

QString toolTipOf(const UpcomingRow &row)
{
    QStringList parts;
    if (row.running())
        parts << QStringLiteral("スロット%1で録音中です").arg(SlotTable::slotName(row.slot));
    if (row.start.over) {
        QString text = QStringLiteral("開始のときに空いているTunraがありません");
        if (!row.clashes.empty())
            text += QStringLiteral("。同時に録音するもの：");
        for (const ListedStart &clash : row.clashes)
            text += QLatin1Char('\n') + UpcomingStartText(clash);
        parts << text;
    }
    if (!row.folderProblem.isEmpty())
        parts << row.folderProblem;
    return parts.join(QLatin1Char('\n'));
}

} // namespace

UpcomingModel::UpcomingModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

QString UpcomingModel::markText(const UpcomingRow &row)
{
    QStringList marks;
    if (row.running())
        marks << QStringLiteral("録音中（%1）").arg(SlotTable::slotName(row.slot));
    if (row.start.over)
        marks << QStringLiteral("空きなし");
    if (!row.folderProblem.isEmpty())
        marks << QStringLiteral("フォルダ");
    return marks.join(QStringLiteral("、"));
}

void UpcomingModel::refresh(Upcoming upcoming)
{
    // The rows arrive in ascending order; they are turned before the comparison, since applyRows
    // matches them by position against rows already in the displayed order.
    if (m_order == Qt::DescendingOrder)
        std::reverse(upcoming.rows.begin(), upcoming.rows.end());
    applyRows(std::move(upcoming.rows));
    // Comes after the rows, so a receiver of the signal finds the model already up to date. Equal
    // problems emit nothing.
    if (upcoming.problems != m_problems) {
        m_problems = std::move(upcoming.problems);
        emit problemsChanged(m_problems);
    }
}

void UpcomingModel::applyRows(std::vector<UpcomingRow> rows)
{
    QSet<RowKey> wanted;
    wanted.reserve(static_cast<qsizetype>(rows.size()));
    for (const UpcomingRow &row : rows)
        wanted.insert(keyOf(row));

    // Scattered changes of many rows: one reset rather than a move for each.
    constexpr qsizetype ResetAbove = 32;
    // Counts the rows that go, then adds those that come. With 10 old rows of which 3 are gone,
    // and 12 new ones, 7 stay, so 5 come and the sum is 8. Rows that only change their place are
    // not counted.
    qsizetype moves = 0;
    for (const UpcomingRow &row : m_rows)
        moves += wanted.contains(keyOf(row)) ? 0 : 1;
    moves += static_cast<qsizetype>(rows.size()) - (static_cast<qsizetype>(m_rows.size()) - moves);
    // A reset makes views drop their selection and persistent indexes, so it is kept for large
    // changes. An empty model needs none: all its rows go in as a single insertion below.
    if (moves > ResetAbove && !m_rows.empty()) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }

    // Rows that are gone, in runs from the end.
    for (int end = static_cast<int>(m_rows.size()); end > 0;) {
        // Working from the end keeps the positions of the rows not yet looked at valid. If rows 3,
        // 4 and 7 are gone, 7 is removed first, then 3 to 4 in one step.
        if (wanted.contains(keyOf(m_rows[static_cast<size_t>(end - 1)]))) {
            --end;
            continue;
        }
        int first = end - 1;
        while (first > 0 && !wanted.contains(keyOf(m_rows[static_cast<size_t>(first - 1)])))
            --first;
        beginRemoveRows(QModelIndex(), first, end - 1);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + end);
        endRemoveRows();
        end = first;
    }

    // Keys of the rows from position i on; every one of them is among the new rows.
    QSet<RowKey> ahead;
    ahead.reserve(static_cast<qsizetype>(m_rows.size()));
    for (const UpcomingRow &row : m_rows)
        ahead.insert(keyOf(row));

    // i is the position in the model, j the next new row. Before each pass the model's rows in
    // front of i already equal the new rows in front of j.
    size_t i = 0;
    size_t j = 0;
    int changedFirst = -1, changedLast = -1;
    // Reports the collected run of changed rows with one signal. It must run before any insertion
    // or removal, because the collected row numbers hold only until then.
    auto flushChanged = [&] {
        if (changedFirst < 0)
            return;
        emit dataChanged(index(changedFirst, 0), index(changedLast, ColumnCount - 1));
        changedFirst = changedLast = -1;
    };
    while (j < rows.size()) {
        if (i < m_rows.size() && keyOf(m_rows[i]) == keyOf(rows[j])) {
            ahead.remove(keyOf(m_rows[i]));
            if (!sameContent(m_rows[i], rows[j])) {
                m_rows[i] = std::move(rows[j]);
                // A changed row that does not directly follow the last one ends that run: changes
                // in rows 2, 3 and 6 give two signals, 2 to 3 and 6.
                if (changedFirst < 0 || changedLast != static_cast<int>(i) - 1) {
                    flushChanged();
                    changedFirst = static_cast<int>(i);
                }
                changedLast = static_cast<int>(i);
            }
            ++i;
            ++j;
            continue;
        }
        flushChanged();
        if (!ahead.contains(keyOf(rows[j]))) {
            // New rows, as one run.
            size_t k = j;
            // The first test always passes for k = j, because the branches above have ruled out
            // both a match and a key still ahead, so at least one row is inserted.
            while (k < rows.size() && !ahead.contains(keyOf(rows[k]))
                && !(i < m_rows.size() && keyOf(m_rows[i]) == keyOf(rows[k])))
                ++k;
            const int at = static_cast<int>(i);
            beginInsertRows(QModelIndex(), at, at + static_cast<int>(k - j) - 1);
            // The insertion stands between the begin and end calls, which have already announced
            // exactly these k - j rows.
            m_rows.insert(m_rows.begin() + at,
                std::make_move_iterator(rows.begin() + static_cast<qsizetype>(j)),
                std::make_move_iterator(rows.begin() + static_cast<qsizetype>(k)));
            endInsertRows();
            i += k - j;
            j = k;
            continue;
        }
        // This row comes later among the new rows: taken out here, put in again there.
        ahead.remove(keyOf(m_rows[i]));
        // j stays where it is: the key of the wanted row is still ahead, so removing rows at i
        // brings it closer until the two match.
        beginRemoveRows(QModelIndex(), static_cast<int>(i), static_cast<int>(i));
        m_rows.erase(m_rows.begin() + static_cast<qsizetype>(i));
        endRemoveRows();
    }
    flushChanged();
    // With distinct keys nothing is left here; this takes out surplus old rows when several share
    // one key.
    if (i < m_rows.size()) {
        beginRemoveRows(QModelIndex(), static_cast<int>(i), static_cast<int>(m_rows.size()) - 1);
        m_rows.erase(m_rows.begin() + static_cast<qsizetype>(i), m_rows.end());
        endRemoveRows();
    }
}

// The text form of RowKey, which still names the same start after a refresh has changed its row
// number; findRow leads back from it to the present row, or -1.
QString UpcomingModel::rowKey(int row) const
{
    if (row < 0 || row >= rowCount())
        return QString();
    const RowKey key = keyOf(m_rows[static_cast<size_t>(row)]);
    return QStringLiteral("%1/%2/%3/%4").arg(key.source).arg(key.fileNumber).arg(key.line).arg(key.startMs);
}

int UpcomingModel::findRow(const QString &key) const
{
    for (int row = 0; row < rowCount(); ++row) {
        if (rowKey(row) == key)
            return row;
    }
    return -1;
}

int UpcomingModel::rowCount(const QModelIndex &parent) const
{
    // A table has no children, so a valid parent has to give 0, here and in columnCount.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int UpcomingModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant UpcomingModel::data(const QModelIndex &index, int role) const
{
    // Rejects foreign and out-of-range indexes before the row number is used on the vector.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const UpcomingRow &row = m_rows[static_cast<size_t>(index.row())];
    const ListedStart &start = row.start;
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case StartColumn:
            return timeText(start.start);
        case EndColumn:
            return endText(start);
        case SourceColumn:
            return UpcomingSourceText(start);
        case FolderColumn:
            return start.folder;
        case PrefixColumn:
            return start.filePrefix;
        case PowerOffColumn:
            return start.powerOff ? QStringLiteral("する") : QString();
        case MarkColumn:
            return markText(row);
        }
        return QVariant();
    case Qt::ToolTipRole: {
        const QString tip = toolTipOf(row);
        // An invalid value rather than an empty string tells the view that the cell has no tip.
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case ProblemRole:
        return start.over || !row.folderProblem.isEmpty();
    case RunningRole:
        return row.running();
    case BlockRole:
        return row.isBlock() ? start.source : 0;
    case StartRole:
        // The raw time, where the display role gives only text without a year.
        return start.start;
    }
    return QVariant();
}

QVariant UpcomingModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case StartColumn:
        return QStringLiteral("開始");
    case EndColumn:
        return QStringLiteral("終了");
    case SourceColumn:
        return QStringLiteral("予約元");
    case FolderColumn:
        return QStringLiteral("保存フォルダ");
    case PrefixColumn:
        return QStringLiteral("ファイル名");
    case PowerOffColumn:
        return QStringLiteral("電源オフ");
    case MarkColumn:
        return QStringLiteral("状態");
    }
    return QVariant();
}

Qt::ItemFlags UpcomingModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void UpcomingModel::sort(int column, Qt::SortOrder order)
{
    // The rows have just the two orders by start, so a change of order is a plain reversal and
    // other columns are ignored.
    if (column != StartColumn || order == m_order)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    m_order = order;
    std::reverse(m_rows.begin(), m_rows.end());
    const int last = static_cast<int>(m_rows.size()) - 1;
    // Persistent indexes still carry the old row numbers here. Each is mapped to its mirror
    // position, so with 10 rows row 2 becomes row 7 and a selection stays on its recordings.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &index : before)
        after << (index.isValid() ? this->index(last - index.row(), index.column()) : QModelIndex());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
