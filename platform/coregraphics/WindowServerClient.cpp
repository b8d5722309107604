/*
 * Connects this process's Core Graphics calls to a window server through a replaceable transport,
 * which by default is a socket transport over the shared ipc connection. Requests go through the
 * detail::ws* helpers, which create the transport on first use and treat any answer that is not a
 * dictionary as no answer. Pushes arrive on the transport's thread at deliverPush. Reconfiguration
 * and refresh pushes are parsed and their callbacks run on the main run loop, while other kinds go
 * to a consumer set by setPushConsumer. One State that is never destroyed, guarded by one mutex,
 * holds the transport, both callback lists and the consumers.
 */
#include "platform/coregraphics/WindowServerClient.h"

#include "platform/core/Log.h"
#include "platform/coregraphics/CGDisplayConfiguration.h"
#include "platform/coregraphics/CGRemoteOperation.h"
#include "platform/coregraphics/MappingSeedPage.h"
#include "platform/coregraphics/WindowServerTransport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ipc/Connection.h"
#include "platform/windowserver/WindowServerProtocol.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace cg {

namespace {

// platformd's socket: the process's one connection; pushes arrive on its reader thread.
class SocketTransport : public WindowServerTransport {
  public:
    // Forwards with no descriptor vector, so any descriptors in the reply are left in it.
    std::optional<cf::Value> request(std::string_view op, const cf::Value& args) override {
        return requestWithDescriptors(op, args, nullptr);
    }

    std::optional<cf::Value> requestWithDescriptors(std::string_view op, const cf::Value& args,
                                                    std::vector<ipc::UniqueFd>* fds) override {
        // Fetches the connection again on each request, so the push handler follows the connection
        // that is current now, for example after a new connection replaces an old one.
        auto connection = ipc::Connection::shared();
        if (!connection) return std::nullopt;
        // Runs on every request but returns at once when this connection already has the handler.
        attach(connection);
        ipc::Reply reply = connection->request(op, args);
        if (!reply.ok) {
            platform::log("coregraphics: %@ refused: %@", op, reply.error);
            return std::nullopt;
        }
        // Descriptors are handed over only on success; after a refusal the caller's vector is left
        // as it was.
        if (fds) *fds = std::move(reply.fds);
        // A successful reply with no result becomes an empty dictionary, which still reads as an
        // answer and not as a refusal.
        return reply.result ? *reply.result : cf::Value::emptyDictionary();
    }

    void setPushHandler(PushHandler handler) override {
        std::lock_guard lock(m_mutex);
        m_handler = std::make_shared<PushHandler>(std::move(handler));
        // Forgetting the attached connection makes the next request install the new handler, even
        // on the same connection.
        m_attached.reset();
    }

    std::optional<uint32_t> publishedMappingSeed() override {
        auto page = seedPage();
        if (!page) return std::nullopt;
        return page->seed();
    }

    std::optional<uint64_t> publishedCursorSeed() override {
        auto page = seedPage();
        // A cursor seed of zero counts as unpublished, so the caller falls back to asking.
        if (!page || page->cursorSeed() == 0) return std::nullopt;
        return page->cursorSeed();
    }

    // Each connection to platformd has a page of its own: a restarted platformd's seeds are
    // another window server's, even where they equal the earlier one's.
    std::shared_ptr<const void> publishedSeedSource() override { return seedPage(); }

  private:
    // The page is asked for once per connection to platformd; one refused (or hostile) leaves
    // that connection to the seed request (and the cursor loop to the driver).
    std::shared_ptr<const MappingSeedPage> seedPage() {
        auto connection = ipc::Connection::shared();
        if (!connection) return nullptr;
        std::lock_guard lock(m_pageMutex);
        // A connection that changed or expired is fetched again; a refused page stays null until
        // the connection changes, so a refusal is not retried on every call.
        if (m_pageOf.lock() != connection) {
            m_pageOf = connection;
            m_page = nullptr;
            ipc::Reply reply = connection->request(windowserver::op::seedPage);
            if (!reply.ok)
                platform::log("coregraphics: no display-mapping seed page: %@", reply.error);
            else if (reply.fds.size() != 1)
                platform::log("coregraphics: refused a display-mapping seed page answer with %zu descriptors",
                              reply.fds.size());
            else
                m_page = MappingSeedPage::adopt(reply.fds.front().get());
        }
        return m_page;
    }

    void attach(const std::shared_ptr<ipc::Connection>& connection) {
        std::lock_guard lock(m_mutex);
        if (m_attached.lock() == connection) return;
        m_attached = connection;
        // The shared handler is captured by value, so a later setPushHandler reaches events only
        // once attach runs again.
        auto handler = m_handler;
        connection->setEventHandler(windowserver::topic::windowServer, [handler](ipc::Event& event) {
            // After setPushHandler(nullptr) the captured function is empty and events are dropped.
            if (handler && *handler) (*handler)(event.body);
        });
    }

    std::mutex m_mutex;
    std::shared_ptr<PushHandler> m_handler;
    std::weak_ptr<ipc::Connection> m_attached;
    std::mutex m_pageMutex;
    std::weak_ptr<ipc::Connection> m_pageOf; // the connection m_page came from (or was refused by)
    std::shared_ptr<const MappingSeedPage> m_page;
};

// Equality covers both callback and info, so the same callback with two info pointers is two
// registrations.
template <typename Callback> struct Registration {
    Callback callback;
    void* info;
    bool operator==(const Registration&) const = default;
};

struct State {
    std::mutex mutex;
    std::shared_ptr<WindowServerTransport> transport;
    std::vector<Registration<CGDisplayReconfigurationCallBack>> reconfiguration;
    std::vector<Registration<CGScreenRefreshCallback>> refresh;
    // The transparent comparator lets a kind be looked up without building a key copy.
    std::map<std::string, std::function<void(const cf::Value&)>, std::less<>> consumers;
};

State& state() {
    // Never destroyed: pushes may arrive while the process exits.
    static State* s = new State;
    return *s;
}

void deliverPush(const cf::Value& body);

std::shared_ptr<WindowServerTransport> transport() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Created under the state mutex, so racing first callers share one transport.
    if (!s.transport) {
        s.transport = std::make_shared<SocketTransport>();
        s.transport->setPushHandler(deliverPush);
    }
    return s.transport;
}

void onMainRunLoop(std::function<void()> block) {
    dispatch::RunLoop::main()->perform({std::string(dispatch::kCommonRunLoopModes)}, std::move(block));
}

void deliverReconfiguration(const cf::Value& body) {
    auto pass = detail::integerAt(body, "pass");
    const cf::Value* changes = body.find("changes");
    // The whole push is dropped when pass is missing or changes is not an array; pass is only
    // checked and is not passed on.
    if (!pass || !changes || !changes->isArray()) return;
    std::vector<std::pair<CGDirectDisplayID, CGDisplayChangeSummaryFlags>> list;
    for (size_t i = 0; i < changes->count(); ++i) {
        auto display = detail::integerAt(*changes->at(i), "display");
        auto flags = detail::integerAt(*changes->at(i), "flags");
        // A change missing display or flags is skipped, and the others are still delivered.
        if (display && flags) list.emplace_back(uint32_t(*display), uint32_t(*flags));
    }
    onMainRunLoop([list] {
        State& s = state();
        for (auto [display, flags] : list) {
            // The list is copied again for each change, so a callback added while one change is
            // delivered hears the next change in the same push.
            std::vector<Registration<CGDisplayReconfigurationCallBack>> copy;
            {
                std::lock_guard lock(s.mutex);
                copy = s.reconfiguration;
            }
            for (auto& r : copy) {
                {
                    // A pair removed by an earlier callback hears nothing more.
                    std::lock_guard lock(s.mutex);
                    // The check runs under the lock before each call, while the callback itself
                    // runs unlocked, so it may add or remove registrations.
                    if (std::find(s.reconfiguration.begin(), s.reconfiguration.end(), r) ==
                        s.reconfiguration.end())
                        continue;
                }
                r.callback(display, flags, r.info);
            }
        }
    });
}

void deliverRefresh(const cf::Value& body) {
    const cf::Value* rects = body.find("rects");
    std::vector<CGRect> list;
    for (size_t i = 0; rects && i < rects->count(); ++i) {
        const cf::Value* r = rects->at(i);
        // Entries that are not four numbers are skipped; for example [[0,0,10,20],[1,2]] yields
        // one rect at 0,0 of size 10×20.
        if (!r || r->count() != 4) continue;
        list.push_back(CGRectMake(r->at(0)->doubleValue(), r->at(1)->doubleValue(), r->at(2)->doubleValue(),
                                  r->at(3)->doubleValue()));
    }
    onMainRunLoop([list] {
        State& s = state();
        std::vector<Registration<CGScreenRefreshCallback>> copy;
        {
            std::lock_guard lock(s.mutex);
            copy = s.refresh;
        }
        for (auto& r : copy) {
            {
                std::lock_guard lock(s.mutex);
                if (std::find(s.refresh.begin(), s.refresh.end(), r) == s.refresh.end()) continue;
            }
            // An empty list still reaches callbacks, with a count of 0.
            r.callback(uint32_t(list.size()), list.data(), r.info);
        }
        // The acknowledgement is sent after every callback, and also when none is registered.
        detail::wsRequest(windowserver::op::refreshAcknowledge);
    });
}

void deliverPush(const cf::Value& body) {
    const cf::Value* kind = body.find("kind");
    // A push without a string kind is ignored.
    if (!kind || !kind->asString()) return;
    const std::string& k = *kind->asString();
    if (k == windowserver::push::reconfiguration) return deliverReconfiguration(body);
    if (k == windowserver::push::refresh) return deliverRefresh(body);
    std::function<void(const cf::Value&)> consumer;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        auto it = s.consumers.find(k);
        // The consumer is copied under the lock and then called outside it, on the push thread and
        // not on the main run loop.
        if (it != s.consumers.end()) consumer = it->second;
    }
    if (consumer) consumer(body);
}

void subscribe(std::string_view what, bool on) {
    // Sends a one-entry dictionary, such as {"refresh": true}.
    detail::wsRequest(windowserver::op::subscribe, cf::Dictionary{{std::string(what), on}});
}

} // namespace

void CGSSetWindowServerTransport(std::shared_ptr<WindowServerTransport> transport) {
    State& s = state();
    bool reconfiguration, refresh;
    {
        std::lock_guard lock(s.mutex);
        // Silences the old transport before the swap. A null new transport leaves the slot empty,
        // and the next transport() call creates a socket transport.
        if (s.transport) s.transport->setPushHandler(nullptr);
        s.transport = std::move(transport);
        if (s.transport) s.transport->setPushHandler(deliverPush);
        reconfiguration = !s.reconfiguration.empty();
        refresh = !s.refresh.empty();
    }
    // The new window server learns what this process listens to.
    if (reconfiguration) subscribe("reconfiguration", true);
    if (refresh) subscribe("refresh", true);
}

std::shared_ptr<WindowServerTransport> CGSCurrentWindowServerTransport() {
    return transport();
}

namespace {

// Adds or removes a (callback, info) pair; the window server hears when the first pair comes
// and the last one goes.
template <typename Callback>
void changeRegistration(std::vector<Registration<Callback>> State::*list, std::string_view what,
                        Registration<Callback> r, bool add) {
    State& s = state();
    bool subscribeNow = false, unsubscribeNow = false;
    {
        std::lock_guard lock(s.mutex);
        auto& registrations = s.*list;
        auto it = std::find(registrations.begin(), registrations.end(), r);
        if (add && it == registrations.end()) {
            // A subscription is sent only when the list goes from empty to one; a duplicate add
            // and the removal of an absent pair change nothing.
            subscribeNow = registrations.empty();
            registrations.push_back(r);
        } else if (!add && it != registrations.end()) {
            registrations.erase(it);
            unsubscribeNow = registrations.empty();
        }
    }
    // Runs outside the lock for the same reason as in CGSSetWindowServerTransport; true on the
    // first add, false on the last removal.
    if (subscribeNow || unsubscribeNow) subscribe(what, subscribeNow);
}

} // namespace

CGError CGDisplayRegisterReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* userInfo) {
    // Only registration rejects a null callback; removing one simply finds nothing.
    if (!callback) return kCGErrorIllegalArgument;
    changeRegistration(&State::reconfiguration, "reconfiguration", {callback, userInfo}, true);
    return kCGErrorSuccess;
}

CGError CGDisplayRemoveReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* userInfo) {
    changeRegistration(&State::reconfiguration, "reconfiguration", {callback, userInfo}, false);
    return kCGErrorSuccess;
}

CGError CGRegisterScreenRefreshCallback(CGScreenRefreshCallback callback, void* userInfo) {
    if (!callback) return kCGErrorIllegalArgument;
    changeRegistration(&State::refresh, "refresh", {callback, userInfo}, true);
    return kCGErrorSuccess;
}

void CGUnregisterScreenRefreshCallback(CGScreenRefreshCallback callback, void* userInfo) {
    changeRegistration(&State::refresh, "refresh", {callback, userInfo}, false);
}

namespace detail {

std::optional<uint32_t> wsPublishedMappingSeed() {
    auto t = transport();
    // transport() creates one when none is set, so the null branch is only a guard.
    return t ? t->publishedMappingSeed() : std::nullopt;
}

std::optional<uint64_t> wsPublishedCursorSeed() {
    auto t = transport();
    return t ? t->publishedCursorSeed() : std::nullopt;
}

std::optional<cf::Value> wsRequest(std::string_view op, const cf::Value& args) {
    auto t = transport();
    if (!t) return std::nullopt;
    auto result = t->request(op, args);
    // A result that is not a dictionary is reported as if no window server had answered.
    if (result && !result->isDictionary()) return std::nullopt;
    return result;
}

std::optional<cf::Value> wsRequestWithDescriptors(std::string_view op, const cf::Value& args,
                                                  std::vector<ipc::UniqueFd>* fds) {
    auto t = transport();
    if (!t) return std::nullopt;
    auto result = t->requestWithDescriptors(op, args, fds);
    if (result && !result->isDictionary()) return std::nullopt;
    return result;
}

CGError wsStatus(std::string_view op, const cf::Value& args) {
    auto result = wsRequest(op, args);
    // No answer maps to kCGErrorInvalidConnection; a dictionary without an integer "status" maps
    // to kCGErrorFailure.
    if (!result) return kCGErrorInvalidConnection;
    auto status = integerAt(*result, "status");
    return status ? CGError(*status) : kCGErrorFailure;
}

std::optional<int64_t> integerAt(const cf::Value& dictionary, std::string_view key) {
    const cf::Value* v = dictionary.find(key);
    if (!v || !v->isNumber()) return std::nullopt;
    // A stored integer is returned as is; other numbers go through double.
    if (auto i = v->storedInteger()) return i;
    double d = v->doubleValue();
    // The bound keeps the conversion inside int64's range, and NaN fails both comparisons. Values
    // truncate toward zero: 3.9 gives 3 and -2.5 gives -2.
    if (!(d >= -9.2e18 && d <= 9.2e18)) return std::nullopt;
    return int64_t(d);
}

bool isFinite(const CGRect& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

std::optional<double> realAt(const cf::Value& dictionary, std::string_view key) {
    const cf::Value* v = dictionary.find(key);
    // No range or finiteness check is made here; callers that need finite values can use isFinite
    // on the rect they build.
    if (!v || !v->isNumber()) return std::nullopt;
    return v->doubleValue();
}

void setPushConsumer(std::string_view kind, std::function<void(const cf::Value& body)> consumer) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Replaces an earlier consumer for the same kind. Consumers for the reconfiguration and
    // refresh kinds are never reached, because deliverPush handles those first.
    s.consumers.insert_or_assign(std::string(kind), std::move(consumer));
}

} // namespace detail

} // namespace cg
