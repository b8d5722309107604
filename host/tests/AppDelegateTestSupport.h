// The application delegate's test fixture: the delegate over an injected environment (fake
// clock, recorded posts, launches, signals and login items, a scripted process table and kext
// list, held thread starts), a real display-model manager and a Bonjour browser over a
// recording backend.
#pragma once

#include "HostTestSupport.h"

#include "host/QNBAppDelegate.h"
#include "host/QNBBonjourManager.h"
#include "host/QNBDisplayModelManager.h"

#include "foundation/QNBPreferences.h"
#include "foundation/Vocabulary.h"

#include "platform/appkit/BITHockeyManager.h"
#include "platform/core/Log.h"
#include "platform/dispatch/Testing.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSFileManager.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace host::testing {

using foundation::QNBDisplayModel;

// One recorded notification post, with the wall-clock time it was made, so tests can check the
// spacing between posts.
struct Post {
    std::string name;
    std::optional<cf::Value> userInfo;
    uint64_t options = 0;
    double time = 0;
};

// A string field of a post's user info. It gives "(absent)" when the info, the key or a string
// value is missing, so an expectation compares one text in every case.
inline std::string text(const std::optional<cf::Value>& info, const char* key) {
    const cf::Value* v = info ? info->find(key) : nullptr;
    return v && v->asString() ? *v->asString() : "(absent)";
}

class QNBAppDelegateTest : public ::testing::Test {
  protected:
    // Writes a minimal bundle on disk: an Info.plist with identifier, version and help URL, and an
    // empty helper bundle directory inside Resources, so the delegate's bundle lookups find files.
    // The delegate is not made here; tests adjust the fields first and then call launch.
    void SetUp() override {
        m_bundlePath = m_root.root() + "/Applications/Tessel Host.app";
        auto files = ns::NSFileManager::defaultManager();
        files->createDirectoryAtPath(m_bundlePath + "/Contents/Resources/TesselHelper.app/Contents", true);
        std::ofstream(m_bundlePath + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.quenby.TesselHost2</string>"
               "<key>CFBundleVersion</key><string>7</string>"
               "<key>QNBHelpURL</key><string>https://help.example/</string></dict></plist>";
        m_app = std::make_shared<appkit::NSApplication>();
        // Exits are recorded instead of ending the test process.
        m_app->setExitHandler([this](int code) { m_exits.push_back(code); });
        QNBDisplayModelManager::Collaborators c;
        // Posting the multi-hosting query marks it unanswered; sleepFor answers it later if the
        // server listens.
        c.post = [this](const std::string& name, const std::optional<cf::Value>& info, uint64_t options) {
            m_posts.push_back({name, info, options, platform::wallNow()});
            if (name == foundation::kDisplayHostingMultiQuery) m_queryUnanswered = true;
        };
        m_models = QNBDisplayModelManager::create(std::move(c));
        QNBBonjourManager::Collaborators b;
        b.displayModelManager = m_models;
        b.browsing = m_browsing;
        m_bonjour = QNBBonjourManager::create(std::move(b));
        // The shared manager lives for the whole process, so it is reset for each test.
        appkit::BITHockeyManager::sharedHockeyManager().resetForTesting();
    }
    void TearDown() override {
        // The application's delegate is cleared before the delegate is released. Pending
        // dispatched work is then run out so it does not spill into the next test.
        if (m_app) m_app->setDelegate(nullptr);
        m_delegate.reset();
        dispatch::runUntilIdle();
    }

    // Each hook records into a fixture field and captures this, so the environment must not
    // outlive the fixture.
    QNBAppDelegate::Environment environment() {
        QNBAppDelegate::Environment e;
        e.application = m_app;
        e.bundle = ns::NSBundle::bundleWithPath(m_bundlePath);
        e.preferences = &m_prefs;
        e.displayModelManager = m_models;
        e.bonjourManager = m_bonjour;
        // Every call returns the same fake view manager.
        e.makeViewManager = [this] { return m_view; };
        e.alerts = m_alerts;
        e.post = [this](const std::string& name, const std::optional<cf::Value>& info, uint64_t options) {
            m_posts.push_back({name, info, options, platform::wallNow()});
        };
        e.observe = [this](const std::string& name, std::function<void(const ns::NSNotification&)> block) {
            m_observed.emplace_back(name, std::move(block));
        };
        e.observeLocal = [this](const std::string& name,
                                std::function<void(const ns::NSNotification&)> block) {
            m_observedLocal.emplace_back(name, std::move(block));
        };
        // While m_helperGoneFromDisk is set, every path looks missing; otherwise the real file
        // system answers.
        e.fileExists = [this](const std::string& path) {
            return !m_helperGoneFromDisk && ns::NSFileManager::defaultManager()->fileExistsAtPath(path);
        };
        e.launchApplication = [this](const std::string& path) {
            m_launches.push_back(path);
            m_launchTimes.push_back(platform::wallNow());
            // A launch that yields a server adds a pid of 100 plus the launch count, so the first
            // launch gives 101 and the second 102. lookupProcesses then reports them.
            if (m_launchYieldsServer) m_serverPids.push_back(int32_t(100 + m_launches.size()));
            return true;
        };
        e.lookupProcesses = [this](const char* name, int32_t* pids, unsigned capacity, unsigned* count,
                                   int*) {
            EXPECT_STREQ(name, "TesselHelper");
            *count = 0;
            // Fills pids up to capacity. It returns -5 once a further pid does not fit, 0 when at
            // least one pid was stored, and -1 when none was. Example: pids 101 and 102 with
            // capacity 1 store 101 and return -5 with count 1.
            for (int32_t pid : m_serverPids) {
                if (*count == capacity) return -5;
                pids[(*count)++] = pid;
            }
            return *count ? 0 : -1;
        };
        // Signals are recorded as text such as "TERM 101"; any signal other than TERM or KILL is
        // written as "? " before the pid.
        e.sendSignal = [this](int32_t pid, int signal) {
            m_signals.push_back((signal == SIGTERM   ? "TERM "
                                 : signal == SIGKILL ? "KILL "
                                                     : "? ") +
                                std::to_string(pid));
        };
        // Reports as loaded only the requested identifiers that are in m_loaded, each with an
        // empty dictionary. The result always holds a value and is never nullopt.
        e.loadedKextInfo = [this](const cf::Value& identifiers) {
            cf::Dictionary loaded;
            for (size_t i = 0; i < identifiers.count(); ++i) {
                const std::string& id = *identifiers.at(i)->asString();
                if (m_loaded.count(id)) loaded.insert_or_assign(id, cf::Value(cf::Dictionary{}));
            }
            return std::optional<cf::Value>(cf::Value(std::move(loaded)));
        };
        // Installed identifiers get a file URL under /Library/Extensions; others get none.
        e.installedKextURL = [this](const std::string& id) -> std::optional<std::string> {
            if (!m_installed.count(id)) return std::nullopt;
            return "file:///Library/Extensions/" + id + ".kext/";
        };
        e.addLoginItem = [this](const std::string& url) { m_loginItems.push_back("add " + url); };
        e.deleteLoginItem = [this](const std::string& url) { m_loginItems.push_back("delete " + url); };
        e.wallNow = [] { return platform::wallNow(); };
        // Sleeping advances the fake clock instead of waiting, so the delegate's waits take no
        // real time, and their lengths are kept in m_sleeps.
        e.sleepFor = [this](double seconds) {
            m_sleeps.push_back(seconds);
            platform::installFakeClock().advance(platform::seconds(seconds));
            // Meanwhile a listening server answers what it was asked.
            if (m_serverListens && m_queryUnanswered) answerQuery();
        };
        // Thread starts are held, not run. A test runs a block from m_threads when it chooses,
        // which fixes the order of background work.
        e.startThread = [this](QNBAppDelegate::Block block) { m_threads.push_back(std::move(block)); };
        // Queue and main-thread hops run the block at once, on the caller's thread.
        e.runOnGlobalQueue = [](QNBAppDelegate::Block block) { block(); };
        e.performOnMainThreadAndWait = [](QNBAppDelegate::Block block) { block(); };
        e.activateUpdater = [this] { ++m_updaterActivations; };
        e.systemVersion = [] { return std::optional<std::string>("10.12.6"); };
        // operator[] gives 0 for an unknown bundle identifier, and inserts it.
        e.runningApplicationCount = [this](const std::string& id) { return m_runningCopies[id]; };
        return e;
    }
    void launch() {
        m_delegate = QNBAppDelegate::make(environment());
        // The delegate is set on the application before applicationDidFinishLaunching, so calls
        // through the application during launch reach it.
        m_app->setDelegate(m_delegate);
        m_delegate->applicationDidFinishLaunching({});
    }
    // Delivers to every matching block, distributed observers first, then local ones; a name
    // observed twice runs twice.
    void deliver(const std::string& name, std::optional<cf::Value> userInfo = std::nullopt) {
        for (auto& [observed, block] : m_observed)
            if (observed == name) block(ns::NSNotification{name, nullptr, userInfo});
        for (auto& [observed, block] : m_observedLocal)
            if (observed == name) block(ns::NSNotification{name, nullptr, userInfo});
    }
    // The server's answer to the hosting queries asked so far.
    void answerQuery() {
        // Cleared before delivery, so a handler that posts a new query during delivery leaves it
        // marked unanswered.
        m_queryUnanswered = false;
        deliver(foundation::kDisplayHostingMultiResponse);
    }
    std::vector<Post> postsNamed(const std::string& name) const {
        std::vector<Post> out;
        for (const auto& p : m_posts)
            if (p.name == name) out.push_back(p);
        return out;
    }
    // A Bonjour device as a resolve leaves it; the test keeps the service alive.
    std::shared_ptr<QNBDisplayModel> bonjourModel(const std::string& name, const std::string& host) {
        auto service = ns::NSNetService::create("local.", foundation::kVirtualScreenServiceName, name);
        // With an empty host the service is left unresolved.
        if (!host.empty()) service->setResolvedAddressForTesting(host, 6000);
        m_services.push_back(service);
        return QNBDisplayModel::displayModelWithService(service);
    }
    // A device the browser found and resolved (idle, with its identifier in its TXT record);
    // the test keeps the service alive.
    std::shared_ptr<ns::NSNetService> announce(const std::string& name, const std::string& host,
                                               const std::string& deviceId) {
        auto service = ns::NSNetService::create("local.", foundation::kVirtualScreenServiceName, name);
        auto bytes = [](const std::string& value) {
            return cf::Value(cf::Bytes(value.begin(), value.end()));
        };
        // TXT values are raw bytes, as TXT records hold them.
        cf::Dictionary txt{{"ConnState", bytes("NotConnected")}, {"deviceIdentifier", bytes(deviceId)}};
        service->setTXTRecordData(*ns::NSNetService::dataFromTXTRecordDictionary(cf::Value(txt)));
        // The service is found first, and its address is set before the resolve callback, so the
        // manager can read the address when it handles the resolve.
        m_bonjour->didFindService(nullptr, service, false);
        service->setResolvedAddressForTesting(host, 6000);
        m_bonjour->netServiceDidResolveAddress(service);
        m_services.push_back(service);
        return service;
    }
    std::shared_ptr<QNBDisplayModel> connected(const std::string& name, const std::string& deviceId) {
        auto model = QNBDisplayModel::create();
        model->setDisplayName(name);
        model->setDeviceIdentifier(deviceId);
        model->setHostName(name);
        model->identifyByFirstIdentifier();
        // The model addDisplayModel returns is the one marked connected and returned.
        auto kept = m_models->addDisplayModel(model);
        m_models->localConnectionMadeForDisplayModel(kept);
        return kept;
    }

    TemporaryRoot m_root;
    platform::LogCapture m_log{true};
    std::string m_bundlePath;
    std::vector<std::string> m_prefPosts;
    foundation::QNBPreferences m_prefs{
        [this](const std::string& name, uint64_t) { m_prefPosts.push_back(name); }};
    std::shared_ptr<appkit::NSApplication> m_app;
    std::vector<int> m_exits;
    std::map<std::string, size_t> m_runningCopies;
    std::shared_ptr<FakeViewManager> m_view = std::make_shared<FakeViewManager>();
    std::shared_ptr<FakeAlerts> m_alerts = std::make_shared<FakeAlerts>();
    std::shared_ptr<RecordingBrowsing> m_browsing = std::make_shared<RecordingBrowsing>();
    std::shared_ptr<QNBDisplayModelManager> m_models;
    std::shared_ptr<QNBBonjourManager> m_bonjour;
    std::shared_ptr<QNBAppDelegate> m_delegate;
    std::vector<Post> m_posts;
    std::vector<std::pair<std::string, std::function<void(const ns::NSNotification&)>>> m_observed;
    std::vector<std::pair<std::string, std::function<void(const ns::NSNotification&)>>> m_observedLocal;
    std::vector<std::string> m_launches;
    std::vector<double> m_launchTimes;
    // When false, launches add no pid, so no helper process is ever found.
    bool m_launchYieldsServer = true;
    std::vector<int32_t> m_serverPids;
    // Whether the running server answers the hosting queries posted before a pause of the host.
    bool m_serverListens = false;
    // Set by a posted multi-hosting query, and cleared by answerQuery.
    bool m_queryUnanswered = false;
    std::vector<std::string> m_signals;
    // Both drivers start loaded and installed; tests remove entries to make one missing.
    std::set<std::string> m_loaded{"com.quenby.QNExVideo", "com.quenby.QNExFramebuffer"};
    std::set<std::string> m_installed{"com.quenby.QNExVideo", "com.quenby.QNExFramebuffer"};
    std::vector<std::string> m_loginItems;
    std::vector<double> m_sleeps;
    std::vector<QNBAppDelegate::Block> m_threads;
    std::vector<std::shared_ptr<ns::NSNetService>> m_services;
    bool m_helperGoneFromDisk = false;
    int m_updaterActivations = 0;
};

} // namespace host::testing
