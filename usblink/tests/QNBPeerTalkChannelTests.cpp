/*
 * Tests QNBPeerTalkChannel and QNBPeerTalkDeviceManager against the usbmuxd double. A fake clock
 * means the one-second USB retries, the five-second relisten and the send time-outs move only when
 * advanceAndRun is called, while sockets and the double's thread run in real time. USB results
 * reach a channel on the main run loop, which pumpUntil drives; the loopback connection reports
 * from its own thread. Each device-side connection is a real descriptor from the double. Tests
 * write hand-built frames to it, read what the channel sends, or leave it unread so that a large
 * send stays stuck.
 */
#include "DeviceTestSupport.h"

#include "platform/core/Log.h"
#include "platform/corefoundation/PropertyList.h"
#include "platform/corefoundation/tests/ExpandingPropertyLists.h"
#include "platform/dispatch/RunLoop.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace usblink;
using namespace usblink::testing;
namespace md = usbmuxd_double;

namespace {

constexpr uint16_t kPort = 47011; // nothing listens on it: the loopback attempt is refused

// Each USB attempt sends the double one Connect request, so this counts the attempts made so far,
// whether refused or not.
size_t connectRequests(md::UsbmuxdDouble& muxd) {
    size_t n = 0;
    for (const auto& r : muxd.requests())
        n += r.messageType == "Connect" ? 1 : 0;
    return n;
}

// A delayed perform waits on the main run loop (work ready now does not count).
bool retryScheduled() {
    // Fake time stands still, so a retry set one second ahead stays pending here until
    // advanceAndRun moves the clock.
    auto due = dispatch::RunLoop::main()->nextDueDate(dispatch::kDefaultRunLoopMode);
    return due && *due > platform::now();
}

// A channel connected over USB to device 5, whose side of the connection is returned.
struct UsbConnected {
    AttachedDevice device{{kPort}};
    std::shared_ptr<ChannelRecorder> recorder = std::make_shared<ChannelRecorder>();
    std::shared_ptr<QNBPeerTalkChannel> channel;
    int deviceFd = -1;
    UsbConnected() {
        channel = device.manager->createChannelForDeviceWithID(5, kPort, recorder);
        // The double hands the device its end just after writing the Result.
        EXPECT_TRUE(pumpUntil([&] { return recorder->connectedCount() == 1 && device.lastFd() >= 0; }));
        deviceFd = device.lastFd();
    }
};

} // namespace

// The script has the double refuse three Connect requests for device 5 on kPort before one goes
// through.
TEST(QNBPeerTalkChannel, ConnectsOverUSBAfterRefusalsOneSecondApart) {
    platform::installFakeClock();
    AttachedDevice device({kPort});
    device.f.muxd->setConnectScript(5, kPort, {3, md::ConnectScript::Mode::Normal});
    auto recorder = std::make_shared<ChannelRecorder>();
    auto channel = device.manager->createChannelForDeviceWithID(5, kPort, recorder);
    EXPECT_EQ(channel->state(), QNBPeerTalkChannelStateConnecting);
    // Each round waits for a refusal and its pending retry. After 0.99 s the same attempt is still
    // in channel(). The last 0.01 s reaches kUSBRetryInterval (1.0), so a new attempt replaces it.
    // After three rounds, the fourth attempt connects.
    for (size_t refusal = 1; refusal <= 3; ++refusal) {
        ASSERT_TRUE(
            pumpUntil([&] { return connectRequests(*device.f.muxd) == refusal && retryScheduled(); }));
        auto attempt = channel->channel();
        dispatch::advanceAndRun(0.99);
        EXPECT_EQ(channel->channel(), attempt) << "retried before a second had passed";
        dispatch::advanceAndRun(0.01);
        EXPECT_NE(channel->channel(), attempt);
    }
    ASSERT_TRUE(pumpUntil([&] { return recorder->connectedCount() == 1; }));
    EXPECT_EQ(channel->state(), QNBPeerTalkChannelStateConnected);
    EXPECT_TRUE(recorder->failures.empty()); // refusals are retried silently
    channel->close();
}

// usbmuxd restarts between two attempts: the retry goes through the new hub (which listens to
// the new usbmuxd at once), not the one whose connection ended, well before the manager's 5 s.
TEST(QNBPeerTalkChannel, ARetryAfterAUsbmuxdResetUsesTheNewHub) {
    platform::installFakeClock();
    AttachedDevice device({kPort});
    device.f.muxd->setConnectScript(5, kPort, {2, md::ConnectScript::Mode::Normal});
    // Held weakly, so the test itself does not keep the old hub alive.
    const std::weak_ptr<PTUSBHub> before = device.manager->hub();
    auto recorder = std::make_shared<ChannelRecorder>();
    auto channel = device.manager->createChannelForDeviceWithID(5, kPort, recorder);
    ASSERT_TRUE(pumpUntil([&] { return connectRequests(*device.f.muxd) == 1 && retryScheduled(); }));
    int resets = 0;
    auto token = ns::NSNotificationCenter::defaultCenter().addObserverForName(
        PTUSBDeviceDidResetNotification, nullptr, [&](const auto&) { ++resets; });
    device.f.muxd->reset();
    ASSERT_TRUE(pumpUntil([&] { return resets == 1; }));
    ns::NSNotificationCenter::defaultCenter().removeObserver(token);
    // No hub listens right after the reset. This shows the manager's own relisten, five seconds
    // off, has not run when the one-second retry fires.
    EXPECT_EQ(device.f.muxd->listeningConnections(), 0u);
    dispatch::advanceAndRun(1.0);
    ASSERT_TRUE(pumpUntil([&] { return connectRequests(*device.f.muxd) == 2; }));
    const auto now = device.manager->hub();
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now.get(), before.lock().get()) << "the retry went through the hub of before the reset";
    // The new hub's listening connection shows it is attached to the restarted double.
    EXPECT_TRUE(pumpUntil([&] { return device.f.muxd->listeningConnections() == 1; }))
        << "the new hub listens to the new usbmuxd";
    ASSERT_TRUE(pumpUntil([&] { return retryScheduled(); })); // the second refusal's retry
    dispatch::advanceAndRun(1.0);
    ASSERT_TRUE(pumpUntil([&] { return recorder->connectedCount() == 1; }));
    channel->close();
}

TEST(QNBPeerTalkChannel, RetriesStopWhenTheDeviceDetachesOrTheChannelCloses) {
    platform::installFakeClock();
    AttachedDevice device({kPort});
    // A thousand refusals keep both channels retrying for the whole test. Two channels give two
    // Connect requests before any retry.
    device.f.muxd->setConnectScript(5, kPort, {1000, md::ConnectScript::Mode::Normal});
    auto recorder = std::make_shared<ChannelRecorder>();
    auto detaching = device.manager->createChannelForDeviceWithID(5, kPort, recorder);
    auto closing = device.manager->createChannelForDeviceWithID(5, kPort, recorder);
    ASSERT_TRUE(pumpUntil([&] { return connectRequests(*device.f.muxd) == 2 && retryScheduled(); }));
    closing->close();
    EXPECT_EQ(closing->state(), QNBPeerTalkChannelStateClosed);
    device.f.muxd->unregisterDevice(5);
    ASSERT_TRUE(pumpUntil([&] { return !device.manager->hasDeviceID(5); }));
    auto last = detaching->channel();
    // Three seconds would allow three retries. The request count still being 2 after runUntilIdle
    // shows that neither the closed channel nor the detached one tried again.
    dispatch::advanceAndRun(3.0);
    EXPECT_EQ(detaching->channel(), last);
    EXPECT_FALSE(closing->channel());
    EXPECT_FALSE(retryScheduled());
    dispatch::runUntilIdle();
    EXPECT_EQ(connectRequests(*device.f.muxd), 2u);
    detaching->close();
}

TEST(QNBPeerTalkChannel, ALoopbackListenerPlusALateUSBResultGivesOneConnection) {
    platform::installFakeClock();
    // The device exposes the same free port that the local listener holds, so the loopback and USB
    // attempts can both succeed and race.
    uint16_t port = freeLoopbackPort();
    LoopbackListener local(port);
    AttachedDevice device({port});
    auto recorder = std::make_shared<ChannelRecorder>();
    auto channel = device.manager->createChannelForDeviceWithID(5, port, recorder);
    // Only the condition variable is waited on and the main run loop is not pumped, so the USB
    // result cannot arrive before the loopback connection is reported.
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->connected == 1; })); // loopback, from its own thread
    local.accept();
    // Now the USB result, which comes on the main queue, arrives late: it must be dropped.
    ASSERT_TRUE(pumpUntil([&] { return device.lastFd() >= 0; }));
    int usbSide = device.lastFd();
    // Reading 0 bytes means the channel closed the USB side without writing, because the late
    // result found a connection already made.
    ASSERT_TRUE(pumpUntil([&] { return readable(usbSide, 0); }));
    char byte;
    EXPECT_EQ(::read(usbSide, &byte, 1), 0); // closed unread
    dispatch::runUntilIdle();
    EXPECT_EQ(recorder->connectedCount(), 1);
    EXPECT_EQ(channel->state(), QNBPeerTalkChannelStateConnected);
    // rfind at position 0 is a prefix test: the connection kept is the loopback one.
    EXPECT_EQ(channel->channel()->userInfo().rfind("127.0.0.1:", 0), 0u);
    // Frames from the local client reach the delegate.
    writeAll(local.client, frameBytes(kQNBFrameTypeStream, 1, innerPayload(3, "abc")));
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->bytes.size() == 3; }));
    channel->close();
}

TEST(QNBPeerTalkChannel, CloseWakesASendToADeviceThatReadsNothing) {
    platform::installFakeClock();
    UsbConnected c;
    // The device never reads, so this 8 MiB frame stays partly written; the 50 ms check below
    // confirms the send is still waiting.
    std::vector<uint8_t> big(8 * 1024 * 1024, 0x5A);
    auto sending =
        std::async(std::launch::async, [&] { return c.channel->sendBytes(big.data(), big.size()); });
    ASSERT_TRUE(readable(c.deviceFd)); // the frame is on its way and stuck
    EXPECT_EQ(sending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // Close ends the pending send, which reports "Not connected" rather than a write error.
    c.channel->close();
    ASSERT_EQ(sending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto error = sending.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), "Not connected");
}

TEST(QNBPeerTalkChannel, ATimedSendThatCannotBeWrittenTimesOutAndFreesTheLock) {
    platform::installFakeClock();
    UsbConnected c;
    std::vector<uint8_t> big(8 * 1024 * 1024, 0x5A);
    auto first =
        std::async(std::launch::async, [&] { return c.channel->sendBytes(big.data(), big.size(), 2.0); });
    ASSERT_TRUE(readable(c.deviceFd));
    // Advancing by exactly the 2.0 s time-out reaches the deadline, so the send answers "Timed
    // out" while its write is still pending.
    dispatch::advanceAndRun(2.0);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto error = first.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, QNBPeerTalkDeviceManagerErrorDomain);
    EXPECT_EQ(error->localizedDescription(), "Timed out");
    // The next send takes the lock and waits for its own completion, not the first one's.
    auto second = std::async(std::launch::async, [&] { return c.channel->sendBytes("x", 1, 2.0); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    c.channel->close();
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(second.get()->localizedDescription(), "Not connected");
}

TEST(QNBPeerTalkChannel, SendsRefuseWithoutAConnection) {
    platform::installFakeClock();
    // No ports are exposed and nothing listens on kPort locally, so no connection exists when the
    // sends run, and both refuse at once.
    AttachedDevice device({});
    auto recorder = std::make_shared<ChannelRecorder>();
    auto channel = device.manager->createChannelForDeviceWithID(5, kPort, recorder);
    EXPECT_EQ(channel->sendBytes("x", 1, 1.0)->localizedDescription(), "Not connected");
    EXPECT_FALSE(channel->sendDatagramWithBytes("x", 1));
    channel->close();
}

TEST(QNBPeerTalkChannel, ADatagramAnswersYesWhenItsWriteIsStillPendingAfterTwoSeconds) {
    platform::installFakeClock();
    UsbConnected c;
    // The device reads nothing, so the write is still pending after kDatagramWriteWait (2.0 s).
    // The answer true therefore means the write had not failed, not that it finished.
    std::vector<uint8_t> big(8 * 1024 * 1024, 1);
    auto sent = std::async(std::launch::async,
                           [&] { return c.channel->sendDatagramWithBytes(big.data(), big.size()); });
    ASSERT_TRUE(readable(c.deviceFd));
    dispatch::advanceAndRun(2.0);
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(sent.get());
    c.channel->close();
}

// The device stops reading: the channel still reads (it sees no end), but every write fails
// at once. The datagram's answer is the failure, long before its two-second wait would end
// (the fake clock never moves here).
TEST(QNBPeerTalkChannel, AFailedDatagramWriteAnswersNo) {
    platform::installFakeClock();
    UsbConnected c;
    ASSERT_EQ(::shutdown(c.deviceFd, SHUT_RD), 0);
    auto sent = std::async(std::launch::async, [&] { return c.channel->sendDatagramWithBytes("x", 1); });
    const auto answered = sent.wait_for(std::chrono::seconds(10));
    // Advancing only on failure frees the sender thread, so the future's destructor cannot block
    // forever.
    if (answered != std::future_status::ready) dispatch::advanceAndRun(2.0); // frees the sender
    ASSERT_EQ(answered, std::future_status::ready) << "the failed write did not end the wait";
    EXPECT_FALSE(sent.get());
    c.channel->close();
}

TEST(QNBPeerTalkChannel, StreamAndDatagramFramesAreCheckedAgainstTheirPayload) {
    platform::installFakeClock();
    platform::LogCapture log(true);
    UsbConnected c;
    // Frames are handled in order, so waiting for the last frame's three bytes means every earlier
    // frame was handled too. The first datagram's 2 bytes cannot hold the 4-byte inner length. The
    // second claims 9 bytes where only 3 follow. The third claims 2 of its 5 bytes and gives "he".
    auto frames = frameBytes(kQNBFrameTypeDatagram, 1, {1, 2}); // short: dropped
    auto add = [&](std::vector<uint8_t> f) { frames.insert(frames.end(), f.begin(), f.end()); };
    add(frameBytes(kQNBFrameTypeDatagram, 2, innerPayload(9, "abc")));   // beyond its payload: dropped
    add(frameBytes(kQNBFrameTypeDatagram, 3, innerPayload(2, "hello"))); // shorter: "he"
    add(frameBytes(kQNBFrameTypeStream, 4, innerPayload(0, "zzz")));     // n = 0: nothing
    add(frameBytes(102, 5, innerPayload(3, "xyz")));                     // unknown type: read and dropped
    auto plist = cf::dataFromPropertyList(cf::Value(cf::Dictionary{{"k", cf::Value(1)}}),
                                          cf::PropertyListFormat::Binary);
    add(frameBytes(kQNBFrameTypeDictionary, 6, *plist));              // parsed and dropped
    add(frameBytes(kQNBFrameTypeStream, 7, innerPayload(3, "abcd"))); // "abc"
    writeAll(c.deviceFd, frames);
    ASSERT_TRUE(c.recorder->waitFor([&] { return c.recorder->bytes.size() == 3; }));
    ASSERT_EQ(c.recorder->datagrams.size(), 1u);
    EXPECT_EQ(c.recorder->datagrams[0], std::vector<uint8_t>({'h', 'e'}));
    EXPECT_EQ(c.recorder->bytes, std::vector<uint8_t>({'a', 'b', 'c'}));
    // A single delivery shows the zero-length stream frame made no delegate call. The log count of
    // 2 covers the two dropped datagrams.
    EXPECT_EQ(c.recorder->deliveries, 1);
    EXPECT_EQ(log.count("a datagram frame of"), 2u);
    EXPECT_EQ(c.channel->state(), QNBPeerTalkChannelStateConnected);
    // A stream frame that lies about its length ends the channel: its bytes cannot be trusted.
    writeAll(c.deviceFd, frameBytes(kQNBFrameTypeStream, 8, {0, 0}));
    ASSERT_TRUE(c.recorder->waitFor([&] { return c.recorder->failures.size() == 1; }));
    EXPECT_EQ(c.recorder->failures[0].localizedDescription(), "Malformed stream frame");
    EXPECT_TRUE(pumpUntil([&] { return c.channel->state() == QNBPeerTalkChannelStateDisconnected; }));
}

// The test frame carries its dictionary as a binary property list; dictionary frames from the
// device are parsed, and one holding anything but a dictionary is logged and dropped.
TEST(QNBPeerTalkChannel, TheTestFrameAndDictionaryFramesGoThroughTheConversions) {
    platform::installFakeClock();
    platform::LogCapture log(true);
    UsbConnected c;
    c.channel->sendTestFrame();
    std::vector<uint8_t> got;
    // Reads until the 16-byte header is in, then until the big-endian payload length in bytes 12
    // to 15 has arrived as well.
    while (got.size() < 16 || got.size() < 16 + (size_t(got[12]) << 24 | size_t(got[13]) << 16 |
                                                 size_t(got[14]) << 8 | size_t(got[15]))) {
        ASSERT_TRUE(readable(c.deviceFd));
        uint8_t chunk[512];
        const ssize_t n = ::recv(c.deviceFd, chunk, sizeof chunk, 0);
        ASSERT_GT(n, 0);
        got.insert(got.end(), chunk, chunk + n);
    }
    // Only the low bytes are checked, which suffices because 99 and 0 each fit in one byte.
    EXPECT_EQ(got[7], kQNBFrameTypeDictionary);
    EXPECT_EQ(got[11], 0); // tag 0
    auto dictionary = dictionaryWithContentsOfDispatchData(
        dispatch::dispatch_data_create_with_bytes(std::vector<uint8_t>(got.begin() + 16, got.end())));
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(cf::Value(*dictionary), cf::Value(cf::Dictionary{{"Connected", cf::Value("Value")}}));

    auto array = cf::dataFromPropertyList(cf::Value(cf::Array{cf::Value(1)}), cf::PropertyListFormat::XML);
    // An XML property list holding an array goes out as a dictionary frame. The stream frame after
    // it shows when it has been handled.
    writeAll(c.deviceFd, frameBytes(kQNBFrameTypeDictionary, 1, *array));
    writeAll(c.deviceFd, frameBytes(kQNBFrameTypeStream, 2, innerPayload(1, "z")));
    ASSERT_TRUE(c.recorder->waitFor([&] { return c.recorder->bytes.size() == 1; }));
    EXPECT_EQ(log.count("a dictionary frame that holds no dictionary"), 1u);
    EXPECT_EQ(c.channel->state(), QNBPeerTalkChannelStateConnected);
    c.channel->close();
}

// A device's dictionary frame of about a kilobyte whose one value shares a text through nested
// arrays would stand for 128 MB: it is refused before any of it is read, logged, and the
// channel goes on carrying the stream.
TEST(QNBPeerTalkChannel, AUSBDictionaryFrameThatExpandsIsRefused) {
    platform::installFakeClock();
    platform::LogCapture log(true);
    UsbConnected c;
    cf::testing::SharingPlistWriter w;
    const uint32_t value = cf::testing::sharedTextCube(w, 1024, 50);
    const std::string dictionary =
        w.build(w.dictionary(std::vector<std::pair<std::string, uint32_t>>{{"Connected", value}}));
    writeAll(c.deviceFd, frameBytes(kQNBFrameTypeDictionary, 1,
                                    std::vector<uint8_t>(dictionary.begin(), dictionary.end())));
    // This byte arrives only after the dictionary frame has been handled, so by then the refusal
    // is logged and has not ended the channel.
    writeAll(c.deviceFd, frameBytes(kQNBFrameTypeStream, 2, innerPayload(1, "z")));
    ASSERT_TRUE(c.recorder->waitFor([&] { return c.recorder->bytes.size() == 1; }));
    EXPECT_EQ(log.count("a dictionary frame that holds no dictionary (a property list of " +
                        std::to_string(dictionary.size()) + " bytes expands past its budget"),
              1u);
    EXPECT_EQ(c.channel->state(), QNBPeerTalkChannelStateConnected);
    c.channel->close();
}

TEST(QNBPeerTalkChannel, TheDeviceLeavingEndsAConnectedChannel) {
    platform::installFakeClock();
    UsbConnected c;
    ::shutdown(c.deviceFd, SHUT_RDWR);
    ASSERT_TRUE(pumpUntil(
        [&] { return c.recorder->disconnected + static_cast<int>(c.recorder->failures.size()) == 1; }));
    EXPECT_EQ(c.recorder->disconnected, 1);
    EXPECT_EQ(c.channel->state(), QNBPeerTalkChannelStateDisconnected);
    EXPECT_EQ(NSStringFromQNBPeerTalkChannelState(c.channel->state()), "QNBPeerTalkChannelStateDisconnected");
    // 9 lies outside the states 0 to 6.
    EXPECT_EQ(NSStringFromQNBPeerTalkChannelState(9), "unknown/invalid");
}

class ManagerRecorder : public QNBPeerTalkDeviceManagerDelegate {
  public:
    void peerTalkDeviceConnected(int64_t id, const cf::Value& properties) override {
        connected.push_back(id);
        lastProperties = properties;
    }
    void peerTalkDeviceDisconnected(int64_t id) override { disconnected.push_back(id); }
    std::vector<int64_t> connected, disconnected;
    cf::Value lastProperties = cf::Value::emptyDictionary();
};

TEST(QNBPeerTalkDeviceManager, ReportsEachDeviceOnceAndKeepsItsListAcrossAReset) {
    platform::installFakeClock();
    DoubleFixture f;
    auto manager = QNBPeerTalkDeviceManager::create();
    auto recorder = std::make_shared<ManagerRecorder>();
    manager->setDelegate(recorder);
    manager->startListeningForDevices();
    // With no ports and no callback, the device is only listed.
    f.muxd->registerDevice(8, "s8", {}, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return recorder->connected.size() == 1; }));
    EXPECT_EQ(*recorder->lastProperties.find("SerialNumber")->asString(), "s8");
    // Of these three broadcasts, only device 9 is reported, and its string Properties becomes an
    // empty dictionary.
    f.muxd->broadcast({{"MessageType", "Attached"}, {"DeviceID", 8}});  // listed already
    f.muxd->broadcast({{"MessageType", "Detached"}, {"DeviceID", 42}}); // unknown
    f.muxd->broadcast({{"MessageType", "Attached"}, {"DeviceID", 9}, {"Properties", "odd"}});
    ASSERT_TRUE(pumpUntil([&] { return recorder->connected.size() == 2; }));
    EXPECT_TRUE(recorder->lastProperties.isDictionary());
    EXPECT_EQ(recorder->lastProperties.count(), 0u);
    EXPECT_TRUE(recorder->disconnected.empty());
    // usbmuxd restarts: the manager listens again 5 s later and reports nobody twice.
    int resets = 0;
    auto token = ns::NSNotificationCenter::defaultCenter().addObserverForName(
        PTUSBDeviceDidResetNotification, nullptr, [&](const auto&) { ++resets; });
    f.muxd->reset();
    ASSERT_TRUE(pumpUntil([&] { return resets == 1; }));
    ns::NSNotificationCenter::defaultCenter().removeObserver(token);
    // The manager relistens five seconds after the reset: at 4.9 s nothing listens, and the extra
    // 0.1 s reaches 5.0.
    dispatch::advanceAndRun(4.9);
    EXPECT_EQ(f.muxd->listeningConnections(), 0u);
    dispatch::advanceAndRun(0.1);
    ASSERT_TRUE(pumpUntil([&] { return f.muxd->listeningConnections() == 1; }));
    // Relistening reports no device a second time, and the list still holds 8 and 9 in that order.
    dispatch::runUntilIdle();
    EXPECT_EQ(recorder->connected.size(), 2u);
    EXPECT_EQ(manager->deviceIDs(), (std::vector<int64_t>{8, 9}));
    // Detaching 8 gives one disconnected report and leaves only 9 listed.
    f.muxd->unregisterDevice(8);
    ASSERT_TRUE(pumpUntil([&] { return recorder->disconnected.size() == 1; }));
    EXPECT_EQ(manager->deviceIDs(), (std::vector<int64_t>{9}));
}
