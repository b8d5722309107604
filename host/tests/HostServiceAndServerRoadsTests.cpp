// Roads of the host that the other unit tests leave aside: restarting the screen server, taking a
// device's model off the list for its Bonjour service, and connecting to a device whose service
// is gone. The application delegate over an injected environment (fake clock; posts, sleeps,
// signals and launches in one log; a scripted process table), a real display-model manager and
// a Bonjour browser over a recording backend.
#include "HostTestSupport.h"

#include "host/QNBAppDelegate.h"
#include "host/QNBBonjourManager.h"
#include "host/QNBDisplayModelManager.h"

#include "foundation/QNBPreferences.h"
#include "foundation/Vocabulary.h"

#include "platform/core/Log.h"
#include "platform/dispatch/Testing.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSFileManager.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace host;
using namespace host::testing;
using foundation::QNBDisplayModel;
using ServicePtr = std::shared_ptr<ns::NSNetService>;
using Events = std::vector<std::string>;

class HostServiceAndServerRoads : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string bundle = m_root.root() + "/Applications/Tessel Host.app";
        m_helper = bundle + "/Contents/Resources/TesselHelper.app";
        ns::NSFileManager::defaultManager()->createDirectoryAtPath(m_helper + "/Contents", true);
        std::ofstream(bundle + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.quenby.TesselHost2</string></dict></plist>";
        QNBDisplayModelManager::Collaborators c;
        c.viewManager = std::make_shared<FakeViewManager>();
        c.post = [](const std::string&, const std::optional<cf::Value>&, uint64_t) {};
        m_models = QNBDisplayModelManager::create(std::move(c));
        QNBBonjourManager::Collaborators b;
        b.displayModelManager = m_models;
        b.browsing = m_browsing;
        m_bonjour = QNBBonjourManager::create(std::move(b));

        QNBAppDelegate::Environment e;
        e.bundle = ns::NSBundle::bundleWithPath(bundle);
        e.preferences = &m_prefs;
        e.displayModelManager = m_models;
        e.bonjourManager = m_bonjour;
        e.alerts = m_alerts;
        e.post = [this](const std::string& name, const std::optional<cf::Value>&, uint64_t) {
            m_events.push_back("post " + name);
        };
        e.fileExists = [](const std::string& path) {
            return ns::NSFileManager::defaultManager()->fileExistsAtPath(path);
        };
        e.launchApplication = [this](const std::string& path) {
            m_events.push_back("launch " + path);
            m_serverPids.push_back(m_nextPid++);
            return true;
        };
        e.lookupProcesses = [this](const char*, int32_t* pids, unsigned capacity, unsigned* count, int*) {
            *count = 0;
            for (int32_t pid : m_serverPids) {
                if (*count == capacity) return -5;
                pids[(*count)++] = pid;
            }
            return *count ? 0 : -1;
        };
        // SIGKILL ends the process; SIGTERM is only recorded.
        e.sendSignal = [this](int32_t pid, int signal) {
            m_events.push_back((signal == SIGKILL ? "KILL " : "TERM ") + std::to_string(pid));
            if (signal == SIGKILL) std::erase(m_serverPids, pid);
        };
        e.loadedKextInfo = [](const cf::Value& identifiers) {
            cf::Dictionary loaded;
            for (size_t i = 0; i < identifiers.count(); ++i)
                loaded.insert_or_assign(*identifiers.at(i)->asString(), cf::Value(cf::Dictionary{}));
            return std::optional<cf::Value>(cf::Value(std::move(loaded)));
        };
        e.wallNow = [] { return platform::wallNow(); };
        e.sleepFor = [this](double seconds) {
            char text[32];
            std::snprintf(text, sizeof text, "sleep %g", seconds);
            m_events.push_back(text);
            platform::installFakeClock().advance(platform::seconds(seconds));
        };
        m_delegate = QNBAppDelegate::make(std::move(e));
    }
    void TearDown() override {
        m_delegate.reset();
        dispatch::runUntilIdle();
    }

    // A device the browser found and resolved, listed through its service.
    ServicePtr foundAndResolved(const std::string& name, const std::string& host) {
        auto service = ns::NSNetService::create("local.", foundation::kVirtualScreenServiceName, name);
        m_bonjour->didFindService(nullptr, service, false);
        service->setResolvedAddressForTesting(host, 6000);
        m_bonjour->netServiceDidResolveAddress(service);
        return service;
    }
    std::shared_ptr<QNBDisplayModel> modelOf(const std::string& name) {
        return m_models->displayModelForServiceKey("local.~_qnexvscreen._udp~" + name);
    }
    Events listed() const {
        Events names;
        for (const auto& model : m_models->displayModelArray())
            names.push_back(model->displayName().value_or("(none)"));
        return names;
    }

    TemporaryRoot m_root;
    platform::LogCapture m_log{true};
    std::string m_helper;
    foundation::QNBPreferences m_prefs{[](const std::string&, uint64_t) {}};
    std::shared_ptr<FakeAlerts> m_alerts = std::make_shared<FakeAlerts>();
    std::shared_ptr<RecordingBrowsing> m_browsing = std::make_shared<RecordingBrowsing>();
    std::shared_ptr<QNBDisplayModelManager> m_models;
    std::shared_ptr<QNBBonjourManager> m_bonjour;
    std::shared_ptr<QNBAppDelegate> m_delegate;
    Events m_events;
    std::vector<int32_t> m_serverPids;
    int32_t m_nextPid = 101;
};

TEST_F(HostServiceAndServerRoads, RestartingTheServerEndsTheRunningOneBeforeLaunchingItAgain) {
    m_delegate->hostStartup();
    ASSERT_EQ(m_events, Events{"launch " + m_helper});
    m_events.clear();
    m_delegate->restartServerProcess();
    EXPECT_EQ(m_events, (Events{"post " + std::string(foundation::kTerminateScreenServer), "sleep 0.4",
                                "TERM 101", "sleep 0.2", "KILL 101", "launch " + m_helper}));
    EXPECT_EQ(m_serverPids, std::vector<int32_t>{102});

    // The watchdog finds the new server and launches no other.
    m_events.clear();
    m_delegate->startVirtualScreenIfNotRunning();
    EXPECT_TRUE(m_events.empty());
    EXPECT_EQ(m_prefs.currentState(), 1u);

    // With no server running, a restart signals nothing and still launches one.
    m_serverPids.clear();
    m_events.clear();
    m_delegate->restartServerProcess();
    EXPECT_EQ(m_events, (Events{"post " + std::string(foundation::kTerminateScreenServer), "sleep 0.4",
                                "launch " + m_helper}));
}

TEST_F(HostServiceAndServerRoads, AServicesModelLeavesByItsServiceKeyAndAVanishedAutoConnectDeviceStays) {
    auto kitchen = foundAndResolved("Kitchen", "127.0.0.2");
    auto hall = foundAndResolved("Hall", "127.0.0.3");
    ASSERT_EQ(listed(), (Events{"Kitchen", "Hall"}));
    m_models->removeDisplayModelForService(kitchen);
    EXPECT_EQ(listed(), Events{"Hall"});
    EXPECT_TRUE(m_log.contains("Removed Display Model"));
    // No service, or one no listed model was made from: nothing leaves.
    m_models->removeDisplayModelForService(nullptr);
    m_models->removeDisplayModelForService(
        ns::NSNetService::create("local.", foundation::kVirtualScreenServiceName, "Porch"));
    EXPECT_EQ(listed(), Events{"Hall"});

    // Gone from Bonjour, a device in auto-connect mode stays listed, in the background, ready
    // for when it comes back; an idle one beside it leaves.
    auto porch = foundAndResolved("Porch", "127.0.0.4");
    auto hallModel = modelOf("Hall");
    hallModel->setAutoConnectMode(true);
    m_bonjour->didRemoveService(nullptr, hall, true);
    m_bonjour->didRemoveService(nullptr, porch, false);
    EXPECT_EQ(listed(), Events{"Hall"});
    EXPECT_TRUE(hallModel->inBackground());
}

// A device kept listed after its service vanished, and that service object gone: neither the
// model nor the browser holds a service to connect through.
TEST_F(HostServiceAndServerRoads, ConnectingToADeviceWhoseServiceIsGoneDropsItAndSaysSo) {
    auto kitchen = foundAndResolved("Kitchen", "127.0.0.2");
    auto hall = foundAndResolved("Hall", "127.0.0.3");
    auto model = modelOf("Kitchen");
    ASSERT_TRUE(model);
    model->setAutoConnectMode(true);
    m_bonjour->didRemoveService(nullptr, kitchen, false);
    kitchen.reset();
    ASSERT_FALSE(model->netService());
    ASSERT_EQ(listed(), (Events{"Kitchen", "Hall"}));
    m_events.clear();
    const size_t resolves = m_browsing->count("resolve ");

    m_delegate->connectToVirtualScreenWith(model);
    EXPECT_TRUE(m_log.contains("Net service is nil"));
    EXPECT_EQ(listed(), Events{"Hall"});
    ASSERT_EQ(m_alerts->shown.size(), 1u);
    EXPECT_EQ(m_alerts->shown[0].message, "Could not connect");
    EXPECT_EQ(m_alerts->shown[0].informativeText, "Tessel could not communicate with the display device.");
    // No request reaches the screen server, no resolve is asked, no attempt waits.
    EXPECT_TRUE(m_events.empty());
    EXPECT_EQ(m_browsing->count("resolve "), resolves);
    EXPECT_FALSE(m_models->connectionAttemptInProgressForDisplayModel(model));

    // The device beside it, whose service the browser still holds, is connected as usual.
    m_delegate->connectToVirtualScreenWith(modelOf("Hall"));
    EXPECT_EQ(m_events, Events{"post " + std::string(foundation::kConnectServerToHost)});
    EXPECT_EQ(m_alerts->shown.size(), 1u);
}

} // namespace
