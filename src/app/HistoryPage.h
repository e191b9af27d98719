#pragma once

#include <QWidget>

class HistoryModel;
class QTableView;

// The 履歴 page: the last lines of the history, newest first, following the file.
class HistoryPage : public QWidget {
    Q_OBJECT

public:
    explicit HistoryPage(const QString &historyPath, QWidget *parent = nullptr);

    // Takes in what was written since the last look.
    void reload();

    HistoryModel *model() const { return m_model; }
    QTableView *table() const { return m_table; }

private:
    HistoryModel *m_model = nullptr;
    QTableView *m_table = nullptr;
};
