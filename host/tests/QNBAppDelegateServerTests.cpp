// The screen server's life as the application delegate sees it: auto-connect around a crash,
// asking only a server that has answered.
#include "AppDelegateTestSupport.h"

#include "platform/dispatch/Dispatch.h"

namespace {

using namespace host;
using namespace host::testing;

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
