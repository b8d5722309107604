// The screen server's life as the application delegate sees it: how often a server that will
// not stay up is launched again, and auto-connect around a crash, asking only a server that has
// answered.
#include "AppDelegateTestSupport.h"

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

} // namespace
