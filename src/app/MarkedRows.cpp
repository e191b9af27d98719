/*
 * Marks table rows through boolean model roles and gives the overview tables their common
 * behaviour. The delegate changes the style option just before a cell is drawn, so the model needs
 * to know nothing about colours or fonts.
 */
#include "app/MarkedRows.h"

#include <QHeaderView>
#include <QTableView>

MarkedRowDelegate::MarkedRowDelegate(int problemRole, int emphasisRole, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_problemRole(problemRole)
    , m_emphasisRole(emphasisRole)
{
}

void MarkedRowDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    // The base class fills the option from the model first; done later, it would overwrite the
    // marks.
    QStyledItemDelegate::initStyleOption(option, index);
    // A negative role number switches that mark off without asking the model.
    const bool problem = m_problemRole >= 0 && index.data(m_problemRole).toBool();
    const bool emphasis = m_emphasisRole >= 0 && index.data(m_emphasisRole).toBool();
    if (problem) {
        option->backgroundBrush = option->palette.brush(QPalette::ToolTipBase);
        // This palette belongs to the option of one cell, so neighbouring cells keep their
        // colours.
        option->palette.setBrush(QPalette::Text, option->palette.brush(QPalette::ToolTipText));
    }
    if (problem || emphasis)
        option->font.setBold(true);
}

void SetUpOverviewTable(QTableView *table, const QString &accessibleName)
{
    table->setAccessibleName(accessibleName);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setTabKeyNavigation(false); // Tab leaves the table, arrows move in it
    table->setFocusPolicy(Qt::StrongFocus);
    table->setWordWrap(false);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();
    // Rows of one text line, sized once rather than measured row by row.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A font 16 pixels high gives rows of 22; the height is taken at the time of this call.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setHighlightSections(false);
}
