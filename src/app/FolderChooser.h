#pragma once

#include <QDialog>

#include <functional>
#include <optional>

class QFileSystemModel;
class QLineEdit;
class QTreeView;

// Chooses a folder, opening at a given one. The user may also type the name of a folder that
// does not exist: it is accepted only after a Yes to a question, and created at once with its
// missing parents. The same dialog under every desktop.
class FolderChooser : public QDialog {
    Q_OBJECT

public:
    // An empty start folder opens at the process's current folder.
    explicit FolderChooser(const QString &startFolder, QWidget *parent = nullptr);

    // Runs the dialog; the confirmed folder, or nothing on cancel.
    static std::optional<QString> choose(QWidget *parent, const QString &startFolder);

    QString folder() const; // the folder the dialog's text names, as an absolute path
    QLineEdit *pathEdit() const { return m_path; }

    // Asked before a folder that does not exist is accepted; a Yes/No box unless replaced.
    std::function<bool(const QString &folder)> confirmNewFolder;

public slots:
    void accept() override;

private:
    QString m_base;
    QLineEdit *m_path;
    QTreeView *m_tree;
    QFileSystemModel *m_model;
};
