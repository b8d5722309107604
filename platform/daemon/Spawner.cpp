/*
 * Starts a program with posix_spawn as a detached child. Its stdin comes from /dev/null, stdout
 * and stderr share one appended log file, its signals are reset, and it runs in a new session.
 * spawnDetached builds argv and an environment that merges the request's entries over the
 * inherited ones. It then fills a SpawnSetup through prepare and returns the pid or -1 with errno
 * set.
 */
#include "platform/daemon/Spawner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>

extern char** environ;

namespace platformd {

namespace {

// RAII over the two posix_spawn attribute objects.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// stdout is opened first and stderr duplicated from it, so both streams append to the same open
// file in order.
void prepare(SpawnSetup& s, const std::string& logPath) {
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    const char* out = logPath.empty() ? "/dev/null" : logPath.c_str();
    posix_spawn_file_actions_addopen(&s.actions, 1, out, O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&s.actions, 1, 2);
    // platformd blocks its shutdown signals and ignores SIGPIPE; a launched program starts
    // with neither, as it would from launchd.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setsigdefault(&s.attr, &defaults);
    // POSIX_SPAWN_SETSID gives the child its own session, so signals sent to platformd's session
    // or terminal do not reach it.
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
}

} // namespace

pid_t spawnDetached(const SpawnRequest& request) {
    // Only absolute paths are spawned: "relative" gives -1 with ENOENT before posix_spawn is
    // tried.
    if (request.path.empty() || request.path[0] != '/') {
        errno = ENOENT;
        return -1;
    }
    std::vector<std::string> args =
        request.argv.empty() ? std::vector<std::string>{request.path} : request.argv;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The inherited environment less the names the request sets, then the request's entries.
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        // The comparison includes the '=': a request entry "HOME=/a" drops an inherited "HOME=/b"
        // but keeps "HOMEDIR=x". A request entry without '=' overrides nothing.
        const auto overridden = [&](const std::string& set) {
            const size_t eq = set.find('=');
            return eq != std::string::npos && entry.size() > eq &&
                   entry.substr(0, eq + 1) == set.substr(0, eq + 1);
        };
        if (std::none_of(request.environment.begin(), request.environment.end(), overridden))
            entries.emplace_back(entry);
    }
    entries.insert(entries.end(), request.environment.begin(), request.environment.end());
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    SpawnSetup setup;
    prepare(setup, request.logPath);
    pid_t pid = -1;
    // posix_spawn returns its error rather than setting errno, so it is copied into errno for the
    // caller.
    int err = posix_spawn(&pid, request.path.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (err != 0) {
        errno = err;
        return -1;
    }
    return pid;
}

} // namespace platformd
