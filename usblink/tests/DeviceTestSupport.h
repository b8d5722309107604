// Device-side helpers of the channel and socket tests: a recording channel delegate, a
// manager listening to the double, a TCP listener on 127.0.0.1 standing for a local client,
// and frames written by hand.
#pragma once

#include "UsbTestSupport.h"

#include "usblink/QNBPeerTalkChannel.h"
#include "usblink/QNBPeerTalkDeviceManager.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace usblink::testing {

// Records each delegate call under one mutex and signals cv after every change, so a test thread
// can wait for calls made from the main run loop or from a channel's own thread. Tests read the
// public fields only inside a waitFor predicate, where the lock is held, or once the waits are
// over.
class ChannelRecorder : public QNBPeerTalkChannelDelegate {
  public:
    void peerTalkChannelConnected(const std::shared_ptr<QNBPeerTalkChannel>&) override { bump(connected); }
    void peerTalkChannelDisconnected(const std::shared_ptr<QNBPeerTalkChannel>&) override {
        bump(disconnected);
    }
    void peerTalkChannelConnectionFailed(const std::shared_ptr<QNBPeerTalkChannel>&,
                                         const platform::Error& e) override {
        std::lock_guard lock(mutex);
        failures.push_back(e);
        cv.notify_all();
    }
    void peerTalkChannelListeningFailed(const std::shared_ptr<QNBPeerTalkChannel>&,
                                        const platform::Error&) override {}
    // Answering true means a delivery never makes the channel fail, so any failure a test sees
    // comes from the channel itself.
    bool peerTalkChannelDidReceiveBytes(const std::shared_ptr<QNBPeerTalkChannel>&, const uint8_t* b,
                                        size_t n) override {
        std::lock_guard lock(mutex);
        bytes.insert(bytes.end(), b, b + n);
        ++deliveries;
        cv.notify_all();
        return true;
    }
    void peerTalkChannelDidReceiveDatagram(const std::shared_ptr<QNBPeerTalkChannel>&,
                                           std::span<const uint8_t> d) override {
        std::lock_guard lock(mutex);
        datagrams.emplace_back(d.begin(), d.end());
        cv.notify_all();
    }
    // Waits up to ten seconds of real time, not fake-clock time, and answers false if pred still
    // fails then. pred runs with mutex held.
    bool waitFor(const std::function<bool()>& pred) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), pred);
    }
    int connectedCount() {
        std::lock_guard lock(mutex);
        return connected;
    }

    std::mutex mutex;
    std::condition_variable cv;
    int connected = 0;
    int disconnected = 0;
    int deliveries = 0;
    std::vector<platform::Error> failures;
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> datagrams;

  private:
    void bump(int& counter) {
        std::lock_guard lock(mutex);
        ++counter;
        cv.notify_all();
    }
};

// Device 5 attached to the double; its connections are kept, never read unless asked.
struct AttachedDevice {
    DoubleFixture f;
    std::shared_ptr<QNBPeerTalkDeviceManager> manager;
    std::mutex mutex;
    std::vector<int> fds;

    // The double hands over each connection it opens to the device as a descriptor. The lambda
    // keeps every one, so the device side stays open until this object ends. The constructor
    // returns once the manager lists the device.
    explicit AttachedDevice(std::set<uint16_t> ports, int64_t id = 5) {
        f.muxd->registerDevice(static_cast<uint32_t>(id), "serial", std::move(ports),
                               [this](uint16_t, int fd) {
                                   std::lock_guard lock(mutex);
                                   fds.push_back(fd);
                               });
        manager = QNBPeerTalkDeviceManager::create();
        manager->startListeningForDevices();
        EXPECT_TRUE(pumpUntil([&] { return manager->hasDeviceID(id); }));
    }
    ~AttachedDevice() {
        // The double's thread adds to the list until it stops, the end of this object included.
        f.muxd->stop();
        for (int fd : fds)
            ::close(fd);
    }
    // Answers -1 until the double has handed over a connection.
    int lastFd() {
        std::lock_guard lock(mutex);
        return fds.empty() ? -1 : fds.back();
    }
};

// Binding with sin_port left at zero makes the kernel pick an unused port, which getsockname reads
// back. The socket is then closed so that a listener can bind that port.
inline uint16_t freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A local client's listener on 127.0.0.1.
class LoopbackListener {
  public:
    // SO_REUSEADDR lets bind succeed on a port left in TIME_WAIT. A failed bind or listen is
    // recorded by EXPECT_EQ without stopping the test.
    explicit LoopbackListener(uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(m_fd, 8), 0);
    }
    ~LoopbackListener() {
        if (client >= 0) ::close(client);
        ::close(m_fd);
    }
    // Blocks until a connection is queued; the destructor closes the kept descriptor.
    void accept() { client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }
    int client = -1;

  private:
    int m_fd;
};

// The header is four big-endian u32 values: the constant 1, type, tag and payload size. For type
// 100, tag 1 and a 7-byte payload this gives 23 bytes, with the type's low byte at index 7, the
// tag's at 11 and the size in bytes 12 to 15.
inline std::vector<uint8_t> frameBytes(uint32_t type, uint32_t tag, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out;
    for (uint32_t v : {1u, type, tag, static_cast<uint32_t>(payload.size())})
        for (int i = 3; i >= 0; --i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A type-100/101 payload: the inner length (as given), then the bytes.
inline std::vector<uint8_t> innerPayload(uint32_t n, const std::string& bytes) {
    // n is written as given, not taken from bytes, so a payload can claim more or fewer bytes than
    // follow. innerPayload(3, "abc") gives 7 bytes.
    std::vector<uint8_t> out = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

inline void writeAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. ASSERT_GT
        // then leaves this function with a fatal failure.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += static_cast<size_t>(n);
    }
}

// Real-time wait for bytes on a descriptor (the device side of a connection).
inline bool readable(int fd, int ms = 10000) {
    // poll answers 1 once fd has data or an end to read. With ms 0 it only checks, so pumpUntil
    // loops can call it between pumps.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

} // namespace usblink::testing
