/*
 * Runs DesktopNotifier against a mock notification service on a private D-Bus bus and checks what
 * reaches the service and what comes back from it. The fixture calls bus.connect() separately for
 * the service and the notifier, so notices, replies and signals travel as messages, and the tests
 * wait with PrivateBus::waitFor before they look at a result. The notices that go to the fallback
 * are collected by their summary. The last test leaves the fixture's service aside and builds
 * notifiers that have no service, or no bus, to talk to.
 */
#include "platform/DesktopNotifier.h"
#include "support/MockNotificationService.h"
#include "support/PrivateBus.h"

#include <QDBusArgument>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class DesktopNotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so in a skipped test the service and the notifier stay
        // null and the test body does not run.
        if (!bus.skipReason().empty())
            GTEST_SKIP() << bus.skipReason();
        service = std::make_unique<MockNotificationService>(bus.connect());
        ASSERT_TRUE(service->start());
        notifier = std::make_unique<DesktopNotifier>(bus.connect());
        notifier->setFallback([this](const Notice &n) { fellBack.push_back(n.summary); });
    }

    // Waits for at least this many calls, not for exactly as many. A test that must rule out an
    // extra call has to compare the size itself.
    bool waitForCalls(size_t count)
    {
        return PrivateBus::waitFor([&] { return service->calls().size() >= count; });
    }

    static Notice notice(
        const QString &key, const QString &summary, NoticeUrgency urgency = NoticeUrgency::Normal)
    {
        return {key, summary, QStringLiteral("body of ") + summary, urgency, {}};
    }

    // Declared first and so destroyed last: the notifier and the service go while the bus they are
    // connected to still exists.
    PrivateBus bus;
    std::unique_ptr<MockNotificationService> service;
    std::unique_ptr<DesktopNotifier> notifier;
    std::vector<QString> fellBack;
};

TEST_F(DesktopNotifierTest, SendsTheNoticeAsTheServiceExpectsIt)
{
    // One pixel of four bytes, hence a row stride of 4. The channels are not set here, yet the
    // image read back below must report 4.
    NotificationImage image;
    image.width = image.height = 1;
    image.rowStride = 4;
    image.data = QByteArray("\x10\x20\x30\xFF", 4);
    notifier->setIcon(QStringLiteral("tempolin"), image);
    struct Case {
        NoticeUrgency urgency;
        uchar hint;
        int expireTimeout;
    };
    // In the desktop notification protocol a timeout of -1 leaves the expiry to the service and 0
    // means that the notice does not expire, which is expected for the critical one alone.
    const Case cases[]
        = {{NoticeUrgency::Low, 0, -1}, {NoticeUrgency::Normal, 1, -1}, {NoticeUrgency::Critical, 2, 0}};
    size_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.hint));
        // Each round has a key of its own (key0, key1, key2). With a shared key the later notices
        // could replace the first, and replacesId would not be 0.
        Notice sent = notice(QStringLiteral("key%1").arg(n), QStringLiteral("録音を開始します"), c.urgency);
        sent.actions = {{QStringLiteral("cancel"), QStringLiteral("取り消す")}};
        notifier->notify(sent);
        ASSERT_TRUE(waitForCalls(++n));
        const MockNotificationService::Call &call = service->calls().back();
        EXPECT_EQ(call.appName, QStringLiteral("Tempolin"));
        EXPECT_EQ(call.appIcon, QStringLiteral("tempolin"));
        EXPECT_EQ(call.replacesId, 0u);
        EXPECT_EQ(call.summary, QStringLiteral("録音を開始します"));
        EXPECT_EQ(call.body, QStringLiteral("body of 録音を開始します"));
        EXPECT_EQ(call.actions, (QStringList{QStringLiteral("cancel"), QStringLiteral("取り消す")}));
        EXPECT_EQ(call.hints.value(QStringLiteral("urgency")).value<uchar>(), c.hint);
        EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("tempolin"));
        EXPECT_EQ(call.expireTimeout, c.expireTimeout);
        NotificationImage got;
        // A structure inside a variant arrives as a QDBusArgument that is still packed; streaming
        // it out gives the image to compare.
        call.hints.value(QStringLiteral("image-data")).value<QDBusArgument>() >> got;
        EXPECT_EQ(got.width, 1);
        EXPECT_EQ(got.channels, 4);
        EXPECT_EQ(got.data, image.data);
    }
    EXPECT_TRUE(fellBack.empty());
}

TEST_F(DesktopNotifierTest, OneKeyKeepsOneNoticeEvenWhenAskedFasterThanTheServiceAnswers)
{
    // Nothing waits between these four requests. Four notices have to become three calls: a1 and
    // b1 go out, a2 is dropped, and a3 follows with a1's id as the one to replace. The pending a1
    // does not hold up b1, which has another key.
    notifier->notify(notice(QStringLiteral("a"), QStringLiteral("a1")));
    notifier->notify(notice(QStringLiteral("b"), QStringLiteral("b1")));
    // Asked before the service answered a1: waits for a1's id, and the newest wins over a2.
    notifier->notify(notice(QStringLiteral("a"), QStringLiteral("a2")));
    notifier->notify(notice(QStringLiteral("a"), QStringLiteral("a3")));
    ASSERT_TRUE(waitForCalls(3));
    // The wait before is content with three or more calls; this one fails if a fourth has come in.
    ASSERT_TRUE(PrivateBus::waitFor([&] { return service->calls().size() == 3; }));
    const auto &calls = service->calls();
    EXPECT_EQ(calls[0].summary, QStringLiteral("a1"));
    EXPECT_EQ(calls[1].summary, QStringLiteral("b1"));
    EXPECT_EQ(calls[2].summary, QStringLiteral("a3"));
    EXPECT_EQ(calls[2].replacesId, calls[0].id);
    EXPECT_NE(calls[1].id, calls[0].id);

    // A notice the user closed is gone: the key's next one is new.
    EXPECT_TRUE(notifier->isOnDesktop(QStringLiteral("a")));
    service->closeByUser(calls[0].id);
    // The closing comes back as a message. Without this wait a4 could be sent while the notifier
    // still holds the old id, and replacesId would not be 0.
    ASSERT_TRUE(PrivateBus::waitFor([&] { return !notifier->isOnDesktop(QStringLiteral("a")); }));
    notifier->notify(notice(QStringLiteral("a"), QStringLiteral("a4")));
    ASSERT_TRUE(waitForCalls(4));
    EXPECT_EQ(service->calls().back().replacesId, 0u);
}

TEST_F(DesktopNotifierTest, ActionsComeBackByKeyAndOthersNoticesAreIgnored)
{
    std::vector<std::pair<QString, QString>> invoked;
    QObject::connect(notifier.get(), &DesktopNotifier::actionInvoked,
        [&](const QString &key, const QString &action) { invoked.emplace_back(key, action); });
    notifier->notify(notice(QStringLiteral("poweroff"), QStringLiteral("30 秒後に…")));
    ASSERT_TRUE(waitForCalls(1));
    const uint id = service->calls().back().id;
    // The foreign id goes first. If the notifier took it for its own, that entry would stand in
    // the list before the genuine one, and the comparison of the whole list would fail.
    service->invokeAction(id + 100, QStringLiteral("cancel"));
    service->invokeAction(id, QStringLiteral("cancel"));
    ASSERT_TRUE(PrivateBus::waitFor([&] { return invoked.size() >= 1; }));
    EXPECT_EQ(invoked,
        (std::vector<std::pair<QString, QString>>{{QStringLiteral("poweroff"), QStringLiteral("cancel")}}));

    notifier->withdraw(QStringLiteral("poweroff"));
    ASSERT_TRUE(PrivateBus::waitFor([&] { return !service->closed.empty(); }));
    EXPECT_EQ(service->closed, std::vector<uint>{id});
}

TEST_F(DesktopNotifierTest, AServiceThatRestartedGetsTheNextNoticeAsANewOne)
{
    const Notice lost = notice(QStringLiteral("error:x"), QStringLiteral("録音できなかった予約があります"));
    notifier->notify(lost);
    ASSERT_TRUE(waitForCalls(1));
    // The recorded call shows only that the service got the notice; the reply with its id may
    // still be on the way. The notifier must have handled that reply before the restart is played.
    ASSERT_TRUE(PrivateBus::waitFor([&] { return !notifier->hasUnanswered(); }));
    EXPECT_TRUE(notifier->isOnDesktop(lost.key));

    // The desktop shell restarts: its notices went with it, without a word of their closing.
    service->stop();
    // The stopped mock is kept beside the new one, so that its count of 1 at the end shows that
    // the second notice did not go to it.
    auto restarted = std::make_unique<MockNotificationService>(bus.connect());
    ASSERT_TRUE(restarted->start());
    ASSERT_TRUE(PrivateBus::waitFor([&] { return !notifier->isOnDesktop(lost.key); }))
        << "the same notice again would be taken for one still shown";
    notifier->notify(lost);
    ASSERT_TRUE(PrivateBus::waitFor([&] { return restarted->calls().size() == 1; }));
    EXPECT_EQ(restarted->calls()[0].replacesId, 0u) << "an id the new service never gave";
    EXPECT_EQ(service->calls().size(), 1u);
}

TEST_F(DesktopNotifierTest, WithoutAServiceTheFallbackShowsIt)
{
    PrivateBus empty;
    ASSERT_TRUE(empty.skipReason().empty());
    DesktopNotifier withoutService(empty.connect());
    std::vector<QString> shown;
    withoutService.setFallback([&](const Notice &n) { shown.push_back(n.summary); });
    // Both notices have the same key, and both must come out of the fallback in order: the failure
    // of "one" must not lose "two".
    withoutService.notify(notice(QStringLiteral("k"), QStringLiteral("one")));
    withoutService.notify(notice(QStringLiteral("k"), QStringLiteral("two")));
    ASSERT_TRUE(PrivateBus::waitFor([&] { return shown.size() == 2; }));
    EXPECT_EQ(shown, (std::vector<QString>{QStringLiteral("one"), QStringLiteral("two")}));

    // No bus at all.
    DesktopNotifier noBus(QDBusConnection(QStringLiteral("no-such-connection")));
    shown.clear();
    noBus.setFallback([&](const Notice &n) { shown.push_back(n.summary); });
    noBus.notify(notice(QStringLiteral("k"), QStringLiteral("three")));
    EXPECT_EQ(shown, std::vector<QString>{QStringLiteral("three")});
}

} // namespace
