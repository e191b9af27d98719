/*
 * Shows the history file in a read-only table whose problem rows are marked by a delegate. The
 * model does the reading; the page sets up the view, loads once and then has the model follow the
 * file.
 */
#include "app/HistoryPage.h"

#include "app/MarkedRows.h"
#include "recorder/HistoryModel.h"

#include <QTableView>
#include <QVBoxLayout>

HistoryPage::HistoryPage(const QString &historyPath, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("HistoryPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);

    m_model = new HistoryModel(historyPath, this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("HistoryTable"));
    m_table->setModel(m_model);
    SetUpOverviewTable(m_table, QStringLiteral("履歴の一覧"));
    // The -1 switches the delegate's emphasis off: history rows are marked as problems or not at
    // all.
    m_table->setItemDelegate(new MarkedRowDelegate(HistoryModel::ProblemRole, -1, m_table));
    // Column widths are measured in the table's font; a digit 8 pixels wide gives a time column of
    // 160.
    const int digit = m_table->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const int wide = m_table->fontMetrics().horizontalAdvance(QChar(0x6708));
    m_table->setColumnWidth(HistoryModel::TimeColumn, 20 * digit);
    m_table->setColumnWidth(HistoryModel::EventColumn, 6 * wide + digit);
    m_table->setColumnWidth(HistoryModel::SlotColumn, 4 * wide + digit);
    layout->addWidget(m_table, 1);

    m_model->reload();
    m_model->setFollowing(true);
}

void HistoryPage::reload()
{
    m_model->reload();
}
