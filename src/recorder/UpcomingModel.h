#pragma once

#include "recorder/Upcoming.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

// The 予定 page's table: one row per start of the coming days (BuildUpcoming), read-only.
// A refresh changes only the rows that changed (inserted, removed, updated in place), so a view
// keeps its selection, current row and scroll position.
// Changes of many scattered rows at once (five blocks moved by an edit of the date range, a file
// read again) come as one reset instead, which a view takes far faster than hundreds of single
// moves; the view then finds its row again by rowKey().
class UpcomingModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        StartColumn,
        // The marks right after the start, where they are seen without scrolling sideways and
        // where a screen reader, which reads the model's order, comes to them as early.
        MarkColumn,
        EndColumn,
        SourceColumn,
        FolderColumn,
        PrefixColumn,
        PowerOffColumn,
        ColumnCount
    };
    enum Role {
        // true for a start that will not be recorded as it stands: no free slot, a folder problem
        ProblemRole = Qt::UserRole + 1,
        // true for a recording running now
        RunningRole,
        // the block number of a block's start, else 0
        BlockRole,
        // the start as a TDateTime
        StartRole,
    };

    explicit UpcomingModel(QObject *parent = nullptr);

    // Replaces the rows and the problem lines.
    void refresh(Upcoming upcoming);
    const std::vector<UpcomingRow> &rows() const { return m_rows; }
    const QStringList &problems() const { return m_problems; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // By start only, either way; other columns leave the order as it is.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    Qt::SortOrder sortOrder() const { return m_order; }

    // What identifies a row across refreshes (the same start of the same source), and the row
    // that holds it now (-1 when none does).
    QString rowKey(int row) const;
    int findRow(const QString &key) const;

    // 「録音中（03）」, 「空きなし」, 「フォルダ」, joined by 「、」.
    static QString markText(const UpcomingRow &row);

signals:
    void problemsChanged(const QStringList &problems);

private:
    void applyRows(std::vector<UpcomingRow> rows);

    std::vector<UpcomingRow> m_rows;
    QStringList m_problems;
    Qt::SortOrder m_order = Qt::AscendingOrder;
};
