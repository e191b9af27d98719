#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Receives the addresses that QDesktopServices would open.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.push_back(url); }
};
