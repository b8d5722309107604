/*
 * A benchmark harness shared by the bench programs. A Road starts a private platformd and
 * TesselHelper, and optionally a usbmuxd double. It then connects reference-client devices over
 * loopback addresses or USB, finds their virtual displays, and draws, moves and reads photo
 * windows through requests to the window server. Road::start must succeed before any connect call.
 * setUpRoad retries a whole setup with a fresh Road, so each failed attempt's processes are torn
 * down by its destructor. The file also provides timing helpers on CLOCK_MONOTONIC and CPU clocks,
 * a parser of received frames in the log, a JPEG re-encoder that can write frames into a draining
 * loopback socket, and an echo round-trip measure through a forked child.
 */
#include "bench/RoadBench.h"

#include "foundation/Vocabulary.h"
#include "platform/core/Clock.h"
#include "platform/ipc/Connection.h"
#include "platform/windowserver/WindowServerProtocol.h"
#include "regions/ScreenUpdateRecords.h"
#include "server/tests/RoadTestSupport.h"
#include "tools/usbmuxd-double/UsbmuxdDouble.h"

#include <turbojpeg.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

// The helper bundle of this build; Road::start uses another tree's bundle instead when
// TESSEL_BENCH_TREE is set.
constexpr char kHelperApp[] = TESSEL_HELPER_APP;
// Joined with the device name to form the service key that connectDevice posts, e.g. "Bench" gives
// this prefix followed by "Bench".
constexpr char kServiceKeyPrefix[] = "local.~_qnexvscreen._udp~";
// virtualDisplays keeps only displays whose serial number has this value in its upper 16 bits.
constexpr uint32_t kVirtualSerialPrefix = 0x9973;

// Converts a timespec to seconds, e.g. {2, 500000000} gives 2.5.
double seconds(const timespec& t) {
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One request over the shared window-server connection. It gives nullopt when there is no
// connection or the reply is not ok. A reply without a result becomes an empty dictionary, so
// callers' lookups yield -1. The reply's descriptors are moved out only when fds is given.
std::optional<cf::Value> windowServer(std::string_view op, const cf::Value& args,
                                      std::vector<ipc::UniqueFd>* fds = nullptr) {
    platform::Error error;
    auto connection = ipc::Connection::shared(&error);
    if (!connection) return std::nullopt;
    ipc::Reply reply = connection->request(op, args);
    if (!reply.ok) return std::nullopt;
    if (fds) *fds = std::move(reply.fds);
    return reply.result ? *reply.result : cf::Value::emptyDictionary();
}

// A missing or non-numeric key gives -1, so -1 doubles as "absent" for every caller.
int64_t number(const cf::Value& dictionary, std::string_view key) {
    const cf::Value* v = dictionary.find(key);
    return v && v->isNumber() ? v->integerValue() : -1;
}

// True only when a status key is present and equals 0; a missing status reads as -1 and fails.
bool succeeded(const std::optional<cf::Value>& result) {
    return result && number(*result, "status") == 0;
}

// The value of " key=" in a log line, as a number.
std::optional<int> field(const std::string& line, std::string_view key) {
    std::string needle(1, ' ');
    needle.append(key).push_back('=');
    size_t at = line.find(needle);
    if (at == std::string::npos) return std::nullopt;
    const char* begin = line.c_str() + at + needle.size();
    char* end = nullptr;
    long value = std::strtol(begin, &end, 10);
    if (end == begin) return std::nullopt;
    return int(value);
}

// Whether a socket of type could bind the address and port now (a stream port with
// SO_REUSEADDR, so closed connections lingering on it do not count).
bool bindable(int type, const std::string& address, uint16_t port) {
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_port = htons(port);
    if (::inet_pton(AF_INET6, ("::ffff:" + address).c_str(), &at.sin6_addr) != 1) at.sin6_addr = in6addr_any;
    int fd = ::socket(AF_INET6, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // With IPV6_V6ONLY off, the IPv6 socket also claims the IPv4 side, so an IPv4 listener on the
    // port makes the bind fail.
    int off = 0, on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (type == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The socket is closed at once, so the answer only describes this moment; the port can be
    // taken right after.
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// Polls until TCP 6001 and UDP 6002 on any address, and UDP 6000 on each given address, can all be
// bound. It returns false once limit seconds pass. The ports are checked before the clock, so free
// ports give true even with a limit of 0.
bool waitForProtocolPorts(const std::vector<std::string>& addresses, double limit) {
    const int64_t end = monotonicNs() + int64_t(limit * 1e9);
    // told is false only on the first pass, so the waiting message is printed at most once.
    for (bool told = false;; told = true) {
        bool free = bindable(SOCK_STREAM, "", 6001) && bindable(SOCK_DGRAM, "", 6002);
        for (const std::string& address : addresses)
            free = free && bindable(SOCK_DGRAM, address, 6000);
        if (free) return true;
        if (monotonicNs() >= end) return false;
        if (!told) say("waiting for another run to free the protocol ports");
        // Half a second between checks.
        sleepUntilNs(monotonicNs() + 500000000);
    }
}

// Accepts only "--seconds S" with S above 0 and at most 3600. Any other argument, a missing value,
// or trailing characters such as "5x" prints the usage and exits with status 2.
Options parseOptions(int argc, char** argv, const char* program) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            options.seconds = std::strtod(argv[++i], &end);
            // Only a fully parsed value in range continues the loop; everything else falls through
            // to the usage message.
            if (*end == '\0' && options.seconds > 0 && options.seconds <= 3600) continue;
        }
        std::fprintf(stderr, "usage: %s [--seconds S]   (S from above 0 to 3600; default %g)\n", program,
                     Options{}.seconds);
        std::exit(2);
    }
    return options;
}

// Each message gets a newline and a flush, so lines appear in order even when stdout is a pipe.
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}

// When getloadavg does not give all three values, the zeros printed are marked "(unknown)".
void sayMachineLoad() {
    double load[3] = {0, 0, 0};
    const int got = ::getloadavg(load, 3);
    say("machine: %ld cores, load average %.1f %.1f %.1f%s", ::sysconf(_SC_NPROCESSORS_ONLN), load[0],
        load[1], load[2], got == 3 ? "" : " (unknown)");
}

// Nanoseconds on CLOCK_MONOTONIC, the clock sleepUntilNs sleeps on, so deadlines built from this
// value are absolute times on the same scale.
int64_t monotonicNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Gives -1 for a non-positive pid or when the process's CPU clock cannot be read.
double processCpuSeconds(pid_t pid) {
    clockid_t clock;
    timespec t{};
    if (pid > 0 && ::clock_getcpuclockid(pid, &clock) == 0 && ::clock_gettime(clock, &t) == 0)
        return seconds(t);
    return -1;
}

double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return seconds(t);
}

// The deadline is absolute, so periodic loops that add whole periods to one start do not drift. An
// EINTR retries the same deadline, and a past deadline returns at once. For example, 1,500,000,000
// ns splits into {1, 500000000}.
void sleepUntilNs(int64_t deadline) {
    timespec t{time_t(deadline / 1000000000), long(deadline % 1000000000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// Each " update count=" line opens a frame, and later " rect " lines add rectangles to it. Rect
// lines before the first update are ignored. A frame left with no rectangles is dropped when the
// next one opens, or at the end.
std::vector<ReceivedFrame> framesInLog(const std::vector<std::string>& lines, size_t from) {
    std::vector<ReceivedFrame> frames;
    bool open = false;
    for (size_t i = from; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.find(" update count=") != std::string::npos) {
            if (open && frames.back().rects.empty()) frames.pop_back();
            frames.emplace_back();
            open = true;
            continue;
        }
        if (!open || line.find(" rect ") == std::string::npos) continue;
        auto x = field(line, "x"), y = field(line, "y"), w = field(line, "w"), h = field(line, "h");
        auto encoding = field(line, "enc");
        // Only rectangles with enc=4 and positive sizes are kept; a line without enc is skipped,
        // since an empty optional never equals 4.
        if (!x || !y || !w || !h || encoding != 4 || *w <= 0 || *h <= 0) continue;
        frames.back().rects.push_back(Rect{*x, *y, *w, *h});
    }
    if (open && frames.back().rects.empty()) frames.pop_back();
    return frames;
}

Road::Road() = default;

// The usbmuxd double is stopped only after platformd and everything it launched are gone; its
// socket variable and folder are removed after it.
Road::~Road() {
    // platformd stops what it launched as it shuts down.
    m_platformd.reset();
    if (m_usb) {
        m_usb->stop();
        ::unsetenv("TESSEL_USBMUXD_SOCKET");
        ::rmdir(m_usbDirectory.c_str());
    }
}

// Order matters. The ports must be free first, then the USB double and its environment are set up,
// then platformd, then the helper. Each failure sets why and returns false, leaving what has
// started for the destructor to stop.
bool Road::start(const std::vector<std::string>& addresses, std::string& why, bool usb) {
    sayMachineLoad();
    if (!waitForProtocolPorts(addresses)) {
        why = "the protocol ports stayed in use";
        return false;
    }
    if (usb) {
        // mkdtemp rewrites the Xs in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/bench-usb-XXXXXX";
        if (!::mkdtemp(pattern)) {
            why = "no folder for the usbmuxd double";
            return false;
        }
        m_usbDirectory = pattern;
        // Set before platformd starts: it hands its environment to what it launches.
        ::setenv("TESSEL_USBMUXD_SOCKET", (m_usbDirectory + "/usbmuxd").c_str(), 1);
        m_usb = std::make_unique<usbmuxd_double::UsbmuxdDouble>(m_usbDirectory + "/usbmuxd");
        if (!m_usb->start(&why)) return false;
    }
    // TESSEL_BENCH_TREE names another build tree whose platformd (with its drivers) and
    // TesselHelper.app run instead of this build's, measured with this program's references:
    // the way to pair two builds.
    const char* tree = std::getenv("TESSEL_BENCH_TREE");
    const std::string helperApp = tree ? std::string(tree) + "/server/TesselHelper.app" : kHelperApp;
    m_platformd = std::make_unique<platformd::testing::PrivatePlatformd>();
    if (tree) m_platformd->setProgram(std::string(tree) + "/platform/daemon/platformd");
    if (!m_platformd->start()) {
        why = "platformd did not start: " + m_platformd->logText();
        return false;
    }
    // A non-positive pid means the helper did not finish launching.
    m_helperPid = server::testing::launchHelper(helperApp);
    if (m_helperPid <= 0) {
        why = "TesselHelper did not finish launching: " + helperLogTail();
        return false;
    }
    say("platformd pid %d, TesselHelper pid %d%s%s", int(m_platformd->pid()), int(m_helperPid),
        tree ? " of " : "", tree ? tree : "");
    return true;
}

// At most the last 4,000 bytes of the helper's log: a 10,000-byte log gives bytes 6,000 to 9,999.
// It is empty before platformd exists.
std::string Road::helperLogTail() const {
    if (!m_platformd) return {};
    std::string text = platformd::testing::readFile(m_platformd->root() + "/var/log/TesselHelper.log");
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

// Starts a reference client bound to address with the given name and nominal size, e.g.
// "2048x1536". It then posts a request asking the server to connect to that address and waits in
// served.
std::unique_ptr<refclient::Client> Road::connectDevice(const std::string& address, const std::string& name,
                                                       int width, int height, std::string& why) {
    refclient::Config config;
    std::string nominal = std::to_string(width) + "x" + std::to_string(height);
    auto parsed = refclient::parseCommandLine(
        {"--bind-address", address, "--name", name, "--nominal", nominal, "--no-announce", "--lenient"},
        config);
    if (!parsed.ok) {
        why = "refclient options: " + parsed.error;
        return nullptr;
    }
    auto device = std::make_unique<refclient::Client>(config);
    if (!device->start(&why)) return nullptr;
    // The sequence is taken before the post, so a connection report that arrives quickly still
    // comes after since.
    int64_t since = server::testing::lastSequence();
    server::testing::post(foundation::kConnectServerToHost,
                          cf::Dictionary{{foundation::kConnectToHostName, address},
                                         {foundation::kServiceKey, kServiceKeyPrefix + name},
                                         {foundation::kDisplayNameKey, name}});
    return served(std::move(device), address, since, why);
}

// Waits up to 60 s for the server's connected report whose DeviceName matches name; connectDevice
// passes the address, connectUsbDevice "USB Device <id>". It then waits up to 30 s for the client
// to be in session, activated, with at least two resolutions. It gives the device, or nullptr with
// why set.
std::unique_ptr<refclient::Client> Road::served(std::unique_ptr<refclient::Client> device,
                                                const std::string& name, int64_t since, std::string& why) {
    auto report = server::testing::waitEvent(
        "distributed-post", {{"name", foundation::kServerConnectedToDevice}, {"userInfo.DeviceName", name}},
        since, 60);
    if (!report) {
        why = "no connection report for " + name + ": " + helperLogTail();
        return nullptr;
    }
    bool active = device->waitFor(
        [](const refclient::Snapshot& s) {
            return s.state == refclient::ClientState::Session && s.activated && s.resolutions >= 2;
        },
        platform::seconds(30));
    if (!active) {
        why = "the device " + name + " got no first frame: " + helperLogTail();
        return nullptr;
    }
    return device;
}

// No post is made here: the client is started over the USB double. The sequence is taken before
// the start, so a report following it at once is not missed.
std::unique_ptr<refclient::Client> Road::connectUsbDevice(uint32_t deviceId, int width, int height,
                                                          std::string& why) {
    refclient::Config config;
    const std::string nominal = std::to_string(width) + "x" + std::to_string(height);
    auto parsed = refclient::parseCommandLine({"--usb", "--usb-device-id", std::to_string(deviceId),
                                               "--nominal", nominal, "--no-announce", "--lenient"},
                                              config);
    if (!parsed.ok) {
        why = "refclient options: " + parsed.error;
        return nullptr;
    }
    int64_t since = server::testing::lastSequence();
    auto device = std::make_unique<refclient::Client>(config);
    if (!device->start(&why)) return nullptr;
    return served(std::move(device), "USB Device " + std::to_string(deviceId), since, why);
}

// Online displays with the virtual serial prefix, sorted by serial number, so repeated calls list
// them in the same order; empty when the request fails.
std::vector<windowserver::DisplayInfo> Road::virtualDisplays() {
    std::vector<windowserver::DisplayInfo> displays;
    auto result = windowServer(windowserver::op::displays, cf::Value::emptyDictionary());
    const cf::Value* list = result ? result->find("displays") : nullptr;
    for (size_t i = 0; list && i < list->count(); ++i) {
        auto display = windowserver::DisplayInfo::fromValue(*list->at(i));
        if (display && display->online && (display->serialNumber >> 16) == kVirtualSerialPrefix)
            displays.push_back(*display);
    }
    std::sort(displays.begin(), displays.end(),
              [](const auto& a, const auto& b) { return a.serialNumber < b.serialNumber; });
    return displays;
}

// Draws a window named window on the display with the "photo" pattern seeded by seed; true only on
// status 0.
bool Road::drawPhoto(const std::string& window, uint32_t display, int seed) {
    return succeeded(windowServer(windowserver::op::draw, cf::Dictionary{{"hook", true},
                                                                         {"name", window},
                                                                         {"display", int64_t(display)},
                                                                         {"pattern", "photo"},
                                                                         {"value", int64_t(seed)}}));
}

bool Road::moveWindow(const std::string& window, double x, double y) {
    return succeeded(windowServer(windowserver::op::move,
                                  cf::Dictionary{{"hook", true}, {"name", window}, {"x", x}, {"y", y}}));
}

// Nullopt unless status is 0; a single missing counter comes back as -1.
std::optional<Counters> Road::counters(uint32_t display) {
    auto result = windowServer(windowserver::op::counters, cf::Dictionary{{"display", int64_t(display)}});
    if (!succeeded(result)) return std::nullopt;
    return Counters{number(*result, "vblanks"),       number(*result, "compositions"),
                    number(*result, "grabs"),         number(*result, "streamFrames"),
                    number(*result, "streamSkipped"), number(*result, "composedAt")};
}

// Exactly one descriptor is required. The size checks make the mapping cover h rows of pitch
// bytes. Rows are then copied without their padding: with w 2048 and pitch 8448, each row copies
// 8,192 bytes and skips 256.
std::optional<Pixels> Road::readDisplay(uint32_t display) {
    std::vector<ipc::UniqueFd> fds;
    auto result =
        windowServer(windowserver::op::displayImage, cf::Dictionary{{"display", int64_t(display)}}, &fds);
    if (!succeeded(result) || fds.size() != 1) return std::nullopt;
    int64_t w = number(*result, "width"), h = number(*result, "height"),
            pitch = number(*result, "bytesPerRow");
    struct stat st {};
    if (w <= 0 || h <= 0 || pitch < w * 4 || ::fstat(fds[0].get(), &st) != 0 || st.st_size < h * pitch)
        return std::nullopt;
    size_t length = size_t(h * pitch);
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fds[0].get(), 0);
    if (mapped == MAP_FAILED) return std::nullopt;
    Pixels pixels{int(w), int(h), std::vector<uint8_t>(size_t(w * h * 4))};
    for (int64_t y = 0; y < h; ++y)
        std::memcpy(pixels.bgrx.data() + y * w * 4, static_cast<const uint8_t*>(mapped) + y * pitch,
                    size_t(w * 4));
    ::munmap(mapped, length);
    return pixels;
}

// A thread ticks rate times a second on absolute deadlines. At rate 60 the period is 16,666,666
// ns. Odd ticks move every window 16 px right of its recorded x, and even ticks move it back.
// Accepted and refused moves are counted.
WindowShaker::WindowShaker(Road& road, std::vector<Window> windows, double rate)
    : m_road(road), m_windows(std::move(windows)) {
    m_thread = std::thread([this, rate] {
        const int64_t period = int64_t(1e9 / rate), start = monotonicNs();
        for (uint64_t tick = 1; !m_stop; ++tick) {
            sleepUntilNs(start + int64_t(tick) * period);
            // tick starts at 1, so the first tick shifts and the second restores.
            const double shift = tick % 2 ? 16 : 0;
            for (const Window& w : m_windows) {
                if (m_road.moveWindow(w.name, w.x + shift, w.y))
                    ++m_moves;
                else
                    ++m_refused;
            }
        }
        // After stopping, every window is put back at its recorded position, whichever tick came
        // last.
        for (const Window& w : m_windows)
            m_road.moveWindow(w.name, w.x, w.y);
    });
}

WindowShaker::~WindowShaker() {
    stop();
}

// A second call, such as the destructor after an explicit stop, finds the thread already joined
// and does nothing more.
void WindowShaker::stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

// Each attempt builds a new Road. The previous attempt's Road is destroyed at the end of its
// iteration, stopping its processes before the next start. why keeps the last failure, and its
// first 200 characters are shown on retry.
std::unique_ptr<Road> setUpRoad(const std::function<bool(Road&, std::string&)>& setup, std::string& why,
                                int attempts) {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        auto road = std::make_unique<Road>();
        if (setup(*road, why)) return road;
        if (attempt < attempts) say("setting up failed, trying again: %s", why.substr(0, 200).c_str());
    }
    return nullptr;
}

std::optional<PhotoDevice> startPhotoDevice(Road& road, int width, int height, std::string& why) {
    const std::string address = "127.0.0.2";
    if (!road.start({address}, why)) return std::nullopt;
    PhotoDevice photo;
    photo.device = road.connectDevice(address, "Bench", width, height, why);
    if (!photo.device) return std::nullopt;
    auto displays = road.virtualDisplays();
    if (displays.size() != 1) {
        why = std::to_string(displays.size()) + " virtual displays, expected one";
        return std::nullopt;
    }
    photo.display = displays.front();
    say("display 0x%x: %u x %u pixels at (%g, %g)", photo.display.displayID, photo.display.pixelsWide,
        photo.display.pixelsHigh, photo.display.bounds.origin.x, photo.display.bounds.origin.y);
    if (!road.drawPhoto("photo", photo.display.displayID, 13)) {
        why = "cannot draw the photo window";
        return std::nullopt;
    }
    waitForQuiet(*photo.device, 0.3, 10);
    return photo;
}

// photo is reassigned on each attempt, so it holds the state of the last attempt only.
std::unique_ptr<Road> setUpPhotoRoad(std::optional<PhotoDevice>& photo, int width, int height,
                                     std::string& why) {
    return setUpRoad(
        [&](Road& road, std::string& w) {
            photo = startPhotoDevice(road, width, height, w);
            return photo.has_value();
        },
        why);
}

std::unique_ptr<Road> setUpFourPhotoDevices(PhotoDevices& photo, int width, int height, std::string& why,
                                            bool oneOverUsb) {
    constexpr int kDevices = 4;
    auto road = setUpRoad(
        [&](Road& r, std::string& w) {
            photo.devices.clear();
            photo.usbDisplay.reset();
            std::vector<std::string> addresses{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
            if (oneOverUsb) addresses.pop_back();
            if (!r.start(addresses, w, oneOverUsb)) return false;
            if (oneOverUsb) {
                // The USB device is connected before any TCP device, so the single display found
                // next is its own; it is also devices.front().
                photo.devices.push_back(r.connectUsbDevice(5, width, height, w));
                if (!photo.devices.back()) return false;
                auto displays = r.virtualDisplays();
                if (displays.size() != 1) {
                    w = std::to_string(displays.size()) + " virtual displays with the USB device alone";
                    return false;
                }
                photo.usbDisplay = displays.front();
            }
            for (int i = 0; i < int(addresses.size()); ++i) {
                char address[16], name[8];
                std::snprintf(address, sizeof address, "127.0.0.%d", i + 2);
                std::snprintf(name, sizeof name, "D%d", i + 2);
                photo.devices.push_back(r.connectDevice(address, name, width, height, w));
                if (!photo.devices.back()) return false;
            }
            return true;
        },
        why);
    if (!road) return nullptr;
    // The windows follow the displays in serial order, not the order of photo.devices.
    photo.displays = road->virtualDisplays();
    if (photo.displays.size() != kDevices) {
        why = std::to_string(photo.displays.size()) + " virtual displays, expected 4";
        return nullptr;
    }
    photo.windows.clear();
    for (size_t i = 0; i < photo.displays.size(); ++i) {
        const auto& d = photo.displays[i];
        say("display 0x%x: %u x %u pixels at (%g, %g)", d.displayID, d.pixelsWide, d.pixelsHigh,
            d.bounds.origin.x, d.bounds.origin.y);
        const std::string name = "photo" + std::to_string(i);
        if (!road->drawPhoto(name, d.displayID, int(17 + i))) {
            why = "cannot draw a photo window";
            return nullptr;
        }
        photo.windows.push_back({name, d.bounds.origin.x, d.bounds.origin.y});
    }
    for (auto& device : photo.devices)
        waitForQuiet(*device, 0.3, 10);
    return road;
}

// Expects the single-device setup of startPhotoDevice, whose window is named "photo"; reads the
// display after the frames stop.
std::optional<Pixels> readShifted(Road& road, const PhotoDevice& photo, double shift) {
    const cg::CGPoint origin = photo.display.bounds.origin;
    if (!road.moveWindow("photo", origin.x + shift, origin.y)) return std::nullopt;
    waitForQuiet(*photo.device, 0.3, 10);
    return road.readDisplay(photo.display.displayID);
}

// True once no new frame arrives for quiet seconds. False when frames keep arriving until limit
// seconds pass; with 0.3 and 10, a steady stream ends with false after about 10 s.
bool waitForQuiet(const refclient::Client& device, double quiet, double limit) {
    const int64_t end = monotonicNs() + int64_t(limit * 1e9);
    uint64_t frames = device.snapshot().frames;
    while (monotonicNs() < end) {
        bool more = device.waitFor([frames](const refclient::Snapshot& s) { return s.frames != frames; },
                                   platform::seconds(quiet));
        if (!more) return true;
        frames = device.snapshot().frames;
    }
    return false;
}

// A null handle from tjInitCompress makes every encode return -1.
Reencoder::Reencoder() : m_handle(tjInitCompress()) {}

Reencoder::~Reencoder() {
    if (m_handle) tjDestroy(static_cast<tjhandle>(m_handle));
}

// Binding port 0 lets the system pick one, which getsockname then reports. The writer connects to
// that port and the listener accepts once, then is closed. A drain thread reads and discards
// everything, so writes never stall on a full receive buffer. Any failure leaves the sink without
// a writer.
LoopbackSink::LoopbackSink() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return;
    }
    const int writer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The connect completes against the listen backlog, so the single accept afterwards finds it
    // waiting.
    if (writer >= 0 && ::connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        m_reader = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (m_reader < 0) {
        if (writer >= 0) ::close(writer);
        return;
    }
    // The server's client sockets send without Nagle's delay too.
    const int on = 1;
    ::setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    m_writer = writer;
    // The thread ends when recv gives 0 or an error other than EINTR.
    m_drain = std::thread([fd = m_reader] {
        std::vector<char> buffer(1 << 18);
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            return;
        }
    });
}

// Shutting the writer down makes the reader's recv return 0 and end the drain thread; without
// that, the join would wait forever.
LoopbackSink::~LoopbackSink() {
    if (m_writer >= 0) ::shutdown(m_writer, SHUT_RDWR);
    if (m_drain.joinable()) m_drain.join();
    if (m_writer >= 0) ::close(m_writer);
    if (m_reader >= 0) ::close(m_reader);
}

// The head and payload go out in one sendmsg, and a partial send advances the pieces. For example,
// with a 12-byte head and 5,000-byte payload and 3,000 sent, the head is consumed and the payload
// resumes 2,988 bytes in. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
bool LoopbackSink::write(const void* head, size_t headLength, const void* payload, size_t payloadLength) {
    iovec pieces[2] = {{const_cast<void*>(head), headLength}, {const_cast<void*>(payload), payloadLength}};
    iovec* at = pieces;
    size_t count = payloadLength ? 2 : 1;
    while (count > 0) {
        msghdr message{};
        message.msg_iov = at;
        message.msg_iovlen = count;
        const ssize_t n = ::sendmsg(m_writer, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        size_t sent = size_t(n);
        while (count > 0 && sent >= at->iov_len) {
            sent -= at->iov_len;
            ++at;
            --count;
        }
        if (count > 0) {
            at->iov_base = static_cast<char*>(at->iov_base) + sent;
            at->iov_len -= sent;
        }
    }
    return true;
}

// Returns the thread CPU seconds spent, or -1 on any failure. Each rectangle is clipped to the
// source and compressed as 4:2:0, quality 99, fast DCT, into the preallocated buffer. bytes gets
// the total JPEG size. With a sink, a screen-update header carrying the count, capped at 65,535,
// goes first, then each rectangle's record and data.
double Reencoder::encode(const Pixels& source, const std::vector<Rect>& rects, uint64_t* bytes,
                         LoopbackSink* sink) {
    if (!m_handle) return -1;
    // The buffer is sized before the clock starts, as the server's reused buffers are.
    size_t largest = 0;
    for (const Rect& r : rects)
        largest = std::max<size_t>(largest, tjBufSize(r.width, r.height, TJSAMP_420));
    if (m_buffer.size() < largest) m_buffer.resize(largest);
    const double begin = threadCpuSeconds();
    uint64_t total = 0;
    if (sink) {
        const auto header = regions::QNScreenUpdateMsg{regions::kScreenUpdateDesignation,
                                                       uint16_t(std::min<size_t>(rects.size(), UINT16_MAX))}
                                .encode();
        if (!sink->write(header.data(), header.size())) return -1;
    }
    for (const Rect& r : rects) {
        // Clipping example: on a 2048-wide source, x 2000 with width 100 is encoded 48 wide.
        const int x = std::clamp(r.x, 0, source.width), y = std::clamp(r.y, 0, source.height);
        const int w = std::min(r.width, source.width - x), h = std::min(r.height, source.height - y);
        if (w <= 0 || h <= 0) continue;
        unsigned char* out = m_buffer.data();
        unsigned long size = static_cast<unsigned long>(m_buffer.size());
        const unsigned char* at = source.bgrx.data() + (size_t(y) * size_t(source.width) + size_t(x)) * 4;
        if (tjCompress2(static_cast<tjhandle>(m_handle), at, w, source.width * 4, h, TJPF_BGRX, &out, &size,
                        TJSAMP_420, 99, TJFLAG_NOREALLOC | TJFLAG_FASTDCT) != 0)
            return -1;
        total += size;
        if (sink) {
            const auto record = regions::QNRectangleMsg::withRect(
                                    cg::CGRectMake(x, y, w, h), regions::QNScreenEncodingJPG, uint32_t(size))
                                    .encode();
            if (!sink->write(record.data(), record.size(), out, size)) return -1;
        }
    }
    const double spent = threadCpuSeconds() - begin;
    if (bytes) *bytes = total;
    return spent;
}

// Works on a copy. An even count averages the middle two, so {3, 1, 4, 2} gives 2.5; an empty list
// gives 0.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The child echoes each byte back. The parent sends one byte per period and counts completed round
// trips. cpuSeconds adds the parent thread's CPU time to the child's. A failed socketpair or fork
// returns the default result.
RoundTrips measureRoundTrips(double rate, double seconds) {
    RoundTrips result;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return result;
    pid_t child = ::fork();
    if (child < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return result;
    }
    if (child == 0) {
        // Only async-signal-safe calls here: the parent has threads.
        ::close(pair[0]);
        char byte;
        while (::read(pair[1], &byte, 1) == 1)
            if (::write(pair[1], &byte, 1) != 1) break;
        ::_exit(0);
    }
    ::close(pair[1]);
    const double childBegin = processCpuSeconds(child), selfBegin = threadCpuSeconds();
    const int64_t period = int64_t(1e9 / rate), start = monotonicNs();
    // For example, rate 1,000 for 2 seconds makes 2,000 round trips, the i-th due at start plus i
    // ms; the first goes at once.
    const uint64_t count = uint64_t(rate * seconds);
    for (uint64_t i = 0; i < count; ++i) {
        sleepUntilNs(start + int64_t(i) * period);
        char byte = 'r';
        if (::write(pair[0], &byte, 1) != 1 || ::read(pair[0], &byte, 1) != 1) break;
        ++result.made;
    }
    // The child's clock is read while it still runs. Closing pair[0] then makes its read fail, so
    // it exits, and waitpid reaps it.
    result.cpuSeconds = (threadCpuSeconds() - selfBegin) + (processCpuSeconds(child) - childBegin);
    ::close(pair[0]);
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return result;
}

} // namespace bench
