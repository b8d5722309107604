/*
 * Builds a ScreenServerMediator whose collaborators are all fakes owned by the fixture. Every
 * socket it asks for is a recorded MemorySocket, and host lookups read the fixture's two name
 * maps. Its clock is the fixture's wall value, and only its sleeps move virtualTime, firing each
 * due hook once. Global, main-thread and serial-queue work runs inline, while sideband and
 * high-priority blocks are only collected for tests to run. Tests feed it through connect and read
 * back invitations, usbSockets and postNames; closeAll, also run by the destructor, closes client
 * and USB sockets and waits for the sessions' read loops to end.
 */
#include "server/tests/MediatorTestSupport.h"

#include "foundation/Vocabulary.h"

#include <arpa/inet.h>

namespace server::testing {

net::SocketAddress v4(const std::string& text, uint16_t port) {
    in_addr address{};
    ::inet_pton(AF_INET, text.c_str(), &address);
    return net::SocketAddress::ipv4(address, port);
}

net::SocketAddress v6(const std::string& text, uint16_t port) {
    in6_addr address{};
    ::inet_pton(AF_INET6, text.c_str(), &address);
    return net::SocketAddress::ipv6(address, port);
}

MediatorFixture::MediatorFixture() {
    ScreenServerMediator::Collaborators c;
    c.makeSocket = [this] {
        auto socket = std::make_shared<MemorySocket>();
        (listener ? inSideband : listener) = socket;
        return socket;
    };
    c.makeDatagramSocket = [this](int family) {
        auto socket = std::make_shared<MemorySocket>(net::SocketAddress(), family);
        datagramSockets.push_back(socket);
        // Kept index for index with datagramSockets, so entry i is the virtual time at which
        // socket i was made.
        datagramSocketTimes.push_back(virtualTime);
        return socket;
    };
    c.resolveHost = [this](const std::string& host, int family, net::SocketAddress& address) {
        // Any family other than AF_INET is looked up in ipv6Names; a name missing from the chosen
        // map fails the lookup.
        auto& names = family == AF_INET ? ipv4Names : ipv6Names;
        auto found = names.find(host);
        if (found == names.end()) return false;
        address = found->second;
        return true;
    };
    // Every driver-client request gets an empty pointer.
    c.makeDriverClient = [](std::recursive_mutex&) { return std::shared_ptr<FramebufferDriverClient>(); };
    c.makeServer = [this](uint16_t port) {
        auto server = std::make_shared<RecordingServer>(port);
        server->setDistributedPoster(
            [posts = m_posts](const std::string& name, const std::optional<cf::Value>&, uint64_t) {
                std::lock_guard lock(posts->mutex);
                posts->names.push_back(name);
            });
        servers.push_back(server);
        return server;
    };
    c.wallNow = [this] { return wall; };
    c.sleepFor = [this](double seconds) {
        virtualTime += seconds;
        // Hooks are checked in stored order. std::exchange clears a hook before calling it, so
        // each fires only once, even if it sleeps again itself.
        for (auto& [when, hook] : hooks)
            if (hook && virtualTime >= when) std::exchange(hook, nullptr)();
    };
    c.runOnGlobalQueue = [](ScreenServerMediator::Block block) { block(); };
    c.runOnMainThread = [](ScreenServerMediator::Block block) { block(); };
    c.isMainThread = [] { return true; };
    c.runOnSidebandQueue = [this](ScreenServerMediator::Block block) {
        sidebandLoops.push_back(std::move(block));
    };
    usbManager = usblink::QNBPeerTalkDeviceManager::create(nullptr);
    c.usbDeviceManager = [this] { return usbManager; };
    c.makeUSBSocket = [this](bool datagram, uint16_t port, int64_t deviceID, const std::string& tag) {
        // The record takes the virtual time at creation, and onUsbSocket may change it (refused,
        // socket flags) before it is stored.
        UsbSocket made{std::make_shared<MemorySocket>(), datagram, port, deviceID, tag, virtualTime};
        if (onUsbSocket) onUsbSocket(made);
        std::lock_guard lock(m_usbMutex);
        m_usbSockets.push_back(made);
        // A refused socket is still recorded in m_usbSockets, but the mediator gets a null pointer
        // for it.
        return made.refused ? nullptr : made.socket;
    };
    c.usbDeviceIDOf = [this](const ScreenServerMediator::Socket& socket) -> std::optional<int64_t> {
        std::lock_guard lock(m_usbMutex);
        // Matches by pointer identity, so a socket not made by makeUSBSocket yields nullopt.
        for (const auto& made : m_usbSockets)
            if (made.socket == socket) return made.deviceID;
        return std::nullopt;
    };
    c.runOnHighPriorityQueue = [this](ScreenServerMediator::Block block) {
        usbLoops.push_back(std::move(block));
    };
    c.runOnNewSerialQueue = [](ScreenServerMediator::Block block) { block(); };
    // start runs only after every collaborator above is in place.
    mediator = ScreenServerMediator::initOnPort(ScreenServerMediator::kMainDataTrafficPort, std::move(c));
    mediator->start();
}

MediatorFixture::~MediatorFixture() {
    closeAll();
}

std::vector<MemorySocket::Datagram> MediatorFixture::invitations() const {
    std::vector<MemorySocket::Datagram> sent;
    for (const auto& socket : datagramSockets)
        for (const auto& datagram : socket->datagrams())
            sent.push_back(datagram);
    return sent;
}

std::shared_ptr<MemorySocket> MediatorFixture::connect(const net::SocketAddress& peer) {
    auto socket = std::make_shared<MemorySocket>(peer);
    m_clients.push_back(socket);
    // The mediator receives the socket as if its listener had accepted it.
    mediator->acceptedNewClientSocket(socket);
    return socket;
}

cf::Value MediatorFixture::request(const std::string& host, const std::string& serviceKey,
                                   const std::string& displayName) const {
    // The invite date is the fake wall clock, so tests control the time it carries.
    return cf::Dictionary{{foundation::kConnectToHostName, host},
                          {foundation::kServiceKey, serviceKey},
                          {foundation::kDisplayNameKey, displayName},
                          {foundation::kConnectionInviteDate, cf::Value::date(wall)}};
}

void MediatorFixture::closeAll() {
    for (const auto& socket : m_clients)
        socket->close();
    // usbSockets returns a copy taken under m_usbMutex, so the closes run outside that lock.
    // Refused sockets are closed too.
    for (const auto& made : usbSockets())
        made.socket->close();
    for (const auto& server : servers)
        server->waitForReadLoopCount(0, soon());
}

} // namespace server::testing
