// platformctl's parsing and verbs, run in-process against a platformd booted in the test.
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/corefoundation/PropertyList.h"
#include "platform/ctl/Platformctl.h"
#include "platform/ctl/tests/PlatformctlFixture.h"
#include "platform/daemon/Platformd.h"
#include "platform/daemon/testing/PrivatePlatformd.h"

#include <atomic>
#include <cctype>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ when building with AddressSanitizer. Clang instead answers
// through __has_feature, which the next branch checks.
#define TESSEL_TESTS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// On Clang the macro is set only when __has_feature reports address_sanitizer, so a compiler
// without __has_feature never takes this branch.
#define TESSEL_TESTS_UNDER_ASAN 1
#endif
#endif
#ifdef TESSEL_TESTS_UNDER_ASAN
// A verb's handlers stay on its connection after the verb returns and run when it closes: one
// that still reached into the verb's finished frame must show as a fault, not pass silently.
extern "C" const char* __asan_default_options() {
    // AddressSanitizer calls this hook at start-up for its default options, and ASAN_OPTIONS in
    // the environment can still add to them. With this option, a frame that has returned is kept
    // poisoned, so a handler reaching into it fails the test.
    return "detect_stack_use_after_return=1";
}
#endif

namespace {

using ctl::Arguments;
using ctl::OptionInfo;

// Going by the cases below, a lone name takes one value, a second true lets the option repeat, and
// false makes it a flag that takes no value.
TEST(Arguments, SplitsWordsAndOptionsAndRefusesWhatAVerbDoesNotTake) {
    std::vector<OptionInfo> option{{"timeout"}, {"match", true, true}, {"follow", false}};
    std::string error;
    // Trace: "kind" is a positional, the two --match values are gathered in order, and
    // --timeout=2.5 uses the inline form. The "--" ends the options, so "--x" becomes a positional
    // and "--" itself is dropped.
    auto a = Arguments::parse(
        {"kind", "--match", "a=1", "--timeout=2.5", "--follow", "--match", "b=2", "--", "--x"}, option,
        error);
    ASSERT_TRUE(a) << error;
    EXPECT_EQ(a->positionals(), (std::vector<std::string>{"kind", "--x"}));
    EXPECT_EQ(a->values("match"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(a->seconds("timeout", error), 2.5);
    EXPECT_TRUE(a->has("follow"));
    // Each of these is refused at parse time: an option not in the table, a value-taking option at
    // the end with no value, a non-repeatable option given twice, and a value attached to a flag.
    EXPECT_FALSE(Arguments::parse({"--nope"}, option, error));
    EXPECT_EQ(error, "unknown option --nope");
    EXPECT_FALSE(Arguments::parse({"--timeout"}, option, error));
    EXPECT_FALSE(Arguments::parse({"--timeout", "1", "--timeout", "2"}, option, error));
    EXPECT_FALSE(Arguments::parse({"--follow=yes"}, option, error));
    // Parsing keeps the value as text, so "soon" passes here. It fails only when seconds()
    // converts it, and that call fills the error.
    auto bad = Arguments::parse({"--timeout", "soon"}, option, error);
    ASSERT_TRUE(bad);
    // The error is cleared so the next check proves that seconds() itself wrote it.
    error.clear();
    EXPECT_FALSE(bad->seconds("timeout", error));
    EXPECT_FALSE(error.empty());
}

// A number is accepted only when the whole text is one. Trailing letters, empty text and a value
// too large to hold all give no result rather than a partial or clamped one.
TEST(Arguments, NumbersAreWholeTextsOnly) {
    EXPECT_EQ(ctl::parseInteger("-12"), -12);
    EXPECT_FALSE(ctl::parseInteger("12abc"));
    EXPECT_FALSE(ctl::parseInteger(""));
    EXPECT_FALSE(ctl::parseInteger("99999999999999999999"));
    EXPECT_EQ(ctl::parseReal("1e3"), 1000.0);
    // Texts that a C library conversion would take, such as "inf" or hexadecimal, are refused. So
    // is a unit suffix like "1.5s".
    EXPECT_FALSE(ctl::parseReal("inf"));
    EXPECT_FALSE(ctl::parseReal("0x10"));
    EXPECT_FALSE(ctl::parseReal("1.5s"));
}

TEST(PlatformctlHelp, HelpAndDashDashHelpPrintTheUsageAndSucceedWithoutARoot) {
    // Each spelling of help runs with PLATFORM_ROOT unset, to show that help needs no root.
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"help"}, {"-h"}}) {
        std::ostringstream out, err;
        ::unsetenv("PLATFORM_ROOT");
        EXPECT_EQ(ctl::Platformctl(out, err).run(args), 0) << args[0];
        // rfind with position 0 can match only at the start, so comparing the result to 0 is a
        // starts-with test.
        EXPECT_EQ(out.str().rfind("usage: platformctl", 0), 0u) << out.str();
        EXPECT_NE(out.str().find("launch <path.app>"), std::string::npos);
        EXPECT_NE(out.str().find("launch an application bundle"), std::string::npos) << "a meaning per verb";
        EXPECT_NE(out.str().find("Event kinds: "), std::string::npos);
        EXPECT_NE(out.str().find("wait-event <kind>"), std::string::npos);
        EXPECT_EQ(err.str(), "");
    }
    std::ostringstream out, err;
    // An unknown verb is a usage error, and usage errors exit with 2.
    EXPECT_EQ(ctl::Platformctl(out, err).run({"frobnicate"}), 2);
}

// Every verb the help lists answers --help with its own lines of it, root or not.
TEST(PlatformctlHelp, EveryVerbAnswersHelpWithItsUsage) {
    ::unsetenv("PLATFORM_ROOT");
    std::ostringstream help, err;
    ASSERT_EQ(ctl::Platformctl(help, err).run({"help"}), 0);
    std::set<std::string> verbs;
    std::istringstream lines(help.str());
    // The scan stops at the "ui paths:" section. A verb line starts with two spaces and a
    // lower-case letter, and the verb is the word up to the next space, so "  launch <path.app>
    // ..." gives "launch".
    for (std::string line; std::getline(lines, line) && line.rfind("ui paths:", 0) != 0;)
        if (line.size() > 2 && line.rfind("  ", 0) == 0 && std::islower(static_cast<unsigned char>(line[2])))
            verbs.insert(line.substr(2, line.find(' ', 2) - 2));
    // This guards the scan: if the help format changed and nothing matched, the loop below would
    // pass while testing no verb at all.
    EXPECT_GT(verbs.size(), 30u);
    verbs.erase("platformd"); // its own program's usage, on the real stdout: PlatformdArguments
    for (const auto& verb : verbs) {
        std::ostringstream out, err;
        EXPECT_EQ(ctl::Platformctl(out, err).run({verb, "--help"}), 0) << verb << ": " << err.str();
        // A verb's own help starts "usage:\n  " followed by the verb and a space, so a verb whose
        // name is the prefix of another's cannot match by mistake.
        EXPECT_EQ(out.str().rfind("usage:\n  " + verb + " ", 0), 0u) << out.str();
        EXPECT_EQ(err.str(), "") << verb;
    }
    std::ostringstream out;
    // A ui sub-verb answers --help with its own usage, and that usage includes the list of key
    // names.
    EXPECT_EQ(ctl::Platformctl(out, err).run({"ui", "key", "Finder", "--help"}), 0) << err.str();
    EXPECT_NE(out.str().find("key APP (KEY... | --text TEXT)"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("ui keys: "), std::string::npos) << "with the key names";
    // The stream is reused, so it is emptied before the next run to keep the exact comparison
    // below to that run alone.
    out.str("");
    EXPECT_EQ(ctl::Platformctl(out, err).run({"status", "--help"}), 0);
    EXPECT_EQ(out.str(),
              "usage:\n  status                        platformd's pid and the stand-in Mac's profile\n");
}

// A mistyped verb or option is the thing to hear about, not the root it would have needed.
TEST(PlatformctlHelp, WhatItDoesNotKnowIsNamedBeforeAMissingRoot) {
    ::unsetenv("PLATFORM_ROOT");
    // Each case pairs arguments with the start of its first error line. Malformed input is
    // reported before the check for a root, which the last three cases reach only because nothing
    // else is wrong.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"frobnicate"}, "unknown verb \"frobnicate\""},
        {{"--frob", "status"}, "unknown option --frob"},
        {{"status", "--frob"}, "unknown option --frob"},
        {{"login-items", "frob"}, "login-items takes list, add <url> or remove <url>"},
        {{"login", "--user"}, "--user needs a value"},
        {{"ui", "frob"}, "unknown ui verb \"frob\""},
        {{"prefs", "frob", "com.quenby.TesselHost2"}, "prefs takes read"},
        {{"prefs", "write", "d", "k", "colour", "red"}, "write takes bool|int|float|string"},
        {{"status", "--root"}, "--root needs a folder"},
        {{"status"}, "no root: give --root DIR or set PLATFORM_ROOT"},
        {{"logs"}, "no root: give --root DIR or set PLATFORM_ROOT"},
        {{"ui", "list"}, "no root: give --root DIR or set PLATFORM_ROOT"},
    };
    for (const auto& [args, first] : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(ctl::Platformctl(out, err).run(args), 2) << args[0];
        EXPECT_EQ(err.str().rfind("platformctl: " + first, 0), 0u) << err.str();
        // The second search starts just past the first match, so it finds a later "no root" only
        // if the message is printed twice.
        const auto said = err.str().find("no root");
        EXPECT_TRUE(said == std::string::npos || err.str().find("no root", said + 1) == std::string::npos)
            << "said once: " << err.str();
    }
    // The same missing folder is checked through the platformd program and through platformctl's
    // platformd verb. Both run as child processes, and both must report it under the platformd
    // prefix.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{platformd::testing::PrivatePlatformd::platformdPath(), "--root"},
          {platformd::testing::PrivatePlatformd::platformctlPath(), "platformd", "--root"}}) {
        auto r = platformd::testing::runProgram(argv);
        EXPECT_EQ(r.status, 2) << argv.back();
        EXPECT_EQ(r.err.rfind("platformd: --root needs a folder\n", 0), 0u) << r.err;
    }
}

// Trace: the sequence 12 and the kind come first. The remaining fields follow sorted by key, the
// poster dictionary becomes the dotted poster.pid, and time does not appear.
TEST(EventLines, PrintFieldsSortedWithThePosterFlattened) {
    cf::Value entry =
        cf::Dictionary{{"sequence", 12}, {"time", 3.5},  {"kind", "distributed-post"},
                       {"name", "n"},    {"flag", true}, {"poster", cf::Dictionary{{"pid", 7}}}};
    EXPECT_EQ(ctl::eventLine(entry), "12 distributed-post flag=YES name=n poster.pid=7");
    // plainText prints numbers as they are and booleans as YES or NO.
    EXPECT_EQ(ctl::plainText(cf::Value(2.5)), "2.5");
    EXPECT_EQ(ctl::plainText(cf::Value(false)), "NO");
}

// Exit codes across these tests: 0 means done, 1 means the request failed, 2 means a usage error,
// 3 means no platformd to reach, and 4 means a time-out.
TEST_F(PlatformctlVerbs, PostsWithAUserInfoFileAndFindsThePostInTheLog) {
    std::string file = m_root + "/info.plist";
    // The user info is written as an XML property list dictionary for --userinfo to read.
    cf::writePropertyListFile(cf::Dictionary{{"disableDisplay", true}}, file, cf::PropertyListFormat::XML);
    ASSERT_EQ(run({"post", "com.quenby.Tessel.TerminateScreenServer", "--userinfo", file, "--options", "1"}),
              0)
        << m_err.str();
    // The match reaches into the user info with a dotted key. The logged value YES is matched by
    // the text "true".
    ASSERT_EQ(
        run({"wait-event", "distributed-post", "--match", "userInfo.disableDisplay=true", "--timeout", "5"}),
        0)
        << m_err.str();
    EXPECT_NE(m_out.str().find("name=com.quenby.Tessel.TerminateScreenServer"), std::string::npos)
        << m_out.str();
    ASSERT_EQ(run({"events", "--kind", "distributed-post"}), 0);
    EXPECT_NE(m_out.str().find("options=1"), std::string::npos);

    // A readable file holding an array, not a dictionary, is a failed request and exits 1, as a
    // missing file does. A non-numeric --options is a usage error and exits 2.
    std::ofstream(m_root + "/bad.plist") << "[1, 2]";
    EXPECT_EQ(run({"post", "n", "--userinfo", m_root + "/bad.plist"}), 1);
    EXPECT_EQ(run({"post", "n", "--userinfo", m_root + "/missing.plist"}), 1);
    EXPECT_EQ(run({"post", "n", "--options", "three"}), 2);
}

// A user with a saved list (made by a program running as that user) is one the Mac knows.
void saveEmptyLoginItems(const std::string& root, const std::string& user) {
    ::mkdir((root + "/var/db/loginitems").c_str(), 0755);
    // An ASSERT in a void helper returns only from the helper, so the calling test goes on even
    // when the file could not be written.
    ASSERT_TRUE(cf::writePropertyListFile(cf::Dictionary{{"items", cf::Array{}}},
                                          root + "/var/db/loginitems/" + user + ".plist",
                                          cf::PropertyListFormat::XML));
}

TEST_F(PlatformctlVerbs, EditsLoginItemsAndReportsTheRegistry) {
    saveEmptyLoginItems(m_root, "alice");
    ASSERT_EQ(run({"login-items", "add", "file:///Applications/A.app/", "--user", "alice"}), 0)
        << m_err.str();
    ASSERT_EQ(run({"login-items", "list", "--user", "alice"}), 0);
    // Each line of the listing is an item's number, a tab, then its URL.
    EXPECT_EQ(m_out.str(), "1\tfile:///Applications/A.app/\n");
    EXPECT_EQ(run({"login-items", "remove", "file:///Applications/A.app/", "--user", "alice"}), 0);
    // The item was already removed, so the second remove fails with 1.
    EXPECT_EQ(run({"login-items", "remove", "file:///Applications/A.app/", "--user", "alice"}), 1);
    // A user name that climbs out of the folder with ".." is refused before any file is touched.
    EXPECT_EQ(run({"login-items", "add", "file:///x", "--user", "../root"}), 1);
    EXPECT_EQ(run({"login-items", "frobnicate"}), 2);
    EXPECT_EQ(run({"launch", "/Applications/None.app"}), 1);
    // The bundle path is looked up under the root, so the error names the joined path and the
    // system's reason.
    EXPECT_EQ(m_err.str(),
              "platformctl: " + m_root +
                  "/Applications/None.app: no such application bundle (No such file or directory)\n");
    EXPECT_EQ(run({"apps"}), 0);
    // With no application running, apps succeeds and prints nothing.
    EXPECT_EQ(m_out.str(), "");
    EXPECT_EQ(run({"kext", "list"}), 0);
    EXPECT_EQ(run({"auth", "deny"}), 0);
    // An answer auth does not take is a usage error.
    EXPECT_EQ(run({"auth", "perhaps"}), 2);
    ASSERT_EQ(run({"status"}), 0);
    // status prints the profile's keys as "key = value".
    EXPECT_NE(m_out.str().find("ProductVersion = 10.12.6"), std::string::npos);
}

// A login names a user the stand-in Mac has: its console user, the caller's, or one with a saved
// list. Without --user, login-items work on the list a login launches, and the listing says whose.
TEST_F(PlatformctlVerbs, LoginRefusesAnUnknownUserAndLoginItemsSayWhoseListTheyShow) {
    // The daemon is stopped, the profile with a console user is written, and a new daemon is
    // booted, so the new daemon starts with that profile in place.
    m_daemon.reset();
    cf::writePropertyListFile(cf::Dictionary{{"ConsoleUser", "tester"}}, m_root + "/profile.plist",
                              cf::PropertyListFormat::XML);
    m_daemon = std::make_unique<platformd::Platformd>(platformd::PlatformdOptions{m_root, nullptr});
    ASSERT_TRUE(m_daemon->boot());

    EXPECT_EQ(run({"login", "--user", "nosuchuser"}), 1);
    EXPECT_EQ(m_err.str(), "platformctl: no user \"nosuchuser\" on this Mac\n");
    EXPECT_EQ(m_out.str(), "");
    EXPECT_EQ(run({"login", "--user", "tester"}), 0) << m_err.str();
    // The user running the test is also accepted, since it is the caller's own user.
    EXPECT_EQ(run({"login", "--user", ipc::HelloInfo::forThisProcess().user}), 0) << m_err.str();

    ASSERT_EQ(run({"login-items", "add", "file:///Applications/A.app/"}), 0) << m_err.str();
    ASSERT_EQ(run({"login-items", "list"}), 0) << m_err.str();
    EXPECT_EQ(m_out.str(), "login items of tester, the console user:\n1\tfile:///Applications/A.app/\n");
    ASSERT_EQ(run({"login-items", "list", "--user", "tester"}), 0);
    EXPECT_EQ(m_out.str(), "1\tfile:///Applications/A.app/\n")
        << "scripts naming the user get the items alone";
    ASSERT_EQ(run({"login-items", "remove", "file:///Applications/A.app/"}), 0) << m_err.str();
    ASSERT_EQ(run({"login-items", "list"}), 0);
    // Once the list is empty, only the header remains.
    EXPECT_EQ(m_out.str(), "login items of tester, the console user:\n");

    // A user the Mac does not know is refused as login refuses it, before any list is made.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"login-items", "list", "--user", "alise"},
          {"login-items", "add", "file:///Applications/B.app/", "--user", "alise"},
          {"login-items", "remove", "file:///Applications/B.app/", "--user", "alise"}}) {
        // list, add and remove all refuse the unknown user with the same message that login gives,
        // and print nothing on stdout.
        EXPECT_EQ(run(args), 1) << args[1];
        EXPECT_EQ(m_err.str(), "platformctl: no user \"alise\" on this Mac\n");
        EXPECT_EQ(m_out.str(), "");
    }
    EXPECT_EQ(run({"login", "--user", "alise"}), 1) << "still unknown";

    // A user whose list was saved once is one the Mac knows.
    saveEmptyLoginItems(m_root, "alice");
    ASSERT_EQ(run({"login-items", "add", "file:///Applications/B.app/", "--user", "alice"}), 0);
    ASSERT_EQ(run({"login-items", "remove", "file:///Applications/B.app/", "--user", "alice"}), 0);
    EXPECT_EQ(run({"login", "--user", "alice"}), 0) << m_err.str();
}

TEST_F(PlatformctlVerbs, ObserveTimesOutWithFourAndWaitReadyAnswersAtOnce) {
    EXPECT_EQ(run({"wait-ready", "--timeout", "5"}), 0);
    // Nothing is posted under that name, so observe waits 0.05 s and exits 4.
    EXPECT_EQ(run({"observe", "nothing.comes", "--count", "1", "--timeout", "0.05"}), 4);
    EXPECT_EQ(run({"wait-event", "logout-requested", "--timeout", "0.05"}), 4);
}

// An unknown kind would wait out its time-out: it is refused at once, naming the kinds.
TEST_F(PlatformctlVerbs, UnknownEventKindsExitTwoNamingTheKnownOnes) {
    // Every kind the log holds is one: the window server's alerts, a tool's own.
    EXPECT_EQ(run({"events", "--kind", "alert-begin"}), 0) << m_err.str();
    // alert-end is a known kind even though none was logged, so the wait times out with 4 rather
    // than being refused with 2.
    EXPECT_EQ(run({"wait-event", "alert-end", "--timeout", "0.05"}), 4) << m_err.str();
    // A kind outside the built-in set is unknown until an event of that kind is in the log.
    // Recording one straight into the daemon's event log makes it known.
    ASSERT_EQ(run({"events", "--kind", "tool-special"}), 2);
    m_daemon->events().record("tool-special", "", platformd::Poster{});
    EXPECT_EQ(run({"events", "--kind", "tool-special"}), 0) << m_err.str();
    EXPECT_NE(m_out.str().find(" tool-special"), std::string::npos) << m_out.str();

    // The 30 s time-out is never waited out, because the unknown kind is refused with 2 before any
    // wait.
    EXPECT_EQ(run({"wait-event", "never", "--timeout", "30"}), 2);
    EXPECT_NE(m_err.str().find("no event kind \"never\""), std::string::npos) << m_err.str();
    EXPECT_NE(m_err.str().find("distributed-post"), std::string::npos);
    EXPECT_NE(m_err.str().find("see 'platformctl help'"), std::string::npos);
    // The refusal is a single line naming the known kinds, not the whole usage text.
    EXPECT_EQ(m_err.str().find("usage:"), std::string::npos) << "one line, not the whole usage";
    EXPECT_EQ(run({"events", "--kind", "nope"}), 2);
    EXPECT_NE(m_err.str().find("hid-event"), std::string::npos);
}

TEST_F(PlatformctlVerbs, ObservePrintsWhatArrivesAndItsConnectionClosesCleanlyAfterwards) {
    std::ostringstream out, err;
    std::atomic<int> code{-1};
    // The observer runs on its own thread with its own streams. code stays -1 until run returns.
    std::thread observer([&] {
        ctl::Platformctl ctl(out, err);
        code = ctl.run({"--root", m_root, "observe", "test.note", "--count", "1", "--timeout", "20"});
        // The Platformctl goes here, closing its connection: its handlers run after observe returned.
    });
    // The observer registers at a moment of its own: post until it has seen one.
    auto deadline = platform::now() + platform::seconds(20);
    // The posts repeat because the observer's registration time is unknown. The loop ends when the
    // observer has returned, or after 20 s.
    while (code.load() < 0 && platform::now() < deadline)
        ASSERT_EQ(run({"post", "test.note", "--object", "x"}), 0) << m_err.str();
    observer.join();
    EXPECT_EQ(code.load(), 0) << err.str();
    // With --count 1, exactly one line is printed: the name, then the fields.
    EXPECT_EQ(out.str(), "test.note object=x\n");
}

TEST_F(PlatformctlVerbs, PrefsWorkThroughTheFacadeWithoutPlatformd) {
    m_daemon.reset(); // prefs need no platformd
    // The int type makes RunCount read back as 3, and bool makes Verbose read back as YES.
    ASSERT_EQ(run({"prefs", "write", "com.quenby.TesselHost2", "RunCount", "int", "3"}), 0) << m_err.str();
    ASSERT_EQ(run({"prefs", "write", "com.quenby.TesselHost2", "Verbose", "bool", "YES"}), 0);
    ASSERT_EQ(run({"prefs", "read", "com.quenby.TesselHost2", "RunCount"}), 0);
    EXPECT_EQ(m_out.str(), "3\n");
    ASSERT_EQ(run({"prefs", "read", "com.quenby.TesselHost2"}), 0);
    EXPECT_EQ(m_out.str(), "RunCount = 3\nVerbose = YES\n");
    ASSERT_EQ(run({"prefs", "delete", "com.quenby.TesselHost2", "RunCount"}), 0);
    EXPECT_EQ(run({"prefs", "read", "com.quenby.TesselHost2", "RunCount"}), 1);
    // With --any-user and --current-host, the write goes under Library/Preferences/ByHost in the
    // root, and the stat below checks that this folder was made.
    ASSERT_EQ(run({"prefs", "write", "com.apple.windowserver", "DisplayResolutionEnabled", "bool", "YES",
                   "--any-user", "--current-host"}),
              0);
    struct stat st {};
    EXPECT_EQ(::stat((m_root + "/Library/Preferences/ByHost").c_str(), &st), 0);
    // A domain that would climb out with ".." fails with 1.
    EXPECT_EQ(run({"prefs", "read", "../escape", "k"}), 1);
    // nan is not accepted as a float, so the write is a usage error.
    EXPECT_EQ(run({"prefs", "write", "d", "k", "float", "nan"}), 2);
    // With no platformd running, status exits 3.
    EXPECT_EQ(run({"status"}), 3);
}

// Scripts pass what a person typed as values: "--help" is a request for help only where an
// option may stand, and after "--" every word is a value, "--" itself not among the verb's words.
TEST_F(PlatformctlVerbs, WhatFollowsDoubleDashIsAValueAndHelpIsAskedOnlyAsAnOption) {
    const std::string domain = "com.quenby.TesselHost2";
    // "--help" stands where the value is due, so it is written as the value.
    ASSERT_EQ(run({"prefs", "write", domain, "Motto", "string", "--help"}), 0) << m_err.str();
    EXPECT_EQ(m_out.str(), domain + ": Motto = --help\n");
    ASSERT_EQ(run({"prefs", "read", domain, "Motto"}), 0);
    EXPECT_EQ(m_out.str(), "--help\n");
    // The first "--" ends the options, and the second is the value, so Motto becomes "--".
    ASSERT_EQ(run({"prefs", "write", domain, "Motto", "string", "--", "--"}), 0) << m_err.str();
    EXPECT_EQ(m_out.str(), domain + ": Motto = --\n");
    ASSERT_EQ(run({"prefs", "write", domain, "Motto", "string", "--", "--help"}), 0) << m_err.str();
    EXPECT_EQ(m_out.str(), domain + ": Motto = --help\n");
    ASSERT_EQ(run({"prefs", "write", domain, "Motto", "string", "calm", "--help"}), 0);
    EXPECT_EQ(m_out.str().rfind("usage:\n  prefs read", 0), 0u)
        << "an option after the value: " << m_out.str();
    ASSERT_EQ(run({"prefs", "read", domain, "Motto"}), 0);
    EXPECT_EQ(m_out.str(), "--help\n") << "help asked, nothing written";

    // A value of an option: the application is looked for, not the usage printed.
    EXPECT_EQ(run({"ui", "key", "NoSuchApplication", "--text", "--help"}), 1);
    EXPECT_EQ(m_out.str(), "");
    EXPECT_EQ(m_err.str(), "platformctl: no application NoSuchApplication\n");
    // Likewise, "--help" becomes the kind to filter by, and that kind is unknown.
    EXPECT_EQ(run({"events", "--kind", "--help"}), 2);
    EXPECT_NE(m_err.str().find("no event kind \"--help\""), std::string::npos) << m_err.str();
    EXPECT_EQ(run({"ui", "key", "NoSuchApplication", "--help"}), 0);
    EXPECT_NE(m_out.str().find("key APP (KEY... | --text TEXT)"), std::string::npos) << m_out.str();

    // After "--": values only, "--" not one of them.
    EXPECT_EQ(run({"status", "--", "--help"}), 2);
    EXPECT_EQ(m_err.str().rfind("platformctl: too many arguments\n", 0), 0u) << m_err.str();
    EXPECT_EQ(m_out.str(), "");
    // A bare "--" adds no word, so status runs as usual.
    EXPECT_EQ(run({"status", "--"}), 0) << m_err.str();
    // The notification name is "--help", as the events line below shows.
    EXPECT_EQ(run({"post", "--", "--help"}), 0) << m_err.str();
    ASSERT_EQ(run({"events", "--kind", "distributed-post"}), 0);
    EXPECT_NE(m_out.str().find("name=--help"), std::string::npos) << m_out.str();
    EXPECT_EQ(run({"bonjour", "--", "list"}), 0) << m_err.str();
    // After "--", the ui sub-verb is still read as a sub-verb, so "frob" and "--help" are both
    // unknown ui verbs.
    EXPECT_EQ(run({"ui", "--", "frob"}), 2);
    EXPECT_EQ(m_err.str().rfind("platformctl: unknown ui verb \"frob\"", 0), 0u) << m_err.str();
    EXPECT_EQ(run({"ui", "--", "--help"}), 2);
    EXPECT_NE(m_err.str().find("unknown ui verb \"--help\""), std::string::npos) << m_err.str();
    // The usage line for poison comes first in the error.
    EXPECT_EQ(run({"poison", "--", "maybe"}), 2);
    EXPECT_EQ(m_err.str().rfind("platformctl: poison on|off\n", 0), 0u) << m_err.str();
    // After the display number, "--png" and "x" are plain words, not an option and its value, so
    // there are too many arguments.
    EXPECT_EQ(run({"read-display", "--", "1", "--png", "x"}), 2);
    EXPECT_EQ(m_err.str().rfind("platformctl: too many arguments", 0), 0u) << m_err.str();
}

TEST_F(PlatformctlVerbs, ListsAndPrintsProgramLogs) {
    // A file under var/log is listed by its name without ".log", and printing it gives the file's
    // text.
    std::ofstream(m_root + "/var/log/TesselHelper.log") << "line one\n";
    ASSERT_EQ(run({"logs"}), 0);
    EXPECT_NE(m_out.str().find("TesselHelper\n"), std::string::npos);
    ASSERT_EQ(run({"logs", "TesselHelper"}), 0);
    EXPECT_EQ(m_out.str(), "line one\n");
    // A program with no log fails with 1.
    EXPECT_EQ(run({"logs", "Nobody"}), 1);
    // A name that climbs out with ".." is a usage error, not a missing log.
    EXPECT_EQ(run({"logs", "../../etc/passwd"}), 2);
}

TEST_F(PlatformctlVerbs, ShutdownWaitsForPlatformdToStop) {
    // What the platformd program's main does with a shutdown request.
    std::thread main([&] {
        // The poll has no time-out (-1), and the loop polls again until it reports the descriptor
        // readable.
        pollfd p{m_daemon->shutdownRequestFd(), POLLIN, 0};
        while (::poll(&p, 1, -1) <= 0) {
        }
        m_daemon->shutdown();
    });
    platform::LogCapture log(true);
    // shutdown returns only once platformd has stopped. The connection closing at that point is
    // expected, so nothing is written to either stream.
    EXPECT_EQ(run({"shutdown"}), 0) << m_err.str();
    EXPECT_EQ(m_out.str(), "") << "shutdown prints nothing when it has stopped";
    EXPECT_EQ(m_err.str(), "") << "the connection ending is the shutdown, not a fault";
    EXPECT_FALSE(log.contains("platformd connection lost")) << "nor logged as one";
    main.join();
    // After the stop, status finds no platformd and exits 3.
    EXPECT_EQ(run({"status"}), 3);
}

} // namespace

namespace {

// Scripts and people read what a verb changed from its one line; a verb that only reads prints
// what it read, and shutdown prints nothing. (The window server's verbs: CoreGraphicsIntegration.)
TEST_F(PlatformctlVerbs, VerbsThatChangeStatePrintOneLineSayingWhatChanged) {
    // The saved list makes alice a known user for the two login-items cases at the end.
    saveEmptyLoginItems(m_root, "alice");
    const std::vector<std::pair<std::vector<std::string>, std::string>> verbs = {
        {{"post", "test.note"}, "posted test.note"},
        {{"auth", "deny"}, "the next authorization prompt is answered: deny"},
        {{"prefs", "write", "com.quenby.TesselHost2", "RunCount", "int", "3"},
         "com.quenby.TesselHost2: RunCount = 3"},
        {{"prefs", "delete", "com.quenby.TesselHost2", "RunCount"},
         "com.quenby.TesselHost2: RunCount deleted"},
        {{"bonjour", "add", "Alpha", "--type", "_t._tcp", "--port", "1", "--and", "Beta"},
         "published Alpha, Beta"},
        {{"bonjour", "txt", "Alpha", "a=b"}, "TXT record of Alpha set"},
        {{"bonjour", "resolve-delay", "Alpha", "0.5"}, "resolving Alpha answers after 0.5 s"},
        {{"bonjour", "fail-resolve", "Alpha"}, "resolving Alpha fails"},
        {{"bonjour", "remove", "Alpha", "Beta"}, "removed Alpha, Beta"},
        {{"login-items", "add", "file:///Applications/A.app/", "--user", "alice"}, "1"},
        {{"login-items", "remove", "file:///Applications/A.app/", "--user", "alice"},
         "removed login item file:///Applications/A.app/"},
    };
    for (const auto& [args, line] : verbs) {
        ASSERT_EQ(run(args), 0) << args[0] << ": " << m_err.str();
        EXPECT_EQ(m_out.str(), line + "\n") << args[0];
    }
    // A refusal says why on stderr and prints nothing on stdout.
    EXPECT_EQ(run({"bonjour", "remove", "Alpha"}), 1);
    EXPECT_EQ(m_out.str(), "");
    EXPECT_NE(m_err.str(), "");
}

} // namespace
