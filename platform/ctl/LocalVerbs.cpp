// platformctl's verbs that need no platformd: preferences through the preferences facade
// (posting nothing) and the programs' log files.
#include "platform/core/Format.h"
#include "platform/corefoundation/CFPreferences.h"
#include "platform/corefoundation/PropertyList.h"
#include "platform/ctl/Platformctl.h"
#include "platform/ipc/UniqueFd.h"

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <ostream>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace ctl {

namespace {

// Turns prefs write's type word and text into a typed value. An unknown type, an unlisted bool
// spelling, or text that does not parse yields nullopt, which prefs reports as a usage error. For
// example, "bool" with "yes" gives true, but "bool" with "Y" gives nothing.
std::optional<cf::Value> typedValue(const std::string& type, const std::string& text) {
    if (type == "string") return cf::Value(text);
    if (type == "bool") {
        // Only these exact spellings count, so "True" or "Yes" is refused.
        if (text == "YES" || text == "yes" || text == "true" || text == "1") return cf::Value(true);
        if (text == "NO" || text == "no" || text == "false" || text == "0") return cf::Value(false);
        return std::nullopt;
    }
    if (type == "int") {
        if (auto n = parseInteger(text)) return cf::Value(static_cast<int64_t>(*n));
        return std::nullopt;
    }
    if (type == "float") {
        // Infinity and NaN are refused as well, so only finite reals are stored.
        if (auto d = parseReal(text); d && std::isfinite(*d)) return cf::Value(*d);
        return std::nullopt;
    }
    return std::nullopt;
}

// A log must be named by a single path component: not empty, not "." or "..", and without a slash,
// so the path built in `logs` names a file directly in the log folder.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

} // namespace

// Renders a value as one line. Strings print as they are, booleans as YES/NO, integers exactly,
// and reals with %g (2.5 prints as "2.5", 1e20 as "1e+20"). Anything else prints its description.
std::string plainText(const cf::Value& value) {
    if (const std::string* s = value.asString()) return *s;
    if (auto b = value.asBool()) return *b ? "YES" : "NO";
    if (value.isNumber() && !value.isFloatNumber()) return std::to_string(*value.storedInteger());
    if (value.isNumber()) return platform::format("%g", value.doubleValue());
    return value.description();
}

int Platformctl::prefs(const std::vector<std::string>& args) {
    // A written value is stored as typed, one that looks like an option included.
    auto a = parse(args, {{"any-user", false}, {"current-host", false}}, 2, 5, 4);
    if (!a) return kUsage;
    const auto& words = a->positionals();
    const std::string& action = words[0];
    const std::string& domain = words[1];
    // The words are action, domain, then key, type and value. read takes 2 or 3 words, write
    // exactly 5 and delete exactly 3; for example, "write d Key int 5" is 5 words.
    if (!(action == "read" && words.size() <= 3) && !(action == "write" && words.size() == 5) &&
        !(action == "delete" && words.size() == 3))
        return usage(
            "prefs takes read <domain> [key], write <domain> <key> <type> <value> or delete <domain> <key>");
    // The value is checked before the root, so a bad type or value is reported even when no root
    // is set.
    const auto value = action == "write" ? typedValue(words[3], words[4]) : std::nullopt;
    if (action == "write" && !value)
        return usage("write takes bool|int|float|string and a value of that type");
    // `haveRoot` prints its own message and marks the root missing, so `run` returns `kUsage`.
    if (!haveRoot()) return kUsage;
    std::string_view user = a->has("any-user") ? cf::kCFPreferencesAnyUser : cf::kCFPreferencesCurrentUser;
    std::string_view host =
        a->has("current-host") ? cf::kCFPreferencesCurrentHost : cf::kCFPreferencesAnyHost;
    // An empty path means the domain names no preferences file; this is checked before any read or
    // write.
    std::string file = platform::preferencesFilePath(domain, user, host);
    if (file.empty()) return fail("\"" + domain + "\" is not a preferences domain");
    if (action == "read") {
        // A single key is read through the preferences facade, while a whole domain is read
        // straight from its file. A missing file or one that is not a dictionary prints nothing
        // and still succeeds.
        if (words.size() == 3) {
            auto value = cf::CFPreferencesCopyValue(words[2], domain, user, host);
            if (!value) return fail("no value for " + words[2] + " in " + domain);
            m_out << plainText(*value) << "\n";
            return kSuccess;
        }
        auto all = cf::readPropertyListFile(file);
        if (all && all->asDictionary())
            for (const auto& [key, value] : *all->asDictionary())
                m_out << key << " = " << plainText(value) << "\n";
        return kSuccess;
    }
    if (action == "write") {
        cf::CFPreferencesSetValue(words[2], *value, domain, user, host);
        return changed(domain + ": " + words[2] + " = " + plainText(*value));
    }
    // Setting nullopt removes the key from the domain.
    cf::CFPreferencesSetValue(words[2], std::nullopt, domain, user, host);
    return changed(domain + ": " + words[2] + " deleted");
}

// With no name, lists the log names (the .log files without that suffix, sorted). With a name,
// prints that whole log, and with `--follow` keeps printing whatever is added to it afterwards.
int Platformctl::logs(const std::vector<std::string>& args) {
    auto a = parse(args, {{"follow", false}}, 0, 1);
    if (!a || !haveRoot()) return kUsage;
    std::string folder = m_root + "/var/log";
    if (a->positionals().empty()) {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
        if (!dir) return fail("no logs in " + folder);
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir.get())) {
            std::string name = e->d_name;
            // Requiring more than 4 characters skips a file named just ".log", which would give an
            // empty name.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0)
                names.push_back(name.substr(0, name.size() - 4));
        }
        std::sort(names.begin(), names.end());
        for (const auto& n : names)
            m_out << n << "\n";
        return kSuccess;
    }
    const std::string& executable = a->positionals()[0];
    if (!isPlainName(executable)) return usage("a log is named by its executable");
    std::string path = folder + "/" + executable + ".log";
    ipc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // Under `--follow` a missing log is not an error: `followFile` waits for it to appear.
    if (!fd && !a->has("follow")) return fail("no log for " + executable);
    char buf[65536];
    ssize_t n;
    // Copies the file in 64 KiB chunks until end of file or a read error; a log that failed to
    // open skips the loop.
    while (fd && (n = ::read(fd.get(), buf, sizeof buf)) > 0)
        m_out.write(buf, n);
    m_out.flush();
    return a->has("follow") ? followFile(path) : kSuccess;
}

// Watches the log's folder rather than the file, so a log that is created or moved into place is
// noticed. An already-open log is read from its end, so output printed before is not repeated.
int Platformctl::followFile(const std::string& path) {
    ipc::UniqueFd notify(::inotify_init1(IN_CLOEXEC));
    std::string folder = path.substr(0, path.rfind('/'));
    if (!notify || ::inotify_add_watch(notify.get(), folder.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO) < 0)
        return fail("cannot follow " + path);
    ipc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd) ::lseek(fd.get(), 0, SEEK_END);
    char buf[65536];
    for (;;) {
        // Only a change in the log's folder ends this wait; following runs until interrupted.
        pollfd p{notify.get(), POLLIN, 0};
        // A failed or interrupted poll simply waits again; the infinite timeout means only a
        // folder event wakes it.
        if (::poll(&p, 1, -1) <= 0) continue;
        // The events themselves are not inspected; reading them empties the queue so the next poll
        // blocks. Any change in the folder triggers a read of the log.
        [[maybe_unused]] ssize_t drained = ::read(notify.get(), buf, sizeof buf);
        // While the log is missing, each folder change retries the open. A newly opened log is
        // read from its start, since no seek is made.
        if (!fd) fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ssize_t n;
        while (fd && (n = ::read(fd.get(), buf, sizeof buf)) > 0)
            m_out.write(buf, n);
        m_out.flush();
    }
}

} // namespace ctl
