// The screen server's life as the application delegate sees it: how often a server that will
// not stay up is launched again, auto-connect around a crash and on a slow answer, asking only
// a server that has answered, and a device whose session ended listed again while announced.
#include "AppDelegateTestSupport.h"

#include "foundation/QNBDisplayQuery.h"

#include "platform/dispatch/Dispatch.h"

namespace {

using namespace host;
using namespace host::testing;

// Whether the app was removed, its program is not executable or it exits at once, no launch
// yields a server: after the prompt first relaunch following a crash, the host tries once an
// interval, not on every status tick besides the watchdog.
TEST_F(QNBAppDelegateTest, AServerThatCannotStartIsLaunchedAtMostOnceEveryTenSeconds) {
    launch();
    deliver(foundation::kDisplayHostingMultiResponse); // it came up
    dispatch::advanceAndRun(5.0);
    ASSERT_EQ(m_launches.size(), 1u);

    m_launchYieldsServer = false;
    m_serverPids.clear();
    const double crashedAt = platform::wallNow();
    dispatch::advanceAndRun(QNBAppDelegate::kConnectionStatusInterval);
    ASSERT_EQ(m_launches.size(), 2u) << "relaunched at the first status tick after the crash";
    EXPECT_LE(m_launchTimes[1] - crashedAt, QNBAppDelegate::kConnectionStatusInterval);

    dispatch::advanceAndRun(60.0 - QNBAppDelegate::kConnectionStatusInterval);
    const size_t relaunches = m_launches.size() - 1;
    EXPECT_LE(relaunches, 7u);
    EXPECT_GE(relaunches, 4u) << "still tried now and then";
    for (size_t i = 2; i < m_launchTimes.size(); ++i)
        EXPECT_GE(m_launchTimes[i] - m_launchTimes[i - 1], QNBAppDelegate::kServerLaunchInterval - 1e-6)
            << "launch " << i;
    EXPECT_TRUE(m_delegate->serverAwaited());

    // The interval counts either way in time: a clock set back an hour holds no launch for an
    // hour, the next status tick launches.
    platform::installFakeClock().setWall(platform::wallNow() - 3600);
    const size_t before = m_launches.size();
    dispatch::advanceAndRun(QNBAppDelegate::kConnectionStatusInterval);
    EXPECT_EQ(m_launches.size(), before + 1);
}

// The process table still lists the crashed server for a moment after the device it served
// said it is idle: the pass asks, hears no answer, and sends no connect request to nobody.
TEST_F(QNBAppDelegateTest, AServerStillListedAfterItCrashedGetsNoConnectRequest) {
    auto& clock = platform::installFakeClock();
    launch();
    m_serverListens = true;
    deliver(foundation::kDisplayHostingMultiResponse);
    auto model = m_models->addDisplayModel(bonjourModel("Demo iPad", "127.0.0.2"));
    model->setAutoConnectMode(true);
    clock.advance(platform::seconds(3.5));
    m_delegate->connectionStatusCheck();
    ASSERT_EQ(m_threads.size(), 1u);
    m_threads[0]();
    ASSERT_EQ(postsNamed(foundation::kConnectServerToHost).size(), 1u);
    m_models->localConnectionMadeForDisplayModel(model);

    // Having served a while, it crashes: silent, yet still listed, while the device's own word
    // makes it idle again.
    clock.advance(platform::seconds(QNBAppDelegate::kWatchdogInterval));
    m_serverListens = false;
    model->setConnected(false);
    m_delegate->connectionStatusCheck();
    ASSERT_EQ(m_threads.size(), 2u);
    m_threads[1]();
    EXPECT_EQ(postsNamed(foundation::kConnectServerToHost).size(), 1u);
    EXPECT_FALSE(m_models->connectionAttemptInProgressForDisplayModel(model));
    EXPECT_TRUE(m_delegate->serverAwaited());
    clock.advance(platform::seconds(3.5));
    m_delegate->connectionStatusCheck(); // still listed: no launch, and no pass until an answer
    EXPECT_EQ(m_launches.size(), 1u);
    EXPECT_EQ(m_threads.size(), 2u);

    // Gone from the table: relaunched at the next tick, and served once it answers. It answers
    // what it is asked before the pass looks, so the pass asks again.
    m_serverPids.clear();
    m_serverListens = true;
    clock.advance(platform::seconds(3.5));
    m_delegate->connectionStatusCheck();
    ASSERT_EQ(m_launches.size(), 2u);
    EXPECT_EQ(m_threads.size(), 2u);
    answerQuery();
    ASSERT_EQ(m_threads.size(), 3u);
    answerQuery();
    m_threads[2]();
    EXPECT_EQ(postsNamed(foundation::kConnectServerToHost).size(), 2u);
    EXPECT_TRUE(m_models->connectionAttemptInProgressForDisplayModel(model));
    EXPECT_TRUE(m_alerts->shown.empty());
}

TEST_F(QNBAppDelegateTest, AfterTheServerCrashedAutoConnectWaitsForTheRelaunchedServersAnswer) {
    launch();
    ASSERT_EQ(m_launches.size(), 1u);
    EXPECT_TRUE(m_delegate->serverAwaited()); // launched, not yet listening
    m_serverListens = true;
    auto model = m_models->addDisplayModel(bonjourModel("Demo iPad", "127.0.0.2"));
    model->setAutoConnectMode(true);
    platform::installFakeClock().advance(platform::seconds(3.5));
    m_delegate->connectionStatusCheck();
    EXPECT_TRUE(m_threads.empty());
    deliver(foundation::kDisplayHostingMultiResponse); // its first answer starts a pass at once
    ASSERT_EQ(m_threads.size(), 1u);
    m_threads[0]();
    ASSERT_EQ(postsNamed(foundation::kConnectServerToHost).size(), 1u);
    m_models->localConnectionMadeForDisplayModel(model);

    // The server crashes; the device is idle again by the next tick. The tick launches the
    // server at once and asks for nothing until it answers: no attempt, so no alert.
    m_serverPids.clear();
    model->setConnected(false);
    platform::installFakeClock().advance(platform::seconds(3.5));
    m_delegate->connectionStatusCheck();
    EXPECT_EQ(m_launches.size(), 2u);
    platform::installFakeClock().advance(platform::seconds(3.5));
    m_delegate->connectionStatusCheck();
    dispatch::advanceAndRun(25.0); // ticks and watchdog steps: the server runs, and is silent
    EXPECT_EQ(m_threads.size(), 1u);
    EXPECT_EQ(m_launches.size(), 2u);
    EXPECT_EQ(postsNamed(foundation::kConnectServerToHost).size(), 1u);
    EXPECT_FALSE(m_models->connectionAttemptInProgressForDisplayModel(model));
    EXPECT_TRUE(m_alerts->shown.empty());

    // A pass that finds the server gone by the time it runs records nothing either.
    deliver(foundation::kDisplayHostingMultiResponse);
    ASSERT_EQ(m_threads.size(), 2u);
    m_serverPids.clear();
    m_threads[1]();
    EXPECT_EQ(postsNamed(foundation::kConnectServerToHost).size(), 1u);
    EXPECT_FALSE(m_models->connectionAttemptInProgressForDisplayModel(model));
    EXPECT_TRUE(m_delegate->serverAwaited());

    m_delegate->startVirtualScreenIfNotRunning();
    platform::installFakeClock().advance(platform::seconds(3.5));
    deliver(foundation::kDisplayHostingMultiResponse);
    ASSERT_EQ(m_threads.size(), 3u);
    m_threads[2]();
    EXPECT_EQ(postsNamed(foundation::kConnectServerToHost).size(), 2u);
}

// It comes up, answers the host's first question, then aborts, every time. The first crash is
// relaunched at once, as the devices it served wait; after that, once an interval. A server
// that stays up an interval earns its prompt relaunch again.
TEST_F(QNBAppDelegateTest, AServerThatCrashesAfterAnsweringIsLaunchedAtMostOnceEveryTenSeconds) {
    launch();
    ASSERT_EQ(m_launches.size(), 1u);
    const double start = platform::wallNow();
    std::vector<double> crashes;
    for (int step = 0; step < 120; ++step) {
        dispatch::advanceAndRun(0.5);
        if (!m_serverPids.empty() && m_queryUnanswered) {
            answerQuery();
            m_serverPids.clear();
            crashes.push_back(platform::wallNow());
        }
    }
    ASSERT_GE(crashes.size(), 2u);
    ASSERT_GE(m_launchTimes.size(), 2u);
    EXPECT_LE(m_launchTimes[1] - crashes[0], QNBAppDelegate::kConnectionStatusInterval)
        << "the first crash is relaunched at the next status tick";
    EXPECT_LE(m_launches.size(), 7u) << "launches in 60 s";
    EXPECT_GE(m_launches.size(), 5u) << "still launched now and then";
    for (size_t i = 2; i < m_launchTimes.size(); ++i)
        EXPECT_GE(m_launchTimes[i] - m_launchTimes[i - 1], QNBAppDelegate::kServerLaunchInterval - 1e-6)
            << "launch " << i << " at " << m_launchTimes[i] - start << " s";

    // The next one stays up and answers every tick for longer than an interval; when it
    // crashes, it is relaunched at the next tick. The one relaunched so, crashing as soon as it
    // answers, waits out the interval again.
    while (m_serverPids.empty())
        dispatch::advanceAndRun(0.5);
    const double upSince = platform::wallNow();
    while (platform::wallNow() - upSince < QNBAppDelegate::kServerLaunchInterval + 1) {
        dispatch::advanceAndRun(0.5);
        if (m_queryUnanswered) answerQuery();
    }
    const size_t before = m_launches.size();
    m_serverPids.clear();
    const double crashedAt = platform::wallNow();
    dispatch::advanceAndRun(QNBAppDelegate::kConnectionStatusInterval);
    ASSERT_EQ(m_launches.size(), before + 1);
    EXPECT_LE(m_launchTimes.back() - crashedAt, QNBAppDelegate::kConnectionStatusInterval);
    answerQuery();
    m_serverPids.clear();
    dispatch::advanceAndRun(QNBAppDelegate::kServerLaunchInterval +
                            QNBAppDelegate::kConnectionStatusInterval);
    ASSERT_EQ(m_launches.size(), before + 2);
    EXPECT_GE(m_launchTimes.back() - m_launchTimes[before], QNBAppDelegate::kServerLaunchInterval - 1e-6);
}

namespace {

// A multi-response whose one connection serves the device with that service key, or, for no
// key, serves nobody.
cf::Value servingAnswer(const std::string& serviceKey) {
    auto query = std::make_shared<foundation::QNBDisplayQuery>();
    query->setHosted(true);
    query->setConnected(!serviceKey.empty());
    query->setServiceKey(serviceKey);
    return foundation::QNBDisplayQuery::dictionaryWithQueries({query});
}

} // namespace

// The server answers only after the pass's pause: the answer, when it comes within the bound,
// connects the device; an answer saying the server serves the device already connects nothing;
// one after the bound is left to the next pass.
TEST_F(QNBAppDelegateTest, AnAutoConnectDeviceIsConnectedWhenTheServerAnswersLate) {
    auto& clock = platform::installFakeClock();
    launch();
    deliver(foundation::kDisplayHostingMultiResponse); // it came up; slow from here on
    auto pass = [&](const std::shared_ptr<QNBDisplayModel>& model) {
        model->setAutoConnectMode(true);
        clock.advance(platform::seconds(QNBAppDelegate::kAutoConnectInterval + 0.5));
        const size_t threads = m_threads.size();
        m_delegate->connectionStatusCheck();
        ASSERT_EQ(m_threads.size(), threads + 1);
        m_threads.back()();
        EXPECT_TRUE(m_queryUnanswered) << "asked, heard nothing within the pause";
    };

    auto pad = m_models->addDisplayModel(bonjourModel("Demo iPad", "127.0.0.2"));
    pass(pad);
    EXPECT_TRUE(postsNamed(foundation::kConnectServerToHost).empty());
    clock.advance(platform::seconds(1.5));
    answerQuery();
    auto connects = postsNamed(foundation::kConnectServerToHost);
    ASSERT_EQ(connects.size(), 1u) << "connected on the late answer";
    EXPECT_EQ(text(connects[0].userInfo, "serviceKey"), "local.~_qnexvscreen._udp~Demo iPad");
    EXPECT_TRUE(m_models->connectionAttemptInProgressForDisplayModel(pad));
    answerQuery(); // a second answer connects nothing more
    EXPECT_EQ(postsNamed(foundation::kConnectServerToHost).size(), 1u);

    // The late answer says this device is served already: no request.
    auto phone = m_models->addDisplayModel(bonjourModel("Demo iPhone", "127.0.0.3"));
    pass(phone);
    clock.advance(platform::seconds(1.5));
    deliver(foundation::kDisplayHostingMultiResponse, servingAnswer("local.~_qnexvscreen._udp~Demo iPhone"));
    EXPECT_EQ(postsNamed(foundation::kConnectServerToHost).size(), 1u);

    // Later than the bound: taken as the next pass's answer, which asks again.
    auto mac = m_models->addDisplayModel(bonjourModel("Studio Mac", "127.0.0.4"));
    pass(mac);
    clock.advance(platform::seconds(QNBAppDelegate::kAutoConnectAnswerWait + 0.5));
    answerQuery();
    EXPECT_EQ(postsNamed(foundation::kConnectServerToHost).size(), 1u);
    EXPECT_FALSE(m_models->connectionAttemptInProgressForDisplayModel(mac));
    EXPECT_TRUE(m_alerts->shown.empty());
}

// The server ends a session with no disconnect asked for: the host drops the model, but the
// device is still announced and resolved, so it is listed again from its service and can be
// connected again. A device whose service is gone stays off the list.
TEST_F(QNBAppDelegateTest, ADeviceStillAnnouncedIsListedAgainAfterItsSessionEndsOnItsOwn) {
    launch();
    const std::string padKey = "local.~_qnexvscreen._udp~Demo iPad";
    const std::string oldKey = "local.~_qnexvscreen._udp~Old iPad";
    auto report = [](const std::string& name, const std::string& host, const std::string& id,
                     const std::string& key) {
        return cf::Value(cf::Dictionary{{"DeviceName", host},
                                        {"displayName", name},
                                        {"deviceIdentifier", id},
                                        {"serviceKey", key},
                                        {"connectionMechanism", "3"}});
    };
    auto connect = [&](const std::string& name, const std::string& host, const std::string& id,
                       const std::string& key) {
        auto model = m_models->displayModelForServiceKey(key);
        EXPECT_TRUE(model) << name << " listed";
        const size_t posted = postsNamed(foundation::kConnectServerToHost).size();
        m_delegate->connectToVirtualScreenWith(model);
        EXPECT_EQ(postsNamed(foundation::kConnectServerToHost).size(), posted + 1) << name;
        deliver(foundation::kServerConnectedToDevice, report(name, host, id, key));
        EXPECT_TRUE(m_models->displayModelForServiceKey(key)->connected()) << name;
    };
    announce("Demo iPad", "127.0.0.2", "demo-1");
    auto old = announce("Old iPad", "127.0.0.3", "old-1");
    connect("Demo iPad", "127.0.0.2", "demo-1", padKey);
    connect("Old iPad", "127.0.0.3", "old-1", oldKey);
    m_bonjour->didRemoveService(nullptr, old, false); // it left the network

    const size_t hostingQueries = postsNamed(foundation::kDisplayHostingQuery).size();
    deliver(foundation::kServerDisconnectedFromDevice,
            cf::Value(cf::Dictionary{{"deviceIdentifier", "demo-1"}, {"serviceKey", padKey}}));
    deliver(foundation::kServerDisconnectedFromDevice,
            cf::Value(cf::Dictionary{{"deviceIdentifier", "old-1"}, {"serviceKey", oldKey}}));
    auto again = m_models->displayModelForServiceKey(padKey);
    ASSERT_TRUE(again) << "listed again";
    EXPECT_FALSE(again->connected());
    EXPECT_TRUE(again->availability());
    EXPECT_EQ(again->displayName(), "Demo iPad");
    EXPECT_FALSE(m_models->displayModelForServiceKey(oldKey)) << "gone from the network, gone from the list";
    EXPECT_EQ(m_models->displayModelArray().size(), 1u);
    // Asked nothing by host name: an answer naming a connection still coming up, and lost
    // before it reports, would leave the device shown connected.
    EXPECT_EQ(postsNamed(foundation::kDisplayHostingQuery).size(), hostingQueries);

    // Connected again; then the server's hosting report no longer names it (its session ended
    // and the notice is still to come): listed again the same way.
    connect("Demo iPad", "127.0.0.2", "demo-1", padKey);
    deliver(foundation::kDisplayHostingMultiResponse, servingAnswer(""));
    again = m_models->displayModelForServiceKey(padKey);
    ASSERT_TRUE(again) << "listed again after the hosting report";
    EXPECT_FALSE(again->connected());
    deliver(foundation::kServerDisconnectedFromDevice,
            cf::Value(cf::Dictionary{{"deviceIdentifier", "demo-1"}, {"serviceKey", padKey}}));
    ASSERT_TRUE(m_models->displayModelForServiceKey(padKey));
    EXPECT_EQ(m_models->displayModelArray().size(), 1u);
    m_models->removeConnectionAttemptForDisplayModel(m_models->displayModelForServiceKey(padKey));
    const size_t posted = postsNamed(foundation::kConnectServerToHost).size();
    m_delegate->connectToVirtualScreenWith(m_models->displayModelForServiceKey(padKey));
    EXPECT_EQ(postsNamed(foundation::kConnectServerToHost).size(), posted + 1);
}

// A connection lost while it came up is reported neither way, though an answer in between named
// it connected. Two answers running that no longer name it end it, and the device, still
// announced, is listed idle again; one such answer does not, as it may cross a connection.
TEST_F(QNBAppDelegateTest, AConnectionTheServerStopsNamingIsEndedAfterTwoAnswersRunning) {
    launch();
    const std::string key = "local.~_qnexvscreen._udp~Demo iPad";
    announce("Demo iPad", "127.0.0.2", "demo-1");
    auto pad = m_models->displayModelForServiceKey(key);
    ASSERT_TRUE(pad);
    deliver(foundation::kDisplayHostingMultiResponse, servingAnswer(key));
    ASSERT_TRUE(pad->connected());
    deliver(foundation::kDisplayHostingMultiResponse, servingAnswer(""));
    EXPECT_TRUE(pad->connected()) << "one answer";
    deliver(foundation::kDisplayHostingMultiResponse, servingAnswer(key));
    deliver(foundation::kDisplayHostingMultiResponse, servingAnswer(""));
    EXPECT_TRUE(pad->connected()) << "named in between: counted afresh";
    deliver(foundation::kDisplayHostingMultiResponse); // no records: no word on connections
    deliver(foundation::kDisplayHostingMultiResponse, servingAnswer(""));
    EXPECT_FALSE(pad->connected());
    auto listed = m_models->displayModelForServiceKey(key);
    ASSERT_TRUE(listed);
    EXPECT_FALSE(listed->connected());
    EXPECT_TRUE(m_log.contains("Connection no longer named by the server: Demo iPad"));

    // A device connected elsewhere, by its own word, is none of this server's business.
    announce("Kitchen", "127.0.0.3", "kitchen-1");
    auto kitchen = m_models->displayModelForServiceKey("local.~_qnexvscreen._udp~Kitchen");
    ASSERT_TRUE(kitchen);
    kitchen->setConnected(true);
    for (int i = 0; i < 3; ++i)
        deliver(foundation::kDisplayHostingMultiResponse, servingAnswer(""));
    EXPECT_TRUE(kitchen->connected());
}

} // namespace
