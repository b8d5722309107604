// The application shell over the fake mediator: start-up's order and its driver check, the
// hosting queries, the preference re-apply, and the two stops of the termination road against
// the in-process kernel with both kexts.
#include "server/tests/DriverClientTestSupport.h"
#include "server/tests/MediatorTestSupport.h"

#include "display/QNBDisplayConfiguration.h"
#include "display/QNBScreen.h"
#include "server/LimnerAppDelegate.h"

#include "foundation/QNBDisplayQuery.h"
#include "foundation/QNBPreferences.h"
#include "foundation/Vocabulary.h"

#include "platform/appkit/BITHockeyManager.h"
#include "platform/core/Log.h"
#include "platform/corefoundation/Profile.h"
#include "platform/daemon/testing/PrivatePlatformd.h"
#include "platform/dispatch/Testing.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/iokit/IOKitLib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace server;
using namespace server::testing;

// One call recorded from the environment's post hook. options keeps the raw option value the
// delegate passed, which tests compare as plain numbers: 2 on hosting responses, 3 on
// disconnect-all.
struct Post {
    std::string name;
    std::optional<cf::Value> userInfo;
    uint64_t options = 0;
};

// The in-process kernel with both kexts, installed.
std::shared_ptr<iokit::InProcessKernel> kernelWithBothKexts() {
    // Both kext bundles come from the build's kext directory. The kernel is installed before it is
    // returned, so the registry lookups in the tests below can run right after this call.
    iokit::InProcessKernelOptions options;
    options.kexts = {std::string(TESSEL_KEXT_DIR) + "/QNVideoCard.kext",
                     std::string(TESSEL_KEXT_DIR) + "/QNFramebuffer.kext"};
    auto kernel = std::make_shared<iokit::InProcessKernel>(options);
    kernel->install();
    return kernel;
}

// The displays whose reconfiguration reached the display configuration's delegate.
class HeardReconfigurations : public display::QNBDisplayConfigurationDelegate {
  public:
    // Appends each reconfigured display in arrival order and ignores the first argument. A test
    // reads back() for the latest one, or clears the vector to start a fresh count.
    void screenReconfigured(uint32_t, display::CGDirectDisplayID display) override {
        displays.push_back(display);
    }
    std::vector<display::CGDirectDisplayID> displays;
};

// Each test gets a new temporary root, used as both HOME and PLATFORM_ROOT, a fake clock, and an
// application whose exits are recorded rather than taken. environment() wires every delegate hook
// to a recording lambda in this fixture.
class LimnerAppDelegateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::installFakeClock();
        // mkdtemp rewrites the XXXXXX in place, so pattern becomes the created directory's path.
        // On failure it returns null and ASSERT_TRUE ends SetUp.
        char pattern[] = "/tmp/lad.XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        m_root = pattern;
        ::mkdir((m_root + "/home").c_str(), 0700);
        ::setenv("HOME", (m_root + "/home").c_str(), 1);
        ::setenv("PLATFORM_ROOT", m_root.c_str(), 1);
        // The platform tree must be built under the root before the application exists; if it is
        // not, SetUp stops here.
        ASSERT_TRUE(platform::testing::makeRoot(m_root));
        m_app = std::make_shared<appkit::NSApplication>();
        // Exit codes land in m_exits, so a test can assert that exit 0 was asked for while the
        // test process keeps running.
        m_app->setExitHandler([this](int code) { m_exits.push_back(code); });
    }
    void TearDown() override {
        // Both outside references to the delegate, the global slot and the application, are
        // cleared before m_delegate is reset. The delegate is dropped before the fixture that owns
        // its mediator, and the temporary tree goes last.
        BaseLimnerAppDelegate::setAppDelegate(nullptr);
        if (m_app) m_app->setDelegate(nullptr);
        m_delegate.reset();
        m_fixture.reset();
        platformd::testing::removeTree(m_root);
    }

    // Both queue hooks run blocks inline, so a delivered notification finishes all its work before
    // deliver returns. The two start-up hooks log into m_calls, which lets tests check their
    // order.
    LimnerAppDelegate::Environment environment() {
        LimnerAppDelegate::Environment e;
        e.application = m_app;
        // Returns the fixture's mediator, so m_fixture must exist before the delegate calls this
        // hook; launch() creates it first.
        e.makeMediator = [this] {
            m_calls.push_back("mediator");
            return m_fixture->mediator;
        };
        e.driverInstalled = [this] {
            m_calls.push_back("driver check");
            return m_driverInstalled;
        };
        e.post = [this](const std::string& name, const std::optional<cf::Value>& userInfo, uint64_t options) {
            m_posts.push_back({name, userInfo, options});
        };
        e.observe = [this](const std::string& name, std::function<void(const ns::NSNotification&)> block) {
            m_observed.emplace_back(name, std::move(block));
        };
        e.runOnMainQueue = [](LimnerAppDelegate::Block block) { block(); };
        e.runOnGlobalQueue = [](LimnerAppDelegate::Block block) { block(); };
        // A fixed wall time. The connect test expects exactly 800000000.0 as the pending
        // connection's invite date.
        e.wallNow = [] { return 800'000'000.0; };
        e.activateDisplay = [this](ScreenServer& server) { ++m_activations[&server]; };
        // A fixed system version for the newer termination path; one test replaces this hook to
        // take the older path.
        e.systemVersion = [] { return uint32_t{0x0A0C06}; };
        e.preferences = &foundation::QNBPreferences::sharedAppPrefs();
        // Copied when environment() runs, so a test that wants a display configuration must set
        // m_displayConfiguration before launch().
        e.displayConfiguration = m_displayConfiguration;
        return e;
    }
    // The fixture comes first because the delegate's finish-launching calls makeMediator. The
    // delegate is registered with the application and the global slot before that call.
    void launch() {
        m_fixture = std::make_unique<MediatorFixture>();
        m_delegate = LimnerAppDelegate::make(environment());
        m_app->setDelegate(m_delegate);
        BaseLimnerAppDelegate::setAppDelegate(m_delegate);
        m_delegate->applicationDidFinishLaunching({});
    }
    // Stands in for the notification center. It calls every block registered under name, in
    // registration order, with a null object. A name that nothing observes does nothing.
    void deliver(const std::string& name, std::optional<cf::Value> userInfo = std::nullopt) {
        for (auto& [observed, block] : m_observed)
            if (observed == name) block(ns::NSNotification{name, nullptr, userInfo});
    }
    // Keeps the posting order, so index 0 is the earliest matching post.
    std::vector<Post> postsNamed(const std::string& name) const {
        std::vector<Post> out;
        for (const auto& p : m_posts)
            if (p.name == name) out.push_back(p);
        return out;
    }
    // Gives "(absent)" when the key is missing or is not a string. That lets a test tell an empty
    // string from no entry; deviceIdentifier comes back "" rather than "(absent)".
    std::string text(const cf::Value& dictionary, const char* key) const {
        const cf::Value* v = dictionary.find(key);
        return v && v->asString() ? *v->asString() : "(absent)";
    }

    platform::LogCapture m_log{true};
    std::string m_root;
    std::shared_ptr<appkit::NSApplication> m_app;
    std::vector<int> m_exits;
    std::unique_ptr<MediatorFixture> m_fixture;
    std::shared_ptr<LimnerAppDelegate> m_delegate;
    std::vector<std::string> m_calls;
    // The answer returned by the driverInstalled hook; it must be set before launch() to take
    // effect.
    bool m_driverInstalled = true;
    std::vector<Post> m_posts;
    std::vector<std::pair<std::string, std::function<void(const ns::NSNotification&)>>> m_observed;
    // Keyed by session address, so the map's size counts the distinct sessions that were
    // activated.
    std::map<const ScreenServer*, int> m_activations;
    std::shared_ptr<display::QNBDisplayConfiguration> m_displayConfiguration; // none unless a test sets one
};

// The reporter is reset and the retina switch turned off first, so any state seen afterwards must
// come from launch. Observed names are compared in registration order, which is the order
// deliver() walks them.
TEST_F(LimnerAppDelegateTest,
       LaunchConfiguresTheReporterBecomesAnAccessoryAndObservesElevenNotificationsInOrder) {
    appkit::BITHockeyManager::sharedHockeyManager().resetForTesting();
    display::setTransmitsRetinaGraphics(false);
    launch();
    EXPECT_TRUE(display::transmitsRetinaGraphics())
        << "the display side's switch follows the delegate's answer";
    EXPECT_EQ(m_calls, (std::vector<std::string>{"mediator", "driver check"}))
        << "the mediator listens first";
    EXPECT_EQ(m_delegate->screenServerMediator(), m_fixture->mediator);
    // The mediator listens on 6001, the same value as mainDataTrafficPort below. The sideband
    // ports sit on either side: 6000 for the client and 6002 for the server.
    EXPECT_EQ(m_fixture->listener->listenedPort(), 6001);
    auto& reporter = appkit::BITHockeyManager::sharedHockeyManager();
    EXPECT_TRUE(reporter.isStarted());
    EXPECT_EQ(reporter.identifier(), "3b9e07c1d4a2f65e8c71b0d9a4e2f356");
    EXPECT_EQ(reporter.delegate().get(), static_cast<appkit::BITHockeyManagerDelegate*>(m_delegate.get()));
    EXPECT_EQ(m_app->activationPolicy(), appkit::NSApplicationActivationPolicyAccessory);
    std::vector<std::string> names;
    for (const auto& [name, block] : m_observed)
        names.push_back(name);
    EXPECT_EQ(
        names,
        (std::vector<std::string>{
            "com.quenby.Tessel.TerminateScreenServer", "com.quenby.Tessel.ConnectServerToHost",
            "com.quenby.Tessel.DisconnectCurrentServerFromHost",
            "com.quenby.Tessel.TSEPrefsDidChangeNotification", "com.quenby.Tessel.DisplayHostingQuery",
            "com.quenby.Tessel.DisplayHostingMultiQuery", "com.quenby.Tessel.ServerConnectedToDevice",
            "com.quenby.Tessel.ServerDisconnectedFromDevice", "NSWorkspaceSessionDidBecomeActiveNotification",
            "NSWorkspaceSessionDidResignActiveNotification", "we-waited-and-waited-but-he-never-came :("}));
    // A launch that finds the driver never asks to exit.
    EXPECT_TRUE(m_exits.empty());
    EXPECT_EQ(m_delegate->mainDataTrafficPort(), 6001);
    EXPECT_EQ(m_delegate->clientSidebandPort(), 6000);
    EXPECT_EQ(m_delegate->serverSidebandPort(), 6002);
}

// With no driver, the mediator is still made before the check. The delegate then logs, exits with
// 0 through the handler and registers no observers, so later deliveries reach nothing.
TEST_F(LimnerAppDelegateTest, WithoutTheDriverItLogsAndTerminatesObservingNothing) {
    m_driverInstalled = false;
    launch();
    EXPECT_TRUE(m_log.contains("Tessel Server exiting because no driver installed."));
    EXPECT_EQ(m_exits, std::vector<int>{0});
    EXPECT_TRUE(m_observed.empty());
    EXPECT_EQ(m_calls, (std::vector<std::string>{"mediator", "driver check"}));
}

// A delivery with no userInfo, or with a non-dictionary userInfo, adds no pending connection. A
// dictionary with a host name and a service key adds exactly one, stamped with the environment's
// wall time, and sends one invitation.
TEST_F(LimnerAppDelegateTest, ConnectRequestsGetTheirInviteDateAndAbsentOnesDoNothing) {
    launch();
    // Registered so the fixture can resolve the requested host name.
    m_fixture->ipv4Names["127.0.0.2"] = v4("127.0.0.2");
    deliver(foundation::kConnectServerToHost);
    deliver(foundation::kConnectServerToHost, cf::Value("not a dictionary"));
    EXPECT_TRUE(m_fixture->mediator->connectionDataArray().empty());
    deliver(foundation::kConnectServerToHost,
            cf::Value(cf::Dictionary{{foundation::kConnectToHostName, "127.0.0.2"},
                                     {foundation::kServiceKey, "k"}}));
    auto pending = m_fixture->mediator->connectionDataArray();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].connectionInviteDate, 800'000'000.0);
    EXPECT_EQ(m_fixture->invitations().size(), 1u);
}

// Two sessions are requested and connected, and only the first gets a device identifier. This
// covers a known host with an identifier, a known host without one, and an unknown host.
TEST_F(LimnerAppDelegateTest, HostingQueriesAnswerForActiveSessionsWithAnIdentifierTextAlways) {
    launch();
    m_fixture->ipv4Names["127.0.0.2"] = v4("127.0.0.2");
    m_fixture->ipv4Names["127.0.0.3"] = v4("127.0.0.3");
    m_fixture->mediator->connectToScreenServerWithDictionary(m_fixture->request("127.0.0.2", "k2", "Two"));
    m_fixture->mediator->connectToScreenServerWithDictionary(m_fixture->request("127.0.0.3", "k3", "Three"));
    m_fixture->connect(v4("127.0.0.2", 1));
    m_fixture->connect(v4("127.0.0.3", 1));
    m_fixture->servers[0]->setDeviceIdentifier("device-2");

    // Posts are cleared before each delivery, so only the response to this query is returned.
    auto ask = [&](std::optional<cf::Value> userInfo) {
        m_posts.clear();
        deliver(foundation::kDisplayHostingQuery, std::move(userInfo));
        return postsNamed(foundation::kDisplayHostingResponse);
    };
    auto active = ask(cf::Value(cf::Dictionary{{"DeviceName", "127.0.0.2"}}));
    ASSERT_EQ(active.size(), 1u);
    // Hosting responses are posted with option value 2.
    EXPECT_EQ(active[0].options, 2u);
    EXPECT_EQ(text(*active[0].userInfo, foundation::kDisplayHostingResponseKey), "YES");
    EXPECT_EQ(text(*active[0].userInfo, foundation::kDisplayHostingConnectedKey), "YES");
    EXPECT_EQ(text(*active[0].userInfo, "DeviceName"), "127.0.0.2");
    EXPECT_EQ(text(*active[0].userInfo, "deviceIdentifier"), "device-2");

    auto noIdentifier = ask(cf::Value(cf::Dictionary{{"DeviceName", "127.0.0.3"}}));
    ASSERT_EQ(noIdentifier.size(), 1u);
    EXPECT_EQ(text(*noIdentifier[0].userInfo, foundation::kDisplayHostingResponseKey), "YES");
    // A known session with no identifier still carries the key, holding an empty string.
    EXPECT_EQ(text(*noIdentifier[0].userInfo, "deviceIdentifier"), "");

    // An unknown host name is still answered, with NO for both the response and the connected key.
    auto missing = ask(cf::Value(cf::Dictionary{{"DeviceName", "127.0.0.9"}}));
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(text(*missing[0].userInfo, foundation::kDisplayHostingResponseKey), "NO");
    EXPECT_EQ(text(*missing[0].userInfo, foundation::kDisplayHostingConnectedKey), "NO");
    EXPECT_EQ(text(*missing[0].userInfo, "deviceIdentifier"), "");

    // A query without a string DeviceName gets no response at all: no userInfo, an empty
    // dictionary, or a number.
    EXPECT_TRUE(ask(std::nullopt).empty());
    EXPECT_TRUE(ask(cf::Value(cf::Dictionary{})).empty());
    EXPECT_TRUE(ask(cf::Value(cf::Dictionary{{"DeviceName", 12}})).empty());
}

// The first session connects with no request and the second after one. The reply holds four
// records in session order. Only the first two are connected; all four are hosted and none has a
// USB mechanism.
TEST_F(LimnerAppDelegateTest, TheMultiQueryAnswersFourRecordsInSessionOrder) {
    launch();
    m_fixture->ipv4Names["127.0.0.3"] = v4("127.0.0.3");
    m_fixture->connect(v4("127.0.0.2", 1));
    m_fixture->mediator->connectToScreenServerWithDictionary(m_fixture->request("127.0.0.3", "k3", "Three"));
    m_fixture->connect(v4("127.0.0.3", 1));
    deliver(foundation::kDisplayHostingMultiQuery);
    auto posts = postsNamed(foundation::kDisplayHostingMultiResponse);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].options, 2u);
    auto records = foundation::QNBDisplayQuery::queryArrayWithDictionary(posts[0].userInfo);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 4u);
    EXPECT_TRUE((*records)[0]->connected());
    // The session that connected without a request has no host name.
    EXPECT_EQ((*records)[0]->hostName().value_or(""), "");
    EXPECT_TRUE((*records)[1]->connected());
    EXPECT_EQ((*records)[1]->hostName(), "127.0.0.3");
    EXPECT_EQ((*records)[1]->serviceKey(), "k3");
    // The address identifier is the fixed prefix, a tilde, and then the host name.
    EXPECT_EQ((*records)[1]->addressIdentifier(), "qnbAddressStringKey~127.0.0.3");
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE((*records)[i]->hosted());
        EXPECT_FALSE((*records)[i]->hasUSBMechanism());
        EXPECT_EQ((*records)[i]->connected(), i < 2);
    }
}

// HiDPI on at launch is stored as the previous state. Switching it off and delivering a
// preferences change activates each of the two sessions once and clears the update flag. A second
// change with the setting unchanged activates nothing more.
TEST_F(LimnerAppDelegateTest, TurningHiDPIOffAfterItWasOnReactivatesEachActiveSessionOnce) {
    auto& prefs = foundation::QNBPreferences::sharedAppPrefs();
    prefs.baseSetEnableHiDPIResolutions(true);
    launch();
    EXPECT_TRUE(m_delegate->previousHiDPIState());
    m_fixture->connect(v4("127.0.0.2", 1));
    m_fixture->connect(v4("127.0.0.3", 1));
    prefs.baseSetEnableHiDPIResolutions(false);
    deliver(foundation::kPrefsDidChangeNotification);
    EXPECT_EQ(m_activations.size(), 2u);
    EXPECT_EQ(m_activations[m_fixture->servers[0].get()], 1);
    EXPECT_EQ(m_activations[m_fixture->servers[1].get()], 1);
    EXPECT_FALSE(m_delegate->shouldUpdateHiDPIState());
    EXPECT_FALSE(m_delegate->previousHiDPIState());
    deliver(foundation::kPrefsDidChangeNotification);
    EXPECT_EQ(m_activations[m_fixture->servers[0].get()], 1) << "once only";
}

// Keyboard input is off and touch is on before launch. The connect to a device with no info is
// what starts the negotiation counted below.
TEST_F(LimnerAppDelegateTest, NegotiationAsksEveryClientForKeyboardThenTouchByThePreferences) {
    auto& prefs = foundation::QNBPreferences::sharedAppPrefs();
    prefs.baseSetEnableKeyboardInput(false);
    prefs.baseSetEnableTouchDisplay(true);
    launch();
    auto client = m_fixture->connect(v4("127.0.0.2", 1));
    m_delegate->serverDidConnectToDevice(std::nullopt);
    // Each session sends both feature states on its sideband socket, keyboard first; a device
    // connection negotiates twice (once in the preference re-apply, once after it).
    auto sideband = std::dynamic_pointer_cast<MemorySocket>(m_fixture->servers[0]->sidebandSocket());
    ASSERT_TRUE(sideband);
    auto sent = sideband->datagrams();
    // Two negotiations of two features each make four datagrams, alternating keyboard then touch,
    // all sent to 6000, the client sideband port.
    ASSERT_EQ(sent.size(), 4u);
    const std::vector<uint8_t> keyboardOff{0, 0, 0, 0, 2, 0, 4, 0, 0x13, 0, 0, 0, 0};
    const std::vector<uint8_t> touchOn{0, 0, 0, 0, 1, 0, 3, 0, 0x13, 0, 0, 0, 0};
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].bytes, i % 2 == 0 ? keyboardOff : touchOn) << i;
        EXPECT_EQ(sent[i].port, 6000);
    }
    // The fixture's second session was never connected, so it has no socket to send on.
    EXPECT_TRUE(m_fixture->servers[1]->sidebandSocket() == nullptr) << "a session never connected has none";
}

// The host's request by service key closes the matching client. disconnectAllConnections posts
// once with options 3 and an empty dictionary. The set-display-ID delivery leaves a log line
// containing "Set : ".
TEST_F(LimnerAppDelegateTest, DisconnectAllAndTheHostsDisconnectRequestReachTheirTargets) {
    launch();
    m_fixture->ipv4Names["127.0.0.2"] = v4("127.0.0.2");
    m_fixture->mediator->connectToScreenServerWithDictionary(m_fixture->request("127.0.0.2", "k2"));
    auto client = m_fixture->connect(v4("127.0.0.2", 1));
    deliver(foundation::kDisconnectCurrentServerFromHost, cf::Value(cf::Dictionary{{"serviceKey", "k2"}}));
    EXPECT_TRUE(client->closed());
    m_delegate->disconnectAllConnections();
    auto all = postsNamed(foundation::kDisconnectAllConnectedDisplays);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].options, 3u);
    EXPECT_EQ(all[0].userInfo->count(), 0u);
    deliver(foundation::kSetDisplayIDForHost, cf::Value(cf::Dictionary{{"hostName", "h"}}));
    EXPECT_TRUE(m_log.contains("Set : "));
}

// The termination road runs the shutdown twice: each connection sees switch-off (3) and close
// (1) once, whatever the number of stops.
// A mediator over memory sockets, run inline, whose driver client is a real one.
ScreenServerMediator::Collaborators withRealDriverClient() {
    // Both socket makers give memory sockets, host resolution always fails, all three queues run
    // inline, the main-thread check is always true, the clock reads 0 and sleeping returns at
    // once. Only the driver client is real, built on the mediator's lock.
    ScreenServerMediator::Collaborators c;
    c.makeSocket = [] { return std::make_shared<MemorySocket>(); };
    c.makeDatagramSocket = [](int) { return std::make_shared<MemorySocket>(); };
    c.resolveHost = [](const std::string&, int, net::SocketAddress&) { return false; };
    c.makeDriverClient = [](std::recursive_mutex& lock) {
        return std::make_shared<FramebufferDriverClient>(lock);
    };
    c.makeServer = [](uint16_t port) { return std::make_shared<RecordingServer>(port); };
    c.wallNow = [] { return 0.0; };
    c.sleepFor = [](double) {};
    c.runOnGlobalQueue = c.runOnMainThread =
        c.runOnSidebandQueue = [](ScreenServerMediator::Block b) { b(); };
    c.isMainThread = [] { return true; };
    return c;
}

// A probe observation on the default center shows whether termination removes the delegate's local
// observations. On the newer version the count returns to its earlier value, and a second
// terminate leaves it there.
TEST_F(LimnerAppDelegateTest, TerminationOnLionAndLaterEndsTheDelegatesLocalObservationsTwiceSafely) {
    launch();
    auto& center = ns::NSNotificationCenter::defaultCenter();
    const size_t before = center.observationCount();
    center.addObserver(m_delegate, &LimnerAppDelegate::windowDidChangeScreen, std::string("probe"), nullptr);
    ASSERT_EQ(center.observationCount(), before + 1);
    m_delegate->applicationWillTerminate({});
    EXPECT_EQ(center.observationCount(), before);
    m_delegate->applicationWillTerminate({}); // the termination road runs it twice
    EXPECT_EQ(center.observationCount(), before);

    // Before 10.7 the local observations stay.
    auto environmentOf106 = environment();
    environmentOf106.systemVersion = [] { return uint32_t{0x0A0608}; };
    auto older = LimnerAppDelegate::make(std::move(environmentOf106));
    center.addObserver(older, &LimnerAppDelegate::windowDidChangeScreen, std::string("probe"), nullptr);
    older->applicationWillTerminate({});
    EXPECT_EQ(center.observationCount(), before + 1);
    // Removed by hand because the older path left the probe in place, and the default center is
    // shared by later tests.
    center.removeObserver(static_cast<const void*>(older.get()));
}

// Terminating, the shell stops listening for reconfigurations: a virtual display switched off
// afterwards is heard by nobody, where the same display switched on before was.
TEST_F(LimnerAppDelegateTest, AfterTerminateNoReconfigurationReachesTheDisplayConfiguration) {
    // The kernel must exist before the framebuffer is opened. The recording delegate is attached
    // before launch, since environment() copies m_displayConfiguration at that point.
    auto kernel = kernelWithBothKexts();
    auto heard = std::make_shared<HeardReconfigurations>();
    m_displayConfiguration = std::make_shared<display::QNBDisplayConfiguration>();
    m_displayConfiguration->setDelegate(heard);
    launch();
    // Opens the virtual framebuffer's user client by registry path; IOServiceOpen must return 0.
    iokit::io_service_t service = iokit::IORegistryEntryFromPath(
        iokit::kIOMasterPortDefault,
        "IOService:/IOResources/QNExGFX/Quenby Virtual Display@0/QNExFramebuffer@0");
    iokit::io_connect_t framebuffer = 0;
    ASSERT_EQ(iokit::IOServiceOpen(service, iokit::mach_task_self(), 0x1000, &framebuffer), 0);
    // The service reference is no longer needed once the connection is open.
    iokit::IOObjectRelease(service);
    // Pacing (selectors 10 and 11), then the mode list (8) switches it on; 3 switches it off.
    auto call = [&](uint32_t selector, std::vector<uint64_t> inputs) {
        ASSERT_EQ(iokit::IOConnectCallScalarMethod(framebuffer, selector, inputs.data(),
                                                   uint32_t(inputs.size()), nullptr, nullptr),
                  0);
        // The sync and the idle run let every reconfiguration callback arrive before call returns,
        // so heard->displays is complete whenever a test reads it.
        kernel->windowServer()->sync();
        dispatch::runUntilIdle(); // the callbacks the window server pushed
    };
    call(10, {16666});
    call(11, {250000});
    call(8, {19});
    ASSERT_FALSE(heard->displays.empty()) << "launch listens";
    EXPECT_EQ(heard->displays.back(), 0x100u);

    // Only the switch-off after terminate is counted: the list is cleared first, and it must stay
    // empty.
    m_delegate->applicationWillTerminate({});
    heard->displays.clear();
    call(3, {});
    EXPECT_TRUE(heard->displays.empty());
    iokit::IOServiceClose(framebuffer);
    kernel->shutdown();
}

// A plain base delegate answers no reflector class and null connection, window and display. The
// launched delegate names a reflector class but still has no screen connection. The cursor read
// from the driver is empty with zero geometry, and both HiDPI fields simply store what they are
// set to.
TEST_F(LimnerAppDelegateTest, TheShellsOwnAnswersAndPlainFields) {
    launch();
    BaseLimnerAppDelegate base;
    EXPECT_FALSE(base.reflectorClass());
    EXPECT_EQ(base.screenConnection(), nullptr);
    EXPECT_EQ(base.window(), nullptr);
    EXPECT_EQ(base.display(), nullptr);
    EXPECT_EQ(m_delegate->reflectorClass(), std::optional<std::string>("QNDesktopReflectorPanel"));
    EXPECT_EQ(m_delegate->screenConnection(), nullptr);
    const auto cursor = m_delegate->updateCursorFromDriver();
    EXPECT_EQ(cursor.data, nullptr);
    EXPECT_EQ(cursor.width + cursor.height + cursor.hotSpotX + cursor.hotSpotY, 0.0);
    m_delegate->setPreviousHiDPIState(true);
    m_delegate->setShouldUpdateHiDPIState(true);
    EXPECT_TRUE(m_delegate->previousHiDPIState());
    EXPECT_TRUE(m_delegate->shouldUpdateHiDPIState());
    EXPECT_FALSE(m_delegate->clientWindowCheckStopRequest());
}

// A recording transport sits under IOKit, so every user-client call and close is logged. The
// fixture's mediator is swapped for one with a real driver client, and the log is cleared after
// setup so that only termination traffic counts.
TEST_F(LimnerAppDelegateTest, TwoStopsSendSelectorsThreeAndOneOncePerConnection) {
    auto kernel = kernelWithBothKexts();
    auto transport = std::make_shared<RecordingTransport>(kernel);
    iokit::IOKitSetTransport(transport);
    launch();
    // The fixture's mediator has no driver client: this one has a real one.
    auto lockOwner = ScreenServerMediator::initOnPort(6001, withRealDriverClient());
    m_delegate->setScreenServerMediator(lockOwner);
    ASSERT_TRUE(lockOwner->setupUserClientWithError(nullptr));
    // Copied before terminate, because afterwards every data port reads 0.
    auto ports = lockOwner->dataPorts();
    transport->clear();
    // The handler's own shutdown, then the framework's terminate runs it once more.
    deliver(foundation::kTerminateScreenServer);
    // A single exit with code 0, even though the shutdown runs twice.
    EXPECT_EQ(m_exits, std::vector<int>{0});
    for (uint32_t port : ports) {
        std::vector<uint32_t> selectors;
        for (const auto& call : transport->calls())
            if (call.connection == port) selectors.push_back(call.selector);
        EXPECT_EQ(selectors, (std::vector<uint32_t>{3, 1})) << "connection " << port;
    }
    // Four closes in total across both stops.
    EXPECT_EQ(transport->closed().size(), 4u);
    for (uint32_t port : lockOwner->dataPorts())
        EXPECT_EQ(port, 0u);
    // The mediator is detached and released while the transport and kernel still exist; after that
    // the transport is cleared and the kernel shut down.
    m_delegate->setScreenServerMediator(nullptr);
    lockOwner.reset();
    iokit::IOKitSetTransport(nullptr);
    kernel->shutdown();
}

// The session's cursor loop asks through the mediator interface; the mediator must hand those
// queries to its driver client rather than leave the interface's "never query" answers.
TEST(ScreenServerMediatorCursor, TheCursorLoopsQueriesReachTheDriverClient) {
    // This runs without the fixture: a real kernel and a mediator with a real driver client,
    // queried only through the interface the sessions see.
    auto kernel = kernelWithBothKexts();
    auto mediator = ScreenServerMediator::initOnPort(6001, withRealDriverClient());
    ScreenServerMediatorInterface& asSeenBySessions = *mediator;
    auto cursor = asSeenBySessions.mouseCursorOnDisplay(nullptr);
    // The system cursor, made afresh per query; the interface alone would answer none.
    EXPECT_NE(cursor, nullptr);
    cg::CGPoint hotspot = asSeenBySessions.mouseHotspot();
    // The hotspot must equal the driver client's own answer, field by field.
    cg::CGPoint expected = mediator->driverClient()->mouseHotspot();
    EXPECT_EQ(hotspot.x, expected.x);
    EXPECT_EQ(hotspot.y, expected.y);
    // Without a display set nothing is queried, as the driver client answers.
    EXPECT_FALSE(asSeenBySessions.shouldQueryMouseOnDisplay(nullptr));
    mediator.reset();
    kernel->shutdown();
}

} // namespace
