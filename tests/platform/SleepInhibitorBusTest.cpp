// The keep-awake lock and the resume signal against a mock logind on a private bus.
#include "platform/ResumeWatcher.h"
#include "platform/SleepInhibitor.h"
#include "support/MockLogind.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// What a signal brought, in order.
template <typename Object, typename... Args> class Recorder {
public:
    // The argument types come from the signal's own signature. Each emission adds one list with
    // one QVariant per argument, so a signal without arguments adds an empty list and size() still
    // counts it.
    Recorder(Object *object, void (Object::*signal)(Args...))
    {
        // m_context is the receiver, so the connection ends with the recorder and the captured
        // this is not used after that. It is declared after calls and so destroyed first, while
        // the list is still alive.
        QObject::connect(
            object, signal, &m_context, [this](Args... args) { calls.push_back({QVariant(args)...}); });
    }
    int size() const { return static_cast<int>(calls.size()); }
    bool isEmpty() const { return calls.empty(); }
    const QVariantList &operator[](int i) const { return calls[static_cast<size_t>(i)]; }
    std::vector<QVariantList> calls;

private:
    QObject m_context;
};
template <typename Object, typename... Args>
Recorder(Object *, void (Object::*)(Args...)) -> Recorder<Object, Args...>;

// One mock logind serves the whole suite, while each test gets a fresh inhibitor on that bus.
// Tests compare the full list of locks, so a lock left by one would upset the next.
class SleepBus : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_logind = std::make_unique<MockLogind>(); }
    static void TearDownTestSuite() { s_logind.reset(); }

    void SetUp() override
    {
        // Skipping here keeps the test body from running, but gtest still calls TearDown, which
        // therefore asks for the skip reason again.
        if (!s_logind->skipReason().empty())
            GTEST_SKIP() << s_logind->skipReason();
    }

    void TearDown() override
    {
        // Destroying the inhibitor gives up a lock or a pending request. The mock learns of it
        // over the bus, a little later, hence the wait below.
        inhibitor.reset();
        // Every test leaves logind without our lock.
        if (s_logind->skipReason().empty()) {
            EXPECT_TRUE(MockLogind::waitFor([] { return s_logind->inhibitors().isEmpty(); }));
        }
    }

    static QStringList inhibitors() { return s_logind->inhibitors(); }
    // One entry as the mock lists it: what, who, why and mode. For 録音中 this is
    // "sleep:idle|Tempolin|録音中|block".
    static QString lock(const QString &why)
    {
        return QStringLiteral("sleep:idle|Tempolin|") + why + QStringLiteral("|block");
    }

    static inline std::unique_ptr<MockLogind> s_logind;
    // Initialised when gtest constructs the fixture, which is after SetUpTestSuite but before
    // SetUp, so s_logind must already exist and bus() is called even for a test that is then
    // skipped.
    std::unique_ptr<SleepInhibitor> inhibitor = std::make_unique<SleepInhibitor>(s_logind->bus());
};

TEST_F(SleepBus, OneLockWhileWantedClosedWhenNotWanted)
{
    Recorder held(inhibitor.get(), &SleepInhibitor::held);
    Recorder released(inhibitor.get(), &SleepInhibitor::released);
    EXPECT_TRUE(inhibitors().isEmpty());

    inhibitor->want(QStringLiteral("まもなく録音"));
    ASSERT_TRUE(MockLogind::waitFor([&] { return inhibitor->isHeld(); }));
    EXPECT_EQ(inhibitors(), QStringList{lock(QStringLiteral("まもなく録音"))});
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(held[0][0].toString(), QStringLiteral("まもなく録音"));

    // Wanted again, for another reason: still the one lock.
    inhibitor->want(QStringLiteral("録音中"));
    inhibitor->want(QStringLiteral("録音中"));
    // Lets queued replies and signals arrive, so a second lock or a second held signal would show
    // in the counts below.
    QCoreApplication::processEvents();
    EXPECT_EQ(inhibitors().size(), 1);
    EXPECT_EQ(held.size(), 1);

    // An empty reason withdraws the wish. The state and the released signal change before want()
    // returns; only the mock's list has to be waited for.
    inhibitor->want(QString());
    EXPECT_FALSE(inhibitor->isHeld());
    EXPECT_EQ(released.size(), 1);
    EXPECT_TRUE(MockLogind::waitFor([] { return inhibitors().isEmpty(); }));

    inhibitor->want(QStringLiteral("録音中"));
    ASSERT_TRUE(MockLogind::waitFor([&] { return inhibitor->isHeld(); }));
    EXPECT_EQ(inhibitors(), QStringList{lock(QStringLiteral("録音中"))});
}

TEST_F(SleepBus, ReleasedBeforeLogindAnsweredTheLockIsClosedOnArrival)
{
    Recorder held(inhibitor.get(), &SleepInhibitor::held);
    inhibitor->want(QStringLiteral("まもなく録音"));
    // The request is still under way because the event loop has not run since want(). The
    // withdrawal therefore reaches the inhibitor before logind's answer does.
    EXPECT_EQ(inhibitor->state(), SleepInhibitor::State::Requesting);
    inhibitor->want(QString());
    ASSERT_TRUE(MockLogind::waitFor([&] { return inhibitor->state() == SleepInhibitor::State::Released; }));
    // No held signal may come for a lock that was no longer wanted. TearDown then checks that the
    // late lock was really closed.
    EXPECT_TRUE(held.isEmpty());
}

TEST_F(SleepBus, DestroyingTheInhibitorReleasesTheLock)
{
    inhibitor->want(QStringLiteral("録音中"));
    ASSERT_TRUE(MockLogind::waitFor([&] { return inhibitor->isHeld(); }));
    inhibitor.reset();
    EXPECT_TRUE(MockLogind::waitFor([] { return inhibitors().isEmpty(); }));
}

TEST_F(SleepBus, ResumeIsToldApartFromSuspend)
{
    ResumeWatcher watcher(s_logind->bus());
    ASSERT_TRUE(watcher.isWatching());
    Recorder suspending(&watcher, &ResumeWatcher::suspending);
    Recorder resumed(&watcher, &ResumeWatcher::resumed);
    // logind sends PrepareForSleep with true before the suspend and with false after the resume,
    // so the argument alone tells the two apart.
    ASSERT_TRUE(s_logind->emitPrepareForSleep(true));
    ASSERT_TRUE(MockLogind::waitFor([&] { return suspending.size() == 1; }));
    EXPECT_TRUE(resumed.isEmpty());
    ASSERT_TRUE(s_logind->emitPrepareForSleep(false));
    ASSERT_TRUE(MockLogind::waitFor([&] { return resumed.size() == 1; }));
    EXPECT_EQ(suspending.size(), 1);
}

TEST(SleepLockUnavailable, NoBusIsSaidOnceAndNothingElseChanges)
{
    // A connection name that was never registered gives a disconnected bus. The failure is known
    // inside want(), so nothing here waits for events, and asking again after a withdrawal must
    // not repeat the message.
    SleepInhibitor inhibitor(QDBusConnection(QStringLiteral("no such connection")));
    Recorder unavailable(&inhibitor, &SleepInhibitor::unavailable);
    inhibitor.want(QStringLiteral("録音中"));
    inhibitor.want(QString());
    inhibitor.want(QStringLiteral("まもなく録音"));
    EXPECT_EQ(unavailable.size(), 1);
    EXPECT_FALSE(inhibitor.isHeld());
}

TEST(SleepLockUnavailable, ARefusalIsSaidOnceUntilALockIsHeldAgain)
{
    MockLogind logind; // its own, since its Inhibit is replaced here
    if (!logind.skipReason().empty())
        GTEST_SKIP() << logind.skipReason();
    // The replacement keeps logind's signature, four strings in and a file descriptor out, but its
    // Python body raises an error. The name of that error must turn up in the text of the
    // unavailable signal.
    ASSERT_TRUE(logind.setMethod(QStringLiteral("Inhibit"), QStringLiteral("ssss"), QStringLiteral("h"),
        QStringLiteral("raise dbus.exceptions.DBusException('not allowed', "
                       "name='org.freedesktop.DBus.Error.AccessDenied')")));
    SleepInhibitor inhibitor(logind.bus());
    Recorder unavailable(&inhibitor, &SleepInhibitor::unavailable);
    for (int i = 0; i < 3; ++i) {
        inhibitor.want(QStringLiteral("録音中"));
        // Waiting for Released lets each refusal arrive before the next want(), so the three
        // rounds are separate requests and not one that is still pending.
        ASSERT_TRUE(
            MockLogind::waitFor([&] { return inhibitor.state() == SleepInhibitor::State::Released; }));
    }
    ASSERT_EQ(unavailable.size(), 1);
    EXPECT_TRUE(unavailable[0][0].toString().contains(QStringLiteral("AccessDenied")));
    EXPECT_FALSE(inhibitor.isHeld());
}

} // namespace
