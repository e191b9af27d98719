/*
 * Shows the listing of coming starts in a table, with the model's problems in a label above it.
 * The widgets are made by build(), run by the first show event or the first call of an accessor;
 * until then refresh() parks the listing, and build() hands it to the model once the signals are
 * connected. After that each listing goes straight to the model, whose signals fill the label and
 * put the current cell and scroll position back after a reset. A chosen row leaves the page as
 * blockChosen.
 */
#include "app/UpcomingPage.h"

#include "app/MarkedRows.h"
#include "recorder/UpcomingModel.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

UpcomingPage::UpcomingPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("UpcomingPage"));
}

void UpcomingPage::build()
{
    // m_model doubles as the mark that the page is built: showEvent() and the accessors call this
    // each time, and a second pass would make a second set of widgets.
    if (m_model)
        return;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);

    m_problems = new QLabel(this);
    m_problems->setObjectName(QStringLiteral("UpcomingProblems"));
    m_problems->setAccessibleName(QStringLiteral("予定の問題"));
    m_problems->setWordWrap(true);
    // Reached with Tab, so that the problems can be read before the table.
    m_problems->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_problems->setFocusPolicy(Qt::StrongFocus);
    m_problems->hide();
    layout->addWidget(m_problems);

    m_model = new UpcomingModel(this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("UpcomingTable"));
    m_table->setModel(m_model);
    SetUpOverviewTable(m_table, QStringLiteral("予定の一覧"));
    // A view does not take ownership of its delegate, so the table is also its parent and deletes
    // it.
    m_table->setItemDelegate(
        new MarkedRowDelegate(UpcomingModel::ProblemRole, UpcomingModel::RunningRole, m_table));
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(UpcomingModel::StartColumn, Qt::AscendingOrder);
    // Widths are counted in digits and full-width characters, so they follow the table's font:
    // with a digit of 8 pixels and a 月 of 14, the start column gets 10 * 8 + 4 * 14 = 136.
    const int digit = m_table->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const int wide = m_table->fontMetrics().horizontalAdvance(QChar(0x6708));
    m_table->setColumnWidth(UpcomingModel::StartColumn, 10 * digit + 4 * wide);
    m_table->setColumnWidth(UpcomingModel::EndColumn, 5 * digit + 2 * wide);
    m_table->setColumnWidth(UpcomingModel::SourceColumn, 4 * digit + 9 * wide);
    m_table->setColumnWidth(UpcomingModel::FolderColumn, 16 * digit);
    m_table->setColumnWidth(UpcomingModel::PrefixColumn, 16 * digit);
    m_table->setColumnWidth(UpcomingModel::MarkColumn, 7 * wide + digit);
    m_table->setColumnWidth(UpcomingModel::PowerOffColumn, 4 * wide + digit);
    layout->addWidget(m_table, 1);
    setTabOrder(m_problems, m_table);

    // Only the start orders the rows: a click on another heading leaves the order as it is.
    connect(m_table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this](int section) {
        // Putting the indicator back emits this signal again, now with StartColumn, so the test
        // also ends the recursion.
        if (section != UpcomingModel::StartColumn)
            m_table->horizontalHeader()->setSortIndicator(UpcomingModel::StartColumn, m_model->sortOrder());
    });
    connect(m_model, &UpcomingModel::problemsChanged, this, &UpcomingPage::showProblems);
    // A reset forgets the selection and the scroll position: they are put back by the row's key.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_keptRow = m_model->rowKey(m_table->currentIndex().row());
        // Without a current cell the column is -1; 0 keeps the index built after the reset within
        // the table.
        m_keptColumn = std::max(0, m_table->currentIndex().column());
        m_keptScroll = m_table->verticalScrollBar()->value();
    });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        const int row = m_model->findRow(m_keptRow);
        if (row >= 0)
            m_table->setCurrentIndex(m_model->index(row, m_keptColumn));
        // Comes after setCurrentIndex(), which may itself scroll to the row, so that the old
        // position wins.
        m_table->verticalScrollBar()->setValue(m_keptScroll);
    });
    connect(m_table, &QTableView::doubleClicked, this, &UpcomingPage::choose);
    m_table->installEventFilter(this);

    if (m_pending) {
        m_model->refresh(std::move(*m_pending));
        m_pending.reset();
    }
    if (isVisible())
        m_table->show(); // at once, not only once the layout's queued show comes
}

void UpcomingPage::refresh(Upcoming upcoming)
{
    // Until the page is first looked at, only the latest listing is kept.
    if (!m_model) {
        m_pending = std::move(upcoming);
        return;
    }
    m_model->refresh(std::move(upcoming));
}

UpcomingModel *UpcomingPage::model()
{
    build();
    return m_model;
}

QTableView *UpcomingPage::table()
{
    build();
    return m_table;
}

QLabel *UpcomingPage::problemsLabel()
{
    build();
    return m_problems;
}

void UpcomingPage::showEvent(QShowEvent *event)
{
    build();
    QWidget::showEvent(event);
}

void UpcomingPage::showProblems(const QStringList &problems)
{
    m_problems->setText(problems.join(QLatin1Char('\n')));
    m_problems->setVisible(!problems.isEmpty());
}

void UpcomingPage::choose(const QModelIndex &index)
{
    // toInt() gives 0 for a row that holds no number under this role, and such a row asks for
    // nothing.
    const int block = index.data(UpcomingModel::BlockRole).toInt();
    if (block > 0)
        emit blockChosen(block);
}

bool UpcomingPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Returning true keeps the key from the table's own handling; without a current cell it
        // goes on as usual.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_table->currentIndex().isValid()) {
            choose(m_table->currentIndex());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
