#pragma once

#include "app/TForm1.h"
#include "platform/DateTime.h"
#include "platform/ProgramPaths.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocale>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

class FakeClock final : public Clock {
public:
    TDateTime now() const override { return value; }
    TDateTime value = DateTimeUtil::encode(2011, 5, 1, 12, 0, 0);
};

// Runs the event loop until the condition holds or the bound passes.
inline bool waitFor(const std::function<bool()> &condition, int boundMs = 5000)
{
    QDeadlineTimer deadline(boundMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A window with a fake clock, the Japanese formats and a temporary program folder; launches
// are recorded instead of performed.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
        ProgramPaths::setExecutablePath(dir.filePath(QStringLiteral("tempolin")));
        form = std::make_unique<TForm1>(clock);
        // No test asks the real system bus for a keep-awake lock.
        form->setSystemBus(QDBusConnection(QStringLiteral("no system bus in widget tests")));
        // Nor does a notice reach the desktop the tests run on.
        form->setSessionBus(QDBusConnection(QStringLiteral("no session bus in widget tests")));
        form->launchHook = [this](const NextStart &next) {
            launches.push_back(next);
            return 1;
        };
    }

    void TearDown() override
    {
        form.reset();
        ProgramPaths::setExecutablePath(QString());
        QLocale::setDefault(m_savedLocale);
    }

    TempDir dir;
    FakeClock clock;
    std::unique_ptr<TForm1> form;
    std::vector<NextStart> launches;

private:
    QLocale m_savedLocale;
};

// Runs act on the first modal box or dialog of type T that the modal run which follows shows,
// then closes it if act left it open, so that no test hangs in it.
template <class T> void whenModalShows(QObject *owner, std::function<void(T &)> act)
{
    auto *poll = new QTimer(owner);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        auto *shown = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!shown || !shown->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        act(*shown);
        if (shown->isVisible())
            shown->reject();
    });
    poll->start(10);
}

// Makes another top-level window the active one, as a user who turns to another program does.
class OtherWindow {
public:
    OtherWindow()
    {
        m_window.setWindowTitle(QStringLiteral("another program"));
        m_window.resize(100, 100);
    }
    bool activate()
    {
        m_window.show();
        m_window.activateWindow();
        return waitFor([this] { return m_window.isActiveWindow(); });
    }

private:
    QWidget m_window;
};
