/*
 * Gathers errors in one non-modal message box instead of opening a box for each. run() executes a
 * piece of work and passes whatever it throws to show(), which makes the newest error the main
 * text and lists the earlier ones with their times below. The list builds up while the box stays
 * open and starts empty after it is closed.
 */
#include "app/ErrorBox.h"

#include "platform/AppError.h"
#include "platform/HistoryLog.h"

#include <QCoreApplication>
#include <QMessageBox>

ErrorBox::ErrorBox(QWidget *parent, const Clock &clock)
    : m_parent(parent)
    , m_clock(clock)
{
}

QMessageBox *ErrorBox::box()
{
    if (m_box)
        return m_box;
    m_box = new QMessageBox(
        QMessageBox::Critical, QCoreApplication::applicationName(), QString(), QMessageBox::Ok, m_parent);
    m_box->setObjectName(QStringLiteral("ErrorBox"));
    m_box->setWindowModality(Qt::NonModal);
    QObject::connect(m_box, &QMessageBox::finished, m_box, [this] { closed(); });
    return m_box;
}

void ErrorBox::show(const QString &message)
{
    m_entries.push_front({m_clock.now(), message});
    // Beyond the limit the oldest entry is only counted: after MaxEntries + 2 errors, m_dropped is
    // 2 and the list ends with "ほか 2 件".
    if (m_entries.size() > MaxEntries) {
        m_entries.pop_back();
        ++m_dropped;
    }
    QString list = HistoryLog::timeText(m_entries.front().when);
    if (m_entries.size() > 1 || m_dropped > 0) {
        list += QStringLiteral("\n\nそれより前のエラー（新しい順）:");
        for (size_t i = 1; i < m_entries.size(); ++i)
            list += QLatin1Char('\n') + HistoryLog::timeText(m_entries[i].when) + QStringLiteral("  ")
                + m_entries[i].message;
        if (m_dropped > 0)
            list += QStringLiteral("\nほか %1 件").arg(m_dropped);
    }
    QMessageBox *shownBox = box();
    shownBox->setWindowTitle(QCoreApplication::applicationName());
    shownBox->setText(message);
    shownBox->setInformativeText(list);
    shownBox->show();
    shownBox->raise();
    if (shown)
        shown(message);
}

void ErrorBox::closed()
{
    m_entries.clear();
    m_dropped = 0;
}

// Returns false once body's exception has been shown; an exception leaving show() itself would end
// the program, because of noexcept.
bool ErrorBox::run(const std::function<void()> &body) noexcept
{
    try {
        body();
        return true;
    } catch (const AppError &error) {
        show(error.message());
    } catch (const std::exception &error) {
        show(QString::fromUtf8(error.what()));
    } catch (...) {
        show(QStringLiteral("予期しないエラーが発生しました"));
    }
    return false;
}
