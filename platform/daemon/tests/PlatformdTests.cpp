// platformd's services in-process: a Platformd booted on a temporary root in the test process,
// reached through real sockets by as many connections as a test needs.
#include "platform/core/Log.h"
#include "platform/corefoundation/PropertyList.h"
#include "platform/corefoundation/tests/ExpandingPropertyLists.h"
#include "platform/daemon/AuthorizationService.h"
#include "platform/daemon/ClientConnection.h"
#include "platform/daemon/Platformd.h"
#include "platform/daemon/testing/PrivatePlatformd.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/FrameIO.h"
#include "platform/ipc/Protocol.h"
#include "platform/ipc/UnixSocket.h"

#include <condition_variable>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using platformd::Platformd;
using platformd::PlatformdOptions;

// Collects pushed distributed notifications of one connection.
struct Inbox {
    // bodies is filled by the event handler and read by the test. mutex guards it, and cv wakes
    // waitFor on each arrival.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<cf::Value> bodies;

    // Registers for pushed distributed notifications on c; each body is appended in arrival order.
    void attach(ipc::Connection& c) {
        c.setEventHandler(ipc::topic::distributedNotification, [this](ipc::Event& e) {
            std::lock_guard lock(mutex);
            bodies.push_back(e.body);
            cv.notify_all();
        });
    }
    // Waits up to 20 s for at least n bodies and returns false on timeout. Counts are cumulative,
    // so waitFor(2) means a second body has come.
    bool waitFor(size_t n) {
        std::unique_lock lock(mutex);
        return platform::waitUntil(cv, lock, platform::now() + platform::seconds(20),
                                   [&] { return bodies.size() >= n; });
    }
};

class InProcessPlatformd : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX of the buffer and creates the directory. HOME is then
        // pointed at a private directory inside it.
        char pattern[] = "/tmp/pdu.XXXXXX";
        m_root = ::mkdtemp(pattern);
        ::mkdir((m_root + "/home").c_str(), 0700);
        ::setenv("HOME", (m_root + "/home").c_str(), 1);
        boot();
    }
    void TearDown() override {
        // The daemon is destroyed before its root is removed, so it no longer uses those files.
        m_daemon.reset();
        platformd::testing::removeTree(m_root);
    }
    void boot() {
        m_daemon = std::make_unique<Platformd>(PlatformdOptions{m_root, nullptr});
        platform::Error error;
        ASSERT_TRUE(m_daemon->boot(&error)) << error.description();
    }
    // Opens a new connection, not the shared one. The default hello describes this process; tests
    // pass their own HelloInfo to pose as an application.
    std::shared_ptr<ipc::Connection> connect(ipc::HelloInfo hello = ipc::HelloInfo::forThisProcess()) {
        platform::Error error;
        auto c = ipc::Connection::open(m_daemon->socketPath(), hello, &error);
        EXPECT_TRUE(c) << error.description();
        return c;
    }
    // Expects the request to succeed and returns its result, or an empty dictionary when the reply
    // carries none.
    static cf::Value call(ipc::Connection& c, std::string_view op, const cf::Value& args = cf::Dictionary{}) {
        auto reply = c.request(op, args);
        EXPECT_TRUE(reply.ok) << op << ": " << reply.error.description();
        return reply.result.value_or(cf::Value::emptyDictionary());
    }
    // Expects the request to be refused and returns the error, for checks on its code or text.
    static platform::Error refusal(ipc::Connection& c, std::string_view op, const cf::Value& args) {
        auto reply = c.request(op, args);
        EXPECT_FALSE(reply.ok) << op << " was accepted";
        return reply.error;
    }
    // Uses platformd's waitEvent request, whose reply is deferred until a matching event or the
    // timeout. Its "event" key is absent on timeout, which gives nullopt.
    std::optional<cf::Value> waitEvent(ipc::Connection& c, const std::string& kind, cf::Dictionary match,
                                       double timeout = 20) {
        auto r = call(
            c, ipc::op::waitEvent,
            cf::Dictionary{{"kind", kind}, {"match", cf::Value(std::move(match))}, {"timeout", timeout}});
        return r.objectForKey("event");
    }
    // A bundle whose executable is a shell script.
    std::string makeBundle(const std::string& name, const std::string& script, const std::string& id) {
        // Builds Applications/<name>.app under the root. Info.plist names the executable and
        // identifier, and the script is written executable (0755).
        std::string app = m_root + "/Applications/" + name + ".app";
        cf::createDirectories(app + "/Contents/MacOS", 0755);
        cf::writePropertyListFile(cf::Dictionary{{"CFBundleExecutable", name}, {"CFBundleIdentifier", id}},
                                  app + "/Contents/Info.plist", cf::PropertyListFormat::XML);
        std::string body = "#!/bin/sh\n" + script + "\n";
        cf::writeFileAtomically(app + "/Contents/MacOS/" + name, body.data(), body.size(), 0755);
        return app;
    }

    std::string m_root;
    std::unique_ptr<Platformd> m_daemon;
};

TEST_F(InProcessPlatformd, RefusesASecondPlatformdOnTheSameRootAndOverlongSocketPaths) {
    platform::LogCapture capture(true);
    // A second Platformd on a root that is already served must fail to boot.
    Platformd second(PlatformdOptions{m_root, nullptr});
    platform::Error error;
    EXPECT_FALSE(second.boot(&error));
    EXPECT_NE(error.localizedDescription().find("already serves"), std::string::npos);

    // 100 extra characters make the socket path too long, so the boot is refused.
    Platformd deep(PlatformdOptions{m_root + "/" + std::string(100, 'd'), nullptr});
    EXPECT_FALSE(deep.boot(&error));
    EXPECT_NE(error.localizedDescription().find("must stay under 108 bytes"), std::string::npos);
    // The capture sees the log line of the refused boots.
    EXPECT_TRUE(capture.contains("cannot boot"));
    // The running one still answers.
    EXPECT_TRUE(connect()->request(ipc::op::status).ok);
}

TEST_F(InProcessPlatformd, EndsHostileConnectionsAndKeepsServing) {
    platform::LogCapture capture(true);
    // Sends through a raw descriptor and then reads until the stream ends. The test only moves on
    // once platformd closes the connection; a reply would be read and ignored. SUCCEED merely
    // labels the case.
    auto expectDropped = [&](const std::function<void(int)>& send, const char* what) {
        ipc::UniqueFd fd = ipc::connectUnix(m_daemon->socketPath());
        ASSERT_TRUE(fd);
        send(fd.get());
        char byte;
        // platformd closes its end: the read sees the end of the stream, never a reply.
        while (true) {
            ssize_t n = ::recv(fd.get(), &byte, 1, 0);
            if (n <= 0) break;
        }
        SUCCEED() << what;
    };
    std::string why;
    // Encodes a message into frame bytes; why receives any encoding error, and the result is
    // assumed present.
    auto bytes = [&](const cf::Value& v) { return *ipc::encodeMessage(v, why); };
    expectDropped([&](int fd) { ipc::writeFrame(fd, {'x', 'y', 'z'}); }, "not a property list");
    expectDropped([&](int fd) { ::send(fd, "\xff\xff\xff\x7f", 4, MSG_NOSIGNAL); }, "oversized");
    // makeRequest takes the op, the id, the arguments and the number of descriptors the frame
    // claims to carry; a status request comes before any hello.
    expectDropped(
        [&](int fd) { ipc::writeFrame(fd, bytes(ipc::makeRequest("status", 1, cf::Dictionary{}, 0))); },
        "first message not a hello");
    expectDropped(
        [&](int fd) {
            int pipeFds[2];
            ASSERT_EQ(::pipe(pipeFds), 0);
            // Claims two descriptors, sends one.
            ipc::writeFrame(
                fd, bytes(ipc::makeRequest("hello", 1, ipc::HelloInfo::forThisProcess().toValue(), 2)),
                {pipeFds[0]});
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
        },
        "wrong descriptor count");
    expectDropped(
        [&](int fd) {
            // A hello claiming protocol 99, which does not match platformd's.
            auto hello = bytes(ipc::makeRequest("hello", 1, cf::Dictionary{{"protocol", 99}}, 0));
            ipc::writeFrame(fd, hello);
        },
        "protocol mismatch");
    // Gone inside a message: no reply is owed, nothing may hang.
    {
        // The 4-byte length promises 64 bytes, only 8 follow, and the descriptor closes at the end
        // of the block.
        ipc::UniqueFd fd = ipc::connectUnix(m_daemon->socketPath());
        ::send(fd.get(), "\x40\x00\x00\x00bplist00", 12, MSG_NOSIGNAL);
    }
    auto c = connect();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->request(ipc::op::status).ok);
    // The log must show each refusal kind, including the descriptor-count mismatch in numbers.
    EXPECT_TRUE(capture.contains("malformed message"));
    EXPECT_TRUE(capture.contains("the first message was not a hello"));
    EXPECT_TRUE(capture.contains("descriptor count 2 but 1 arrived"));
}

// A request of about a kilobyte whose arguments share one text through nested arrays would
// stand for 128 MB: platformd refuses it before reading any of it, ends that connection as for
// any malformed message, and goes on serving the others.
TEST_F(InProcessPlatformd, APlatformdMessageThatExpandsIsRefusedAndOthersAreStillServed) {
    platform::LogCapture capture(true);
    auto before = connect();
    ASSERT_TRUE(before);
    // A raw descriptor lets the test write a hand-built frame. The hello is sent and its reply
    // read first, so the next frame is taken as a request.
    ipc::UniqueFd fd = ipc::connectUnix(m_daemon->socketPath());
    ASSERT_TRUE(fd);
    std::string why;
    auto hello =
        ipc::encodeMessage(ipc::makeRequest("hello", 1, ipc::HelloInfo::forThisProcess().toValue(), 0), why);
    ASSERT_TRUE(hello && ipc::writeFrame(fd.get(), *hello));
    ipc::Frame reply;
    ASSERT_EQ(ipc::readFrame(fd.get(), reply), ipc::ReadResult::Ok);

    // SharingPlistWriter writes objects that later objects refer to many times. sharedTextCube
    // builds the nested arrays over one shared text.
    cf::testing::SharingPlistWriter w;
    const uint32_t args = w.dictionary(
        std::vector<std::pair<std::string, uint32_t>>{{"shared", cf::testing::sharedTextCube(w, 1024, 50)}});
    const std::string request = w.build(w.dictionary(std::vector<std::pair<std::string, uint32_t>>{
        {"op", w.text("status")}, {"id", w.integer(2)}, {"args", args}}));
    // Keeping the encoded request under 1500 bytes shows the refusal is about expansion, not the
    // frame's size.
    ASSERT_LT(request.size(), 1500u);
    ASSERT_TRUE(ipc::writeFrame(fd.get(), std::vector<uint8_t>(request.begin(), request.end())));
    // No reply: the connection ends.
    EXPECT_EQ(ipc::readFrame(fd.get(), reply), ipc::ReadResult::Closed);
    // The log names the request's exact byte count.
    EXPECT_TRUE(capture.contains("malformed message (not a property list (a property list of " +
                                 std::to_string(request.size()) + " bytes expands past its budget"));

    // The connection opened earlier, and one opened after, are both still served.
    EXPECT_TRUE(before->request(ipc::op::status).ok);
    auto after = connect();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->request(ipc::op::status).ok);
}

TEST_F(InProcessPlatformd, AnswersAPipelinedFloodInOrderWithoutLosingAny) {
    ipc::UniqueFd fd = ipc::connectUnix(m_daemon->socketPath());
    ASSERT_TRUE(fd);
    std::string why;
    // 1000 requests exceed the per-connection queue, so platformd must hold back instead of losing
    // any.
    const int count = 1000; // well past the queue a connection may hold
    // Writing on a separate thread lets the main thread read replies at the same time. A single
    // thread writing all 1000 first could stall once both socket buffers fill.
    std::thread sender([&] {
        ipc::writeFrame(
            fd.get(), *ipc::encodeMessage(
                          ipc::makeRequest("hello", 0, ipc::HelloInfo::forThisProcess().toValue(), 0), why));
        for (int i = 1; i <= count; ++i)
            ipc::writeFrame(
                fd.get(), *ipc::encodeMessage(
                              ipc::makeRequest("events.list", i, cf::Dictionary{{"kind", "none"}}, 0), why));
    });
    ipc::Frame frame;
    // Replies come for ids 0 (the hello) through 1000, one each and in order.
    for (int i = 0; i <= count; ++i) {
        ASSERT_EQ(ipc::readFrame(fd.get(), frame), ipc::ReadResult::Ok);
        auto message = ipc::decodeFrame(frame, why);
        auto reply = ipc::parseReply(*message, frame, why);
        ASSERT_TRUE(reply && reply->ok);
        EXPECT_EQ(reply->id, i);
    }
    sender.join();
}

TEST_F(InProcessPlatformd, RefusesUnknownRequestsAndMistypedArgumentsWithoutDroppingTheCaller) {
    auto c = connect();
    // An unknown op is refused with kPlatformErrorRefused, and the connection stays usable.
    auto error = refusal(*c, "no.such.op", cf::Dictionary{});
    EXPECT_EQ(error.code, platform::kPlatformErrorRefused);
    EXPECT_NE(error.localizedDescription().find("unknown request"), std::string::npos);
    refusal(*c, ipc::op::post, cf::Dictionary{{"name", 42}});
    refusal(*c, ipc::op::post, cf::Dictionary{{"name", "n"}, {"userInfo", "not a dictionary"}});
    // A 5000-character name is refused as too long.
    refusal(*c, ipc::op::post, cf::Dictionary{{"name", std::string(5000, 'n')}});
    refusal(*c, ipc::op::addObserver, cf::Dictionary{{"observer", "one"}});
    // match must be a dictionary, and a NaN timeout is refused.
    refusal(*c, ipc::op::waitEvent, cf::Dictionary{{"match", cf::Array{}}});
    refusal(*c, ipc::op::waitEvent,
            cf::Dictionary{{"kind", "never"}, {"timeout", std::numeric_limits<double>::quiet_NaN()}});
    // A second hello on an established connection is refused as already given.
    EXPECT_NE(refusal(*c, ipc::op::hello, ipc::HelloInfo::forThisProcess().toValue())
                  .localizedDescription()
                  .find("already"),
              std::string::npos);
    EXPECT_TRUE(c->isConnected());
    EXPECT_TRUE(c->request(ipc::op::status).ok);
}

TEST_F(InProcessPlatformd, DeliversPostsToEveryMatchingObserverThePosterIncluded) {
    auto a = connect(), b = connect();
    Inbox inboxA, inboxB;
    inboxA.attach(*a);
    inboxB.attach(*b);
    // On a, observer 1 wants name n with object o, and observer 2 wants name n with any object. On
    // b, observer 7 names nothing, so it matches every name.
    call(*a, ipc::op::addObserver, cf::Dictionary{{"observer", 1}, {"name", "n"}, {"object", "o"}});
    call(*a, ipc::op::addObserver, cf::Dictionary{{"observer", 2}, {"name", "n"}});
    call(*b, ipc::op::addObserver, cf::Dictionary{{"observer", 7}}); // every name

    // userInfo mixes a boolean, a number and the string "YES". The checks below show each keeps
    // its kind, and "YES" stays a string.
    cf::Dictionary info{{"disableDisplay", true}, {"count", 1}, {"flag", "YES"}};
    auto posted = call(*a, ipc::op::post,
                       cf::Dictionary{{"name", "n"}, {"object", "o"}, {"userInfo", info}, {"options", 3}});
    ASSERT_TRUE(inboxA.waitFor(1));
    ASSERT_TRUE(inboxB.waitFor(1));
    // Each push lists the ids of that connection's matching observers, here both 1 and 2 for a.
    EXPECT_EQ(*inboxA.bodies[0].find("observers"), cf::Value(cf::Array{1, 2}));
    EXPECT_EQ(*inboxB.bodies[0].find("observers"), cf::Value(cf::Array{7}));
    const cf::Value& received = *inboxB.bodies[0].find("userInfo");
    EXPECT_TRUE(received.find("disableDisplay")->isBoolean());
    EXPECT_TRUE(received.find("count")->isNumber());
    EXPECT_EQ(*received.find("flag")->asString(), "YES");

    // The object filter, then removal.
    call(*b, ipc::op::post, cf::Dictionary{{"name", "n"}, {"object", "p"}});
    ASSERT_TRUE(inboxA.waitFor(2));
    EXPECT_EQ(*inboxA.bodies[1].find("observers"), cf::Value(cf::Array{2}));
    // With observer 2 removed, a has only observer 1, which needs object o. The object-less post
    // reaches b alone, and a stays at two bodies.
    call(*a, ipc::op::removeObserver, cf::Dictionary{{"observer", 2}});
    auto last = call(*b, ipc::op::post, cf::Dictionary{{"name", "n"}});
    ASSERT_TRUE(inboxB.waitFor(3));
    EXPECT_EQ(inboxA.bodies.size(), 2u);

    // The event log has the post with its options and receivers.
    auto entry = waitEvent(*a, "distributed-post", {{"options", 3}});
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->find("sequence")->integerValue(), posted.find("sequence")->integerValue());
    // receivers counts processes, not observers: a and b make 2, though three observers matched.
    EXPECT_EQ(entry->find("receivers")->count(), 2u); // processes, not observers: A has two
    EXPECT_TRUE(entry->find("userInfo")->find("disableDisplay")->isBoolean());
}

TEST_F(InProcessPlatformd, ALargePostIsDeliveredWholeButKeptOutOfTheLog) {
    auto poster = connect(), receiver = connect();
    Inbox inbox;
    inbox.attach(*receiver);
    call(*receiver, ipc::op::addObserver, cf::Dictionary{{"observer", 1}, {"name", "big"}});
    // A 200 KiB payload is delivered whole in the push.
    std::string payload(200 * 1024, 'p');
    call(*poster, ipc::op::post,
         cf::Dictionary{{"name", "big"}, {"userInfo", cf::Dictionary{{"blob", payload}}}});
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_EQ(*inbox.bodies[0].find("userInfo")->find("blob")->asString(), payload);
    auto entry = waitEvent(*poster, "distributed-post", {{"name", "big"}});
    ASSERT_TRUE(entry);
    // The log entry drops userInfo and records its size instead. The size is above 200 KiB because
    // the encoding adds to the blob.
    EXPECT_FALSE(entry->find("userInfo"));
    EXPECT_GT(entry->find("userInfoOmittedBytes")->integerValue(), 200 * 1024);
}

TEST_F(InProcessPlatformd, PostsFromManyPostersFallIntoOneOrderKeepingEachPostersOwn) {
    auto a = connect(), b = connect(), watcher1 = connect(), watcher2 = connect();
    Inbox in1, in2;
    in1.attach(*watcher1);
    in2.attach(*watcher2);
    call(*watcher1, ipc::op::addObserver, cf::Dictionary{{"observer", 1}, {"name", "seq"}});
    call(*watcher2, ipc::op::addObserver, cf::Dictionary{{"observer", 1}, {"name", "seq"}});
    const int n = 40;
    // Each thread posts i = 0 to 39 tagged with its name.
    auto poster = [&](ipc::Connection& c, std::string tag) {
        for (int i = 0; i < n; ++i)
            c.request(
                ipc::op::post,
                cf::Dictionary{{"name", "seq"}, {"object", tag}, {"userInfo", cf::Dictionary{{"i", i}}}});
    };
    std::thread ta(poster, std::ref(*a), "A"), tb(poster, std::ref(*b), "B");
    ta.join();
    tb.join();
    ASSERT_TRUE(in1.waitFor(2 * n));
    ASSERT_TRUE(in2.waitFor(2 * n));
    // next[tag] is the index each tag's next body must carry. Both watchers must also agree at
    // every position, so there is one global order that keeps each poster's own.
    std::map<std::string, int64_t> next;
    for (size_t i = 0; i < in1.bodies.size(); ++i) {
        EXPECT_EQ(in1.bodies[i], in2.bodies[i]) << "the two receivers disagree at " << i;
        std::string tag = *in1.bodies[i].find("object")->asString();
        EXPECT_EQ(in1.bodies[i].find("userInfo")->find("i")->integerValue(), next[tag]++);
    }
}

TEST_F(InProcessPlatformd, ADroppedConnectionReleasesItsObserversAndRunningEntry) {
    // The hello claims a bundle and identifier, so platformd lists this connection as a running
    // application named Fake.
    auto observer = connect(ipc::HelloInfo{"/x/Fake.app/Contents/MacOS/Fake", "Fake", "com.example.Fake",
                                           "/x/Fake.app", "someone"});
    call(*observer, ipc::op::addObserver, cf::Dictionary{{"observer", 1}, {"name", "n"}});
    auto other = connect();
    auto running = call(*other, ipc::op::runningApplications);
    auto apps = running.find("applications");
    ASSERT_EQ(apps->count(), 1u);
    EXPECT_EQ(*apps->at(0)->find("bundleIdentifier")->asString(), "com.example.Fake");
    EXPECT_EQ(*apps->at(0)->find("localizedName")->asString(), "Fake");

    // Closing the connection must release its observer and its entry. client-gone is matched on
    // the executable the hello gave.
    observer->close();
    ASSERT_TRUE(waitEvent(*other, "client-gone", {{"executable", "/x/Fake.app/Contents/MacOS/Fake"}}));
    call(*other, ipc::op::post, cf::Dictionary{{"name", "n"}});
    auto entry = waitEvent(*other, "distributed-post", {{"name", "n"}});
    ASSERT_TRUE(entry);
    // The released observer no longer receives.
    EXPECT_EQ(entry->find("receivers")->count(), 0u);
    EXPECT_EQ(call(*other, ipc::op::runningApplications).find("applications")->count(), 0u);
}

TEST_F(InProcessPlatformd, DropsASubscriberThatNeverReadsAtItsQueueLimitAndServesTheOthers) {
    platform::LogCapture capture(true);
    // Says hello and observes "flood", then never reads a byte.
    ipc::UniqueFd silent = ipc::connectUnix(m_daemon->socketPath());
    ASSERT_TRUE(silent);
    // A 4096-byte receive buffer makes platformd's writes back up into its own outbound queue
    // soon.
    int small = 4096;
    ::setsockopt(silent.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string why;
    ipc::HelloInfo hello{"/x/Silent", "Silent", "", "", ""};
    // The hello and the addObserver are written, and their replies are never read.
    ipc::writeFrame(silent.get(), *ipc::encodeMessage(ipc::makeRequest("hello", 1, hello.toValue(), 0), why));
    ipc::writeFrame(silent.get(), *ipc::encodeMessage(
                                      ipc::makeRequest(std::string(ipc::op::addObserver), 2,
                                                       cf::Dictionary{{"observer", 1}, {"name", "flood"}}, 0),
                                      why));
    auto poster = connect(), reader = connect();
    Inbox inbox;
    inbox.attach(*reader);
    call(*reader, ipc::op::addObserver, cf::Dictionary{{"observer", 1}, {"name", "flood"}});

    const std::string blob(256 * 1024, 'f');
    // limitPosts is how many 256 KiB posts the outbound allowance holds; an allowance of 4 MiB
    // would give 16.
    const size_t limitPosts = platformd::ClientConnection::kMaxOutboundBytes / blob.size();
    size_t posts = 0;
    bool dropped = false;
    // The loop checks the log for client-gone after each post. It stops at the first drop, or
    // after twice the expected number.
    while (!dropped && posts < 2 * limitPosts) {
        call(*poster, ipc::op::post,
             cf::Dictionary{{"name", "flood"}, {"userInfo", cf::Dictionary{{"b", blob}}}});
        ++posts;
        dropped =
            call(*poster, ipc::op::events, cf::Dictionary{{"kind", "client-gone"}}).find("events")->count() >
            0;
    }
    ASSERT_TRUE(dropped) << "still connected after " << posts << " posts";
    // Not before its queue held the whole allowance (each post is a little over the blob).
    EXPECT_GE(posts, limitPosts - 1);
    EXPECT_TRUE(capture.contains("it stopped reading its messages"));
    auto gone = waitEvent(*poster, "client-gone", {{"executable", "/x/Silent"}});
    EXPECT_TRUE(gone);

    // The reading observer had every post, and platformd serves old and new connections.
    ASSERT_TRUE(inbox.waitFor(posts));
    EXPECT_EQ(*inbox.bodies.back().find("userInfo")->find("b")->asString(), blob);
    EXPECT_TRUE(connect()->request(ipc::op::status).ok);
    EXPECT_TRUE(poster->request(ipc::op::status).ok);
    // Its end sees what fitted in the socket, then the end of the stream.
    char buffer[65536];
    size_t drained = 0;
    ssize_t n;
    while ((n = ::recv(silent.get(), buffer, sizeof buffer, 0)) > 0)
        drained += static_cast<size_t>(n);
    EXPECT_EQ(n, 0);
    EXPECT_LT(drained, platformd::ClientConnection::kMaxOutboundBytes);
}

TEST_F(InProcessPlatformd, KeepsAnApplicationsActivationPolicyAndLogsItsFinishedLaunching) {
    auto app = connect(ipc::HelloInfo{"/x/Fake.app/Contents/MacOS/Fake", "Fake", "com.example.Fake",
                                      "/x/Fake.app", "someone"});
    auto plain = connect();
    // Reads the first running application. Only app's connection claims a bundle, so the entry is
    // app's.
    auto entry = [&] { return *call(*plain, ipc::op::runningApplications).find("applications")->at(0); };
    // A new entry has policy 0 and is not finished launching. value_or(true) makes a missing flag
    // fail too.
    EXPECT_EQ(entry().find("activationPolicy")->integerValue(), 0);
    EXPECT_FALSE(entry().find("finishedLaunching")->asBool().value_or(true));
    call(*app, ipc::op::setActivationPolicy, cf::Dictionary{{"policy", 1}});
    EXPECT_EQ(entry().find("activationPolicy")->integerValue(), 1);
    // Policy 3 and a string policy are refused, and the stored 1 stays.
    refusal(*app, ipc::op::setActivationPolicy, cf::Dictionary{{"policy", 3}});
    refusal(*app, ipc::op::setActivationPolicy, cf::Dictionary{{"policy", "accessory"}});
    // A process without an application bundle has no entry to keep a policy in.
    refusal(*plain, ipc::op::setActivationPolicy, cf::Dictionary{{"policy", 1}});
    EXPECT_EQ(entry().find("activationPolicy")->integerValue(), 1);

    // finishedLaunching sets the flag and records an event carrying this process's pid.
    call(*app, ipc::op::finishedLaunching);
    EXPECT_TRUE(entry().find("finishedLaunching")->asBool().value_or(false));
    auto event = waitEvent(*plain, "finished-launching", {{"bundleIdentifier", "com.example.Fake"}});
    ASSERT_TRUE(event);
    EXPECT_EQ(event->find("pid")->integerValue(), static_cast<int64_t>(::getpid()));
}

TEST_F(InProcessPlatformd, WaitsForEventsAsDeferredRepliesAndPagesTheLog) {
    auto c = connect(), recorder = connect();
    // A 0.05 s timeout is answered with timedOut true, not an error.
    auto timedOut = call(*c, ipc::op::waitEvent, cf::Dictionary{{"kind", "never"}, {"timeout", 0.05}});
    EXPECT_TRUE(timedOut.find("timedOut")->asBool().value_or(false));

    std::optional<cf::Value> got;
    // The waiter blocks on c's deferred reply while the recorder records on another connection.
    std::thread waiter([&] { got = waitEvent(*c, "custom", {{"n", 2}}); });
    // Whether the wait is registered before or after these, it finds the second.
    call(*recorder, ipc::op::recordEvent,
         cf::Dictionary{{"kind", "custom"}, {"fields", cf::Dictionary{{"n", 1}}}});
    call(*recorder, ipc::op::recordEvent,
         cf::Dictionary{{"kind", "custom"}, {"fields", cf::Dictionary{{"n", 2}}}});
    waiter.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->find("n")->integerValue(), 2);

    // The log holds both custom events. Listing after the first's sequence leaves only the second.
    auto list = call(*c, ipc::op::events, cf::Dictionary{{"kind", "custom"}});
    ASSERT_EQ(list.find("events")->count(), 2u);
    auto after = list.find("events")->at(0)->find("sequence")->integerValue();
    EXPECT_EQ(call(*c, ipc::op::events, cf::Dictionary{{"kind", "custom"}, {"after", after}})
                  .find("events")
                  ->count(),
              1u);
}

TEST_F(InProcessPlatformd, KeepsLoginItemsPerUserAcrossRestartsAndRefusesBadUserNames) {
    auto c = connect();
    auto id1 =
        call(*c, ipc::op::insertLoginItem, cf::Dictionary{{"url", "file:///A.app/"}, {"user", "alice"}});
    // A duplicate URL is kept as a second item with its own id.
    call(*c, ipc::op::insertLoginItem,
         cf::Dictionary{{"url", "file:///A.app/"}, {"user", "alice"}}); // no de-dup
    call(*c, ipc::op::insertLoginItem, cf::Dictionary{{"url", "file:///B.app/"}, {"user", "bob"}});
    // Removing by id removes just that item, leaving alice the duplicate. That is why the
    // surviving id differs after the restart.
    EXPECT_EQ(call(*c, ipc::op::removeLoginItem, cf::Dictionary{{"id", *id1.find("id")}, {"user", "alice"}})
                  .find("removed")
                  ->integerValue(),
              1);
    // Empty names, names with a slash or a leading dot, and 65-character names are refused. The
    // user name becomes a file name under var/db/loginitems, as the next test shows.
    for (const std::string& bad :
         std::vector<std::string>{"../etc", "", ".hidden", "a/b", std::string(65, 'u')})
        refusal(*c, ipc::op::loginItems, cf::Dictionary{{"user", bad}});
    c.reset();

    // Destroying the daemon and booting again on the same root is a restart.
    m_daemon.reset();
    boot();
    c = connect();
    auto aliceList = call(*c, ipc::op::loginItems, cf::Dictionary{{"user", "alice"}});
    auto alice = aliceList.find("items");
    ASSERT_EQ(alice->count(), 1u);
    EXPECT_EQ(*alice->at(0)->find("URL")->asString(), "file:///A.app/");
    EXPECT_NE(alice->at(0)->find("id")->integerValue(), id1.find("id")->integerValue());
    EXPECT_EQ(call(*c, ipc::op::loginItems, cf::Dictionary{{"user", "bob"}}).find("items")->count(), 1u);
}

// A folder in the file's place makes every save fail, whoever runs the test (root ignores
// permission bits). A change that could not be saved would be gone at the next start, so it is
// refused and nothing changes: not the list, not the event log.
TEST_F(InProcessPlatformd, AFailedLoginItemsSaveIsReportedAndChangesNothing) {
    platform::LogCapture capture(true);
    auto c = connect();
    auto urls = [&] {
        std::vector<std::string> out;
        auto list = call(*c, ipc::op::loginItems, cf::Dictionary{{"user", "alice"}});
        const cf::Value* items = list.find("items");
        for (size_t i = 0; i < items->count(); ++i)
            out.push_back(*items->at(i)->find("URL")->asString());
        return out;
    };
    auto kept =
        call(*c, ipc::op::insertLoginItem, cf::Dictionary{{"url", "file:///A.app/"}, {"user", "alice"}});
    // Alice's saved list, which exists after the first insert, is replaced by a directory.
    const std::string file = m_root + "/var/db/loginitems/alice.plist";
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(::mkdir(file.c_str(), 0755), 0);

    auto error =
        refusal(*c, ipc::op::insertLoginItem, cf::Dictionary{{"url", "file:///B.app/"}, {"user", "alice"}});
    // Position 0 means the description starts with that text.
    EXPECT_EQ(error.localizedDescription().find("cannot save the login items of alice: "), 0u)
        << error.localizedDescription();
    error =
        refusal(*c, ipc::op::removeLoginItem, cf::Dictionary{{"id", *kept.find("id")}, {"user", "alice"}});
    EXPECT_NE(error.localizedDescription().find("cannot save"), std::string::npos);
    EXPECT_EQ(urls(), std::vector<std::string>{"file:///A.app/"});
    auto events = [&](const char* kind) {
        return call(*c, ipc::op::events, cf::Dictionary{{"kind", kind}}).find("events")->count();
    };
    // Only the first insert logged an added event; neither refused change logged anything.
    EXPECT_EQ(events("login-item-added"), 1u);
    EXPECT_EQ(events("login-item-removed"), 0u);

    // Once it can save again, memory and file agree across a restart.
    ASSERT_EQ(::rmdir(file.c_str()), 0);
    call(*c, ipc::op::insertLoginItem, cf::Dictionary{{"url", "file:///C.app/"}, {"user", "alice"}});
    c.reset();
    m_daemon.reset();
    boot();
    c = connect();
    // After the restart alice has A and C; B was never kept.
    EXPECT_EQ(urls(), (std::vector<std::string>{"file:///A.app/", "file:///C.app/"}));
}

TEST_F(InProcessPlatformd, AnUnreadableLoginItemsFileStartsEmptyAndIsKeptAside) {
    platform::LogCapture capture(true);
    std::string file = m_root + "/var/db/loginitems/carol.plist";
    // items holds a string instead of a list.
    std::ofstream(file) << "<plist><dict><key>items</key><string>oops</string></dict></plist>";
    auto c = connect();
    EXPECT_EQ(call(*c, ipc::op::loginItems, cf::Dictionary{{"user", "carol"}}).find("items")->count(), 0u);
    EXPECT_TRUE(capture.contains("unreadable login items"));
    struct stat st {};
    // The unreadable file is renamed with a .bad suffix.
    EXPECT_EQ(::stat((file + ".bad").c_str(), &st), 0);
}

TEST_F(InProcessPlatformd, LaunchesBundlesReapsThemAndActivatesARunningCopy) {
    auto c = connect();
    std::string app = makeBundle("Quick", "echo hello from quick; exit 5", "com.example.Quick");
    // A trailing slash on the bundle path is accepted.
    auto launched = call(*c, ipc::op::launch, cf::Dictionary{{"path", app + "/"}});
    auto pid = launched.find("pid")->integerValue();
    // A launch that starts a new process reports activated false.
    EXPECT_FALSE(launched.find("activated")->asBool().value_or(true));
    auto exit = waitEvent(*c, "exit", {{"pid", pid}});
    ASSERT_TRUE(exit);
    // The script's exit code 5 reaches the exit event, and its stdout went to var/log/Quick.log.
    EXPECT_EQ(exit->find("status")->integerValue(), 5);
    std::ifstream log(m_root + "/var/log/Quick.log");
    std::string line;
    std::getline(log, line);
    EXPECT_EQ(line, "hello from quick");

    // Slow stays running by exec-ing tail.
    std::string slow = makeBundle("Slow", "exec tail -f /dev/null", "com.example.Slow");
    auto first = call(*c, ipc::op::launch, cf::Dictionary{{"path", slow}});
    auto again = call(*c, ipc::op::launch, cf::Dictionary{{"path", slow}});
    // The second launch returns the running pid with activated true.
    EXPECT_EQ(again.find("pid")->integerValue(), first.find("pid")->integerValue());
    EXPECT_TRUE(again.find("activated")->asBool().value_or(false));
    auto table = call(*c, ipc::op::processes);
    auto processes = table.find("processes");
    bool listed = false;
    // The process table must list the first pid with command Slow.
    for (size_t i = 0; i < processes->count(); ++i)
        listed |= processes->at(i)->find("pid")->integerValue() == first.find("pid")->integerValue() &&
                  *processes->at(i)->find("command")->asString() == "Slow";
    EXPECT_TRUE(listed);
    // Shutdown terminates what platformd launched.
    c.reset();
    auto started = platform::now();
    m_daemon->shutdown();
    // Slow does not ignore SIGTERM, so shutdown ends it in less than the grace period.
    EXPECT_LT(platform::toSeconds(platform::now() - started), Platformd::kTerminateGraceSeconds);
    struct stat st {};
    EXPECT_NE(::stat(("/proc/" + std::to_string(first.find("pid")->integerValue())).c_str(), &st), 0);
}

TEST_F(InProcessPlatformd, RefusesPathsThatAreNoRunnableBundle) {
    platform::LogCapture capture(true);
    auto c = connect();
    // Each refusal names the path and what is wrong with it.
    auto why = [&](const std::string& path) {
        return refusal(*c, ipc::op::launch, cf::Dictionary{{"path", path}}).localizedDescription();
    };
    // Each message is the path, a colon and the reason.
    EXPECT_EQ(why("relative/X.app"), "relative/X.app: an application path must be absolute");
    EXPECT_EQ(why(m_root + "/Applications/Missing.app"),
              m_root + "/Applications/Missing.app: no such application bundle (No such file or directory)");
    EXPECT_EQ(why(m_root + "/Applications"),
              m_root + "/Applications: not an application bundle (its name does not end in .app)");
    std::string app = makeBundle("Evil", "exit 0", "com.example.Evil");
    std::string noExe = makeBundle("NoExe", "exit 0", "com.example.NoExe");
    ::unlink((noExe + "/Contents/MacOS/NoExe").c_str());
    EXPECT_EQ(why(noExe), noExe + ": malformed bundle: Contents/MacOS/NoExe is missing or not executable");
    // An executable name that climbs out of the bundle counts as unusable.
    cf::writePropertyListFile(cf::Dictionary{{"CFBundleExecutable", "../../../../bin/sh"}},
                              app + "/Contents/Info.plist", cf::PropertyListFormat::XML);
    EXPECT_EQ(why(app), app + ": malformed bundle: Contents/Info.plist names no usable CFBundleExecutable");
    // Text that is not a property list; the reason names the path and is followed by parse
    // details.
    std::ofstream(app + "/Contents/Info.plist") << "garbage";
    EXPECT_NE(why(app).find(app + ": malformed bundle: Contents/Info.plist cannot be read"), std::string::npos);
    // A FIFO posing as Info.plist would block whoever opens it: refused without opening.
    ::unlink((app + "/Contents/Info.plist").c_str());
    // Opening a FIFO would block until a writer came, so the refusal must come from checking the
    // file's type.
    ASSERT_EQ(::mkfifo((app + "/Contents/Info.plist").c_str(), 0644), 0);
    refusal(*c, ipc::op::launch, cf::Dictionary{{"path", app}});
    // None of the refused paths left a running application.
    EXPECT_EQ(call(*c, ipc::op::runningApplications).find("applications")->count(), 0u);
}

TEST_F(InProcessPlatformd, AnswersAuthorizationAndRunsToolsDetached) {
    auto c = connect();
    // By default authorization answers status 0.
    EXPECT_EQ(call(*c, ipc::op::authorize).find("status")->integerValue(), 0);
    call(*c, ipc::op::setAuthorization, cf::Dictionary{{"answer", "deny"}});
    EXPECT_EQ(call(*c, ipc::op::authorize).find("status")->integerValue(),
              platformd::AuthorizationService::errAuthorizationDenied);
    call(*c, ipc::op::setAuthorization, cf::Dictionary{{"answer", "cancel"}});
    EXPECT_EQ(call(*c, ipc::op::authorize).find("status")->integerValue(),
              platformd::AuthorizationService::errAuthorizationCanceled);
    // An unknown answer is refused.
    refusal(*c, ipc::op::setAuthorization, cf::Dictionary{{"answer", "maybe"}});

    // A missing tool returns the tool-execute-failure status.
    auto missing = call(*c, ipc::op::executeWithPrivileges,
                        cf::Dictionary{{"path", m_root + "/nothing"}, {"arguments", cf::Array{}}});
    EXPECT_EQ(missing.find("status")->integerValue(),
              platformd::AuthorizationService::errAuthorizationToolExecuteFailure);
    std::string tool = m_root + "/tool";
    std::string body = "#!/bin/sh\necho \"$@\"\nexit 7\n";
    cf::writeFileAtomically(tool, body.data(), body.size(), 0755);
    // Status 0 means the tool was started. Its exit code 7 arrives later in the tool-exit event,
    // since the tool runs detached.
    auto ran = call(*c, ipc::op::executeWithPrivileges,
                    cf::Dictionary{{"path", tool}, {"arguments", cf::Array{"-u", "alice"}}});
    EXPECT_EQ(ran.find("status")->integerValue(), 0);
    auto run = waitEvent(*c, "tool-run", {{"path", tool}});
    ASSERT_TRUE(run);
    EXPECT_EQ(*run->find("arguments"), cf::Value(cf::Array{"-u", "alice"}));
    auto exit = waitEvent(*c, "tool-exit", {{"path", tool}});
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->find("status")->integerValue(), 7);
    // The log kept an authorization event for the deny answer.
    ASSERT_TRUE(waitEvent(*c, "authorization", {{"answer", "deny"}, {"status", -60005}}));
}

TEST_F(InProcessPlatformd, ListsLoadedKextsFromItsProvider) {
    auto c = connect();
    // With no provider set, no kexts are listed.
    EXPECT_EQ(call(*c, ipc::op::loadedKexts).find("kexts")->count(), 0u);
    struct TwoKexts : platformd::KextListProvider {
        cf::Dictionary loadedKexts() const override {
            return {{"com.quenby.QNExVideo", cf::Dictionary{{"CFBundleVersion", "1.3.0"}}},
                    {"com.quenby.QNExFramebuffer", cf::Dictionary{{"CFBundleVersion", "1.3.0"}}}};
        }
    };
    // A provider set after boot is used. The ids filter keeps only ids it knows, so "absent" adds
    // nothing.
    m_daemon->setKextListProvider(std::make_shared<TwoKexts>());
    auto asked =
        call(*c, ipc::op::loadedKexts, cf::Dictionary{{"ids", cf::Array{"com.quenby.QNExVideo", "absent"}}});
    ASSERT_EQ(asked.find("kexts")->count(), 1u);
    EXPECT_TRUE(asked.find("kexts")->find("com.quenby.QNExVideo"));
}

TEST_F(InProcessPlatformd, StatusNamesTheRootProfileAndConnectedProcesses) {
    auto c = connect();
    auto status = call(*c, ipc::op::status);
    EXPECT_EQ(*status.find("root")->asString(), m_root);
    EXPECT_EQ(*status.find("profile")->find("ProductVersion")->asString(), "10.12.6");
    ASSERT_GE(status.find("processes")->count(), 1u);
    // The first process listed is this test process, through its connection.
    EXPECT_EQ(status.find("processes")->at(0)->find("pid")->integerValue(), ::getpid());
    // The boot wrote the root's derived files.
    struct stat st {};
    // Boot wrote SystemVersion.plist, an executable usr/bin/sudo, and a run directory with mode
    // 0700.
    EXPECT_EQ(::stat((m_root + "/System/Library/CoreServices/SystemVersion.plist").c_str(), &st), 0);
    EXPECT_EQ(::stat((m_root + "/usr/bin/sudo").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(::stat((m_root + "/run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

} // namespace
