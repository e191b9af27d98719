#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QFileSystemWatcher>
#include <QString>
#include <QStringList>

#include <deque>

// One line of the history file, picked apart for the 履歴 page.
struct HistoryEntry {
    QString line; // as written, without its line end
    QString time; // "yyyy-MM-dd HH:mm:ss"; empty for a line that is not in the history's form
    QString event; // the word in the file ("start", "no-slot", ...)
    QString details; // without the slot, which has its own column
    QString slot; // "01".."20", or empty
};

HistoryEntry ParseHistoryLine(const QString &line);
// 開始, 終了, 早期終了, 失敗, 見逃し, 空きなし, 電源オフ, エラー, 保存, 読み込み, ...; an event this
// program does not know keeps its own word.
QString HistoryEventText(const HistoryEntry &entry);
// A line that tells of something that went wrong: a failed launch, a missed start, an error, no
// free slot, a failed power-off or reading, a keep-awake lock refused.
bool IsHistoryProblem(const HistoryEntry &entry);

// The 履歴 page's table: the last lines of the history (the file and, right after it was turned
// over, the end of the file before), newest first, read-only. It follows the file: reload() reads
// only what was appended since, and takes a rotated file as a new one; with following on, a file
// watcher calls it when the file or its folder changes.
class HistoryModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int MaxLines = 500;

    enum Column { TimeColumn, EventColumn, SlotColumn, DetailsColumn, ColumnCount };
    enum Role { ProblemRole = Qt::UserRole + 1 };

    explicit HistoryModel(QString path, QObject *parent = nullptr);

    const QString &path() const { return m_path; }
    // Reads what changed in the file since the last call.
    void reload();
    // Watches the file and its folder, reloading on every change.
    void setFollowing(bool on);

    const HistoryEntry &entry(int row) const { return m_entries[static_cast<size_t>(row)]; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    struct FileState {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1; // bytes taken in; -1 when no file was read
    };
    bool readAppended(FileState &state, QStringList &newLines);
    QStringList readTail();
    void show(const QStringList &linesOldestFirst);
    void watch();

    QString m_path;
    FileState m_file;
    QByteArray m_partial; // the start of a line still being written
    std::deque<HistoryEntry> m_entries; // newest first
    QFileSystemWatcher *m_watcher = nullptr;
};
