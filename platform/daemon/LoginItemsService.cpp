/*
 * Keeps per-user and global lists of login items, each a numbered URL, and caches each list in
 * m_lists after reading its property list file on first use. Every change rewrites the whole file.
 * Requests come in through the table filled by registerRequests. list, insert and remove choose a
 * list through listOf, which hands per-user lists to userOf. login resolves a user and launches
 * that user's items through the application service. A change is made on a copy, saved, and only
 * then swapped into the cache. Each change and each login is recorded in the host's event log.
 */
#include "platform/daemon/LoginItemsService.h"

#include "platform/core/Log.h"
#include "platform/corefoundation/Paths.h"
#include "platform/corefoundation/Profile.h"
#include "platform/corefoundation/PropertyList.h"
#include "platform/daemon/ApplicationService.h"
#include "platform/daemon/EventLog.h"
#include "platform/ipc/Protocol.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <sys/stat.h>

namespace platformd {

namespace {

// Uses the same two keys that load reads back, so the file written by save and the list replies
// have one shape.
cf::Value itemValue(const LoginItem& item) {
    return cf::Dictionary{{"id", item.id}, {"URL", item.url}};
}

} // namespace

std::optional<std::string> pathFromFileURL(const std::string& url) { return platform::pathOfFileURL(url); }

// The name becomes part of a file path in fileFor. A leading '.' rules out ".", ".." and hidden
// files, and a leading '-' rules out option-like names. Only alphanumerics, '.', '_' and '-' pass:
// "alice.b-c_d" passes, while "a/b" fails at the '/'.
bool LoginItemsService::isValidUser(const std::string& user) {
    if (user.empty() || user.size() > kMaxUserBytes || user[0] == '.' || user[0] == '-') return false;
    // Reading each byte as unsigned char keeps std::isalnum defined for bytes above 127.
    for (unsigned char c : user)
        if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-')) return false;
    return true;
}

std::string LoginItemsService::fileFor(const std::string& user) const {
    // The leading '*' of kGlobalList fails isValidUser, so no user's file can land on the global
    // one.
    if (user == kGlobalList) return m_host.root() + "/var/db/globalloginitems.plist";
    return m_host.root() + "/var/db/loginitems/" + user + ".plist";
}

// A missing file gives an empty list whose nextId is 1, without logging. A file that parses but
// has no "items" array is logged and moved aside. Malformed entries are skipped one by one, and
// entries past kMaxItems are dropped.
LoginItemsService::List LoginItemsService::load(const std::string& user) const {
    List list;
    std::string file = fileFor(user);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return list;
    platform::Error error;
    auto plist = cf::readPropertyListFile(file, &error);
    const cf::Value* items = plist ? plist->find("items") : nullptr;
    if (!items || !items->isArray()) {
        platform::log("platformd: unreadable login items %s (%@); starting empty, the file kept as .bad",
                      file, error);
        std::rename(file.c_str(), (file + ".bad").c_str());
        return list;
    }
    for (size_t i = 0; i < items->count() && list.items.size() < kMaxItems; ++i) {
        const cf::Value* item = items->at(i);
        const cf::Value* id = item->find("id");
        const cf::Value* url = item->find("URL");
        // An id must be a stored integer, not a float, and the URL must be a string. Anything else
        // drops just this entry.
        if (!id || !id->isNumber() || id->isFloatNumber() || !url || !url->asString()) {
            platform::log("platformd: skipping a malformed login item in %s", file);
            continue;
        }
        list.items.push_back(LoginItem{*id->storedInteger(), *url->asString()});
        // nextId ends one past the largest id read: with ids 3 and 7 it becomes 8.
        list.nextId = std::max(list.nextId, *id->storedInteger() + 1);
    }
    // The saved counter can only raise nextId. With ids 3 and 7 and a nextIdentifier of 10, nextId
    // is 10, so ids of items already removed from the end are not handed out again.
    if (const cf::Value* next = plist->find("nextIdentifier"); next && next->isNumber())
        list.nextId = std::max(list.nextId, next->integerValue());
    return list;
}

// Writes every item plus the counter as XML. The loginitems folder is created on each save, the
// global list's save included. On failure the cause is logged and wrapped into why, naming the
// user.
bool LoginItemsService::save(const std::string& user, const List& list, platform::Error* why) const {
    cf::Array items;
    for (const auto& item : list.items)
        items.push_back(itemValue(item));
    cf::Value plist = cf::Dictionary{{"items", cf::Value(std::move(items))}, {"nextIdentifier", list.nextId}};
    platform::Error error;
    if (!cf::createDirectories(m_host.root() + "/var/db/loginitems", 0755, &error) ||
        !cf::writePropertyListFile(plist, fileFor(user), cf::PropertyListFormat::XML, &error, 0644)) {
        platform::log("platformd: cannot save the login items of %s: %@", user, error);
        platform::setError(why, platform::Error::withDescription(error.domain, error.code,
                                                                 "cannot save the login items of " + user +
                                                                     ": " + error.localizedDescription()));
        return false;
    }
    return true;
}

// Loads a user's list at most once; later calls return the cached entry. std::map keeps references
// to its values valid when other users are added, so callers may hold the returned reference.
LoginItemsService::List& LoginItemsService::listFor(const std::string& user) {
    auto it = m_lists.find(user);
    if (it == m_lists.end()) it = m_lists.emplace(user, load(user)).first;
    return it->second;
}

const std::vector<LoginItem>& LoginItemsService::items(const std::string& user) {
    return listFor(user).items;
}

void LoginItemsService::registerRequests(RequestTable& table) {
    table.add(ipc::op::loginItems, [this](RequestContext& ctx) { list(ctx); });
    table.add(ipc::op::insertLoginItem, [this](RequestContext& ctx) { insert(ctx); });
    table.add(ipc::op::removeLoginItem, [this](RequestContext& ctx) { remove(ctx); });
    table.add(ipc::op::login, [this](RequestContext& ctx) { login(ctx); });
}

// value_or only covers a profile with no console user. An empty name set in the profile is
// returned as is and means nobody is logged in.
std::string LoginItemsService::consoleUser(RequestContext& ctx) const {
    return m_host.profile().consoleUser.value_or(ctx.client().user);
}

// A user counts as known by being the console user or the caller, or by having a saved list file
// that stat finds.
bool LoginItemsService::isKnownUser(const std::string& user, RequestContext& ctx) const {
    struct stat st {};
    return user == consoleUser(ctx) || user == ctx.client().user || ::stat(fileFor(user).c_str(), &st) == 0;
}

// All three optional arguments are read before anything is decided, so a badly typed one fails the
// request even when it would not be used. "console" is ignored when "user" is given.
std::optional<std::string> LoginItemsService::userOf(RequestContext& ctx) {
    bool ok = true;
    auto user = ctx.optionalString("user", ok, kMaxUserBytes);
    const cf::Value* console = ctx.optionalOfKind("console", cf::Value::Kind::Boolean, ok);
    const cf::Value* known = ctx.optionalOfKind("known", cf::Value::Kind::Boolean, ok);
    if (!ok) return std::nullopt;
    const bool ofConsole = !user && console && console->boolValue();
    std::string name = user ? *user : ofConsole ? consoleUser(ctx) : ctx.client().user;
    // Only the console path checks for an empty name here. An empty name from another path is
    // rejected by isValidUser below.
    if (ofConsole && name.empty()) {
        ctx.refuse("nobody is logged in at the console");
        return std::nullopt;
    }
    if (!isValidUser(name)) {
        // The echoed name is cut to kMaxUserBytes so a long argument cannot grow the refusal.
        ctx.refuse("\"" + name.substr(0, kMaxUserBytes) + "\" is not a user name");
        return std::nullopt;
    }
    // A person naming a user (platformctl) means one the Mac has: a typo would otherwise make
    // or show a list nobody logs in to.
    if (user && known && known->boolValue() && !isKnownUser(name, ctx)) {
        ctx.refuse("no user \"" + name + "\" on this Mac");
        return std::nullopt;
    }
    return name;
}

// The global list is chosen only when "global" is true. Reading it needs nothing more, while a
// change (change == true) also needs "authorized" to be true in the request.
std::optional<std::string> LoginItemsService::listOf(RequestContext& ctx, bool change) {
    bool ok = true;
    const cf::Value* global = ctx.optionalOfKind("global", cf::Value::Kind::Boolean, ok);
    const cf::Value* authorized = ctx.optionalOfKind("authorized", cf::Value::Kind::Boolean, ok);
    if (!ok) return std::nullopt;
    if (!global || !global->boolValue()) return userOf(ctx);
    if (change && !(authorized && authorized->boolValue())) {
        ctx.refuse("the global login items change only under an authorization");
        return std::nullopt;
    }
    return std::string(kGlobalList);
}

// The reply names the list it resolved to, which is kGlobalList's text for the global list.
void LoginItemsService::list(RequestContext& ctx) {
    auto user = listOf(ctx, false);
    if (!user) return;
    cf::Array out;
    for (const auto& item : items(*user))
        out.push_back(itemValue(item));
    ctx.reply(cf::Dictionary{{"items", cf::Value(std::move(out))}, {"user", *user}});
}

// The URL is checked for presence before the list is resolved, but for emptiness after. A request
// with both faults is therefore refused about the list first.
void LoginItemsService::insert(RequestContext& ctx) {
    const std::string* url = ctx.requiredString("url", PATH_MAX);
    if (!url) return;
    auto user = listOf(ctx, true);
    if (!user) return;
    if (url->empty()) return ctx.refuse("a login item needs a URL");
    List& list = listFor(*user);
    if (list.items.size() >= kMaxItems) return ctx.refuse("too many login items");
    // Appended as given: the caller checks for an existing entry itself. The list in memory
    // changes only once the file holds the change, so what the caller is told stays true
    // after a restart.
    List changed = list;
    // The new item takes the current nextId and the counter moves past it. The saved
    // nextIdentifier is thus one more than the id returned to the caller.
    LoginItem item{changed.nextId++, *url};
    changed.items.push_back(item);
    platform::Error error;
    if (!save(*user, changed, &error)) return ctx.fail(error);
    list = std::move(changed);
    // The event is recorded only after the file holds the item, so the log never shows an insert
    // that was lost.
    m_host.events().record(std::string(ipc::eventKind::loginItemAdded), "LSSharedFileListInsertItemURL",
                           posterOf(ctx.client()), {{"user", *user}, {"URL", item.url}, {"id", item.id}});
    ctx.reply(cf::Dictionary{{"id", item.id}});
}

// When both id and url are given, only the id is matched. A URL match removes every entry with
// that URL, since insert does not deduplicate.
void LoginItemsService::remove(RequestContext& ctx) {
    bool ok = true;
    auto id = ctx.optionalInteger("id", ok);
    auto url = ctx.optionalString("url", ok, PATH_MAX);
    if (!ok) return;
    if (!id && !url) return ctx.refuse("removing a login item needs its id or URL");
    auto user = listOf(ctx, true);
    if (!user) return;
    List& list = listFor(*user);
    List kept = list;
    std::vector<LoginItem> removed;
    std::erase_if(kept.items, [&](const LoginItem& item) {
        const bool match = id ? item.id == *id : item.url == *url;
        if (match) removed.push_back(item);
        return match;
    });
    platform::Error error;
    // When nothing matched, no file is written and the reply says 0 removed.
    if (!removed.empty() && !save(*user, kept, &error)) return ctx.fail(error);
    list = std::move(kept);
    for (const auto& item : removed)
        m_host.events().record(std::string(ipc::eventKind::loginItemRemoved), "LSSharedFileListItemRemove",
                               posterOf(ctx.client()), {{"user", *user}, {"URL", item.url}, {"id", item.id}});
    ctx.reply(cf::Dictionary{{"removed", static_cast<int64_t>(removed.size())}});
}

// Unlike userOf, this reads no "console" or "known" flags: a named user is always checked against
// isKnownUser. Only the user's own list is launched here, never kGlobalList, whose name
// isValidUser would refuse.
void LoginItemsService::login(RequestContext& ctx) {
    bool ok = true;
    auto asked = ctx.optionalString("user", ok, kMaxUserBytes);
    if (!ok) return;
    std::string user = asked ? *asked : consoleUser(ctx);
    if (user.empty()) return ctx.refuse("nobody is logged in at the console");
    if (!isValidUser(user)) return ctx.refuse("\"" + user + "\" is not a user name");
    // Logging in someone this Mac has never heard of would launch nothing and look like success.
    if (asked && !isKnownUser(user, ctx)) return ctx.refuse("no user \"" + user + "\" on this Mac");
    cf::Array launched, failed;
    // The items run as the user who logged in, whoever asked for the login (platformd runs as
    // root): what they change of their own, their login items included, is that user's.
    for (const auto& item : items(user)) {
        // Items are tried in list order. A URL that is not a file URL is never handed to the
        // application service and goes straight to failed.
        auto path = pathFromFileURL(item.url);
        platform::Error error;
        auto result = path ? m_applications.launchApplication(*path, posterOf(ctx.client()), &error, user)
                           : std::nullopt;
        if (result) {
            launched.push_back(cf::Dictionary{{"URL", item.url}, {"pid", static_cast<int64_t>(result->pid)}});
        } else {
            platform::log("platformd: login item %s not launched: %@", item.url,
                          path ? error : refusal("not a file URL"));
            failed.push_back(item.url);
        }
    }
    m_host.events().record(std::string(ipc::eventKind::login), "", posterOf(ctx.client()),
                           {{"user", user}, {"launched", launched}, {"failed", failed}});
    // The same launched and failed arrays go to both the event and the reply.
    ctx.reply(cf::Dictionary{{"user", user}, {"launched", launched}, {"failed", failed}});
}

} // namespace platformd
