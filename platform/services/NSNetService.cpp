/*
 * Bridges network-service publishing, resolving, TXT monitoring and browsing to platformd over a
 * shared IPC connection. NSNetService and NSNetServiceBrowser objects register under a
 * process-wide id with BonjourClient, which holds them weakly and routes the daemon's browse,
 * resolve and TXT pushes to them by that id. Requests that must not block the caller's or the
 * reader thread go through one serial request queue. Outcomes reach delegates through
 * RunLoopTarget, on the scheduled run loop or else the main one. Each object keeps its publish,
 * resolve and monitor state under its own mutex, and its destructor sends the requests needed to
 * undo whatever is still active.
 */
#include "platform/services/NSNetService.h"

#include "platform/core/Log.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/TXTRecord.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Protocol.h"

#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <netinet/in.h>

namespace ns {

namespace {

// Default domain for a service made with an empty domain; besides empty, it is the only domain a
// browser search accepts.
constexpr char kDomain[] = "local.";

// One counter serves both services and browsers, so an id names exactly one object across
// BonjourClient's two maps and in platformd's pushes. It starts at 1 and is atomic because objects
// can be created on any thread.
std::atomic<int64_t> g_nextId{1};

// Builds the error dictionary handed to the did-not delegate calls: the given code under
// NSNetServicesErrorCode, plus a fixed domain entry.
cf::Value errorDict(int64_t code) {
    return cf::Dictionary{{NSNetServicesErrorCode, code}, {NSNetServicesErrorDomainKey, int64_t{10}}};
}

} // namespace

// Routes platformd's Bonjour pushes to the objects they name. Objects are held weakly: one
// gone before its push arrives is simply not called.
class BonjourClient {
  public:
    // Made on first use; initialization of a function-local static is thread-safe.
    static BonjourClient& shared() {
        static BonjourClient* client =
            new BonjourClient; // never destroyed: the reader thread may push at exit
        return *client;
    }

    // Returns the shared connection, or null (logged) when platformd can't be reached. Event
    // handlers are installed once per connection object: if the shared connection was replaced,
    // the weak pointer no longer matches and the handlers go onto the new one. The client is never
    // destroyed, so the captured this stays valid.
    std::shared_ptr<ipc::Connection> connection() {
        platform::Error error;
        auto c = ipc::Connection::shared(&error);
        if (!c) {
            platform::log("Bonjour: no platformd (%s)", error.localizedDescription());
            return nullptr;
        }
        std::lock_guard lock(m_mutex);
        // An expired previous connection also fails this comparison, because lock() then yields
        // null.
        if (m_connection.lock() != c) {
            c->setEventHandler(ipc::topic::bonjourBrowse, [this](ipc::Event& e) { browseEvent(e.body); });
            c->setEventHandler(ipc::topic::bonjourResolve,
                               [this](ipc::Event& e) { serviceEvent(e.body, "resolve"); });
            c->setEventHandler(ipc::topic::bonjourTXT,
                               [this](ipc::Event& e) { serviceEvent(e.body, "monitor"); });
            m_connection = c;
        }
        return c;
    }

    // One request; false (logged) on failure, with the registry's error code when it gave one.
    bool request(std::string_view op, const cf::Value& args, int64_t* code = nullptr) {
        auto c = connection();
        if (!c) {
            if (code) *code = NSNetServicesUnknownError;
            return false;
        }
        // A round trip: this thread waits here for platformd's reply.
        ipc::Reply reply = c->request(op, args);
        if (reply.ok) return true;
        platform::log("Bonjour: %s failed: %@", op, reply.error);
        // Only codes from the NSNetServices error domain are passed through. Any other failure,
        // such as a transport error, becomes NSNetServicesUnknownError, so delegates always see a
        // code from one domain.
        if (code)
            *code = reply.error.domain == platform::NSNetServicesErrorDomain ? reply.error.code
                                                                             : NSNetServicesUnknownError;
        return false;
    }

    // Registering by id lets pushes naming this id reach the object. The entry is weak, so the map
    // never keeps a service alive, and a second add with the same id replaces the first.
    void add(int64_t id, const std::shared_ptr<NSNetService>& s) {
        std::lock_guard lock(m_mutex);
        m_services[id] = s;
    }
    void add(int64_t id, const std::shared_ptr<NSNetServiceBrowser>& b) {
        std::lock_guard lock(m_mutex);
        m_browsers[id] = b;
    }
    // Because ids are unique across both kinds, erasing from both maps removes only the one
    // object.
    void forget(int64_t id) {
        std::lock_guard lock(m_mutex);
        m_services.erase(id);
        m_browsers.erase(id);
    }
    // Requests of an object being destroyed, sent from the request queue: the last reference
    // may go on the connection's reader thread, which must never wait for a reply.
    void requestLater(std::vector<std::pair<std::string_view, cf::Value>> requests) {
        // Uses the connection already held rather than connection(), so destruction neither
        // reconnects nor installs handlers. Nothing is sent if there never was a connection, if it
        // is down, or if there is nothing to undo.
        std::shared_ptr<ipc::Connection> c;
        {
            std::lock_guard lock(m_mutex);
            c = m_connection.lock();
        }
        if (!c || !c->isConnected() || requests.empty()) return;
        // The connection and the requests are captured by value, so the work outlives the
        // destroyed object. Replies are ignored.
        dispatch::dispatch_async(m_queue, [c, requests = std::move(requests)] {
            for (const auto& [op, args] : requests)
                c->request(op, args);
        });
    }
    // Work that waits for platformd off the caller's thread, in the order it was queued.
    void later(dispatch::dispatch_block_t block) { dispatch::dispatch_async(m_queue, std::move(block)); }

    using ResolveAnswerHook = std::function<void(const std::shared_ptr<NSNetService>&)>;
    // Test hook, run on the reader thread before each service handles a resolve answer. Setting it
    // replaces any previous hook.
    void setResolveAnswerHook(ResolveAnswerHook hook) {
        std::lock_guard lock(m_mutex);
        m_resolveAnswerHook = std::move(hook);
    }

  private:
    // Runs on the connection's reader thread for each browse push. The browser is taken out of the
    // map under m_mutex and called only after the lock is released, so the browser's own locking
    // never nests inside it.
    void browseEvent(const cf::Value& body) {
        const cf::Value* id = body.find("browse");
        if (!id || !id->isNumber()) return;
        std::shared_ptr<NSNetServiceBrowser> browser;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_browsers.find(id->integerValue());
            if (it != m_browsers.end()) browser = it->second.lock();
        }
        // If the browser is gone or was never registered, the push is dropped.
        if (browser) browser->batch(body);
    }
    // Handles both resolve and TXT pushes. key is both the name of the body's id field and the
    // kind of push, so "resolve" leads to resolved() and any other key to txtUpdated().
    void serviceEvent(const cf::Value& body, std::string_view key) {
        const cf::Value* id = body.find(key);
        if (!id || !id->isNumber()) return;
        std::shared_ptr<NSNetService> service;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_services.find(id->integerValue());
            if (it != m_services.end()) service = it->second.lock();
        }
        if (!service) return;
        if (key != "resolve") return service->txtUpdated(body);
        // The hook runs before resolved(), so a test can act, for example stop the service,
        // between the answer's arrival and its handling.
        if (auto hook = resolveAnswerHook()) hook(service);
        service->resolved(body);
    }

    // A copy, run unlocked: a hook holding the reader thread must not hold up other lookups.
    ResolveAnswerHook resolveAnswerHook() {
        std::lock_guard lock(m_mutex);
        return m_resolveAnswerHook;
    }

    std::mutex m_mutex;
    ResolveAnswerHook m_resolveAnswerHook;
    dispatch::dispatch_queue_t m_queue =
        dispatch::dispatch_queue_create("platform.bonjour.requests", dispatch::DISPATCH_QUEUE_SERIAL);
    std::weak_ptr<ipc::Connection> m_connection;
    std::map<int64_t, std::weak_ptr<NSNetService>> m_services;
    std::map<int64_t, std::weak_ptr<NSNetServiceBrowser>> m_browsers;
};

// ---- Run-loop targets

void RunLoopTarget::scheduleInRunLoop(std::shared_ptr<NSRunLoop> loop, std::string_view mode) {
    // Later deliveries go to this loop and mode. Only one schedule is kept, so a second call
    // replaces the first.
    std::lock_guard lock(m_mutex);
    m_loop = std::move(loop);
    m_mode = std::string(mode);
}

void RunLoopTarget::removeFromRunLoop(const std::shared_ptr<NSRunLoop>& loop, std::string_view mode) {
    std::lock_guard lock(m_mutex);
    // Only the exact loop and mode last scheduled are removed; any other pair is ignored. After
    // removal, deliveries fall back to the main run loop.
    if (m_loop == loop && m_mode == mode) m_loop = nullptr;
}

void RunLoopTarget::deliver(std::function<void()> block) {
    // Loop and mode are copied under the lock and used after it, so no block is queued while
    // m_mutex is held.
    std::shared_ptr<NSRunLoop> loop;
    std::string mode;
    {
        std::lock_guard lock(m_mutex);
        loop = m_loop;
        mode = m_mode;
    }
    if (!loop) {
        loop = NSRunLoop::mainRunLoop();
        mode = std::string(NSDefaultRunLoopMode);
    }
    // The block is queued on the loop, not run here, so delegate calls happen on that loop's
    // thread whichever thread called deliver.
    loop->performInModes({mode}, std::move(block));
}

// ---- Services

NSNetService::NSNetService(std::string domain, std::string type, std::string name, int port)
    : m_domain(domain.empty() ? kDomain : std::move(domain)), m_type(std::move(type)),
      m_name(std::move(name)), m_id(g_nextId++), m_port(port) {}

// Services must be made through create. Registering with BonjourClient needs the shared_ptr, and
// the weak_from_this used by notify and resolve needs shared ownership.
std::shared_ptr<NSNetService> NSNetService::create(std::string domain, std::string type, std::string name,
                                                   int port) {
    auto s = std::make_shared<NSNetService>(std::move(domain), std::move(type), std::move(name), port);
    BonjourClient::shared().add(s->m_id, s);
    return s;
}

// The object is unregistered first, so no push arrives for it afterwards. Whatever is still
// published, resolving or monitored is then undone by requests sent from the request queue,
// because this destructor may run on the reader thread.
NSNetService::~NSNetService() {
    auto& client = BonjourClient::shared();
    client.forget(m_id);
    std::vector<std::pair<std::string_view, cf::Value>> requests;
    if (m_published)
        requests.emplace_back(
            ipc::op::bonjourUnpublish,
            cf::Dictionary{{"services", cf::Array{cf::Dictionary{{"name", m_name}, {"type", m_type}}}}});
    if (m_resolving) requests.emplace_back(ipc::op::bonjourStopResolve, cf::Dictionary{{"resolve", m_id}});
    if (m_monitoring)
        requests.emplace_back(
            ipc::op::bonjourMonitor,
            cf::Dictionary{{"monitor", m_id}, {"name", m_name}, {"type", m_type}, {"on", false}});
    client.requestLater(std::move(requests));
}

std::optional<std::string> NSNetService::hostName() const {
    std::lock_guard lock(m_mutex);
    return m_hostName;
}

int NSNetService::port() const {
    std::lock_guard lock(m_mutex);
    return m_port;
}

std::vector<cf::Bytes> NSNetService::addresses() const {
    auto host = hostName();
    if (!host) return {};
    const int port = this->port();
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, host->c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        // The port is cast to 16 bits, so values outside 0 to 65535 wrap.
        v4.sin_port = htons(static_cast<uint16_t>(port));
        return {cf::Bytes(reinterpret_cast<uint8_t*>(&v4), reinterpret_cast<uint8_t*>(&v4) + sizeof v4)};
    }
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET6, host->c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        return {cf::Bytes(reinterpret_cast<uint8_t*>(&v6), reinterpret_cast<uint8_t*>(&v6) + sizeof v6)};
    }
    return {};
}

void NSNetService::setDelegate(std::weak_ptr<NSNetServiceDelegate> delegate) {
    std::lock_guard lock(m_mutex);
    m_delegate = std::move(delegate);
}

std::shared_ptr<NSNetServiceDelegate> NSNetService::delegate() const {
    std::lock_guard lock(m_mutex);
    return m_delegate.lock();
}

void NSNetService::setHostAddress(std::string address) {
    std::lock_guard lock(m_mutex);
    m_hostAddress = std::move(address);
}

// Every delegate call goes through here. The block holds the service weakly, so a service
// destroyed before the run loop reaches it is skipped. The delegate is looked up at delivery time,
// so whatever delegate is set then is the one called.
void NSNetService::notify(
    std::function<void(NSNetServiceDelegate&, const std::shared_ptr<NSNetService>&)> call) {
    m_target.deliver([weak = weak_from_this(), call = std::move(call)] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate()) call(*d, self);
    });
}

// Publishing is a round trip on the caller's thread. The entry is built under the lock from the
// current fields, including the host address from setHostAddress and the TXT record if one is set.
void NSNetService::publish() {
    cf::Dictionary entry;
    {
        std::lock_guard lock(m_mutex);
        entry = cf::Dictionary{{"name", m_name},
                               {"type", m_type},
                               {"domain", m_domain},
                               {"port", static_cast<int64_t>(m_port)},
                               {"host", m_hostAddress}};
        if (m_txt) entry.insert_or_assign("txt", cf::Value(*m_txt));
    }
    int64_t code = 0;
    if (!BonjourClient::shared().request(ipc::op::bonjourPublish,
                                         cf::Dictionary{{"services", cf::Array{entry}}}, &code)) {
        {
            std::lock_guard lock(m_mutex);
            // The failure code stays readable through publishError() until a later publish
            // succeeds.
            m_publishError = code;
        }
        notify([code](NSNetServiceDelegate& d, const std::shared_ptr<NSNetService>& s) {
            d.didNotPublish(s, errorDict(code));
        });
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // Marks the service so that stop() or the destructor will unpublish it.
        m_published = true;
        m_publishError.reset();
    }
    notify(
        [](NSNetServiceDelegate& d, const std::shared_ptr<NSNetService>& s) { d.netServiceDidPublish(s); });
}

std::optional<int64_t> NSNetService::publishError() const {
    std::lock_guard lock(m_mutex);
    return m_publishError;
}

// Data that doesn't parse as a TXT record is refused and nothing changes. Before publishing, the
// record is only stored and goes out with publish(). Once published, it is also sent to platformd
// right away, and the return value is that request's result.
bool NSNetService::setTXTRecordData(const cf::Bytes& data) {
    if (!dictionaryFromTXTRecordData(data)) return false;
    bool published;
    {
        std::lock_guard lock(m_mutex);
        m_txt = data;
        published = m_published;
    }
    if (!published) return true;
    return BonjourClient::shared().request(
        ipc::op::bonjourSetTXT, cf::Dictionary{{"name", m_name}, {"type", m_type}, {"txt", cf::Value(data)}});
}

std::optional<cf::Bytes> NSNetService::TXTRecordData() const {
    std::lock_guard lock(m_mutex);
    return m_txt;
}

// A resolve is asked for from the request queue, not by a round trip on the caller's thread: a
// browser re-resolves every service still unresolved at each find, and hundreds of services
// would make each find hundreds of round trips on the main thread. A resolve asked again before
// the queued request went out is that request: sent later, it restarts the resolve just the same.
void NSNetService::resolveWithTimeout(double seconds) {
    {
        std::lock_guard lock(m_mutex);
        // A success the delegate has yet to hear answers this resolve too: one outcome.
        if (m_resolvedUndelivered) return;
        m_resolving = true;
        // A non-finite, zero or negative timeout becomes 5 seconds; for example,
        // resolveWithTimeout(0) or NaN resolves with 5.0. A repeated call updates the timeout that
        // the queued request will carry.
        m_resolveTimeout = std::isfinite(seconds) && seconds > 0 ? seconds : 5.0;
        // At most one resolve request waits in the queue at a time.
        if (m_resolveQueued) return;
        m_resolveQueued = true;
    }
    BonjourClient::shared().later([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        double timeout;
        {
            std::lock_guard lock(self->m_mutex);
            // Cleared before the check, so a later resolveWithTimeout queues a new request.
            self->m_resolveQueued = false;
            if (!self->m_resolving) return; // stopped before it went out
            timeout = self->m_resolveTimeout;
        }
        int64_t code = 0;
        // On success nothing more happens here. The outcome arrives later as a resolve push,
        // handled by resolved().
        if (BonjourClient::shared().request(ipc::op::bonjourResolve,
                                            cf::Dictionary{{"resolve", self->m_id},
                                                           {"name", self->m_name},
                                                           {"type", self->m_type},
                                                           {"timeout", timeout}},
                                            &code))
            return;
        {
            std::lock_guard lock(self->m_mutex);
            // A failed request ends the resolve, so a later stop() sends no stop-resolve and
            // reports nothing for it.
            self->m_resolving = false;
        }
        self->notify([code](NSNetServiceDelegate& d, const std::shared_ptr<NSNetService>& s) {
            d.didNotResolve(s, errorDict(code));
        });
    });
}

// Handles a resolve push on the reader thread. A body without a boolean "ok" is ignored. A failure
// may carry a "code", which defaults to NSNetServicesUnknownError.
void NSNetService::resolved(const cf::Value& body) {
    const cf::Value* ok = body.find("ok");
    if (!ok || !ok->asBool()) return;
    // Whether the resolve still runs is asked under the same lock that ends it: a stop on
    // another thread in between would find nothing to stop, and the outcome would still be told.
    if (!*ok->asBool()) {
        const int64_t code =
            body.objectForKey("code").value_or(int64_t{NSNetServicesUnknownError}).integerValue();
        {
            std::lock_guard lock(m_mutex);
            if (!m_resolving) return; // stopped while its stop was still queued
            m_resolving = false;
        }
        notify([code](NSNetServiceDelegate& d, const std::shared_ptr<NSNetService>& s) {
            d.didNotResolve(s, errorDict(code));
        });
        return;
    }
    const cf::Value* host = body.find("host");
    const cf::Value* port = body.find("port");
    const cf::Value* txt = body.find("txt");
    // A success missing its host or port is dropped, and the resolve keeps running.
    if (!host || !host->asString() || !port || !port->isNumber()) return;
    {
        std::lock_guard lock(m_mutex);
        if (!m_resolving) return; // stopped while its stop was still queued
        m_resolving = false;
        m_hostName = *host->asString();
        m_port = static_cast<int>(port->integerValue());
        // TXT data is taken only when the answer carries it; otherwise the previous record stays.
        if (txt && txt->asData()) m_txt = *txt->asData();
        // This flag marks a success that resolveWithTimeout must not restart and that stop() must
        // swallow until the delegate has been told.
        m_resolvedUndelivered = true;
    }
    // Delivered directly rather than through notify, so the flag is checked and cleared on the run
    // loop itself. A stop() that runs before this block clears the flag, and then no success is
    // reported.
    m_target.deliver([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->m_mutex);
            if (!self->m_resolvedUndelivered) return; // stopped before the delegate heard it
            self->m_resolvedUndelivered = false;
        }
        if (auto d = self->delegate()) d->netServiceDidResolveAddress(self);
    });
}

// Test-only setter for what a resolve would fill in. It leaves the resolve flags untouched.
void NSNetService::setResolvedAddressForTesting(std::string hostName, int port) {
    std::lock_guard lock(m_mutex);
    m_hostName = std::move(hostName);
    m_port = port;
}

void NSNetService::setResolveAnswerHookForTesting(
    std::function<void(const std::shared_ptr<NSNetService>&)> hook) {
    BonjourClient::shared().setResolveAnswerHook(std::move(hook));
}

// Calling this twice sends nothing the second time. A failed request is only logged and the flag
// stays set.
void NSNetService::startMonitoring() {
    {
        std::lock_guard lock(m_mutex);
        if (m_monitoring) return;
        m_monitoring = true;
    }
    BonjourClient::shared().request(
        ipc::op::bonjourMonitor,
        cf::Dictionary{{"monitor", m_id}, {"name", m_name}, {"type", m_type}, {"on", true}});
}

void NSNetService::stopMonitoring() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_monitoring) return;
        m_monitoring = false;
    }
    BonjourClient::shared().request(
        ipc::op::bonjourMonitor,
        cf::Dictionary{{"monitor", m_id}, {"name", m_name}, {"type", m_type}, {"on", false}});
}

// TXT pushes arriving after stopMonitoring() are dropped. Accepted data replaces the stored record
// before the delegate hears of it.
void NSNetService::txtUpdated(const cf::Value& body) {
    const cf::Value* txt = body.find("txt");
    if (!txt || !txt->asData()) return;
    cf::Bytes data = *txt->asData();
    {
        std::lock_guard lock(m_mutex);
        if (!m_monitoring) return;
        m_txt = data;
    }
    notify([data](NSNetServiceDelegate& d, const std::shared_ptr<NSNetService>& s) {
        d.didUpdateTXTRecordData(s, data);
    });
}

// Ends publishing and resolving together under the lock, then sends the undo requests. The
// unpublish is a round trip on this thread. The stop-resolve goes through the request queue so it
// follows any resolve still waiting there. The delegate hears netServiceDidStop only if something
// was active; monitoring is left as it is.
void NSNetService::stop() {
    bool published, resolving, stoppedUndelivered;
    {
        std::lock_guard lock(m_mutex);
        published = m_published;
        resolving = m_resolving;
        // A success still on its way to the delegate is a resolve that has not ended for it:
        // stopped now, it ends with the stop and is never reported.
        stoppedUndelivered = m_resolvedUndelivered;
        m_published = m_resolving = m_resolvedUndelivered = false;
    }
    if (published)
        BonjourClient::shared().request(
            ipc::op::bonjourUnpublish,
            cf::Dictionary{{"services", cf::Array{cf::Dictionary{{"name", m_name}, {"type", m_type}}}}});
    if (resolving) // after a resolve still queued, which then stays unsent
        BonjourClient::shared().later([id = m_id] {
            BonjourClient::shared().request(ipc::op::bonjourStopResolve, cf::Dictionary{{"resolve", id}});
        });
    if (published || resolving || stoppedUndelivered)
        notify(
            [](NSNetServiceDelegate& d, const std::shared_ptr<NSNetService>& s) { d.netServiceDidStop(s); });
}

// Static wrappers that forward to the namespace-level TXT helpers.
std::optional<cf::Value> NSNetService::dictionaryFromTXTRecordData(const cf::Bytes& data) {
    return ns::dictionaryFromTXTRecordData(data);
}

std::optional<cf::Bytes> NSNetService::dataFromTXTRecordDictionary(const cf::Value& dictionary) {
    return ns::dataFromTXTRecordDictionary(dictionary);
}

// ---- Browsers

NSNetServiceBrowser::NSNetServiceBrowser() : m_id(g_nextId++) {}

// As with services, create registers the browser so that browse pushes reach it.
std::shared_ptr<NSNetServiceBrowser> NSNetServiceBrowser::create() {
    auto b = std::make_shared<NSNetServiceBrowser>();
    BonjourClient::shared().add(b->m_id, b);
    return b;
}

// The browser is unregistered first; then an active browse is stopped from the request queue, as
// with services.
NSNetServiceBrowser::~NSNetServiceBrowser() {
    auto& client = BonjourClient::shared();
    client.forget(m_id);
    if (m_searching) client.requestLater({{ipc::op::bonjourStopBrowse, cf::Dictionary{{"browse", m_id}}}});
}

void NSNetServiceBrowser::setDelegate(std::weak_ptr<NSNetServiceBrowserDelegate> delegate) {
    std::lock_guard lock(m_mutex);
    m_delegate = std::move(delegate);
}

std::shared_ptr<NSNetServiceBrowserDelegate> NSNetServiceBrowser::delegate() const {
    std::lock_guard lock(m_mutex);
    return m_delegate.lock();
}

// Failures reach the delegate as didNotSearch on the run loop, not as a return value. Any domain
// other than empty or kDomain fails with NSNetServicesBadArgumentError before anything is sent. A
// second search while one is running fails with NSNetServicesActivityInProgress.
void NSNetServiceBrowser::searchForServicesOfType(const std::string& type, const std::string& domain) {
    auto notifyFailure = [this](int64_t code) {
        m_target.deliver([weak = weak_from_this(), code] {
            auto self = weak.lock();
            if (!self) return;
            auto d = self->delegate();
            if (d) d->didNotSearch(self, errorDict(code));
        });
    };
    if (!domain.empty() && domain != kDomain) return notifyFailure(NSNetServicesBadArgumentError);
    {
        std::lock_guard lock(m_mutex);
        if (m_searching) return notifyFailure(NSNetServicesActivityInProgress);
        // Set before the round trip so a concurrent second search is refused, and reset if the
        // request fails.
        m_searching = true;
    }
    int64_t code = 0;
    if (!BonjourClient::shared().request(ipc::op::bonjourBrowse,
                                         cf::Dictionary{{"browse", m_id}, {"type", type}}, &code)) {
        {
            std::lock_guard lock(m_mutex);
            m_searching = false;
        }
        notifyFailure(code);
    }
}

// Found services are swapped out under the lock and released on return, after the lock is dropped,
// because the last reference may destroy a service whose destructor takes BonjourClient's mutex.
// No didRemoveService is sent for services dropped this way.
void NSNetServiceBrowser::stop() {
    std::map<std::pair<std::string, std::string>, std::shared_ptr<NSNetService>> found; // released unlocked
    {
        std::lock_guard lock(m_mutex);
        if (!m_searching) return;
        m_searching = false;
        found.swap(m_found);
    }
    BonjourClient::shared().request(ipc::op::bonjourStopBrowse, cf::Dictionary{{"browse", m_id}});
    m_target.deliver([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        auto d = self->delegate();
        if (d) d->netServiceBrowserDidStopSearch(self);
    });
}

// One batch from platformd: the services are made (or, for a removal, taken back) now, in
// order, and handed to the delegate together on the run loop, all but the last with
// moreComing.
void NSNetServiceBrowser::batch(const cf::Value& body) {
    const cf::Value* removed = body.find("removed");
    const cf::Value* services = body.find("services");
    // A push without a boolean "removed" or an array "services" is ignored.
    if (!removed || !removed->asBool() || !services || !services->isArray()) return;
    const bool isRemoval = *removed->asBool();
    std::vector<std::shared_ptr<NSNetService>> batch;
    {
        std::lock_guard lock(m_mutex);
        // Pushes arriving after stop() are dropped.
        if (!m_searching) return;
        for (size_t i = 0; i < services->count(); ++i) {
            const cf::Value& entry = *services->at(i);
            const cf::Value* name = entry.find("name");
            const cf::Value* type = entry.find("type");
            // Entries lacking a string name or type are skipped and are not part of the batch.
            if (!name || !name->asString() || !type || !type->asString()) continue;
            // Services are keyed by type and then name, so the same name under two types counts as
            // two services.
            auto key = std::make_pair(*type->asString(), *name->asString());
            auto it = m_found.find(key);
            std::shared_ptr<NSNetService> service;
            if (isRemoval) {
                // A removal naming a service that was never found is skipped.
                if (it == m_found.end()) continue;
                service = it->second;
                m_found.erase(it);
            } else {
                // A service seen again is the same object, so delegates get one NSNetService per
                // type and name for the life of the search. New ones are made in kDomain.
                service =
                    it != m_found.end() ? it->second : NSNetService::create(kDomain, key.first, key.second);
                m_found[key] = service;
            }
            batch.push_back(service);
        }
    }
    // Nothing to tell, for example a removal naming only unknown services.
    if (batch.empty()) return;
    // Example: finding three services gives three didFindService calls with moreComing true, true,
    // false. The delegate is fetched again for each service, and if it has gone away mid-batch the
    // rest is not delivered.
    m_target.deliver([weak = weak_from_this(), batch = std::move(batch), isRemoval] {
        auto self = weak.lock();
        if (!self) return;
        for (size_t i = 0; i < batch.size(); ++i) {
            auto d = self->delegate();
            if (!d) return;
            const bool moreComing = i + 1 < batch.size();
            if (isRemoval)
                d->didRemoveService(self, batch[i], moreComing);
            else
                d->didFindService(self, batch[i], moreComing);
        }
    });
}

} // namespace ns
