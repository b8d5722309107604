// Display activation of one session: a socket pair as its client socket, the real driver client
// over the in-process kernel and window server behind a recording mediator, a recording
// encoder; the fake clock paces the driver client's passes.
#include "DriverClientTestSupport.h"

#include "display/QNBDisplaySet.h"
#include "display/QNBScreen.h"
#include "net/QNMessages.h"
#include "net/QNNetSocket.h"
#include "server/BaseLimnerAppDelegate.h"
#include "server/ScreenServer.h"

#include "foundation/QNBPreferences.h"
#include "platform/appkit/NSEvent.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/corefoundation/CFPreferences.h"
#include "platform/corefoundation/Profile.h"
#include "platform/corefoundation/PropertyList.h"
#include "platform/coregraphics/CGDirectDisplay.h"
#include "platform/coregraphics/CGSPrivate.h"
#include "platform/coregraphics/WindowServerTransport.h"
#include "platform/daemon/testing/PrivatePlatformd.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Testing.h"
#include "platform/foundation/NSBundle.h"
#include "platform/services/NSWorkspace.h"
#include "platform/windowserver/WindowServerProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace server {
namespace {

// Folder with the two kext bundles that SetUp loads into the in-process kernel, built from the
// TESSEL_KEXT_DIR macro.
const std::string kKextDir = TESSEL_KEXT_DIR;
// Slot of the session under test among the four servers handed to the driver client in SetUp.
constexpr int kIndex = 2;
// Display ID the session under test is expected to get; in decimal it is 258, which is how
// RecordingEncoder writes it ("information 258").
constexpr uint32_t kDisplay = 0x102;

// What the encoder was told, in order.
class RecordingEncoder : public capture::QNBVellEncoderProtocol {
  public:
    // Only setEncoderInformation and addDirtyRectangle leave a trace; every other override does
    // nothing, so the tests compare just those two kinds of call.
    void clearRectangles() override {}
    void setEncoderInformation(const std::shared_ptr<display::QNBDisplaySet>& set,
                               const std::shared_ptr<net::QNNetSocketProtocol>&,
                               const net::QNCapabilities&) override {
        std::lock_guard lock(mutex);
        // A null set is written as display 0, so a call without a display still shows up in the
        // list.
        events.push_back("information " + std::to_string(set ? set->displayID() : 0));
    }
    void addDirtyRectangle(cg::CGRect rect) override {
        std::lock_guard lock(mutex);
        // Only the size is kept, cut to whole numbers, and the origin is dropped: marking a whole
        // 1280 x 800 screen reads "dirty 1280x800".
        events.push_back("dirty " + std::to_string(int(rect.size.width)) + "x" +
                         std::to_string(int(rect.size.height)));
    }
    void encodeFrame(int32_t, bool, const std::shared_ptr<display::QNBDisplay>&) override {}
    void encodeFrame(int32_t, bool, const std::shared_ptr<display::QNBDisplay>&, uint32_t) override {}
    std::shared_ptr<capture::QNBVellEncoderDelegateProtocol> delegate() const override { return nullptr; }
    void setDelegate(std::weak_ptr<capture::QNBVellEncoderDelegateProtocol>) override {}

    // Returns a snapshot taken under the lock, so the test thread can read while calls made on the
    // dispatch queue may still be appending.
    std::vector<std::string> copy() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

// Forwards to the real driver client, recording each enable and able to hold one back.
class RecordingMediator : public ScreenServerMediatorInterface {
  public:
    // Keeps only a reference to the client. The fixture declares m_client before m_mediator, so
    // the client is destroyed after the mediator.
    explicit RecordingMediator(FramebufferDriverClient& client) : m_client(client) {}
    // Always reports exactly one active server.
    uint64_t activeServerCount() override { return 1; }
    // Counts first and then forwards, so a disable is counted even when the session's display was
    // never enabled.
    void disableDisplay(ScreenServer& server) override {
        ++disables;
        m_client.disableDisplay(server);
    }
    std::shared_ptr<display::QNBDisplaySet> enableDisplayWithDisplayModes(ScreenServer& server,
                                                                          const int* modes, size_t modeCount,
                                                                          platform::Error* error) override {
        {
            // Records the modes and the session's state before any waiting. That way
            // waitForEnables(n) returns while this call is still held back, and the test can act
            // between the request and its answer.
            std::unique_lock lock(mutex);
            enables.emplace_back(modes, modes + modeCount);
            statesAtEnable.push_back(server.state());
            // Enable calls and waitForEnables share one condition variable, so notify_all is
            // needed to wake the right kind of waiter.
            changed.notify_all();
            changed.wait(lock, [&] { return !holding; });
        }
        // A test-supplied answer replaces the driver's result, for example a null set to act as a
        // missing display. The modes are still recorded above.
        if (answer) return answer(server);
        return m_client.enableDisplayWithDisplayModes(server, modes, modeCount, error);
    }
    // Takes effect only for enables that begin after it, so tests call it before starting the
    // activation.
    void hold() {
        std::lock_guard lock(mutex);
        holding = true;
    }
    void release() {
        std::lock_guard lock(mutex);
        holding = false;
        changed.notify_all();
    }
    // Returns once at least n enables are recorded, whether or not they are being held back.
    void waitForEnables(size_t n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return enables.size() >= n; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    std::vector<std::vector<int>> enables;
    std::vector<int32_t> statesAtEnable;
    // Atomic because disables come from queue threads, which do not take the mutex.
    std::atomic<int> disables{0};
    // Empty by default, which sends every enable to the real driver client.
    std::function<std::shared_ptr<display::QNBDisplaySet>(ScreenServer&)> answer;

  private:
    FramebufferDriverClient& m_client;
};

class SwitchRecordingDelegate : public BaseLimnerAppDelegate {
  public:
    // Appends without a lock; tests read it only after draining the queue.
    void applicationSwitched(int32_t pid) override { switched.push_back(pid); }
    std::vector<int32_t> switched;
};

// One record of SupportedResolutions.plist: a size in points and the driver mode ID, for example
// entry(1280, 800, 19).
cf::Value entry(double width, double height, int mode) {
    return cf::Dictionary{
        {"width", cf::Value(width)}, {"height", cf::Value(height)}, {"modeID", cf::Value(mode)}};
}

class DisplayActivation : public ::testing::Test {
  protected:
    // Builds everything one session needs, in dependency order. First come the fake clock, the
    // bundle folder with its resolution list as the main bundle, and the kernel with the two kexts
    // behind a recording transport. Then come the driver client and the mediator wrapping it.
    // Last, four servers go to the driver client with the session under test in slot kIndex, its
    // mediator, poster, encoder and app delegate are wired, and a 3.0.0 client is connected.
    void SetUp() override {
        m_clock = &platform::installFakeClock();
        m_root = testing::makeTestRoot("dac");
        ASSERT_FALSE(m_root.empty());
        ::mkdir((m_root + "/bundle").c_str(), 0700);
        // Default list. The first test expects a 1300 x 900 request without a mode to pick mode 19
        // (1280 x 800) from it.
        writeResolutions({entry(1024, 768, 1), entry(1280, 800, 19), entry(1280, 720, 9)});
        ns::NSBundle::setMainBundle(std::make_shared<ns::NSBundle>(m_root + "/bundle", m_root + "/bundle",
                                                                   cf::Value(cf::Dictionary{})));

        iokit::InProcessKernelOptions options;
        options.kexts = {kKextDir + "/QNVideoCard.kext", kKextDir + "/QNFramebuffer.kext"};
        m_kernel = std::make_shared<iokit::InProcessKernel>(options);
        m_kernel->install();
        m_transport = std::make_shared<testing::RecordingTransport>(m_kernel);
        iokit::IOKitSetTransport(m_transport);

        m_client = std::make_unique<FramebufferDriverClient>(m_mediatorLock);
        m_client->setScreenList(testing::windowServerScreens(*m_kernel));
        // The driver client's waits between passes advance the fake clock instead of sleeping, so
        // a pass that would wait runs at once.
        m_client->setPassSleeper([this](double seconds) { m_clock->advance(platform::seconds(seconds)); });
        // Activation goes through this user client, so a failure here stops the test.
        ASSERT_TRUE(m_client->setupUserClientWithError(nullptr));
        m_mediator = std::make_shared<RecordingMediator>(*m_client);

        m_server = ScreenServer::init();
        // The other three servers exist only so the driver client sees a list with the session at
        // index 2. m_others keeps all four alive until TearDown.
        std::vector<std::shared_ptr<ScreenServer>> servers(4);
        for (auto& s : servers)
            s = ScreenServer::init();
        servers[kIndex] = m_server;
        m_others = servers;
        m_client->setServers(servers);
        m_server->setMediator(m_mediator);
        m_server->setDistributedPoster(
            [this](const std::string& name, const std::optional<cf::Value>&, uint64_t) {
                std::lock_guard lock(m_postsMutex);
                m_posts.push_back(name);
            });
        m_server->setEncoderClass(capture::QNBJPEGVellEncoderClass());
        m_encoder = std::make_shared<RecordingEncoder>();
        m_server->setEncoder(m_encoder);
        m_delegate = std::make_shared<SwitchRecordingDelegate>();
        BaseLimnerAppDelegate::setAppDelegate(m_delegate);
        // Every test starts with a 3.0.0 client in the init state; tests that need another version
        // connect again.
        connectClient(3, 0, 0);
    }

    void TearDown() override {
        // Runs pending queue work first, so queued activation work finishes while everything it
        // touches still exists.
        drain();
        BaseLimnerAppDelegate::setAppDelegate(nullptr);
        m_server->setClientSocket(nullptr);
        m_client->stop();
        m_server.reset();
        m_others.clear();
        // The kernel is shut down while its transport is still installed, and only then is the
        // transport detached and freed.
        m_kernel->shutdown();
        iokit::IOKitSetTransport(nullptr);
        m_transport.reset();
        m_kernel.reset();
        ns::NSBundle::setMainBundle(nullptr);
        if (m_peer >= 0) ::close(m_peer);
        platformd::testing::removeTree(m_root);
    }

    // Overwrites the bundle's resolution list. Tests call it before activating to replace the
    // three default modes.
    void writeResolutions(cf::Array entries) {
        ASSERT_TRUE(cf::writePropertyListFile(cf::Value(std::move(entries)),
                                              m_root + "/bundle/SupportedResolutions.plist",
                                              cf::PropertyListFormat::XML));
    }

    // Closes any earlier peer and makes a fresh pair of sockets: fds[0] becomes the session's
    // client socket and fds[1] is the test's end. Tests also use it to act as a new connection
    // replacing the old one.
    void connectClient(uint8_t major, uint8_t minor, uint8_t sub) {
        if (m_peer >= 0) ::close(m_peer);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        m_peer = fds[1];
        ::fcntl(m_peer, F_SETFL, O_NONBLOCK);
        m_socket = net::QNNetSocket::initWithSocket(fds[0]);
        m_server->setClientSocket(m_socket);
        // The version set here decides both how handshake() encodes the mode and which notice size
        // notices() expects.
        m_server->setProtocolVersionInfo({major, minor, sub, 1, 0, 0});
        // Each new connection starts over from the init state.
        m_server->setState(kServerStateInit);
    }

    // Copies the session's own version into the handshake so the two match. Mode 0 means no mode
    // is chosen. The request number comes back in the first notice: 7 gives {1280, 800, 7}.
    net::QNClientHandshake handshake(int mode, uint16_t width, uint16_t height, uint16_t request) {
        const auto version = m_server->protocolVersionInfo();
        net::QNClientHandshake h;
        h.majorversion = version.majorversion;
        h.minorversion = version.minorversion;
        h.subversion = version.subversion;
        // The mode's encoding depends on the version, so the same number can land in different
        // fields for a 2.x and a 3.x client.
        net::QNBScreenProtocolHelper::setDisplayMode(mode, h, version);
        h.nominalWidth = width;
        h.nominalHeight = height;
        h.numberOfDisplayRequests = request;
        return h;
    }

    // The window server's switch that offers HiDPI modes.
    static void allowHiDPIModes() {
        // Written in the any-user, current-host domain and then synchronized, so later reads in
        // the process see it.
        cf::CFPreferencesSetValue("DisplayResolutionEnabled", cf::Value(true), "com.apple.windowserver",
                                  cf::kCFPreferencesAnyUser, cf::kCFPreferencesCurrentHost);
        cf::CFPreferencesSynchronize("com.apple.windowserver", cf::kCFPreferencesAnyUser,
                                     cf::kCFPreferencesCurrentHost);
    }

    void drain() {
        // Blocks until the default-priority global queue is empty. Tests call it after queuing
        // work and before checking results.
        dispatch::drain(dispatch::dispatch_get_global_queue(dispatch::DISPATCH_QUEUE_PRIORITY_DEFAULT));
    }

    void activate(const net::QNClientHandshake& h, bool host = false) {
        // Makes activation synchronous for the test; host is passed through unchanged.
        m_server->activateOrChangeDisplayOnGlobalQueue(h, host);
        drain();
    }

    // The resolution notices the client received: (width, height, request number).
    std::vector<std::array<int, 3>> notices() {
        uint8_t buffer[4096];
        ssize_t n;
        // Reads until recv returns 0 or -1, adding to bytes that peerClosed() may already have
        // stored.
        while ((n = ::recv(m_peer, buffer, sizeof buffer, 0)) > 0)
            m_stream.insert(m_stream.end(), buffer, buffer + n);
        std::vector<std::array<int, 3>> out;
        // Clients of major version 2 and up get the long form of the notice, older ones the short
        // form.
        const size_t size = m_server->protocolVersionInfo().majorversion >= 2
                                ? net::QNResolutionMsg::kLongSize
                                : net::QNResolutionMsg::kShortSize;
        for (size_t i = 0; i < m_stream.size();) {
            // Each notice must start with 0x10 and lie whole in the buffer. Any other byte, or a
            // cut-off tail, fails the test and stops parsing.
            if (m_stream[i] != 0x10 || i + size > m_stream.size()) {
                ADD_FAILURE() << "unexpected byte " << int(m_stream[i]) << " at " << i;
                break;
            }
            auto message = net::QNResolutionMsg::decode(std::span<const uint8_t>(m_stream.data() + i, size));
            if (!message) {
                ADD_FAILURE() << "undecodable notice";
                break;
            }
            // A notice without a request number is reported as -1.
            out.push_back({message->width, message->height, message->requestNumber.value_or(-1)});
            i += size;
        }
        // Clearing means each call returns only what arrived since the last call, so calling
        // notices() and ignoring the result sets a baseline.
        m_stream.clear();
        return out;
    }

    // Whether the session ended the connection (what it sent before stays readable).
    bool peerClosed() {
        uint8_t buffer[4096];
        for (;;) {
            ssize_t n = ::recv(m_peer, buffer, sizeof buffer, 0);
            // recv returning 0 means the session closed its end. The bytes read before that are
            // kept in m_stream for notices().
            if (n == 0) return true;
            // On the non-blocking socket, -1 here means nothing is pending and the connection is
            // still open.
            if (n < 0) return false;
            m_stream.insert(m_stream.end(), buffer, buffer + n);
        }
    }

    std::vector<std::string> posts() {
        std::lock_guard lock(m_postsMutex);
        return m_posts;
    }

    // Collects log lines for the contains and count checks.
    platform::LogCapture m_log{true};
    platform::FakeClock* m_clock = nullptr;
    std::string m_root;
    // Handed to the driver client at construction; declared before m_client, so it outlives the
    // client.
    std::recursive_mutex m_mediatorLock;
    std::shared_ptr<iokit::InProcessKernel> m_kernel;
    std::shared_ptr<testing::RecordingTransport> m_transport;
    std::unique_ptr<FramebufferDriverClient> m_client;
    std::shared_ptr<RecordingMediator> m_mediator;
    std::shared_ptr<ScreenServer> m_server;
    std::vector<std::shared_ptr<ScreenServer>> m_others;
    std::shared_ptr<RecordingEncoder> m_encoder;
    std::shared_ptr<SwitchRecordingDelegate> m_delegate;
    std::shared_ptr<net::QNNetSocket> m_socket;
    int m_peer = -1;
    // Bytes received but not yet parsed into notices.
    std::vector<uint8_t> m_stream;
    std::mutex m_postsMutex;
    std::vector<std::string> m_posts;
};

TEST_F(DisplayActivation, AHandshakeWithoutAModeIsToldTwiceAndEndsActivated) {
    // The observer may be called from the queue, so its list gets its own mutex.
    std::mutex statesMutex;
    std::vector<int32_t> states;
    m_server->setStateObserver([&](int32_t state) {
        std::lock_guard lock(statesMutex);
        states.push_back(state);
    });
    // Mode 0 with size 1300 x 900 and request 7. Of the default modes, 19 (1280 x 800) is
    // expected; the first notice echoes request 7 and the second carries 0.
    activate(handshake(0, 1300, 900, 7));
    // Removed before checking, so only the transitions of this one activation are compared.
    m_server->setStateObserver(nullptr);
    EXPECT_EQ(states, (std::vector<int32_t>{kServerStateResolvingNewSize, kServerStateActivatingScreen,
                                            kServerStateActivated}));
    ASSERT_EQ(m_mediator->enables.size(), 1u);
    EXPECT_EQ(m_mediator->enables[0], std::vector<int>{19});
    // The driver is asked for the display only once the session is activating its screen.
    EXPECT_EQ(m_mediator->statesAtEnable[0], kServerStateActivatingScreen);
    EXPECT_EQ(m_server->state(), kServerStateActivated);
    EXPECT_EQ(notices(), (std::vector<std::array<int, 3>>{{1280, 800, 7}, {1280, 800, 0}}));
    EXPECT_EQ(m_encoder->copy(), (std::vector<std::string>{"information 258", "dirty 1280x800"}))
        << "the encoder knows the display before the whole screen is marked";
    ASSERT_NE(m_server->screen(), nullptr);
    EXPECT_EQ(m_server->screen()->displayID(), kDisplay);
    EXPECT_EQ(m_server->displayResolution().width, 1280);
    EXPECT_EQ(m_server->displayScale(), 1.0);
    EXPECT_EQ(m_delegate->switched.size(), 1u);
    EXPECT_TRUE(m_server->clientNeedsCursorPosUpdate());
}

TEST_F(DisplayActivation, AnOldClientsFileModeReachesTheDriverWhole) {
    // 433 is the only mode above 1024 x 768 and does not fit in a byte: 433 = 256 + 177.
    writeResolutions({entry(1024, 768, 1), entry(2732, 2048, 433)});
    // A 2.2.0 client, whose handshake carries the mode in the older form.
    connectClient(2, 2, 0);
    activate(handshake(0, 2732, 2048, 1));
    ASSERT_EQ(m_mediator->enables.size(), 1u);
    EXPECT_EQ(m_mediator->enables[0], std::vector<int>{433}) << "not 177, the low byte";
    EXPECT_EQ(m_server->state(), kServerStateActivated);
    EXPECT_EQ(notices().back(), (std::array<int, 3>{2732, 2048, 0}));
}

TEST_F(DisplayActivation, WithoutADisplayTheSessionDisconnectsAndShutsTheClientDown) {
    // A null set stands for a driver that brings up no display.
    m_mediator->answer = [](ScreenServer&) { return std::shared_ptr<display::QNBDisplaySet>(); };
    activate(handshake(0, 1300, 900, 7));
    EXPECT_NE(m_server->state(), kServerStateActivated);
    EXPECT_GE(m_mediator->disables.load(), 1) << "disconnectFromDevice";
    EXPECT_EQ(m_server->screen(), nullptr);
    EXPECT_TRUE(peerClosed()) << "the device is not left without a display";
    // The failure happens before the encoder is told of any display.
    EXPECT_TRUE(m_encoder->copy().empty());
}

TEST_F(DisplayActivation, AZeroByZeroDisplayFailsTheSameWay) {
    m_mediator->answer = [](ScreenServer&) {
        auto set = std::make_shared<display::QNBDisplaySet>();
        // The set is not empty, but the window server has no display 0x1FF, so its size is zero.
        set->addDisplay(std::make_shared<display::QNBDisplay>(0x1FFu)); // no such display: no bounds
        return set;
    };
    activate(handshake(0, 1300, 900, 7));
    EXPECT_NE(m_server->state(), kServerStateActivated);
    EXPECT_GE(m_mediator->disables.load(), 1);
    EXPECT_TRUE(peerClosed());
    // The notice from mode choice goes out before the display is checked, so exactly one notice
    // arrives before the close.
    EXPECT_EQ(notices().size(), 1u) << "only mode choice's notice";
}

TEST_F(DisplayActivation, InvalidHandshakeModesAreRefusedAndTheActivationFails) {
    connectClient(2, 2, 0);
    // First connection: a 2.2.0 client whose mode 200 is accepted.
    activate(handshake(200, 1024, 768, 0)); // layer 1 passes 200 on: a real mode
    EXPECT_EQ(m_server->state(), kServerStateActivated);
    // The next connection's handshake carries a 32-bit mode: 500 is no mode.
    m_server->reset();
    EXPECT_EQ(m_server->screen(), nullptr);
    connectClient(3, 0, 0);
    activate(handshake(500, 1024, 768, 0));
    EXPECT_TRUE(m_log.contains("Blocking attempt to send invalid display mode [500] to driver"));
    EXPECT_NE(m_server->state(), kServerStateActivated);
    EXPECT_TRUE(peerClosed());
}

TEST_F(DisplayActivation, AResetDuringTheDisplayWaitLeavesNoDisplayAndPostsNothing) {
    // Holds the enable so the reset below lands while activation waits for the display.
    m_mediator->hold();
    m_server->activateOrChangeDisplayOnGlobalQueue(handshake(0, 1300, 900, 7), false);
    m_mediator->waitForEnables(1);
    // The real driver still answers after release, since no answer is set; the reset has to undo
    // what that enable turns on.
    m_server->reset();
    m_mediator->release();
    drain();
    EXPECT_EQ(m_server->screen(), nullptr);
    EXPECT_TRUE(posts().empty());
    m_kernel->windowServer()->sync();
    // Passes either when the display is gone or when it is offline.
    EXPECT_FALSE(m_kernel->windowServer()->display(kDisplay).has_value() &&
                 m_kernel->windowServer()->display(kDisplay)->online)
        << "the display it enabled was switched off";
    EXPECT_NE(m_server->state(), kServerStateActivated);
    EXPECT_TRUE(m_encoder->copy().empty());
}

TEST_F(DisplayActivation, AFailedActivationForADroppedDeviceLeavesTheConnectionThatReplacedItAlone) {
    m_mediator->answer = [](ScreenServer&) { return std::shared_ptr<display::QNBDisplaySet>(); };
    // The held enable will return no display after release, by which time the session serves a new
    // connection.
    m_mediator->hold();
    m_server->activateOrChangeDisplayOnGlobalQueue(handshake(0, 1300, 900, 7), false);
    m_mediator->waitForEnables(1);
    m_server->reset();
    connectClient(3, 0, 0); // the device came back to the same session during the wait
    m_server->setConnectedHostName("Returning iPad");
    m_server->setDeviceIdentifier("returning-device");
    m_server->setDevicePlatform("iPad");
    // Counts taken after the reset and the new connection, so only what the late failure does is
    // compared.
    const int disablesBefore = m_mediator->disables.load();
    const size_t postsBefore = posts().size();
    m_mediator->release();
    drain();
    EXPECT_EQ(m_server->connectedHostName(), std::optional<std::string>("Returning iPad"));
    EXPECT_EQ(m_server->deviceIdentifier(), std::optional<std::string>("returning-device"));
    EXPECT_EQ(m_server->devicePlatform(), std::optional<std::string>("iPad"));
    EXPECT_EQ(m_mediator->disables.load(), disablesBefore) << "the new connection's display stays on";
    EXPECT_EQ(posts().size(), postsBefore) << "no disconnection is posted for the device that came back";
    EXPECT_FALSE(peerClosed());
    EXPECT_TRUE(m_log.contains("lost its client before its display came up"));
    // The session's end in TearDown would post this device's disconnection after the fixture.
    m_server->setConnectedHostName(std::nullopt);
}

// Checks screenReconfigured with three flag values. In the activating-screen state it only clears
// displayIsEnabled. When activated with an unchanged size and scale it sends nothing. When the
// session's recorded size differs from the display's it sends a forced notice with request 0 and
// informs the encoder again.
TEST_F(DisplayActivation, ReconfigurationsSendANoticeOnlyForANewSizeInStateFive) {
    activate(handshake(0, 1300, 900, 7));
    ASSERT_EQ(m_server->state(), kServerStateActivated);
    notices();

    m_server->setState(kServerStateActivatingScreen);
    m_server->setDisplayIsEnabled(true);
    m_server->screenReconfigured(0x8 | 0x1000);
    drain();
    EXPECT_FALSE(m_server->displayIsEnabled());
    EXPECT_TRUE(notices().empty()) << "state 4: nothing";
    m_server->setState(kServerStateActivated);

    m_server->screenReconfigured(0x2 | 0x1000);
    drain();
    EXPECT_TRUE(notices().empty()) << "same size and scale: nothing";
    EXPECT_EQ(m_server->state(), kServerStateActivated);

    // The session last took over another size than the display now has.
    m_server->setDisplayResolution({1024, 768});
    // Cleared directly so that only the calls of the forced reconfiguration are compared.
    m_encoder->events.clear();
    m_server->screenReconfigured(0x8 | 0x1000);
    drain();
    EXPECT_EQ(notices(), (std::vector<std::array<int, 3>>{{1280, 800, 0}})) << "a forced notice of the size";
    EXPECT_EQ(m_server->state(), kServerStateActivated);
    EXPECT_EQ(m_encoder->copy(), (std::vector<std::string>{"information 258", "dirty 1280x800"}));
}

TEST_F(DisplayActivation, AThousandHandshakesDuringOneActivationGiveOneMoreRunOnTheLastMode) {
    // A 2.2.0 client; the modes 1 to 30 below are taken as they are.
    connectClient(2, 2, 0);
    m_mediator->hold();
    m_server->activateOrChangeDisplayOnGlobalQueue(handshake(1, 1024, 768, 0), false);
    m_mediator->waitForEnables(1);
    for (int i = 0; i < 1000; ++i)
        m_server->activateOrChangeDisplayOnGlobalQueue(handshake(1 + i % 30, 800, 600, 0), false);
    m_mediator->release();
    drain();
    ASSERT_EQ(m_mediator->enables.size(), 2u);
    EXPECT_EQ(m_mediator->enables[1], std::vector<int>{1 + 999 % 30});
    EXPECT_EQ(m_log.count("replaces a waiting display activation with a newer request"), 999u);
}

TEST_F(DisplayActivation, WorkForAConnectionThatWentDoesNothing) {
    m_mediator->hold();
    m_server->activateOrChangeDisplayOnGlobalQueue(handshake(0, 1300, 900, 7), false);
    m_mediator->waitForEnables(1);
    // Waits behind the held activation for the connection that is about to be replaced.
    m_server->activateOrChangeDisplayOnGlobalQueue(handshake(0, 1300, 900, 8), false);
    connectClient(3, 0, 0); // a new connection replaces the old one
    m_mediator->release();
    drain();
    // Neither the held activation's result nor the waiting request is applied to the new
    // connection.
    EXPECT_EQ(m_mediator->enables.size(), 1u) << "the waiting request was for the old connection";
    EXPECT_EQ(m_server->screen(), nullptr);
}

TEST_F(DisplayActivation, WithHiDPIOffNoConfigurationIsTouched) {
    foundation::QNBPreferences::sharedAppPrefs().baseSetEnableHiDPIResolutions(false);
    activate(handshake(0, 1300, 900, 7));
    ASSERT_EQ(m_server->state(), kServerStateActivated);
    auto before = m_kernel->windowServer()->display(kDisplay);
    ASSERT_TRUE(before);
    // The window server's mapping seed, read before the call; an unchanged seed shows no display
    // configuration was applied.
    const uint32_t seed = cg::CGSDisplayMappingChangedSeed();
    m_server->setHiDPIDisplayMode();
    EXPECT_EQ(cg::CGSDisplayMappingChangedSeed(), seed);
    EXPECT_EQ(m_kernel->windowServer()->display(kDisplay)->scale, 1.0);
}

TEST_F(DisplayActivation, TheMacSideReactivatesOnlyAnActiveSessionWithRetinaFlags) {
    activate(handshake(0, 1300, 900, 7));
    ASSERT_EQ(m_server->state(), kServerStateActivated);
    // With retina flags 0 this queues no second enable.
    m_server->activateDisplay();
    drain();
    EXPECT_EQ(m_mediator->enables.size(), 1u) << "retina flags 0: nothing";

    net::QNCapabilities caps;
    caps.retinaFlags = 0x2 | 0x4; // a landscape tablet
    m_server->setCapabilities(caps);
    // Needs a non-zero retina flag set, here 0x2 | 0x4, and leads to one enable with the single
    // mode 34.
    m_server->enableRetinaResolutions(true, true);
    drain();
    ASSERT_EQ(m_mediator->enables.size(), 2u);
    EXPECT_EQ(m_mediator->enables[1], std::vector<int>{34});
    EXPECT_EQ(m_server->capabilities().retinaFlags, 0x2 | 0x4) << "a host request keeps the capabilities";
}

TEST_F(DisplayActivation, AReconfigurationNeverWaitsAndNeverInterleavesWithActivation) {
    activate(handshake(0, 1300, 900, 7));
    ASSERT_EQ(m_server->state(), kServerStateActivated);
    notices();
    // A size other than the display's 1280 x 800, so the reconfiguration below has something to
    // send.
    m_server->setDisplayResolution({1024, 768});
    {
        // An activation or a frame holds the lock: the callback returns at once all the same,
        // and the change waits for the lock.
        std::lock_guard busy(m_server->frameBufferLock());
        // Returns while the test thread holds the lock. Only displayIsEnabled is cleared at once;
        // the notice and the new size wait until the lock is released and the queue is drained.
        m_server->screenReconfigured(0x8 | 0x1000);
        EXPECT_FALSE(m_server->displayIsEnabled());
        EXPECT_TRUE(notices().empty());
        EXPECT_EQ(m_server->displayResolution().width, 1024);
    }
    drain();
    EXPECT_EQ(notices(), (std::vector<std::array<int, 3>>{{1280, 800, 0}}));
}

TEST_F(DisplayActivation, WithHiDPIOnTheDisplayTakesTheTwinOfItsSize) {
    allowHiDPIModes();
    // Both switches must be on: the window server has to offer HiDPI modes, and the app preference
    // has to ask for them.
    foundation::QNBPreferences::sharedAppPrefs().baseSetEnableHiDPIResolutions(true);
    activate(handshake(0, 1300, 900, 7));
    ASSERT_EQ(m_server->state(), kServerStateActivated);
    m_kernel->windowServer()->sync();
    auto display = m_kernel->windowServer()->display(kDisplay);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->scale, 2.0) << "the 2.0 twin";
    // Scale 2.0 halves the points: 1280 pixels show as 640 points.
    EXPECT_EQ(display->bounds.size.width, 640);
    EXPECT_EQ(display->pixelsWide, 1280u) << "same pixels as the best HiDPI mode";
    foundation::QNBPreferences::sharedAppPrefs().baseSetEnableHiDPIResolutions(false);
}

TEST_F(DisplayActivation, TheCursorIsReadFromTheDriverOfTheSessionsOwnDisplay) {
    activate(handshake(0, 1300, 900, 7));
    ASSERT_EQ(m_server->state(), kServerStateActivated);
    auto set = m_server->screen();
    ASSERT_NE(set, nullptr);
    const cg::CGRect bounds = set->scaleCorrectedDisplayBounds();
    ASSERT_EQ(bounds.size.width, 1280);
    auto transport = cg::CGSCurrentWindowServerTransport();
    ASSERT_TRUE(transport);
    // Moves the system cursor to 100 points right of the display's left edge and 50 points down,
    // in global coordinates.
    ASSERT_TRUE(transport->request(windowserver::op::cursorMove,
                                   cf::Dictionary{{"x", bounds.origin.x + 100.0}, {"y", 50.0}}));
    m_kernel->windowServer()->sync();
    const cg::CGPoint hot = m_kernel->windowServer()->cursor().hotSpot;

    ASSERT_TRUE(m_client->shouldQueryMouseOnDisplay(set));
    EXPECT_TRUE(m_client->mouseCursorVisibleOnDisplay(set));
    const cg::CGPoint location = m_client->getMouseLocationOnDisplay(set);
    // The driver client reports the cursor image's corner: the point less the hot spot, rounded
    // down. With a hot spot of (3.5, 2) it would be origin + 96 and 48.
    EXPECT_EQ(location.x, bounds.origin.x + std::floor(100 - hot.x))
        << "the image's corner, in global pixels";
    EXPECT_EQ(location.y, std::floor(50 - hot.y));

    // The event system's location is Cocoa's: y up from the main display's bottom.
    const cg::CGPoint cocoa = appkit::NSEvent::mouseLocation();
    EXPECT_EQ(cocoa.x, bounds.origin.x + 100);
    // Cocoa's y counts up from the main display's bottom, so 50 down becomes the main height less
    // 50.
    EXPECT_EQ(cocoa.y, cg::CGDisplayBounds(cg::CGMainDisplayID()).size.height - 50);
    // Without platformd no application is active.
    const cf::Value active = ns::NSWorkspace::sharedWorkspace().activeApplication();
    const cf::Value* pid = active.find("NSApplicationProcessIdentifier");
    ASSERT_NE(pid, nullptr);
    EXPECT_EQ(pid->intValue(), 0);
    // The delegate was told once, at activation, with pid 0.
    EXPECT_EQ(m_delegate->switched, std::vector<int32_t>{0});
}

TEST_F(DisplayActivation, AMirroredDisplaysCursorIsTheSystemCursorsCornerInItsOwnSpace) {
    activate(handshake(0, 1300, 900, 7));
    ASSERT_EQ(m_server->state(), kServerStateActivated);
    auto set = m_server->screen();
    ASSERT_NE(set, nullptr);
    const cg::CGRect bounds = set->scaleCorrectedDisplayBounds();
    auto transport = cg::CGSCurrentWindowServerTransport();
    ASSERT_TRUE(transport);
    ASSERT_TRUE(transport->request(windowserver::op::cursorMove,
                                   cf::Dictionary{{"x", bounds.origin.x + 100.0}, {"y", 50.0}}));
    m_kernel->windowServer()->sync();
    const cg::CGPoint hot = m_kernel->windowServer()->cursor().hotSpot;
    // With a hot spot at (0, 0) the subtraction below would go unseen.
    ASSERT_GT(hot.x + hot.y, 0) << "a hot spot away from the corner, so that its use shows";

    // Mirrored, the location is the event system's, made top-down in a display of the main
    // display's height, less the hot spot: the image's corner.
    ASSERT_TRUE(m_client->shouldQueryMouseOnDisplay(set));
    const double mainHeight = cg::CGDisplayBounds(cg::CGMainDisplayID()).size.height;
    // In the mirrored path the event system's bottom-up y is turned top-down within the given
    // height, and the hot spot is subtracted without rounding.
    const cg::CGPoint location =
        m_client->mouseLocationOnFramebuffer(set->framebufferIndex(), true, mainHeight);
    EXPECT_EQ(location.x, bounds.origin.x + 100 - hot.x);
    EXPECT_EQ(location.y, 50 - hot.y);
    // In a display twice as high the same corner lies lower by the difference.
    ASSERT_TRUE(transport->request(windowserver::op::cursorMove,
                                   cf::Dictionary{{"x", bounds.origin.x + 101.0}, {"y", 50.0}}));
    m_kernel->windowServer()->sync();
    ASSERT_TRUE(m_client->shouldQueryMouseOnDisplay(set));
    const cg::CGPoint taller =
        m_client->mouseLocationOnFramebuffer(set->framebufferIndex(), true, 2 * mainHeight);
    EXPECT_EQ(taller.x, bounds.origin.x + 101 - hot.x);
    // With a main height of 800: the event y is 750, and top-down in 1600 that is 850, less the
    // hot spot. In general the result is mainHeight + 50 - hot.y.
    EXPECT_EQ(taller.y, mainHeight + 50 - hot.y);
}

TEST_F(DisplayActivation, TheShellIsToldWhenRetinaOrHiDPIResolutionsNeedEnabling) {
    auto& prefs = foundation::QNBPreferences::sharedAppPrefs();
    prefs.baseSetEnableHiDPIResolutions(false);
    activate(handshake(0, 1300, 900, 7));
    ASSERT_EQ(m_server->state(), kServerStateActivated);

    // Retina: whenever the session's own setting differs from the preference.
    prefs.baseSetRetinaResolutionsEnabled(true);
    m_server->setRetinaResolutionsEnabled(false);
    EXPECT_TRUE(m_server->needToEnableRetinaResolutions());
    m_server->setRetinaResolutionsEnabled(true);
    EXPECT_FALSE(m_server->needToEnableRetinaResolutions());
    prefs.baseSetRetinaResolutionsEnabled(false);
    EXPECT_TRUE(m_server->needToEnableRetinaResolutions()) << "turning it off needs a change too";
    m_server->setRetinaResolutionsEnabled(false);
    EXPECT_FALSE(m_server->needToEnableRetinaResolutions());

    // HiDPI: only while the preference is on and the display is not a HiDPI one yet.
    EXPECT_FALSE(m_server->needToEnableHiDPI()) << "preference off";
    prefs.baseSetEnableHiDPIResolutions(true);
    ASSERT_FALSE(display::QNBScreen::isHiDPIDisplay(m_server->displayID()));
    EXPECT_TRUE(m_server->needToEnableHiDPI());
    allowHiDPIModes();
    m_server->setHiDPIDisplayMode();
    m_kernel->windowServer()->sync();
    // Reset after the sync, so the next isHiDPIDisplay answer is taken after the mode change.
    display::QNBScreen::resetScreens();
    EXPECT_TRUE(display::QNBScreen::isHiDPIDisplay(m_server->displayID()));
    EXPECT_FALSE(m_server->needToEnableHiDPI()) << "the display is a HiDPI one now";
    prefs.baseSetEnableHiDPIResolutions(false);
}

// With driver modes 19 (1280 x 800) and 38 (2560 x 1600) the list with duplicates holds 1280 x 800
// at 1.0 before 1280 x 800 at 2.0 (38's twin, the best HiDPI mode): only the pixel size tells
// them apart.
TEST_F(DisplayActivation, SetHiDPIDisplayModeTakesTheModeOfTheBestModesPixelSizeFromTheListWithDuplicates) {
    auto& prefs = foundation::QNBPreferences::sharedAppPrefs();
    prefs.baseSetEnableHiDPIResolutions(false);
    // Both driver modes go to the real client, whatever the handshake would choose.
    m_mediator->answer = [this](ScreenServer& server) {
        const int modes[] = {19, 38};
        return m_client->enableDisplayWithDisplayModes(server, modes, 2, nullptr);
    };
    activate(handshake(0, 1300, 900, 7));
    ASSERT_EQ(m_server->state(), kServerStateActivated);
    allowHiDPIModes();
    // Turned on only after activation, so activation itself ends at scale 1.0 and
    // setHiDPIDisplayMode below makes the change.
    prefs.baseSetEnableHiDPIResolutions(true);
    const cg::CGDirectDisplayID id = m_server->displayID();
    auto best = display::QNBScreen::findBestHiDPIModeForDisplayID(id);
    ASSERT_TRUE(best);
    const int64_t width = best->find(display::kModeWidthKey)->integerValue();
    const int64_t pixelsWide = best->find(display::kModePixelsWideKey)->integerValue();
    ASSERT_EQ(width, 1280);
    // The best HiDPI mode shows 1280 points with 2560 pixels.
    ASSERT_EQ(pixelsWide, 2 * width);
    const cf::Value duplicates =
        cf::Dictionary{{cg::kCGDisplayShowDuplicateLowResolutionModes, cf::Value(1)}};
    auto listed = cg::CGDisplayCopyAllDisplayModes(id, &duplicates);
    ASSERT_TRUE(listed);
    auto first = std::find_if(listed->begin(), listed->end(), [](const cg::CGDisplayModeRef& m) {
        return m->width == 1280 && m->height == 800;
    });
    ASSERT_NE(first, listed->end());
    ASSERT_EQ((*first)->resolution, 1.0) << "the point size alone would find the 2.0 mode first";

    m_server->setHiDPIDisplayMode();
    m_kernel->windowServer()->sync();
    auto shown = m_kernel->windowServer()->display(kDisplay);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->scale, 2.0);
    // Matching the best mode's pixel width shows the 2.0 mode was chosen over the 1.0 mode listed
    // first with the same point size.
    EXPECT_EQ(int64_t(shown->pixelsWide), pixelsWide);
    EXPECT_EQ(int64_t(shown->bounds.size.width), width);
    prefs.baseSetEnableHiDPIResolutions(false);
}

} // namespace
} // namespace server
