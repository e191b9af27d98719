// What the window says about files and disks that fail: reservation files that cannot be read,
// and a history that cannot be written.
#include "app/TForm1.h"

#include "schedule/ReservationFile.h"

#include <QMetaObject>

void TForm1::historyWritten(bool written, const QString &error)
{
    if (written) {
        m_historyUnwritable = false;
        return;
    }
    // Once until it can be written again: the box's own history line fails the same way.
    if (m_historyUnwritable)
        return;
    m_historyUnwritable = true;
    // After the error whose history line failed, so that the box leads with that error.
    const QString text
        = QStringLiteral("履歴 %1 に書き込めません（%2）").arg(HistoryLog::defaultPath(), error);
    QMetaObject::invokeMethod(
        this, [this, text] { showError(text); }, Qt::QueuedConnection);
}

void TForm1::watchReservationFile(int fileNumber, const QString &path, const QString &problem)
{
    if (fileNumber < 1 || fileNumber > 3)
        return;
    m_watchedFiles[static_cast<size_t>(fileNumber - 1)] = path;
    m_fileProblems[static_cast<size_t>(fileNumber - 1)] = problem;
}

bool TForm1::reservationFileReadable(const QString &path, int fileNumber)
{
    if (path.isEmpty())
        return false;
    const std::optional<QString> problem = ReservationFileProblem(path);
    watchReservationFile(fileNumber, path, problem.value_or(QString()));
    if (problem)
        showError(*problem); // its history line comes with the box
    return !problem;
}

void TForm1::noteReservationFileProblems()
{
    QStringList notes;
    for (size_t i = 0; i < 3; ++i) {
        const QString &path = m_watchedFiles[i];
        const QString problem = path.isEmpty() ? QString() : ReservationFileProblem(path).value_or(QString());
        if (problem != m_fileProblems[i]) {
            if (!problem.isEmpty())
                history().write(HistoryEvent::Error, problem);
            else if (!path.isEmpty())
                history().write(HistoryEvent::Read,
                    QStringLiteral("file=%1 readable again, reservations as read before")
                        .arg(HistoryLog::quoted(path)));
            m_fileProblems[i] = problem;
        }
        if (!problem.isEmpty())
            notes << problem;
    }
    // The tick sets the status line's text anew, or leaves it; a note of an earlier tick is
    // replaced, not repeated.
    QString text = statusText();
    if (!m_fileNote.isEmpty() && text.endsWith(m_fileNote))
        text.chop(m_fileNote.size());
    m_fileNote = notes.isEmpty() ? QString() : QStringLiteral("　") + notes.join(QStringLiteral("　"));
    if (!m_fileNote.isEmpty() || text != statusText())
        setStatusText(text + m_fileNote);
}
