#pragma once

#include "recorder/Upcoming.h"

#include <QWidget>

class QLabel;
class QTableView;
class UpcomingModel;

// The 予定 page: the problems that stop starts altogether, above the table of the coming
// starts. It only shows what it is given; double-clicking (or Enter on) a block's start asks
// for that block.
class UpcomingPage : public QWidget {
    Q_OBJECT

public:
    explicit UpcomingPage(QWidget *parent = nullptr);

    void refresh(Upcoming upcoming);

    UpcomingModel *model() const { return m_model; }
    QTableView *table() const { return m_table; }
    QLabel *problemsLabel() const { return m_problems; }

signals:
    void blockChosen(int blockNumber);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showProblems(const QStringList &problems);
    void choose(const QModelIndex &index);

    // Kept across a reset of the model.
    QString m_keptRow;
    int m_keptColumn = 0;
    int m_keptScroll = 0;
    UpcomingModel *m_model = nullptr;
    QLabel *m_problems = nullptr;
    QTableView *m_table = nullptr;
};
