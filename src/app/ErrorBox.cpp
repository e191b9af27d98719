#include "app/ErrorBox.h"

#include "platform/AppError.h"

#include <QCoreApplication>
#include <QMessageBox>

ErrorBox::ErrorBox(QWidget *parent)
    : m_box(new QMessageBox(
        QMessageBox::Critical, QCoreApplication::applicationName(), QString(), QMessageBox::Ok, parent))
{
    m_box->setObjectName(QStringLiteral("ErrorBox"));
    m_box->setWindowModality(Qt::NonModal);
}

void ErrorBox::show(const QString &message)
{
    m_box->setWindowTitle(QCoreApplication::applicationName());
    m_box->setText(message);
    m_box->show();
    m_box->raise();
    if (shown)
        shown(message);
}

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
