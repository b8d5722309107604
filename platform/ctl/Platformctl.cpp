/*
 * Runs platformctl's command line. `run` reads the global `--root` option, looks the verb up in
 * `kVerbs` and calls that verb's member function with the remaining words, after exporting the
 * root as `PLATFORM_ROOT`. The verbs share a few helpers: `parse` checks options and word counts,
 * `haveRoot` checks the root only when a verb needs it, and `usage`, `fail` and `changed` print a
 * line and return an exit code. `request` sends one operation to platformd over a connection that
 * `connect` opens when first needed and then reuses. The flags `m_helpShown` and `m_rootMissing`
 * are set while a verb runs, and `run` lets them replace the verb's own return code.
 */
#include "platform/ctl/Platformctl.h"

#include "platform/core/Format.h"
#include "platform/corefoundation/Paths.h"
#include "platform/ctl/UIPaths.h"
#include "platform/daemon/Platformd.h"
#include "platform/ipc/Protocol.h"
#include "platform/ipc/Readiness.h"
#include "platform/ipc/UnixSocket.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>

namespace ctl {

namespace {

// Scripts name a timeout when they care; without one a wait ends within half a minute.
constexpr double kDefaultWaitSeconds = 30;

// `printHelp` prints this header first, then each verb's usage text in table order, then the path
// and key help and the event kinds.
const char* kUsageHeader =
    "usage: platformctl [--root DIR] <verb> ...   (platformctl help: this text; <verb> --help: its usage)\n"
    "The root folder is the stand-in Mac's (or PLATFORM_ROOT). A verb that changes something prints\n"
    "one line saying what changed. Verbs:\n";

// Turns the numeric activation policy from a reply into a word for `apps`. A number outside 0 to 2
// is printed as it stands, so 5 becomes "policy=5".
std::string activationPolicyName(int64_t policy) {
    switch (policy) {
    case 0: return "regular";
    case 1: return "accessory";
    case 2: return "prohibited";
    default: return platform::format("policy=%lld", static_cast<long long>(policy));
    }
}

} // namespace

// In the order the help lists them.
const Platformctl::VerbEntry Platformctl::kVerbs[] = {
    {"platformd", &Platformctl::platformd,
     "  platformd --root DIR          start platformd on the root folder, in the background\n"},
    {"wait-ready", &Platformctl::waitReady, "  wait-ready [--timeout S]      wait until platformd answers\n"},
    {"status", &Platformctl::status,
     "  status                        platformd's pid and the stand-in Mac's profile\n"},
    {"shutdown", &Platformctl::shutdown,
     "  shutdown                      stop platformd (prints nothing when it has stopped)\n"},
    {"post", &Platformctl::post,
     "  post <name> [--object S] [--userinfo FILE|-] [--options N]\n"
     "                                post a distributed notification\n"},
    {"observe", &Platformctl::observe,
     "  observe <name> [--count N] [--timeout S]\n"
     "                                print distributed notifications of that name as they come\n"},
    {"events", &Platformctl::events,
     "  events [--kind K] [--since N] [--follow]\n"
     "                                print platformd's event log (of one kind)\n"},
    {"wait-event", &Platformctl::waitEvent,
     "  wait-event <kind> [--match k=v ...] [--since N] [--timeout S]\n"
     "                                wait for an event of the kind and print it\n"},
    {"apps", &Platformctl::apps,
     "  apps                          the running applications (the active one ends \"active\")\n"},
    {"launch", &Platformctl::launch, "  launch <path.app>             launch an application bundle\n"},
    {"login", &Platformctl::login,
     "  login [--user U]              log the user in (starts the login items; the console user's\n"
     "                                without --user)\n"},
    {"login-items", &Platformctl::loginItems,
     "  login-items [list | add <url> | remove <url>] [--user U]\n"
     "                                list or change the user's login items (the console user's\n"
     "                                without --user)\n"},
    {"auth", &Platformctl::auth,
     "  auth allow|deny|cancel        how the next authorization prompt is answered\n"},
    {"kext", &Platformctl::kext, "  kext list                     the loaded kernel extensions\n"},
    {"displays", &Platformctl::displays, "  displays [--modes]            the displays (and their modes)\n"},
    {"configure", &Platformctl::configure,
     "  configure <id> mode <number>|mirror <master>|unmirror\n"
     "                                change a display's mode or mirroring\n"},
    {"damage", &Platformctl::damage,
     "  damage X Y W H                mark a rectangle of the desktop changed\n"},
    {"install", &Platformctl::install,
     "  install <package.pkg> [--timeout S]\n"
     "                                install a package: its payload, then its postinstall as root\n"},
    {"cursor", &Platformctl::cursor,
     "  cursor move X Y|hide|show|image arrow|ibeam|invisible\n"
     "                                move, hide, show or change the cursor\n"},
    {"draw", &Platformctl::draw,
     "  draw [--window NAME] [--layer N] (display ID | rect X Y W H)\n"
     "       (solid RRGGBB | blocks N | photo SEED | pixels FILE)\n"
     "                                draw a test window over a display or rectangle\n"},
    {"move", &Platformctl::move, "  move NAME X Y                 move a drawn window\n"},
    {"erase", &Platformctl::erase, "  erase [NAME]                  remove one drawn window, or all\n"},
    {"read-display", &Platformctl::readDisplay,
     "  read-display ID (--png | --bgrx) FILE\n"
     "                                write what the display shows to a file\n"},
    {"counters", &Platformctl::counters,
     "  counters ID                   a display's composition and refresh counters\n"},
    {"poison", &Platformctl::poison,
     "  poison on|off                 fill given-back stream surfaces with a poison pattern\n"},
    {"prefs", &Platformctl::prefs,
     "  prefs read <domain> [key] [--any-user] [--current-host]\n"
     "  prefs write <domain> <key> bool|int|float|string <value> | prefs delete <domain> <key>\n"
     "                                read or change preferences\n"},
    {"logs", &Platformctl::logs,
     "  logs [<executable>] [--follow]\n"
     "                                print the programs' logs\n"},
    {"input-state", &Platformctl::inputState,
     "  input-state                   the pointer, buttons and modifiers as posted\n"},
    {"keyboard-layout", &Platformctl::keyboardLayout,
     "  keyboard-layout [ID]          the current keyboard layout, or choose one\n"},
    {"pasteboard", &Platformctl::pasteboard,
     "  pasteboard [--set TEXT]       print or set the pasteboard's text\n"},
    {"text-sink", &Platformctl::textSink,
     "  text-sink [--clear]           the text typed into the stand-in's text field\n"},
    {"event-tap", &Platformctl::eventTap,
     "  event-tap add <pid> [--disabled]\n"
     "                                register an event tap for the process\n"},
    {"bonjour", &Platformctl::bonjour,
     "  bonjour list | add <name> --type T --port P [--host A] [--txt k=v ...] [--and <name> ...]\n"
     "  bonjour txt <name> k=v ... | remove <name> ... | resolve-delay <name> <S>\n"
     "  bonjour fail-resolve <name> [--code C] [--count N]\n"
     "                                list or change the Bonjour registry\n"},
    {"updater", &Platformctl::updater,
     "  updater found <version> | uptodate | install\n"
     "                                answer the waiting updaters' checks\n"},
    {"ui", &Platformctl::ui,
     "  ui list | tree APP [PATH] [--depth N] | wait APP PATH [--gone|--enabled|--disabled|--title T|\n"
     "     --value V] [--timeout S] | press APP PATH [--action A] | set APP PATH VALUE |\n"
     "     hover|click (APP PATH | --at X Y) [--count N] | key APP (KEY... | --text TEXT) |\n"
     "     menu APP [PATH] [--choose TITLE] | snapshot APP PATH --png FILE\n"
     "                                operate an application's interface (APP: name, bundle id or pid)\n"},
};

// Scans the words before the verb from left to right. `--help` or `-h` prints help; `--root DIR`
// and `--root=DIR` replace the root taken from the environment; any other word starting with "--"
// is a usage error; the first other word is the verb. For example, "--root=/r status" sets
// `m_root` to "/r" and leaves i at 1.
int Platformctl::run(const std::vector<std::string>& args) {
    m_root = ipc::rootFromEnvironment();
    size_t i = 0;
    for (; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            printHelp();
            return kSuccess;
        }
        if (args[i] == "--root") {
            if (i + 1 >= args.size()) return usage("--root needs a folder");
            m_root = args[++i];
        } else if (args[i].rfind("--root=", 0) == 0) {
            // Drops the 7 characters of "--root=" and keeps the folder after them.
            m_root = args[i].substr(7);
        } else if (args[i].rfind("--", 0) == 0) {
            return usage("unknown option " + args[i]);
        } else {
            break;
        }
    }
    if (i >= args.size()) return usage("no verb");
    const std::string verb = args[i];
    // Holds the words after the verb; the verb parses them itself.
    std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
    if (verb == "help") {
        printHelp();
        return kSuccess;
    }
    // platformd answers its own --help and checks its own options.
    if (verb == "platformd") return platformd(rest);
    const VerbEntry* known = nullptr;
    for (const auto& entry : kVerbs)
        if (verb == entry.name) known = &entry;
    // What platformctl does not know is named before anything else is looked at.
    if (!known) return usage("unknown verb \"" + verb + "\"");
    // Recorded so that `verbHelp` knows which usage to print, even when it is reached from `parse`
    // inside the verb.
    m_verb = known;
    // Right after the verb, --help is an option of every verb, whatever words it takes; further
    // on, only where the verb's own options stand (Arguments), never as a value.
    if (!rest.empty() && rest[0] == "--help") return verbHelp();
    // Anywhere after the verb too (before "--"), as scripts tend to write it.
    for (size_t j = 0; j < rest.size() && rest[j] != "--"; ++j) {
        if (rest[j] != "--root") continue;
        if (j + 1 >= rest.size()) return usage("--root needs a folder");
        m_root = rest[j + 1];
        rest.erase(rest.begin() + static_cast<long>(j), rest.begin() + static_cast<long>(j) + 2);
        break;
    }
    // Trims trailing slashes but keeps a lone "/", so "/tmp/r//" becomes "/tmp/r".
    while (m_root.size() > 1 && m_root.back() == '/')
        m_root.pop_back();
    // Setting it in this process's environment means any child process it starts inherits the
    // chosen root.
    if (!m_root.empty()) ::setenv("PLATFORM_ROOT", m_root.c_str(), 1);
    // The root is checked where a verb first needs it (haveRoot), once its own words are known
    // good: a mistyped option is the more useful thing to hear about.
    const int code = (this->*known->verb)(rest);
    // When help was shown, the verb's early return (usually `kUsage` from `parse`) becomes
    // success. A missing root turns any result into `kUsage`, even one the verb reported as
    // success.
    if (m_helpShown) return kSuccess;
    return m_rootMissing ? kUsage : code;
}

// Prints the current verb's usage, and for `ui` the path and key help as well. The flag makes
// `run` exit with success even though the verb stopped early.
int Platformctl::verbHelp() {
    if (m_verb)
        m_out << "usage:\n" << m_verb->usage << (m_verb->verb == &Platformctl::ui ? ui::kPathAndKeyHelp : "");
    m_helpShown = true;
    return kSuccess;
}

// Splits off a leading action word. When the words start with "--", the action is the word after
// it, and the rest keeps a leading "--" so a later parse still treats the remaining words as
// non-options. For example, {"--","list","-x"} gives ("list", {"--","-x"}), and {"--"} alone gives
// ("", {}).
std::pair<std::string, std::vector<std::string>>
Platformctl::actionAndRest(const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "--") {
        if (args.size() == 1) return {"", {}};
        std::vector<std::string> rest{"--"};
        rest.insert(rest.end(), args.begin() + 2, args.end());
        return {args[1], rest};
    }
    if (args.empty()) return {"", {}};
    return {args[0], std::vector<std::string>(args.begin() + 1, args.end())};
}

// The usage message is printed only the first time; later calls just return false. `m_rootMissing`
// makes `run` return `kUsage` whatever the verb returns afterwards.
bool Platformctl::haveRoot() {
    if (!m_root.empty()) return true;
    if (!m_rootMissing) usage("no root: give --root DIR or set PLATFORM_ROOT");
    m_rootMissing = true;
    return false;
}

// After the header and every verb's usage, prints the known event kinds on one line, separated by
// single spaces.
void Platformctl::printHelp() {
    m_out << kUsageHeader;
    for (const auto& entry : kVerbs)
        m_out << entry.usage;
    m_out << ui::kPathAndKeyHelp << "Event kinds: ";
    const auto& kinds = knownEventKinds();
    for (size_t i = 0; i < kinds.size(); ++i)
        m_out << (i ? " " : "") << kinds[i];
    m_out << "\n";
}

// Usage errors go to stderr with a pointer to the help and return `kUsage`, which is distinct from
// `fail`'s `kFailure`.
int Platformctl::usage(const std::string& why) {
    m_err << "platformctl: " << why << "\nsee 'platformctl help'\n";
    return kUsage;
}

// Prints the single line a changing verb owes on stdout and returns success.
int Platformctl::changed(const std::string& what) {
    m_out << what << "\n";
    return kSuccess;
}

// Prints a runtime failure to stderr without the help pointer and returns `kFailure`.
int Platformctl::fail(const std::string& why) {
    m_err << "platformctl: " << why << "\n";
    return kFailure;
}

// `Arguments::parse` handles option syntax; this adds the positional-count check and the
// reporting. On `--help` it shows the verb's usage and returns nullopt, so the caller returns
// `kUsage` and `run` turns that into success. With min 1 and max 1 and no words, the error is
// "missing arguments". When `Arguments::parse` fails, its error text is what gets printed.
std::optional<Arguments> Platformctl::parse(const std::vector<std::string>& args,
                                            const std::vector<OptionInfo>& options, size_t minPositionals,
                                            size_t maxPositionals, size_t verbatimAt) {
    std::string error;
    auto parsed = Arguments::parse(args, options, error, verbatimAt);
    if (parsed && parsed->helpAsked()) {
        verbHelp();
        return std::nullopt;
    }
    if (parsed && parsed->positionals().size() < minPositionals)
        error = "missing arguments";
    else if (parsed && parsed->positionals().size() > maxPositionals)
        error = "too many arguments";
    else if (parsed)
        return parsed;
    usage(error);
    return std::nullopt;
}

// Reuses the open connection while it reports itself connected; a dropped one is reopened on the
// next call. On failure the error is printed, `m_connection` is left null and null is returned.
std::shared_ptr<ipc::Connection> Platformctl::connect() {
    if (!haveRoot()) return nullptr;
    if (m_connection && m_connection->isConnected()) return m_connection;
    platform::Error error;
    m_connection =
        ipc::Connection::open(ipc::socketPathForRoot(m_root), ipc::HelloInfo::forThisProcess(), &error);
    if (!m_connection) m_err << "platformctl: " << error.localizedDescription() << "\n";
    return m_connection;
}

// The exit code is `kUnreachable` when there is no connection or the reply error is a lost or
// unreachable connection in the platform domain, and `kFailure` for any other error. The error
// text loses its "op: " prefix. For example, "draw: no display 258" prints as "no display 258", or
// as "no display 0x102" when the user typed 0x102.
std::optional<cf::Value> Platformctl::request(std::string_view op, const cf::Value& args, int& code,
                                              std::vector<ipc::UniqueFd>* fds,
                                              std::string_view displayAsTyped) {
    auto c = connect();
    if (!c) {
        code = kUnreachable;
        return std::nullopt;
    }
    ipc::Reply reply = c->request(op, args);
    if (!reply.ok) {
        bool lost = reply.error.domain == platform::PlatformErrorDomain &&
                    (reply.error.code == platform::kPlatformErrorConnectionLost ||
                     reply.error.code == platform::kPlatformErrorUnreachable);
        code = lost ? kUnreachable : kFailure;
        std::string why = reply.error.localizedDescription();
        const std::string prefix = std::string(op) + ": ";
        if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
        if (!displayAsTyped.empty() && why.rfind("no display ", 0) == 0)
            why = "no display " + std::string(displayAsTyped);
        m_err << "platformctl: " << why << "\n";
        return std::nullopt;
    }
    code = kSuccess;
    // Descriptors are handed over only on success and only when the caller asked for them.
    if (fds) *fds = std::move(reply.fds);
    // A reply without a result becomes an empty dictionary, so callers can look up keys without a
    // null check.
    return reply.result ? *reply.result : cf::Value::emptyDictionary();
}

// Puts "--root" and `m_root` in front of the forwarded words unless the words already contain a
// "--root" word, in which case that one is used unchanged.
int Platformctl::platformd(const std::vector<std::string>& args) {
    std::vector<std::string> forwarded = args;
    if (!m_root.empty() && std::find(args.begin(), args.end(), "--root") == args.end()) {
        forwarded.insert(forwarded.begin(), m_root);
        forwarded.insert(forwarded.begin(), "--root");
    }
    return platformd::platformdMain(forwarded);
}

// Waits until platformd's socket for the root is ready, by default for up to 30 seconds or for the
// `--timeout` value. One connection then checks that platformd answers. It returns `kTimedOut` if
// the socket never became ready and `kUnreachable` if connecting fails.
int Platformctl::waitReady(const std::vector<std::string>& args) {
    auto a = parse(args, {{"timeout"}}, 0, 0);
    if (!a) return kUsage;
    std::string error;
    auto seconds = a->seconds("timeout", error);
    if (!error.empty()) return usage(error);
    if (!haveRoot()) return kUsage;
    auto deadline = platform::now() + platform::seconds(seconds.value_or(kDefaultWaitSeconds));
    if (ipc::waitForSocket(ipc::socketPathForRoot(m_root), deadline) != ipc::WaitResult::Ready) {
        m_err << "platformctl: platformd did not become ready\n";
        return kTimedOut;
    }
    return connect() ? kSuccess : kUnreachable;
}

// Prints root, pid, the profile entries indented, and one "pid name user=" line per process.
// Missing fields print as an empty string or 0.
int Platformctl::status(const std::vector<std::string>& args) {
    if (!parse(args, {}, 0, 0)) return kUsage;
    int code;
    auto result = request(ipc::op::status, cf::Value::emptyDictionary(), code);
    if (!result) return code;
    m_out << "root: " << plainText(result->objectForKey("root").value_or("")) << "\n";
    m_out << "platformd: pid " << plainText(result->objectForKey("pid").value_or(0)) << "\n";
    m_out << "profile:\n";
    if (auto profile = result->objectForKey("profile"); profile && profile->asDictionary())
        for (const auto& [key, value] : *profile->asDictionary())
            m_out << "  " << key << " = " << plainText(value) << "\n";
    m_out << "processes:\n";
    auto processes = result->objectForKey("processes");
    for (size_t i = 0; processes && i < processes->count(); ++i) {
        const cf::Value& p = *processes->at(i);
        m_out << "  " << plainText(p.objectForKey("pid").value_or(0)) << " "
              << plainText(p.objectForKey("processName").value_or(""))
              << " user=" << plainText(p.objectForKey("user").value_or("")) << "\n";
    }
    return kSuccess;
}

// Asks platformd to stop and waits until the connection ends, by default for up to 30 seconds. The
// deadline is counted from after the reply arrives.
int Platformctl::shutdown(const std::vector<std::string>& args) {
    auto a = parse(args, {{"timeout"}}, 0, 0);
    if (!a) return kUsage;
    std::string error;
    auto seconds = a->seconds("timeout", error);
    if (!error.empty()) return usage(error);
    auto c = connect();
    if (!c) return kUnreachable;
    // The lost handler stays with the connection after this call; it shares its state.
    struct Stopped {
        std::mutex mutex;
        std::condition_variable cv;
        bool gone = false;
    };
    // Held in a `shared_ptr` so the handler can still use it after this function returns.
    auto stopped = std::make_shared<Stopped>();
    // Registered before the request, so a connection that drops while the request is still in
    // flight still sets `gone`.
    c->addLostHandler([stopped] {
        std::lock_guard lock(stopped->mutex);
        stopped->gone = true;
        stopped->cv.notify_all();
    });
    // platformd drops its connections last, so the end of ours is the end of its shutdown: a
    // reply lost with the connection is the shutdown done, not a fault.
    c->expectEnd();
    ipc::Reply reply = c->request(ipc::op::shutdown, cf::Value::emptyDictionary());
    // A reply lost because the connection ended is taken as the expected result; the wait below
    // still confirms it.
    const bool lost = !reply.ok && reply.error.domain == platform::PlatformErrorDomain &&
                      reply.error.code == platform::kPlatformErrorConnectionLost;
    if (!reply.ok && !lost) return fail(reply.error.localizedDescription());
    std::unique_lock lock(stopped->mutex);
    auto deadline = platform::now() + platform::seconds(seconds.value_or(kDefaultWaitSeconds));
    // The predicate is checked under the lock, so a `gone` already set by the handler ends the
    // wait at once.
    if (!platform::waitUntil(stopped->cv, lock, deadline, [&] { return stopped->gone; })) {
        m_err << "platformctl: platformd did not stop in time\n";
        return kTimedOut;
    }
    return kSuccess;
}

// Prints one tab-separated line per application: pid, bundle identifier ("-" if none), name,
// bundle path and policy name, then "finished-launching" and "active" only when they are true.
int Platformctl::apps(const std::vector<std::string>& args) {
    if (!parse(args, {}, 0, 0)) return kUsage;
    int code;
    auto result = request(ipc::op::runningApplications, cf::Value::emptyDictionary(), code);
    if (!result) return code;
    auto list = result->objectForKey("applications");
    for (size_t i = 0; list && i < list->count(); ++i) {
        const cf::Value& app = *list->at(i);
        m_out << plainText(app.objectForKey("pid").value_or(0)) << "\t"
              << plainText(app.objectForKey("bundleIdentifier").value_or("-")) << "\t"
              << plainText(app.objectForKey("localizedName").value_or("")) << "\t"
              << plainText(app.objectForKey("bundlePath").value_or("")) << "\t"
              << activationPolicyName(app.objectForKey("activationPolicy").value_or(0).integerValue())
              << (app.objectForKey("finishedLaunching").value_or(false).boolValue() ? "\tfinished-launching"
                                                                                    : "")
              << (app.objectForKey("active").value_or(false).boolValue() ? "\tactive" : "") << "\n";
    }
    return kSuccess;
}

// Prints the new pid, followed by " (activated)" when the reply says the application was
// activated.
int Platformctl::launch(const std::vector<std::string>& args) {
    auto a = parse(args, {}, 1, 1);
    if (!a) return kUsage;
    int code;
    auto result =
        request(ipc::op::launch, cf::Dictionary{{"path", platform::macPath(a->positionals()[0])}}, code);
    if (!result) return code;
    m_out << plainText(result->objectForKey("pid").value_or(0))
          << (result->objectForKey("activated").value_or(false).boolValue() ? " (activated)" : "") << "\n";
    return kSuccess;
}

// Prints "pid URL" for each launched login item. If any item failed, it then exits with `kFailure`
// and the failed count, even though the launched ones were already printed.
int Platformctl::login(const std::vector<std::string>& args) {
    auto a = parse(args, {{"user"}}, 0, 0);
    if (!a) return kUsage;
    cf::Dictionary requestArgs;
    if (auto user = a->value("user")) requestArgs.insert_or_assign("user", *user);
    int code;
    auto result = request(ipc::op::login, requestArgs, code);
    if (!result) return code;
    auto launched = result->objectForKey("launched");
    for (size_t i = 0; launched && i < launched->count(); ++i)
        m_out << plainText(launched->at(i)->objectForKey("pid").value_or(0)) << "\t"
              << plainText(launched->at(i)->objectForKey("URL").value_or("")) << "\n";
    auto failed = result->objectForKey("failed");
    if (failed && failed->count() > 0)
        return fail(platform::format("%zu login items did not launch", failed->count()));
    return kSuccess;
}

// Without an action word it lists. `list` allows at most one word, while `add` and `remove` need
// exactly two (action and url); anything else is a usage error.
int Platformctl::loginItems(const std::vector<std::string>& args) {
    auto a = parse(args, {{"user"}}, 0, 2);
    if (!a) return kUsage;
    const auto& words = a->positionals();
    std::string action = words.empty() ? "list" : words[0];
    // Without --user, the list `login` would launch: the console user's.
    const auto user = a->value("user");
    cf::Dictionary base;
    if (user) {
        base.insert_or_assign("user", *user);
        // As login does, a user the Mac does not know is refused: a change would make one, and a
        // listing would show one as if it were there.
        base.insert_or_assign("known", true);
    } else {
        base.insert_or_assign("console", true);
    }
    int code;
    if (action == "list" && words.size() <= 1) {
        auto result = request(ipc::op::loginItems, base, code);
        if (!result) return code;
        if (!user)
            m_out << "login items of " << plainText(result->objectForKey("user").value_or(""))
                  << ", the console user:\n";
        auto items = result->objectForKey("items");
        for (size_t i = 0; items && i < items->count(); ++i)
            m_out << plainText(items->at(i)->objectForKey("id").value_or(0)) << "\t"
                  << plainText(items->at(i)->objectForKey("URL").value_or("")) << "\n";
        return kSuccess;
    }
    if ((action == "add" || action == "remove") && words.size() == 2) {
        base.insert_or_assign("url", words[1]);
        bool add = action == "add";
        auto result = request(add ? ipc::op::insertLoginItem : ipc::op::removeLoginItem, base, code);
        if (!result) return code;
        if (add) {
            m_out << plainText(result->objectForKey("id").value_or(0)) << "\n";
            return kSuccess;
        }
        // A removed count of 0 means no item had that url, which is reported as a failure rather
        // than a change.
        if (result->objectForKey("removed").value_or(0).integerValue() == 0)
            return fail("no login item " + words[1]);
        return changed("removed login item " + words[1]);
    }
    return usage("login-items takes list, add <url> or remove <url>");
}

// Only allow, deny and cancel are accepted; the word is sent as it stands.
int Platformctl::auth(const std::vector<std::string>& args) {
    auto a = parse(args, {}, 1, 1);
    if (!a) return kUsage;
    const std::string& answer = a->positionals()[0];
    if (answer != "allow" && answer != "deny" && answer != "cancel")
        return usage("auth takes allow, deny or cancel");
    int code;
    if (!request(ipc::op::setAuthorization, cf::Dictionary{{"answer", answer}}, code)) return code;
    return changed("the next authorization prompt is answered: " + answer);
}

// `list` is the only action. It prints one line per loaded extension, keyed by identifier, with
// its version and path, or empty strings where they are missing.
int Platformctl::kext(const std::vector<std::string>& args) {
    auto a = parse(args, {}, 1, 1);
    if (!a) return kUsage;
    if (a->positionals()[0] != "list") return usage("kext takes list");
    int code;
    auto result = request(ipc::op::loadedKexts, cf::Value::emptyDictionary(), code);
    if (!result) return code;
    if (auto kexts = result->objectForKey("kexts"); kexts && kexts->asDictionary())
        for (const auto& [id, info] : *kexts->asDictionary())
            m_out << id << "\t" << plainText(info.objectForKey("CFBundleVersion").value_or("")) << "\t"
                  << plainText(info.objectForKey("OSBundlePath").value_or("")) << "\n";
    return kSuccess;
}

} // namespace ctl
