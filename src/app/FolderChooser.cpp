/*
 * Lets the user pick a folder from a tree or type its name, with the text edit as the single
 * source of the answer. Moving in the tree writes the path into the edit, while typing leaves the
 * tree as it is. On OK the text is resolved, a missing folder is confirmed and created, and only
 * then does the dialog close.
 */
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

// The start folder is made absolute at once, so a relative one is resolved against the current
// folder before the edit shows it.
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
    // Column 0 holds the name; the others are of no use for choosing a folder.
    for (int column = 1; column < m_model->columnCount(); ++column)
        m_tree->hideColumn(column);
    m_tree->header()->hide();
    // Runs before the selection is connected, so a start folder that is gone keeps its full name
    // in the edit although the tree selects a folder above it.
    showFolderInTree(m_base);
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
        [this](const QModelIndex &current) {
            if (current.isValid())
                m_path->setText(m_model->filePath(current));
        });
    // Folders are read in the background: rows above the chosen one may still arrive.
    connect(m_model, &QFileSystemModel::directoryLoaded, this, [this] {
        if (m_tree->currentIndex().isValid())
            m_tree->scrollTo(m_tree->currentIndex());
    });

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &FolderChooser::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &FolderChooser::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tree);
    layout->addWidget(m_path);
    layout->addWidget(buttons);
    resize(420, 380);

    // Both hooks are plain members, so a caller can replace them after construction and run accept
    // without a message box.
    confirmNewFolder = [this](const QString &folder) {
        return QMessageBox::question(this, windowTitle(),
                   QStringLiteral("フォルダ %1 は存在しません。作成しますか？").arg(folder))
            == QMessageBox::Yes;
    };
    refuse = [this](const QString &message) { QMessageBox::warning(this, windowTitle(), message); };
}

void FolderChooser::showFolderInTree(const QString &path)
{
    // A start folder that is gone opens the tree at the nearest folder above it that is there.
    QString existing = path;
    // If only /rec exists, /rec/a/b steps to /rec/a and then to /rec. The root check ends the loop
    // when nothing else on the path exists.
    while (!QFileInfo(existing).isDir() && !QDir(existing).isRoot())
        existing = QFileInfo(existing).absolutePath();
    const QModelIndex start = m_model->index(existing);
    if (!start.isValid())
        return;
    // Expands the folder itself and then each parent up to the top, so the selected row is
    // visible.
    for (QModelIndex folder = start; folder.isValid(); folder = folder.parent())
        m_tree->expand(folder);
    m_tree->setCurrentIndex(start);
    m_tree->scrollTo(start);
}

QString FolderChooser::treeFolder() const
{
    const QModelIndex current = m_tree->currentIndex();
    return current.isValid() ? m_model->filePath(current) : QString();
}

QString FolderChooser::folder() const
{
    // Surrounding blanks are dropped before the tests, so a name of blanks alone counts as empty.
    QString text = m_path->text().trimmed();
    // "~" is the home folder, as in a shell; never a folder of that name.
    if (text == QLatin1String("~"))
        text = QDir::homePath();
    else if (text.startsWith(QLatin1String("~/")))
        text = QDir::homePath() + text.mid(1);
    // A name such as ~other/x was not expanded above, so it counts as relative and gives an empty
    // result.
    if (text.isEmpty() || QDir::isRelativePath(text))
        return {};
    // /rec//a/../b becomes /rec/b.
    return QDir::cleanPath(text);
}

void FolderChooser::accept()
{
    const QString chosen = folder();
    if (chosen.isEmpty()) {
        // folder() is empty for both a blank and a relative name; the raw text tells which message
        // fits.
        const QString text = m_path->text().trimmed();
        refuse(text.isEmpty() ? QStringLiteral("フォルダ名を入力してください。")
                              : QStringLiteral("「%1」は相対パスです。\n"
                                               "/ から始まるフォルダ名か、~/ から始まるホームフォルダ内の"
                                               "フォルダ名を入力してください。")
                                    .arg(text));
        return;
    }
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
