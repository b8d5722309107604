// platformctl's verbs over distributed notifications and the event log.
#include "platform/core/Clock.h"
#include "platform/corefoundation/PropertyList.h"
#include "platform/ctl/Platformctl.h"
#include "platform/ipc/Protocol.h"
#include "platform/windowserver/EventProtocol.h"
#include "platform/windowserver/WindowServerProtocol.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>

namespace ctl {

namespace {

// A userInfo file is a property list; larger than a message may be is refused before parsing.
std::optional<std::string> readAll(std::istream& in, size_t limit) {
    // Reads in 64 KiB chunks. The last, partial read fails the stream, but gcount still reports
    // its bytes, hence the second condition.
    std::string data;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        data.append(buf, static_cast<size_t>(in.gcount()));
        // The limit is checked after each append, so at most one chunk past the limit is held
        // before the text is refused.
        if (data.size() > limit) return std::nullopt;
    }
    return data;
}

} // namespace

// Writes sequence and kind first, then every other key=value in the dictionary's iteration order.
// time is left out, and a poster dictionary is flattened into poster.key=value pairs.
std::string eventLine(const cf::Value& entry) {
    std::string line = plainText(entry.objectForKey("sequence").value_or(0)) + " " +
                       plainText(entry.objectForKey("kind").value_or(""));
    // An entry that is not a dictionary yields only its sequence and kind part.
    if (!entry.asDictionary()) return line;
    for (const auto& [key, value] : *entry.asDictionary()) {
        if (key == "sequence" || key == "kind" || key == "time") continue;
        if (key == "poster" && value.asDictionary()) {
            for (const auto& [k, v] : *value.asDictionary())
                line += " poster." + k + "=" + plainText(v);
            continue;
        }
        line += " " + key + "=" + plainText(value);
    }
    return line;
}

const std::vector<std::string_view>& knownEventKinds() {
    // Built once, on the first call, as a function-local static. It is sorted so that
    // knownKindsText lists the kinds in order.
    static const std::vector<std::string_view> kinds = [] {
        std::vector<std::string_view> all = {
            ipc::eventKind::ready,
            ipc::eventKind::clientGone,
            ipc::eventKind::distributedPost,
            ipc::eventKind::launch,
            ipc::eventKind::activate,
            ipc::eventKind::exit,
            ipc::eventKind::finishedLaunching,
            ipc::eventKind::authorization,
            ipc::eventKind::toolRun,
            ipc::eventKind::toolExit,
            ipc::eventKind::loginItemAdded,
            ipc::eventKind::loginItemRemoved,
            ipc::eventKind::login,
            ipc::eventKind::logoutRequested,
            ipc::eventKind::openURL,
            ipc::eventKind::openFile,
            ipc::eventKind::appleScript,
            ipc::eventKind::bonjourRegister,
            ipc::eventKind::bonjourUnregister,
            ipc::eventKind::updateCheck,
            "install", // recorded by platformctl install through events.record
            windowserver::eventKind::cgEvent,
            windowserver::eventKind::cgKeyboard,
            windowserver::eventKind::hidEvent,
            windowserver::eventKind::eventBracket,
            windowserver::eventKind::pasteboard,
            windowserver::eventKind::eventTapList,
            windowserver::eventKind::inputSource,
            windowserver::eventKind::displayAdded,
            windowserver::eventKind::displayRemoved,
            windowserver::eventKind::accessibility,
            windowserver::eventKind::alertBegin,
            windowserver::eventKind::alertEnd,
            "graphics-control", // the graphics-switching driver's calls, recorded by the kernel
        };
        std::sort(all.begin(), all.end());
        return all;
    }();
    return kinds;
}

namespace {

// An unknown kind would only ever wait out its time-out or print nothing: say which there are.
bool knownKind(const std::string& kind) {
    const auto& kinds = knownEventKinds();
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

std::string knownKindsText() {
    std::string text;
    // The empty test puts a space before every kind except the first.
    for (auto kind : knownEventKinds())
        text += (text.empty() ? "" : " ") + std::string(kind);
    return text;
}

} // namespace

int Platformctl::post(const std::vector<std::string>& args) {
    auto a = parse(args, {{"object"}, {"userinfo"}, {"options"}}, 1, 1);
    if (!a) return kUsage;
    std::string error;
    auto options = a->integer("options", error);
    if (!error.empty()) return usage(error);
    // A missing --options is sent as 0.
    cf::Dictionary requestArgs{{"name", a->positionals()[0]}, {"options", options.value_or(0)}};
    if (auto object = a->value("object")) requestArgs.insert_or_assign("object", *object);
    if (auto file = a->value("userinfo")) {
        std::optional<std::string> data;
        if (*file == "-") {
            // The file name "-" reads the property list from standard input.
            data = readAll(std::cin, cf::kMaxPropertyListBytes);
        } else {
            std::ifstream in(*file, std::ios::binary);
            if (!in) return fail("cannot read " + *file);
            data = readAll(in, cf::kMaxPropertyListBytes);
        }
        if (!data) return fail("the userInfo is larger than 16 MiB");
        platform::Error parseError;
        // parseError is not reported: a parse failure and a root that is not a dictionary give the
        // same message.
        auto userInfo = cf::propertyListFromData(std::string_view(*data), &parseError);
        if (!userInfo || !userInfo->isDictionary())
            return fail("the userInfo is not a property-list dictionary");
        requestArgs.insert_or_assign("userInfo", *userInfo);
    }
    int code;
    auto result = request(ipc::op::post, requestArgs, code);
    // On failure request leaves its status in code, which becomes the exit status.
    return result ? changed("posted " + a->positionals()[0]) : code;
}

int Platformctl::observe(const std::vector<std::string>& args) {
    auto a = parse(args, {{"count"}, {"timeout"}}, 1, 1);
    if (!a) return kUsage;
    std::string error;
    auto count = a->integer("count", error);
    auto seconds = a->seconds("timeout", error);
    if (!error.empty() || (count && *count <= 0))
        return usage(error.empty() ? "--count must be positive" : error);
    auto c = connect();
    if (!c) return kUnreachable;
    // The handlers outlive this call on the connection (the lost handler runs when it closes),
    // so what they touch is shared with them rather than borrowed from this frame.
    struct Inbox {
        // Guards lines and lost, which are written by the handlers and read by the loop below.
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::string> lines;
        // Set when the connection closes, so the wait can end without a time-out.
        bool lost = false;
    };
    auto inbox = std::make_shared<Inbox>();
    // Each notification becomes one line: its name, then object and userInfo when present.
    c->setEventHandler(ipc::topic::distributedNotification, [inbox](ipc::Event& event) {
        std::string line = plainText(event.body.objectForKey("name").value_or(""));
        if (auto object = event.body.objectForKey("object")) line += " object=" + plainText(*object);
        if (auto userInfo = event.body.objectForKey("userInfo"))
            line += " userInfo=" + userInfo->description();
        std::lock_guard lock(inbox->mutex);
        inbox->lines.push_back(line);
        inbox->cv.notify_all();
    });
    c->addLostHandler([inbox] {
        std::lock_guard lock(inbox->mutex);
        inbox->lost = true;
        inbox->cv.notify_all();
    });
    int code;
    if (!request(ipc::op::addObserver,
                 cf::Dictionary{{"observer", int64_t(1)}, {"name", a->positionals()[0]}}, code))
        return code;
    // The deadline is fixed once, so --timeout bounds the whole run, not each notification. With
    // --timeout 5 --count 3, the run times out if the third line has not arrived 5 seconds from
    // here. Without --timeout the wait is unbounded.
    auto deadline = seconds ? platform::now() + platform::seconds(*seconds) : platform::kDistantFuture;
    int64_t seen = 0;
    // The lock is held while lines are printed, so the handler waits to push until the loop waits
    // again.
    std::unique_lock lock(inbox->mutex);
    // Without --count, the loop runs until it times out or the connection is lost.
    while (!count || seen < *count) {
        if (!platform::waitUntil(inbox->cv, lock, deadline,
                                 [&] { return !inbox->lines.empty() || inbox->lost; }))
            return kTimedOut;
        while (!inbox->lines.empty() && (!count || seen < *count)) {
            m_out << inbox->lines.front() << std::endl;
            inbox->lines.pop_front();
            ++seen;
        }
        // Queued lines are printed before a loss is reported. A loss only counts while more lines
        // are wanted, so reaching the count first still ends in success.
        if (inbox->lines.empty() && inbox->lost && (!count || seen < *count)) {
            m_err << "platformctl: the connection to platformd was lost\n";
            return kUnreachable;
        }
    }
    return kSuccess;
}

// On false the usage message has already been written, so callers just return kUsage.
bool Platformctl::kindTaken(const std::string& kind) {
    if (knownKind(kind)) return true;
    // A tool may record a kind of its own (events.record): one the log holds is a kind.
    int code;
    // With an empty m_root the log is not consulted, and only the built-in list counts. A failed
    // request is treated like an empty answer.
    auto held = m_root.empty()
                    ? std::nullopt
                    : request(ipc::op::events, cf::Dictionary{{"after", int64_t(0)}, {"kind", kind}}, code);
    if (held) {
        auto entries = held->objectForKey("events");
        if (entries && entries->count() > 0) return true;
    }
    usage("no event kind \"" + kind + "\"; the kinds are: " + knownKindsText());
    return false;
}

int Platformctl::events(const std::vector<std::string>& args) {
    auto a = parse(args, {{"kind"}, {"since"}, {"follow", false}}, 0, 0);
    if (!a) return kUsage;
    std::string error;
    auto since = a->integer("since", error);
    if (!error.empty()) return usage(error);
    std::string kind = a->value("kind").value_or("");
    if (!kind.empty() && !kindTaken(kind)) return kUsage;
    // A zero or negative --since reads from the start, as after 0.
    uint64_t after = since && *since > 0 ? static_cast<uint64_t>(*since) : 0;
    int code;
    // Paged: each reply carries at most a bounded number of entries and where to go on.
    for (;;) {
        cf::Dictionary requestArgs{{"after", static_cast<int64_t>(after)}};
        if (!kind.empty()) requestArgs.insert_or_assign("kind", kind);
        auto result = request(ipc::op::events, requestArgs, code);
        if (!result) return code;
        auto entries = result->objectForKey("events");
        for (size_t i = 0; entries && i < entries->count(); ++i)
            m_out << eventLine(*entries->at(i)) << "\n";
        uint64_t next = static_cast<uint64_t>(result->objectForKey("next").value_or(0).integerValue());
        // Stops on an empty page or when next does not move past after, so a reply that repeats
        // its cursor cannot loop. Starting at 0, a page with next 100 moves after to 100; an empty
        // page then ends with after at 100.
        if (!entries || entries->count() == 0 || next <= after) {
            after = std::max(after, next);
            break;
        }
        after = next;
    }
    // Flushed here because following can block for a long time before the next output.
    m_out.flush();
    return a->has("follow") ? followEvents(after, kind) : kSuccess;
}

int Platformctl::followEvents(uint64_t after, const std::string& kind) {
    int code;
    for (;;) {
        // Each wait asks for up to an hour. A reply with no event repeats the wait with the same
        // after. This loop ends only when a request fails.
        cf::Dictionary requestArgs{{"after", static_cast<int64_t>(after)}, {"timeout", 3600.0}};
        if (!kind.empty()) requestArgs.insert_or_assign("kind", kind);
        auto result = request(ipc::op::waitEvent, requestArgs, code);
        if (!result) return code;
        auto entry = result->objectForKey("event");
        if (!entry) continue;
        m_out << eventLine(*entry) << std::endl;
        // after moves to the printed entry's sequence, so the next wait asks for what comes after
        // it.
        after = static_cast<uint64_t>(entry->objectForKey("sequence").value_or(0).integerValue());
    }
}

int Platformctl::waitEvent(const std::vector<std::string>& args) {
    auto a = parse(args, {{"match", true, true}, {"timeout"}, {"since"}}, 1, 1);
    if (!a) return kUsage;
    std::string error;
    // Both readers write into one error string; if both values are malformed, the later message
    // wins.
    auto seconds = a->seconds("timeout", error);
    auto since = a->integer("since", error);
    if (!error.empty()) return usage(error);
    if (!kindTaken(a->positionals()[0])) return kUsage;
    cf::Dictionary match;
    for (const auto& pair : a->values("match")) {
        auto eq = pair.find('=');
        // A pair without '=' or with an empty key is refused. Only the first '=' splits, so
        // --match a=b=c gives a → b=c. A repeated key replaces the earlier value.
        if (eq == std::string::npos || eq == 0) return usage("--match takes key=value, not \"" + pair + "\"");
        match.insert_or_assign(pair.substr(0, eq), pair.substr(eq + 1));
    }
    cf::Dictionary requestArgs{
        {"kind", a->positionals()[0]}, {"match", cf::Value(match)}, {"timeout", seconds.value_or(30.0)}};
    // --since is passed on unchanged, negative included; without it, no after is sent.
    if (since) requestArgs.insert_or_assign("after", *since);
    int code;
    auto result = request(ipc::op::waitEvent, requestArgs, code);
    if (!result) return code;
    auto entry = result->objectForKey("event");
    // A reply without an event means the wait ran out.
    if (!entry) {
        m_err << "platformctl: no " << a->positionals()[0] << " event in time\n";
        return kTimedOut;
    }
    m_out << eventLine(*entry) << "\n";
    return kSuccess;
}

} // namespace ctl
