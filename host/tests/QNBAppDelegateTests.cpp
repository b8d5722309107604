// The application delegate over an injected environment (fake clock, recorded posts, launches,
// signals and login items, a scripted process table and kext list, held thread starts), a real
// display-model manager and a Bonjour browser over a recording backend.
#include "AppDelegateTestSupport.h"

#include "foundation/FileURL.h"

#include "platform/dispatch/Dispatch.h"

namespace {

using namespace host;
using namespace host::testing;
using foundation::QNBDisplayModel;

// Launches with the fixture's drivers and server pids as they stand and checks the whole startup
// in one place: crash reporting started under the delegate's identifier, the accessory activation
// policy, one updater activation, the distributed and local observers, one server launch, the
// preference state, the login item, one Bonjour search and both timers, then the watchdog's
// relaunch.
TEST_F(QNBAppDelegateTest, LaunchWithBothDriversObservesLaunchesTheServerOnceAndKeepsTheLoginItem) {
    launch();
    EXPECT_TRUE(appkit::BITHockeyManager::sharedHockeyManager().isStarted());
    EXPECT_EQ(appkit::BITHockeyManager::sharedHockeyManager().identifier(),
              QNBAppDelegate::kCrashReporterIdentifier);
    EXPECT_EQ(m_app->activationPolicy(), appkit::NSApplicationActivationPolicyAccessory);
    EXPECT_EQ(m_updaterActivations, 1);
    std::vector<std::string> names;
    for (const auto& [name, block] : m_observed)
        names.push_back(name);
    // The vectors are compared element by element, so the eight notification names must be
    // observed in exactly this order, not merely all be present.
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  foundation::kTerminateMenuExtra, foundation::kPrefsDidChangeNotification,
                  foundation::kServerConnectedToDevice, foundation::kServerDisconnectedFromDevice,
                  foundation::kInformationRequestFromHost, foundation::kDisplayHostingResponse,
                  foundation::kDisplayHostingMultiResponse, foundation::kDisconnectAllConnectedDisplays}));
    EXPECT_EQ(m_observedLocal.size(), 4u);
    // The server is launched by path from the bundle's Resources folder; removing that item is
    // what sends a later test down the missing-server branch.
    EXPECT_EQ(m_launches, std::vector<std::string>{m_bundlePath + "/Contents/Resources/TesselHelper.app"});
    EXPECT_EQ(m_prefs.currentState(), 1u);
    // Each login-item change is recorded as an operation word followed by the bundle's directory
    // file URL, so this single "add" entry shows that launch added the item once.
    EXPECT_EQ(m_loginItems,
              std::vector<std::string>{"add " + foundation::fileURLWithPath(m_bundlePath, true)});
    EXPECT_EQ(m_browsing->count("search "), 1u);
    EXPECT_TRUE(m_delegate->watchdogRunning());
    EXPECT_TRUE(m_delegate->statusTimerRunning());
    EXPECT_TRUE(m_log.contains("Installer URL string is nil"));
    EXPECT_FALSE(m_log.contains("Help URL string is nil"));
    EXPECT_TRUE(m_log.contains("Tessel Host startup"));

    // The watchdog finds the server and launches nothing; once it is gone, it launches it again.
    dispatch::advanceAndRun(10.0);
    EXPECT_EQ(m_launches.size(), 1u);
    m_serverPids.clear();
    dispatch::advanceAndRun(10.0);
    EXPECT_EQ(m_launches.size(), 2u);
}

TEST_F(QNBAppDelegateTest, MissingDriversShowTheirViewStartNothingAndStillKeepTheLoginItem) {
    // Taking one driver out of the loaded set while it stays installed selects the allow-drivers
    // view; also taking the other out of the installed set then selects the install view.
    m_loaded.erase("com.quenby.QNExFramebuffer");
    launch();
    EXPECT_EQ(m_view->calls, std::vector<std::string>{"showAllowDriversView"});
    // The first delegate is reset before launching again, so the second launch builds a fresh one;
    // the view's call list is shared and keeps growing, hence back().
    m_delegate.reset();
    m_installed.erase("com.quenby.QNExVideo");
    launch();
    EXPECT_EQ(m_view->calls.back(), "showInstallDriversView");
    // Neither blocked launch started the server, observed notifications or started the watchdog,
    // but each still recorded a login-item change, which gives two.
    EXPECT_TRUE(m_launches.empty());
    EXPECT_TRUE(m_observed.empty());
    EXPECT_FALSE(m_delegate->watchdogRunning());
    EXPECT_EQ(m_loginItems.size(), 2u);
}

TEST_F(QNBAppDelegateTest, ARunningServerIsNotLaunchedAgainAndSeveralAreWarnedAbout) {
    // A pid in the table before launch means the server is found running, so nothing is launched,
    // yet the preference state still moves from 0 to 1.
    m_serverPids = {41};
    m_prefs.baseSetCurrentState(0);
    launch();
    EXPECT_TRUE(m_launches.empty());
    EXPECT_EQ(m_prefs.currentState(), 1u);
    // With two pids each call logs the multiple-processes warning once and launches nothing, so
    // two calls give exactly two warning lines.
    m_serverPids = {41, 42};
    m_delegate->startVirtualScreenIfNotRunning();
    m_delegate->startVirtualScreenIfNotRunning();
    size_t warnings = 0;
    for (const auto& line : m_log.lines())
        warnings += line == "Warning: Limner has multiple processes running.";
    EXPECT_EQ(warnings, 2u);
    EXPECT_TRUE(m_launches.empty());
}

TEST_F(QNBAppDelegateTest, TheWatchdogsStateReachesTheScreenServerAsAPreferenceChange) {
    m_serverPids = {41};
    launch();
    // Runs the same checks on both branches: the first pass keeps pid 41 so the server is found,
    // the second clears the table so it is launched; either way the state goes from 0 to 1 with a
    // will-change then a did-change post, and the streamed label names the failing branch.
    for (bool running : {true, false}) {
        if (!running) m_serverPids.clear();
        m_prefs.baseSetCurrentState(0);
        m_prefPosts.clear();
        m_delegate->startVirtualScreenIfNotRunning();
        EXPECT_EQ(m_prefs.currentState(), 1u);
        EXPECT_EQ(m_prefPosts, (std::vector<std::string>{foundation::kPrefsWillChangeNotification,
                                                         foundation::kPrefsDidChangeNotification}))
            << (running ? "found running" : "launched");
    }
}

// Each stop sequence posts the terminate notification once, with options 3 and no userInfo, and
// sleeps 0.4 s; only when the lookup finds a pid does it send TERM then KILL, adding a 0.2 s
// sleep, which is why the sleeps read 0.4, then 0.4 and 0.2.
TEST_F(QNBAppDelegateTest, TheStopSequenceSignalsOnlyARunningServer) {
    launch();
    m_serverPids.clear();
    m_posts.clear();
    m_sleeps.clear();
    m_delegate->killServerProcess();
    ASSERT_EQ(m_posts.size(), 1u);
    EXPECT_EQ(m_posts[0].name, foundation::kTerminateScreenServer);
    EXPECT_EQ(m_posts[0].options, 3u);
    EXPECT_FALSE(m_posts[0].userInfo);
    EXPECT_EQ(m_sleeps, std::vector<double>{0.4});
    EXPECT_TRUE(m_signals.empty());
    m_serverPids = {57};
    m_delegate->killServerProcess();
    EXPECT_EQ(m_signals, (std::vector<std::string>{"TERM 57", "KILL 57"}));
    EXPECT_EQ(m_sleeps, (std::vector<double>{0.4, 0.4, 0.2}));
}

// More servers than the lookup's ten slots fill the slots and answer -5: a status that is not 0
// sends no signal, even with ids in hand.
TEST_F(QNBAppDelegateTest, TheStopSequenceSendsNoSignalForAnyNonZeroLookupStatus) {
    launch();
    m_serverPids.clear();
    for (int32_t pid = 60; pid < 71; ++pid) m_serverPids.push_back(pid);
    m_posts.clear();
    m_sleeps.clear();
    m_delegate->killServerProcess();
    EXPECT_EQ(postsNamed(foundation::kTerminateScreenServer).size(), 1u);
    EXPECT_EQ(m_sleeps, std::vector<double>{0.4});
    EXPECT_TRUE(m_signals.empty()) << m_signals.size() << " signals";
}

// SIGTERM only queues work: nothing is posted when the signal arrives, the stop sequence runs once
// the main queue is drained, and a second SIGTERM after the quit does nothing more.
TEST_F(QNBAppDelegateTest, SIGTERMPostsNothingUntilTheMainQueueRunsThenStopsAndQuitsOnce) {
    launch(); // no server was running: launching it took SIGTERM over
    m_posts.clear();
    // A second signal source for SIGTERM on its own queue signals a semaphore, so the test knows
    // the signal was delivered before it checks that no post was made yet.
    auto probe = dispatch::dispatch_source_create(dispatch::DISPATCH_SOURCE_TYPE_SIGNAL, SIGTERM, 0,
                                                  dispatch::dispatch_queue_create("sigterm.probe", nullptr));
    auto delivered = dispatch::dispatch_semaphore_create(0);
    dispatch::dispatch_source_set_event_handler(
        probe, [delivered] { dispatch::dispatch_semaphore_signal(delivered); });
    dispatch::dispatch_resume(probe);

    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(dispatch::dispatch_semaphore_wait(delivered, dispatch::DISPATCH_TIME_FOREVER), 0);
    EXPECT_TRUE(m_posts.empty());
    while (m_exits.empty())
        dispatch::runUntilIdle();
    // The handler's stop sequence, then the quit's.
    EXPECT_EQ(postsNamed(foundation::kTerminateScreenServer).size(), 2u);
    // Two full TERM and KILL pairs for the same pid: one from the signal handler's stop sequence
    // and one from the quit that follows it.
    EXPECT_EQ(m_signals, (std::vector<std::string>{"TERM 101", "KILL 101", "TERM 101", "KILL 101"}));

    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(dispatch::dispatch_semaphore_wait(delivered, dispatch::DISPATCH_TIME_FOREVER), 0);
    // Five idle rounds give a repeated handler room to run; the counts staying at two posts and
    // one exit show that the second SIGTERM starts no second stop or quit.
    for (int i = 0; i < 5; ++i)
        dispatch::runUntilIdle();
    EXPECT_EQ(postsNamed(foundation::kTerminateScreenServer).size(), 2u);
    EXPECT_EQ(m_exits, std::vector<int>{0});
    dispatch::dispatch_source_cancel(probe);
}

// Turning start-at-login off and delivering the did-change notification makes the delegate remove
// the login item it added at launch, recorded as "delete" with the same file URL.
TEST_F(QNBAppDelegateTest, TheLoginItemFollowsTheStoredStartAtLoginChoice) {
    launch();
    EXPECT_EQ(m_loginItems.size(), 1u);
    m_prefs.setStartAtLogin(false);
    deliver(foundation::kPrefsDidChangeNotification);
    EXPECT_EQ(m_loginItems.back(), "delete " + foundation::fileURLWithPath(m_bundlePath, true));
}

// The terminate-menu-extra notification drives the quit path: exit code 0, one terminate post to
// the server, the status item removed once, and the model archive written in the temporary home.
TEST_F(QNBAppDelegateTest, QuittingStopsTheServerWritesTheArchiveAndRemovesTheStatusItem) {
    launch();
    m_posts.clear();
    deliver(foundation::kTerminateMenuExtra);
    EXPECT_EQ(m_exits, std::vector<int>{0});
    EXPECT_EQ(postsNamed(foundation::kTerminateScreenServer).size(), 1u);
    EXPECT_EQ(m_view->count("removeStatusItem"), 1u);
    EXPECT_TRUE(ns::NSFileManager::defaultManager()->fileExistsAtPath(m_root.archivePath()));
}

TEST_F(QNBAppDelegateTest, WithoutTheServerInTheBundleNothingIsLaunchedAndTheHostRunsOn) {
    // With the helper's bundle removed the path lookup fails: the host logs it, launches nothing
    // and runs on with the watchdog started.
    ns::NSFileManager::defaultManager()->removeItemAtPath(m_bundlePath +
                                                          "/Contents/Resources/TesselHelper.app");
    launch();
    EXPECT_TRUE(m_log.contains("Screen server application path is nil"));
    EXPECT_TRUE(m_launches.empty());
    EXPECT_TRUE(m_delegate->watchdogRunning());
    EXPECT_TRUE(m_exits.empty());
}

TEST_F(QNBAppDelegateTest, AServerBundleGoneFromDiskAlertsAndQuits) {
    // Here the helper's path is found but the fixture reports it gone from disk, which shows the
    // reinstall alert with a single Quit button and exits with 0; the log text is matched as
    // spelled.
    m_helperGoneFromDisk = true;
    launch();
    ASSERT_EQ(m_alerts->shown.size(), 1u);
    EXPECT_EQ(m_alerts->shown[0].informativeText,
              "Critical application resources are missing.  Please re-install this application.");
    EXPECT_EQ(m_alerts->shown[0].buttons, std::vector<std::string>{"Quit"});
    EXPECT_TRUE(m_log.contains("Exitting"));
    EXPECT_EQ(m_exits, std::vector<int>{0});
    EXPECT_TRUE(m_launches.empty());
}

TEST_F(QNBAppDelegateTest, AFifthDisplayMeetsTheLimitButATypedAddressIsNotLimited) {
    launch();
    // Four connected devices fill the host's limit, so a fifth Bonjour model gets the limit alert
    // and no post at all.
    for (int i = 0; i < 4; ++i)
        connected("D" + std::to_string(i), "dev-" + std::to_string(i));
    auto fifth = m_models->addDisplayModel(bonjourModel("Fifth", "127.0.0.9"));
    m_posts.clear();
    m_delegate->connectToVirtualScreenWith(fifth);
    ASSERT_EQ(m_alerts->shown.size(), 1u);
    EXPECT_EQ(m_alerts->shown[0].message, "Display limit reached");
    EXPECT_EQ(m_alerts->shown[0].informativeText, "You may only connect 4 display devices using Tessel.");
    EXPECT_TRUE(m_posts.empty());

    // A typed address goes straight to the server, with options 3 and only the host name, and the
    // view shows the connecting state even though the four devices are still connected.
    m_delegate->connectVirtualScreenWithAddressString("10.1.2.3");
    ASSERT_EQ(m_posts.size(), 1u);
    EXPECT_EQ(m_posts[0].name, foundation::kConnectServerToHost);
    EXPECT_EQ(m_posts[0].options, 3u);
    EXPECT_EQ(m_posts[0].userInfo, cf::Value(cf::Dictionary{{"connectToHostName", "10.1.2.3"}}));
    EXPECT_EQ(m_view->count("assertConnectingState 10.1.2.3"), 1u);
}

TEST_F(QNBAppDelegateTest, AnUnresolvedDeviceIsConnectedOnceItsServiceResolves) {
    launch();
    // An empty address leaves the model unresolved: the found service is resolved once by the find
    // batch and again by the connect, and the connect is deferred instead of posted.
    auto model = bonjourModel("Kitchen", "");
    auto service = m_services.back();
    m_bonjour->didFindService(nullptr, service, false);
    model = m_models->addDisplayModel(model);
    m_posts.clear();
    m_delegate->connectToVirtualScreenWith(model);
    EXPECT_TRUE(postsNamed(foundation::kConnectServerToHost).empty());
    EXPECT_TRUE(m_log.contains("Hostname is currently unavailable for service"));
    EXPECT_EQ(m_browsing->count("resolve Kitchen 5"), 2u); // the find batch's, and the connect's
    EXPECT_EQ(m_models->deferredConnectionSet().size(), 1u);

    service->setResolvedAddressForTesting("127.0.0.2", 6000);
    // Once the service carries an address, the resolve callback runs the deferred connect: one
    // post with options 1 whose service key joins domain, type and name with '~', a hosting query
    // for the same address, and an attempt left in progress until it is answered.
    m_bonjour->netServiceDidResolveAddress(service);
    auto connects = postsNamed(foundation::kConnectServerToHost);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].options, 1u);
    EXPECT_EQ(connects[0].userInfo,
              cf::Value(cf::Dictionary{{"connectToHostName", "127.0.0.2"},
                                       {"serviceKey", "local.~_qnexvscreen._udp~Kitchen"},
                                       {"displayName", "Kitchen"}}));
    EXPECT_EQ(text(postsNamed(foundation::kDisplayHostingQuery).at(0).userInfo, "DeviceName"), "127.0.0.2");
    EXPECT_TRUE(m_models->connectionAttemptInProgressForDisplayModel(model));
}

TEST_F(QNBAppDelegateTest, ADisconnectRequestSendsEmptyTextsForAbsentIdentifiers) {
    launch();
    auto typed = m_models->addDisplayModel(QNBDisplayModel::displayModelWithAddressString("10.0.0.4"));
    m_posts.clear();
    // A model made from a typed address has neither a service key nor a device identifier, so the
    // request carries empty strings for both, asks to disable the display, and marks a
    // disconnection attempt.
    m_delegate->disconnectVirtualScreenWith(typed);
    ASSERT_EQ(m_posts.size(), 1u);
    EXPECT_EQ(m_posts[0].name, foundation::kDisconnectCurrentServerFromHost);
    EXPECT_EQ(m_posts[0].options, 3u);
    EXPECT_EQ(m_posts[0].userInfo, cf::Value(cf::Dictionary{{"disconnectHostName", "10.0.0.4"},
                                                            {"serviceKey", ""},
                                                            {"deviceIdentifier", ""},
                                                            {"disableDisplay", cf::Value(true)}}));
    EXPECT_TRUE(m_models->disconnectionAttemptInProgressForDisplayModel(typed));
}

TEST_F(QNBAppDelegateTest, DisconnectAllOfThreePostsApartAndCompletesOnceAfterTheLastDisconnect) {
    launch();
    auto a = connected("A", "dev-a"), b = connected("B", "dev-b"), c = connected("C", "dev-c");
    // A display over this Mac's cable is ended too: only auto-connected ones stay.
    auto usb = connected("U", "dev-u");
    usb->setDisplayMechanism(foundation::QNBUSBConnectionMechanism);
    connected("Auto", "dev-auto")->setAutoConnectMode(true);
    m_posts.clear();
    deliver(foundation::kDisconnectAllConnectedDisplays);
    // Four posts in list order, A, B, C and then U; the auto-connect model gets none.
    auto posts = postsNamed(foundation::kDisconnectCurrentServerFromHost);
    ASSERT_EQ(posts.size(), 4u);
    EXPECT_EQ(text(posts[0].userInfo, "deviceIdentifier"), "dev-a");
    EXPECT_EQ(text(posts[2].userInfo, "deviceIdentifier"), "dev-c");
    EXPECT_EQ(text(posts[3].userInfo, "deviceIdentifier"), "dev-u");
    EXPECT_GE(posts[1].time - posts[0].time, 0.1);
    EXPECT_GE(posts[2].time - posts[1].time, 0.1);
    EXPECT_GE(posts[3].time - posts[2].time, 0.1);
    EXPECT_EQ(m_view->count("hostWillDisconnectAll"), 1u);

    for (const char* id : {"dev-a", "dev-b", "dev-c"})
        deliver(foundation::kServerDisconnectedFromDevice,
                cf::Value(cf::Dictionary{{"deviceIdentifier", id}}));
    // After three of the four reports the status check must not complete the disconnect-all; after
    // the fourth, two checks give exactly one completion, so a finished batch is not reported
    // twice.
    m_delegate->connectionStatusCheck();
    EXPECT_EQ(m_view->count("disconnectAllComplete"), 0u);
    deliver(foundation::kServerDisconnectedFromDevice,
            cf::Value(cf::Dictionary{{"deviceIdentifier", "dev-u"}}));
    m_delegate->connectionStatusCheck();
    m_delegate->connectionStatusCheck();
    EXPECT_EQ(m_view->count("disconnectAllComplete"), 1u);
    EXPECT_FALSE(a->connected());
    EXPECT_FALSE(usb->connected());
    (void)b;
    (void)c;
}

TEST_F(QNBAppDelegateTest, ExilingOldClientsDisconnectsThemAllAndTellsTheUserOnce) {
    launch();
    // The single-connection clients here are the pad left at its default version and the model
    // with no platform name; the Mac and the pad at major version 2 stay connected.
    auto pad = connected("Old Pad", "dev-a");
    pad->setPlatformName("iPad");
    connected("Unnamed", "dev-b"); // no platform: a single-connection client too
    connected("Mac", "dev-m")->setPlatformName("MacOSX");
    auto newer = connected("New Pad", "dev-n");
    newer->setPlatformName("iPad");
    newer->setClientMajorVersion(2);
    m_posts.clear();
    // While the alert is up another exile sends its display away but shows no second alert.
    m_alerts->duringModal = [&] {
        // Runs inside the alert's modal loop: the panel flag is already set, and the nested call
        // returns true and posts for the pad again; the set below drops that repeat.
        EXPECT_TRUE(m_delegate->versionDisconnectPanelShowing());
        EXPECT_TRUE(m_delegate->exileDisplayModels({pad}));
    };
    EXPECT_TRUE(m_delegate->exileSingleDisplayClients());
    m_alerts->duringModal = nullptr;
    std::set<std::string> sentAway;
    for (const auto& post : postsNamed(foundation::kDisconnectCurrentServerFromHost))
        sentAway.insert(text(post.userInfo, "deviceIdentifier"));
    EXPECT_EQ(sentAway, (std::set<std::string>{"dev-a", "dev-b"}));
    ASSERT_EQ(m_alerts->shown.size(), 1u);
    EXPECT_EQ(m_alerts->shown[0].message, "Disconnecting display");
    EXPECT_EQ(
        m_alerts->shown[0].informativeText,
        "Multiple connections are only supported for Tessel 2 and greater clients. Disconnecting: Old Pad");
    EXPECT_TRUE(m_log.contains("Found more than one exileable client."));
    // Once the alert closes the flag clears; an empty list exiles nothing, returns false and adds
    // no alert.
    EXPECT_FALSE(m_delegate->versionDisconnectPanelShowing());
    EXPECT_FALSE(m_delegate->exileDisplayModels({}));
    EXPECT_EQ(m_alerts->shown.size(), 1u);
}

TEST_F(QNBAppDelegateTest, ASecondCopyOfTheHostSaysSoAndQuits) {
    launch();
    // One running copy is this one, giving no alert and no exit; a count of two makes the delegate
    // alert and exit once.
    m_runningCopies[foundation::kApplicationID] = 1;
    m_delegate->exitDuplicateInstances();
    EXPECT_TRUE(m_alerts->shown.empty());
    EXPECT_TRUE(m_exits.empty());
    m_runningCopies[foundation::kApplicationID] = 2;
    m_delegate->exitDuplicateInstances();
    ASSERT_EQ(m_alerts->shown.size(), 1u);
    EXPECT_EQ(m_alerts->shown[0].message, "Another copy of Tessel is already running.");
    EXPECT_EQ(m_alerts->shown[0].informativeText, "This copy will now quit.");
    EXPECT_EQ(m_exits.size(), 1u);
}

TEST_F(QNBAppDelegateTest, AHeldThreadStartKeepsASecondRefreshFromASecondPass) {
    launch();
    deliver(foundation::kDisplayHostingMultiResponse); // the server listens
    // Refreshing is gated on time since launch and since the last pass; the thread starts in
    // m_threads run only when the test calls them, so a pass stays in progress for as long as the
    // test wants.
    m_delegate->refreshAvailableServices();
    EXPECT_TRUE(m_threads.empty()); // not 3 s since launch
    platform::installFakeClock().advance(platform::seconds(3.5));
    // At 3.5 s the added service starts one pass; the TXT update right after finds the gate shut
    // and starts none.
    deliver(kQNBBonjourBrowserDidAddService);
    deliver(kQNBBonjourBrowserDidUpdateTXTRecord); // a second change within 3 s
    EXPECT_EQ(m_threads.size(), 1u);
    EXPECT_TRUE(m_delegate->autoConnectInProgress());
    platform::installFakeClock().advance(platform::seconds(4));
    m_delegate->refreshAvailableServices();
    EXPECT_EQ(m_threads.size(), 1u); // the first pass has not even begun
    m_threads[0]();
    // Running the held start ends the pass, and four seconds later a refresh starts the second
    // one.
    EXPECT_FALSE(m_delegate->autoConnectInProgress());
    platform::installFakeClock().advance(platform::seconds(4));
    m_delegate->refreshAvailableServices();
    EXPECT_EQ(m_threads.size(), 2u);
    EXPECT_EQ(postsNamed(foundation::kQueryRequestForConnectedHost).at(0).options, 2u);
}

TEST_F(QNBAppDelegateTest, TheAutoConnectPassConnectsAvailableAutoConnectDevicesAfterAPause) {
    launch();
    // With m_serverListens set the fake server answers the pass's own hosting query, so the pass
    // can go on after its pause.
    m_serverListens = true;
    deliver(foundation::kDisplayHostingMultiResponse);
    auto model = m_models->addDisplayModel(bonjourModel("Demo iPad", "127.0.0.2"));
    model->setAutoConnectMode(true);
    // Busy is in auto-connect mode too but already connected, so the pass connects only the idle
    // demo model, with one 0.25 s pause before it.
    auto busy = connected("Busy", "dev-busy");
    busy->setAutoConnectMode(true);
    platform::installFakeClock().advance(platform::seconds(3.5));
    m_posts.clear();
    m_delegate->connectionStatusCheck();
    ASSERT_EQ(m_threads.size(), 1u);
    m_sleeps.clear();
    m_threads[0]();
    EXPECT_EQ(m_sleeps, std::vector<double>{0.25});
    auto connects = postsNamed(foundation::kConnectServerToHost);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(text(connects[0].userInfo, "displayName"), "Demo iPad");
    // The tick's query, and the pass's own before the pause, which the server answered.
    EXPECT_EQ(postsNamed(foundation::kDisplayHostingMultiQuery).size(), 2u);
}

// The gate counts time either way: a wall clock set back more than 3 s before the last pass
// starts the next one at once instead of holding auto-connect until it catches up.
TEST_F(QNBAppDelegateTest, TheAutoConnectGateHoldsEitherWayInTime) {
    launch();
    deliver(foundation::kDisplayHostingMultiResponse); // the server listens
    auto& clock = platform::installFakeClock();
    clock.advance(platform::seconds(3.5));
    const size_t before = m_threads.size();
    m_delegate->refreshAvailableServices();
    ASSERT_EQ(m_threads.size(), before + 1);
    m_threads.back()();
    // The pass ran at the 3.5 s mark; setting the wall clock 2 s back leaves the gap under 3 s and
    // the gate shut, while a further minute back puts it far past 3 s the other way and opens it.
    clock.setWall(platform::wallNow() - 2);
    m_delegate->refreshAvailableServices();
    EXPECT_EQ(m_threads.size(), before + 1) << "2 s back is within the 3 s";
    clock.setWall(platform::wallNow() - 60);
    m_delegate->refreshAvailableServices();
    EXPECT_EQ(m_threads.size(), before + 2) << "set back a minute: a pass starts at once";
}

// A device over USB is never available for a network connect: the pass leaves it alone, in
// auto-connect mode and idle though it is, and connects the other device only.
TEST_F(QNBAppDelegateTest, TheAutoConnectPassSkipsAModelThatIsNotAvailable) {
    launch();
    m_serverListens = true;
    deliver(foundation::kDisplayHostingMultiResponse);
    const size_t before = m_threads.size();
    auto cable = QNBDisplayModel::create();
    cable->setDisplayName("Cable");
    cable->setDeviceIdentifier("dev-usb");
    cable->setDisplayMechanism(foundation::QNBUSBConnectionMechanism);
    cable->identifyByFirstIdentifier();
    cable = m_models->addDisplayModel(cable);
    cable->setAutoConnectMode(true);
    auto model = m_models->addDisplayModel(bonjourModel("Demo iPad", "127.0.0.2"));
    model->setAutoConnectMode(true);
    platform::installFakeClock().advance(platform::seconds(3.5));
    m_posts.clear();
    m_delegate->connectionStatusCheck();
    ASSERT_EQ(m_threads.size(), before + 1);
    // The point of the test rests on these: the USB model is neither available nor connected when
    // the pass runs, so only its availability keeps it out.
    ASSERT_FALSE(cable->availability());
    ASSERT_FALSE(cable->connected());
    m_sleeps.clear();
    m_threads.back()();
    EXPECT_EQ(m_sleeps, std::vector<double>{0.25}) << "one pause: for the available device alone";
    auto connects = postsNamed(foundation::kConnectServerToHost);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(text(connects[0].userInfo, "displayName"), "Demo iPad");
    EXPECT_EQ(m_models->displayModelArray().size(), 2u);
}

TEST_F(QNBAppDelegateTest, ReportsOfTheWrongShapeAddNothing) {
    launch();
    // A connect report with only a display name, a report that is not a dictionary, and a multi
    // response whose array key holds a string each add no model.
    deliver(foundation::kServerConnectedToDevice, cf::Value(cf::Dictionary{{"displayName", "Nobody"}}));
    deliver(foundation::kServerConnectedToDevice, cf::Value("not a dictionary"));
    deliver(foundation::kDisplayHostingMultiResponse,
            cf::Value(cf::Dictionary{{foundation::kDisplayHostingQueryArrayKey, "x"}}));
    EXPECT_TRUE(m_models->displayModelArray().empty());
    auto model = connected("Kitchen", "dev-1");
    model->setLocalConnection(false);
    // A hosting response lacking the device name, or whose response value is a number instead of
    // text, leaves the local-connection flag off; only one naming the device with both keys set to
    // "YES" turns it on.
    deliver(foundation::kDisplayHostingResponse,
            cf::Value(cf::Dictionary{{foundation::kDisplayHostingResponseKey, "YES"}}));
    deliver(foundation::kDisplayHostingResponse,
            cf::Value(cf::Dictionary{{"DeviceName", "Kitchen"},
                                     {foundation::kDisplayHostingResponseKey, int64_t{1}}}));
    EXPECT_FALSE(model->localConnection());
    deliver(foundation::kDisplayHostingResponse,
            cf::Value(cf::Dictionary{{"DeviceName", "Kitchen"},
                                     {foundation::kDisplayHostingResponseKey, "YES"},
                                     {foundation::kDisplayHostingConnectedKey, "YES"}}));
    EXPECT_TRUE(model->localConnection());

    // An empty device identifier beside service key K still adds a model, identified by K and
    // listed after the one already there.
    deliver(
        foundation::kServerConnectedToDevice,
        cf::Value(cf::Dictionary{{"deviceIdentifier", ""}, {"serviceKey", "K"}, {"displayName", "Other"}}));
    ASSERT_EQ(m_models->displayModelArray().size(), 2u);
    EXPECT_EQ(m_models->displayModelArray()[1]->uniqueIdentifier(), "K");
}

TEST_F(QNBAppDelegateTest, TheInformationRequestIsAnsweredWithBothVersions) {
    launch();
    m_posts.clear();
    // The request is answered by one post with options 2, carrying the host's system version and
    // its own version as strings from the fixture.
    deliver(foundation::kInformationRequestFromHost);
    ASSERT_EQ(m_posts.size(), 1u);
    EXPECT_EQ(m_posts[0].name, foundation::kInformationResponseFromHost);
    EXPECT_EQ(m_posts[0].options, 2u);
    EXPECT_EQ(m_posts[0].userInfo,
              cf::Value(cf::Dictionary{{"HostSystemVersionKey", "10.12.6"}, {"HostVersionKey", "7"}}));
}

} // namespace
