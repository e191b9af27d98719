#pragma once

#include "app/TForm1.h"
#include "platform/DateTime.h"
#include "platform/ProgramPaths.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocale>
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
        form->launchHook = [this](const NextStart &next) { launches.push_back(next); };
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
