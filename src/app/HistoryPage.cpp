/*
 * Puts off making the table and reading the history until the page is first shown or its model or
 * table is asked for; each of these goes through build(), which does its work once.
 */
#include "app/HistoryPage.h"

#include "app/MarkedRows.h"
#include "recorder/HistoryModel.h"

#include <QTableView>
#include <QVBoxLayout>

HistoryPage::HistoryPage(const QString &historyPath, QWidget *parent)
    : QWidget(parent)
    , m_path(historyPath)
{
    setObjectName(QStringLiteral("HistoryPage"));
}

void HistoryPage::build()
{
    // A set m_model marks the page as built, so a later call adds no second layout or table.
    if (m_model)
        return;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);

    m_model = new HistoryModel(m_path, this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("HistoryTable"));
    m_table->setModel(m_model);
    SetUpOverviewTable(m_table, QStringLiteral("履歴の一覧"));
    m_table->setItemDelegate(new MarkedRowDelegate(HistoryModel::ProblemRole, -1, m_table));
    // With a digit 8 pixels wide and 月 16, the three columns get 160, 104 and 68 pixels.
    const int digit = m_table->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const int wide = m_table->fontMetrics().horizontalAdvance(QChar(0x6708));
    m_table->setColumnWidth(HistoryModel::TimeColumn, 20 * digit);
    m_table->setColumnWidth(HistoryModel::EventColumn, 6 * wide + digit);
    m_table->setColumnWidth(HistoryModel::SlotColumn, 4 * wide + digit);
    layout->addWidget(m_table, 1);

    m_model->reload();
    m_model->setFollowing(true);
    // True when showEvent() builds the page; built earlier through model() or table(), the table
    // appears with the page.
    if (isVisible())
        m_table->show(); // at once, not only once the layout's queued show comes
}

void HistoryPage::reload()
{
    if (m_model) // else read whole when the page is made
        m_model->reload();
}

HistoryModel *HistoryPage::model()
{
    build();
    return m_model;
}

QTableView *HistoryPage::table()
{
    build();
    return m_table;
}

void HistoryPage::showEvent(QShowEvent *event)
{
    build();
    QWidget::showEvent(event);
}
