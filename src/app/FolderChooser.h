#pragma once

#include <QDialog>

#include <functional>
#include <optional>

class QFileSystemModel;
class QLineEdit;
class QTreeView;

// Chooses a folder, opening at a given one (its tree expanded down to it and the folder
// selected). The user may also type the name of a folder that does not exist: it is accepted
// only after a Yes to a question, and created at once with its missing parents. A typed name is
// an absolute path, or one starting with "~" for the home folder; a relative name is refused
// with a message, since it would land under whatever the current folder happens to be. The same
// dialog under every desktop.
class FolderChooser : public QDialog {
    Q_OBJECT

public:
    // An empty start folder opens at the process's current folder.
    explicit FolderChooser(const QString &startFolder, QWidget *parent = nullptr);

    // Runs the dialog; the confirmed folder, or nothing on cancel.
    static std::optional<QString> choose(QWidget *parent, const QString &startFolder);

    // The folder the dialog's text names, as a clean absolute path; empty while the text names
    // none (empty or relative).
    QString folder() const;
    QLineEdit *pathEdit() const { return m_path; }
    QTreeView *tree() const { return m_tree; }
    QString treeFolder() const; // the folder selected in the tree

    // Asked before a folder that does not exist is accepted; a Yes/No box unless replaced.
    std::function<bool(const QString &folder)> confirmNewFolder;
    // Tells why a typed name is not taken; a message box unless replaced.
    std::function<void(const QString &message)> refuse;

public slots:
    void accept() override;

private:
    void showFolderInTree(const QString &path);

    QString m_base;
    QLineEdit *m_path;
    QTreeView *m_tree;
    QFileSystemModel *m_model;
};
