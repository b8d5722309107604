// The refclient's sideband port: datagrams from the server (cursor positions, feature requests)
// read and answered, and datagrams sent to the server's port.
#include "tools/refclient/Client.h"

#include "platform/core/Log.h"
#include "tools/refclient/SidebandDatagram.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace refclient {

namespace {

// This is the size of the read buffer and also the largest datagram accepted. Because recvfrom is
// called with MSG_TRUNC, it reports a longer datagram's full length, so an oversized datagram can
// be recognised below.
constexpr size_t kReadChunk = 64 * 1024;

} // namespace

// Reads one datagram per pass until recvfrom fails with anything but EINTR, which is EAGAIN once
// the socket is drained. Each datagram is handled and then followed by settlePending, and the loop
// stops as soon as the run has ended.
void Client::onDatagramReadable() {
    Bytes buffer(kReadChunk);
    for (;;) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = ::recvfrom(m_udpFd, buffer.data(), buffer.size(), MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR) continue;
            return; // EAGAIN: drained
        }
        // A datagram larger than the buffer is refused by its length like any odd size.
        size_t length = static_cast<size_t>(n) > buffer.size() ? buffer.size() + 1 : static_cast<size_t>(n);
        // For a 70000-byte datagram, n is 70000, so length becomes 65537 and the refusal path is
        // taken. The view itself never reaches past the buffer.
        ByteView bytes(buffer.data(), std::min(length, buffer.size()));
        // Marks the bytes being handled as sideband bytes, then restores the main stream's name
        // once the datagram is done.
        m_errorSource = "udp";
        if (length > buffer.size()) {
            protocolError(platform::format("sideband datagram of %lld bytes", static_cast<long long>(n)),
                          false);
        } else {
            handleDatagram(bytes, NetAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&from), fromLength));
        }
        m_errorSource = m_streamSource;
        // Acts on whatever handling left in m_pending before the next read, so a close or an end
        // asked for by this datagram takes effect at once.
        settlePending();
        if (m_ended) return;
    }
}

// What a cursor or feature datagram leaves in the snapshot, whichever channel carried it.
void Client::cursorDatagramSeen(const SidebandDatagram& d) {
    // This is the process clock count, which the snapshot reads as nanoseconds.
    const int64_t at = platform::now().time_since_epoch().count();
    update([&d, at](Snapshot& s) {
        s.lastCursorAt = at;
        s.cursor.haveDatagram = true;
        s.cursor.x = d.record.x;
        s.cursor.y = d.record.y;
        s.cursor.visible = d.visible();
    });
}

void Client::featureDatagramSeen(std::string_view source, const SidebandDatagram& d, const NetAddress& from) {
    m_log.add(source, "feature", {{"feature", text(d.feature())}, {"op", text(d.operation())}});
    update([&d](Snapshot& s) { s.features[d.feature()] = d.operation(); });
    if (d.operation() == kFeatureRequestOn || d.operation() == kFeatureRequestOff)
        answerFeature(d.feature(), d.operation(), from);
}

void Client::handleDatagram(ByteView bytes, const NetAddress& from) {
    SidebandDatagram d = SidebandDatagram::classify(bytes);
    switch (d.kind) {
    case SidebandDatagram::Kind::Invitation: {
        // Only an Idle client outside an --away window connects. Every invitation is logged and
        // counted, with acted=1 or acted=0, so ignored invitations stay visible.
        bool idle = snapshot().state == ClientState::Idle;
        if (m_awayUntil && platform::now() < *m_awayUntil) idle = false;
        m_log.add("udp", "invite", {{"from", from.ip()}, {"acted", idle ? "1" : "0"}});
        update([](Snapshot& s) { ++s.invitations; });
        if (idle) connectTo(from.ip());
        break;
    }
    case SidebandDatagram::Kind::CursorPosition:
        m_log.add("udp", "cursor",
                  {{"x", text(d.record.x)}, {"y", text(d.record.y)}, {"visible", d.visible() ? "1" : "0"}});
        cursorDatagramSeen(d);
        break;
    case SidebandDatagram::Kind::FeatureState:
        featureDatagramSeen("udp", d, from);
        break;
    case SidebandDatagram::Kind::Refused:
        protocolError(d.refusal, false);
        break;
    }
}

// The requested operation is not consulted. Touch is answered On only with m_config.touch and
// keyboard only with m_config.keyboard; any other feature gets Off. Over the network the answer
// goes to the sender's IP at the configured server sideband port, not to the datagram's source
// port.
void Client::answerFeature(uint16_t feature, uint16_t, const NetAddress& from) {
    bool on =
        (feature == kFeatureTouch && m_config.touch) || (feature == kFeatureKeyboard && m_config.keyboard);
    if (m_config.usb) {
        sendUsbDatagram(datagram::feature(on ? kFeatureOn : kFeatureOff, feature));
        return;
    }
    NetAddress to = from;
    to.setPort(m_config.serverSidebandPort);
    sendDatagramTo(datagram::feature(on ? kFeatureOn : kFeatureOff, feature), to);
}

void Client::sendDatagramTo(ByteView bytes, NetAddress to) {
    // m_bindAddress must already be set, which happens when start bound the socket. A destination
    // that cannot be expressed in the bound socket's family is dropped with a log line.
    auto destination = to.asFamily(m_bindAddress->family());
    if (!destination) {
        platform::log(
            "refclient: cannot reach %@ from the sideband socket's address family; datagram dropped",
            to.ip());
        return;
    }
    ssize_t n;
    do {
        n = ::sendto(m_udpFd, bytes.data(), bytes.size(), MSG_NOSIGNAL, destination->sockaddrPtr(),
                     destination->length());
    } while (n < 0 && errno == EINTR);
    // A failed send is only logged. datagramsSent counts only datagrams the socket accepted, and
    // the record log notes the first byte as the type.
    if (n < 0) {
        platform::log("refclient: datagram to %@ not sent: %@", to.ip(), std::strerror(errno));
        return;
    }
    m_log.add("udp", "datagram-sent",
              {{"type", bytes.empty() ? "none" : text(int(bytes[0]))}, {"len", text(bytes.size())}});
    update([](Snapshot& s) { ++s.datagramsSent; });
}

void Client::send(Bytes datagram) {
    // The datagram is moved into the posted task, so the caller's buffer is not shared with the
    // loop thread.
    m_loop.post([this, d = std::move(datagram)] { sendDatagram(d); });
}

// To the server's sideband: UDP 6002 over the network, the newest 6006 connection over USB.
void Client::sendDatagram(ByteView d) {
    if (m_config.usb) {
        sendUsbDatagram(d);
        return;
    }
    // Without USB, the server's address comes from the current connection, so a datagram sent
    // before a session exists is dropped.
    if (!m_connection) {
        platform::log("refclient: no session; datagram of %u bytes dropped", d.size());
        return;
    }
    NetAddress to = m_connection->server;
    to.setPort(m_config.serverSidebandPort);
    sendDatagramTo(d, to);
}

void Client::sendStream(Bytes bytes) {
    m_loop.post([this, b = std::move(bytes)] {
        // A connection whose fd is already closed drops the bytes the same way as having no
        // connection at all.
        if (!m_connection || m_connection->fd < 0) {
            platform::log("refclient: no connection; %u stream bytes dropped", b.size());
            return;
        }
        m_log.add("ctl", "stream-sent", {{"len", text(b.size())}});
        sendOnStream(b);
    });
}

void Client::handshakeOverride(Bytes bytes) {
    // The override is written on the loop thread, the only thread that reads m_config while the
    // run is under way.
    m_loop.post([this, b = std::move(bytes)] { m_config.handshakeOverride = b; });
}

} // namespace refclient
