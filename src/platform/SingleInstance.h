#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

// One running instance per program folder: a lock file in the folder, and a local server named
// after the folder through which a later start asks the running instance to show its window.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        Running, // this instance holds the lock and listens
        Shown, // another instance holds it and has shown its window
        NoAnswer, // another instance holds it but did not answer in time
    };

    explicit SingleInstance(const QString &programFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock (taking over one left by a process that no longer runs) and listens; or,
    // when a running instance holds it, asks that one to show its window, waiting at most
    // answerMs milliseconds for its answer. Needs an application object for the local socket.
    Outcome start(int answerMs = 5000);

    // What keeps a later start from finding this one: the lock could be neither taken nor found
    // held (an unwritable folder), or the server could not listen. start() still returns Running.
    const QString &warning() const { return m_warning; }

    QString lockFilePath() const { return m_lockFile.fileName(); }
    // "tempolin-<user>-<hash of the canonical folder>".
    static QString serverName(const QString &programFolder);

signals:
    // A later start in the same folder asked for the window.
    void showRequested();

private:
    bool askRunningInstance(int answerMs) const;
    void listen();
    void answer();

    QString m_folder;
    QLockFile m_lockFile;
    QLocalServer m_server;
    QString m_warning;
};
