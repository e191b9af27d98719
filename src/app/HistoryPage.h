#pragma once

#include <QString>
#include <QWidget>

class HistoryModel;
class QTableView;

// The 履歴 page: the last lines of the history, newest first, following the file. Its contents
// (and the reading of the file) are made when it is first shown or asked for.
class HistoryPage : public QWidget {
    Q_OBJECT

public:
    explicit HistoryPage(const QString &historyPath, QWidget *parent = nullptr);

    // Takes in what was written since the last look.
    void reload();

    HistoryModel *model();
    QTableView *table();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();

    QString m_path;
    HistoryModel *m_model = nullptr;
    QTableView *m_table = nullptr;
};
