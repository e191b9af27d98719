// The pages 予定 (the coming starts) and 履歴 (the history), and the tray menu's next starts:
// views of what the scheduler and the history say, refreshed from the controls as they are.
#include "app/TForm1.h"

#include "app/HistoryPage.h"
#include "app/RadioGroup.h"
#include "app/UpcomingPage.h"
#include "platform/AppError.h"
#include "recorder/Upcoming.h"
#include "schedule/ReservationFile.h"
#include "schedule/Tick.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

void TForm1::buildOverviewPages()
{
    m_upcomingPage = new UpcomingPage;
    PageControl1->addTab(m_upcomingPage, QStringLiteral("予定"));
    m_historyPage = new HistoryPage(HistoryLog::defaultPath());
    PageControl1->addTab(m_historyPage, QStringLiteral("履歴"));
    connect(m_upcomingPage, &UpcomingPage::blockChosen, this, &TForm1::showBlockStart);

    m_overviewTimer = new QTimer(this);
    m_overviewTimer->setObjectName(QStringLiteral("OverviewRefreshTimer"));
    m_overviewTimer->setSingleShot(true);
    m_overviewTimer->setTimerType(Qt::PreciseTimer);
    connect(m_overviewTimer, &QTimer::timeout, this, &TForm1::refreshOverview);

    // Every control the listing reads.
    for (const BlockControls &block : m_blocks) {
        connect(block.radio, &RadioGroup::itemSelected, this, &TForm1::scheduleOverviewRefresh);
        for (QToolButton *day : block.days)
            connect(day, &QToolButton::toggled, this, &TForm1::scheduleOverviewRefresh);
        for (QLineEdit *edit :
            {block.hour, block.minute, block.duration, block.folder, block.prefix, block.dateFormat})
            connect(edit, &QLineEdit::textChanged, this, &TForm1::scheduleOverviewRefresh);
    }
    for (QLineEdit *edit : {str_yyyy, str_mm, str_dd, end_yyyy, end_mm, end_dd, Edit4, Edit5, Edit6})
        connect(edit, &QLineEdit::textChanged, this, &TForm1::scheduleOverviewRefresh);
    // The end of a recorder, seen as it happens; its slot is collected by the next tick.
    connect(&m_slotTable.watcher(), &SlotWatcher::recorderEnded, this, &TForm1::refreshOverview);
}

void TForm1::scheduleOverviewRefresh()
{
    // Half a second after the last change, but never sooner than a second after the last
    // refresh: within a second of the last keystroke, at most once a second while typing.
    const qint64 sinceLast = m_lastOverviewRefresh.isValid() ? m_lastOverviewRefresh.elapsed() : 1000;
    m_overviewTimer->start(static_cast<int>(std::clamp<qint64>(1000 - sinceLast, 500, 1000)));
}

void TForm1::refreshOverview()
{
    if (!m_upcomingPage)
        return;
    // Inside a tick (its waits let timers through) the controls and the slots are changing;
    // the tick's end refreshes.
    if (m_tickRunning)
        return;
    m_overviewTimer->stop();
    m_lastOverviewRefresh.start();

    Settings settings = m_settings;
    ReadDateRange(dateRangeTexts(), settings);
    const ScheduleBlocks blocks = readBlocks();
    const OverrideFolders folders = overrideFolders();
    const std::vector<RunningRecording> running = CurrentRecordings(m_slotTable, m_reservationTable, blocks);
    QStringList readProblems;
    for (const QString &problem : m_readProblems) {
        if (!problem.isEmpty())
            readProblems << problem;
    }
    const TDateTime clockNow = m_clock.now();
    Upcoming upcoming = BuildUpcoming(
        {clockNow, blocks, m_reservationTable, folders, settings, running, readProblems}, saveFolderCheck);
    refreshTrayStarts(upcoming, clockNow);
    m_upcomingPage->refresh(std::move(upcoming));
    m_historyPage->reload();
}

void TForm1::refreshTrayStarts(const Upcoming &upcoming, TDateTime clockNow)
{
    QStringList texts;
    const std::int64_t today = DateTimeUtil::datePart(clockNow);
    for (const UpcomingRow &row : upcoming.rows) {
        if (texts.size() == static_cast<qsizetype>(m_trayStarts.size()))
            break;
        if (row.start.start < clockNow)
            continue; // recording already
        const QString when = DateTimeUtil::datePart(row.start.start) == today
            ? UpcomingTimeText(row.start.start).section(QLatin1Char(' '), 1)
            : UpcomingTimeText(row.start.start);
        texts << when + QLatin1Char(' ') + UpcomingSourceText(row.start)
                + (row.start.over ? QStringLiteral("（空きなし）") : QString());
    }
    // Items are there only while they have a start to show: the menu's exported layout (a
    // StatusNotifierItem's menu) then holds just 表示 and 終了 when nothing is coming.
    for (size_t k = 0; k < m_trayStarts.size(); ++k) {
        QAction *&item = m_trayStarts[k];
        if (static_cast<qsizetype>(k) >= texts.size()) {
            delete item;
            item = nullptr;
            continue;
        }
        if (!item) {
            item = new QAction(m_trayMenu);
            item->setEnabled(false);
            m_trayMenu->insertAction(m_trayShow, item);
        }
        item->setText(texts[static_cast<qsizetype>(k)]);
    }
    if (texts.isEmpty()) {
        delete m_trayStartsEnd;
        m_trayStartsEnd = nullptr;
    } else if (!m_trayStartsEnd) {
        m_trayStartsEnd = m_trayMenu->insertSeparator(m_trayShow);
    }
}

void TForm1::showBlockStart(int blockNumber)
{
    if (blockNumber < 1 || blockNumber > BLOCK_COUNT)
        return;
    QLineEdit *hour = m_blocks[static_cast<size_t>(blockNumber - 1)].hour;
    PageControl1->setCurrentWidget(TabSheet1);
    hour->setFocus(Qt::OtherFocusReason);
    hour->selectAll();
}

void TForm1::noteReservationRead(int fileNumber, const QString &path, const AppError *error)
{
    if (fileNumber < 1 || fileNumber > 3)
        return;
    QString &problem = m_readProblems[static_cast<size_t>(fileNumber - 1)];
    if (!error) {
        problem.clear();
    } else {
        const auto *lineError = dynamic_cast<const ReservationLineError *>(error);
        problem
            = ReservationReadProblem(fileNumber, path, lineError ? lineError->line() : 0, error->message());
    }
    refreshOverview();
}
