#pragma once

#include "recorder/Upcoming.h"

#include <QWidget>

#include <optional>

class QLabel;
class QTableView;
class UpcomingModel;

// The 予定 page: the problems that stop starts altogether, above the table of the coming
// starts. It only shows what it is given; double-clicking (or Enter on) a block's start asks
// for that block. Its contents are made when it is first shown or asked for: a run that stays in
// the notification area never pays for them.
class UpcomingPage : public QWidget {
    Q_OBJECT

public:
    explicit UpcomingPage(QWidget *parent = nullptr);

    void refresh(Upcoming upcoming);

    UpcomingModel *model();
    QTableView *table();
    QLabel *problemsLabel();

signals:
    void blockChosen(int blockNumber);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void showProblems(const QStringList &problems);
    void choose(const QModelIndex &index);

    // Kept across a reset of the model.
    QString m_keptRow;
    int m_keptColumn = 0;
    int m_keptScroll = 0;
    // The listing given before the page was made.
    std::optional<Upcoming> m_pending;
    UpcomingModel *m_model = nullptr;
    QLabel *m_problems = nullptr;
    QTableView *m_table = nullptr;
};
