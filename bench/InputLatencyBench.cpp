// Input and the cursor while frames are encoded, with four devices at 2048 × 1536: USB device 5
// (over the usbmuxd double) and 127.0.0.2 to 127.0.0.4 over TCP. First with still screens, then
// while every display's photo window shifts 16 pixels and back 60 times a second, so each
// device takes full-screen frames.
// - Input: the time from a pointer move leaving 127.0.0.2 (its datagram sent from the device's
//   address, so a device busy decoding a frame does not hold it back) to its event in the
//   window server's log (CLOCK_MONOTONIC). One move at a time, each waited for.
// - Cursor: the time from a cursor move on the Mac (a mouse-moved event on the USB device's
//   display, as the window server's log stamps it) to its cursor message read by the USB
//   device, a message written under the client socket's lock, which frames take too.
// Last two lines: `cursor latency: ...` then `input latency: still X ms streaming Y ms ratio R`
// (medians, p99 beside them).
#include "bench/RoadBench.h"

#include "platform/ipc/Connection.h"
#include "platform/windowserver/EventProtocol.h"
#include "server/tests/RoadTestSupport.h"
#include "tools/refclient/Datagrams.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace bench;

namespace {

constexpr int kWidth = 2048, kHeight = 1536;
constexpr int kSamples = 200;
constexpr double kEventTimeout = 10;
// Between moves, so the window server is not flooded and each move is measured alone.
constexpr double kGapSeconds = 0.01;
constexpr uint16_t kServerSidebandPort = 6002;

struct Latencies {
    std::vector<double> ms;
    int lost = 0;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// The device's datagrams as it sends them, from its own address to the server's sideband port,
// written at once by the measuring thread.
class DeviceDatagrams {
  public:
    DeviceDatagrams(const std::string& device, const std::string& server) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        std::string to = server.rfind("::ffff:", 0) == 0 ? server.substr(7) : server;
        m_to.sin_family = AF_INET;
        m_to.sin_port = htons(kServerSidebandPort);
        if (m_fd < 0 || ::inet_pton(AF_INET, device.c_str(), &from.sin_addr) != 1 ||
            ::inet_pton(AF_INET, to.c_str(), &m_to.sin_addr) != 1 ||
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            if (m_fd >= 0) ::close(m_fd);
            m_fd = -1;
        }
    }
    ~DeviceDatagrams() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ready() const { return m_fd >= 0; }
    bool send(const refclient::Bytes& datagram) {
        return ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&m_to),
                        sizeof m_to) == ssize_t(datagram.size());
    }

  private:
    int m_fd = -1;
    sockaddr_in m_to{};
};

// The log time of the first mouse-moved event after since, in ns; -1 when none came.
int64_t movedAt(int64_t since, int64_t& last) {
    auto event =
        server::testing::waitEvent("cg-event", {{"type", int64_t(5)}}, std::max(since, last), kEventTimeout);
    if (!event) return -1;
    last = event->find("sequence")->integerValue();
    const cf::Value* time = event->find("time");
    return time && time->isNumber() ? int64_t(time->doubleValue() * 1e9) : -1;
}

// One pointer move sent and its event waited for; the latency in milliseconds, or -1 when the
// event never came. last is the newest event sequence seen, moved past this move's event.
double measureMove(DeviceDatagrams& device, int i, int64_t& last) {
    const int16_t x = int16_t(200 + (i % 2) * 40), y = int16_t(300 + (i % 7) * 10);
    const int64_t since = server::testing::lastSequence();
    const int64_t sent = monotonicNs();
    if (!device.send(refclient::datagram::mouse(0, x, y))) return -1;
    const int64_t at = movedAt(since, last);
    return at < 0 ? -1 : double(at - sent) * 1e-6;
}

// samples moves, one at a time with a gap between them: move(i, last) measures the i-th.
Latencies sample(int samples, const std::function<double(int, int64_t&)>& move) {
    Latencies result;
    int64_t last = server::testing::lastSequence();
    for (int i = 0; i < samples; ++i) {
        const double ms = move(i, last);
        if (ms < 0)
            ++result.lost;
        else
            result.ms.push_back(ms);
        std::this_thread::sleep_for(std::chrono::duration<double>(kGapSeconds));
    }
    return result;
}

Latencies measureInput(DeviceDatagrams& device, int samples) {
    return sample(samples, [&](int i, int64_t& last) { return measureMove(device, i, last); });
}

// The cursor moved on the Mac as a mouse does: a mouse-moved event at a global point.
bool moveCursor(double x, double y) {
    platform::Error error;
    auto connection = ipc::Connection::shared(&error);
    if (!connection) return false;
    cf::Dictionary event{{"type", int64_t(5)}, {"x", x}, {"y", y}};
    return connection
        ->request(windowserver::eventop::post, cf::Dictionary{{"tap", 0}, {"event", cf::Value(event)}})
        .ok;
}

// The cursor alternates between two points of the USB device's display; each move is timed
// from its event to the device reading the message with the position that point gives.
class CursorMoves {
  public:
    CursorMoves(refclient::Client& device, const windowserver::DisplayInfo& display)
        : m_device(device), m_origin(display.bounds.origin) {}

    // The positions the device reports for the two points, once two rounds agree (a message
    // of an earlier position may still come in a first round); false, and why, when they never
    // came.
    bool learn(std::string& why) {
        int64_t last = server::testing::lastSequence();
        int16_t previous[2] = {-1, -1};
        for (int round = 0; round < 5; ++round) {
            for (int i = 0; i < 2; ++i) {
                if (move(i, last, &why) < 0) return false;
                m_reported[i] = m_device.snapshot().cursor.x;
            }
            if (m_reported[0] != m_reported[1] && m_reported[0] == previous[0] &&
                m_reported[1] == previous[1])
                return m_learnt = true;
            previous[0] = m_reported[0], previous[1] = m_reported[1];
        }
        why = "the positions reported never settled";
        return false;
    }

    Latencies measure(int samples) {
        return sample(samples, [this](int i, int64_t& last) { return move(i % 2, last); });
    }

  private:
    // A move to point which and its message waited for: the latency in ms, or -1. Until the
    // positions are learnt, any change of position counts.
    double move(int which, int64_t& last, std::string* why = nullptr) {
        auto fail = [why](const char* reason) {
            if (why) *why = reason;
            return -1.0;
        };
        const int16_t before = m_device.snapshot().cursor.x;
        const int64_t since = server::testing::lastSequence();
        if (!moveCursor(m_origin.x + 300 + 40 * which, m_origin.y + 400)) return fail("the move was refused");
        const int64_t at = movedAt(since, last);
        if (at < 0) return fail("the move was never logged");
        const bool learnt = m_learnt;
        const int16_t expected = m_reported[which];
        bool arrived = m_device.waitFor(
            [&](const refclient::Snapshot& s) {
                return s.cursor.haveDatagram && s.cursor.visible &&
                       (learnt ? s.cursor.x == expected : s.cursor.x != before);
            },
            platform::seconds(kEventTimeout));
        if (!arrived) return fail("no cursor message came");
        return double(m_device.snapshot().lastCursorAt - at) * 1e-6;
    }

    refclient::Client& m_device;
    cg::CGPoint m_origin;
    int16_t m_reported[2] = {0, 0};
    bool m_learnt = false;
};

void report(const char* phase, const Latencies& l) {
    say("%s: %zu moves, %d lost; median %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms", phase, l.ms.size(),
        l.lost, median(l.ms), percentile(l.ms, 0.9), percentile(l.ms, 0.99), percentile(l.ms, 1.0));
}

void sayRatio(const char* what, const Latencies& still, const Latencies& streaming) {
    const double stillMedian = median(still.ms), streamingMedian = median(streaming.ms);
    say("%s latency: still %.2f ms streaming %.2f ms ratio %.2f (p99: still %.2f ms, streaming %.2f ms)",
        what, stillMedian, streamingMedian, stillMedian > 0 ? streamingMedian / stillMedian : 0,
        percentile(still.ms, 0.99), percentile(streaming.ms, 0.99));
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv, "input_latency_bench");
    (void)options;
    PhotoDevices photo;
    std::string why;
    auto road = setUpFourPhotoDevices(photo, kWidth, kHeight, why, true);
    if (!road) {
        say("input_latency_bench: %s", why.c_str());
        return 1;
    }
    auto& devices = photo.devices;
    refclient::Client& usb = *devices.front();
    DeviceDatagrams pointer("127.0.0.2", devices[1]->snapshot().serverAddress);
    if (!pointer.ready()) {
        say("input_latency_bench: no socket on 127.0.0.2 towards the server");
        return 1;
    }

    // The device's input features are negotiated after its activation: the first move that
    // arrives says they are on.
    int64_t last = server::testing::lastSequence();
    bool inputOn = false;
    for (int i = 0; i < 30 && !inputOn; ++i)
        inputOn = measureMove(pointer, i, last) >= 0;
    if (!inputOn) {
        say("input_latency_bench: the pointer moves never reached the window server: %s",
            road->helperLogTail().c_str());
        return 1;
    }
    CursorMoves cursor(usb, *photo.usbDisplay);
    if (!cursor.learn(why)) {
        say("input_latency_bench: the USB device's cursor: %s: %s", why.c_str(),
            road->helperLogTail().c_str());
        return 1;
    }

    const Latencies stillInput = measureInput(pointer, kSamples);
    report("input, still screens", stillInput);
    const Latencies stillCursor = cursor.measure(kSamples);
    report("cursor, still screens", stillCursor);

    Latencies streamingInput, streamingCursor;
    {
        WindowShaker shaker(*road, photo.windows, 60);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::vector<refclient::Snapshot> before;
        for (auto& device : devices)
            before.push_back(device->snapshot());
        const int64_t begin = monotonicNs();
        streamingInput = measureInput(pointer, kSamples);
        streamingCursor = cursor.measure(kSamples);
        const double wall = double(monotonicNs() - begin) * 1e-9;
        shaker.stop();
        for (size_t i = 0; i < devices.size(); ++i)
            say("device %s: %.1f frames a second while measured",
                i == 0 ? "USB 5" : ("127.0.0." + std::to_string(i + 1)).c_str(),
                double(devices[i]->snapshot().frames - before[i].frames) / wall);
    }
    report("input, streaming full-screen frames", streamingInput);
    report("cursor, streaming full-screen frames", streamingCursor);
    sayMachineLoad();
    if (stillInput.ms.empty() || streamingInput.ms.empty() || stillCursor.ms.empty() ||
        streamingCursor.ms.empty()) {
        say("input_latency_bench: no move measured");
        return 1;
    }
    sayRatio("cursor", stillCursor, streamingCursor);
    sayRatio("input", stillInput, streamingInput);
    return 0;
}
