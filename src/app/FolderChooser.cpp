#include "app/FolderChooser.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QTreeView>
#include <QVBoxLayout>

FolderChooser::FolderChooser(const QString &startFolder, QWidget *parent)
    : QDialog(parent)
    , m_base(QDir(startFolder.isEmpty() ? QDir::currentPath() : startFolder).absolutePath())
    , m_path(new QLineEdit(m_base, this))
    , m_tree(new QTreeView(this))
    , m_model(new QFileSystemModel(this))
{
    setObjectName(QStringLiteral("FolderChooser"));
    setWindowTitle(QStringLiteral("フォルダの選択"));
    m_path->setObjectName(QStringLiteral("FolderChooserPath"));

    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_model->setRootPath(QDir::rootPath());
    m_tree->setModel(m_model);
    for (int column = 1; column < m_model->columnCount(); ++column)
        m_tree->hideColumn(column);
    m_tree->header()->hide();
    const QModelIndex start = m_model->index(m_base);
    if (start.isValid()) {
        m_tree->setCurrentIndex(start);
        m_tree->scrollTo(start);
    }
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
        [this](const QModelIndex &current) {
            if (current.isValid())
                m_path->setText(m_model->filePath(current));
        });

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &FolderChooser::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &FolderChooser::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tree);
    layout->addWidget(m_path);
    layout->addWidget(buttons);
    resize(420, 380);

    confirmNewFolder = [this](const QString &folder) {
        return QMessageBox::question(this, windowTitle(),
                   QStringLiteral("フォルダ %1 は存在しません。作成しますか？").arg(folder))
            == QMessageBox::Yes;
    };
}

QString FolderChooser::folder() const
{
    // A relative name counts from the folder the dialog opened at.
    return QDir::cleanPath(QDir(m_base).absoluteFilePath(m_path->text().trimmed()));
}

void FolderChooser::accept()
{
    const QString chosen = folder();
    if (!QFileInfo(chosen).isDir()) {
        // No returns to the dialog.
        if (!confirmNewFolder(chosen))
            return;
        // A folder that cannot be made is still the answer; its edit shows the name.
        QDir().mkpath(chosen);
    }
    QDialog::accept();
}

std::optional<QString> FolderChooser::choose(QWidget *parent, const QString &startFolder)
{
    FolderChooser dialog(startFolder, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.folder();
}
