#pragma once

#include <QStyledItemDelegate>

// Paints the rows a model marks through a role: problems (a boolean role) in the palette's
// tool-tip colours and bold, so they stand out under any colour scheme; emphasised rows (a second
// role) bold.
class MarkedRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    MarkedRowDelegate(int problemRole, int emphasisRole, QObject *parent = nullptr);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    int m_problemRole;
    int m_emphasisRole;
};

class QTableView;
// A read-only table of whole rows, one selected at a time, without a row header.
void SetUpOverviewTable(QTableView *table, const QString &accessibleName);
