// What the tests operating Tessel Host through `platformctl ui` share: the build's bundle
// installed in the private platformd's root and launched, its log, and its popover opened from the
// status item.
#pragma once

#include "platform/ctl/tests/UITestSupport.h"
#include "platform/daemon/testing/PrivatePlatformd.h"
#include "platform/services/NSWorkspace.h"

#include <filesystem>
#include <string>
#include <vector>

namespace hosttest {

class HostUIAppTest : public uitest::UIAppTest {
  protected:
    static constexpr char kApp[] = "Tessel Host";
    static constexpr char kHostId[] = "com.quenby.TesselHost2";

    HostUIAppTest() : UIAppTest(kApp) {}
    std::vector<std::string> platformdArguments() const override { return m_platformdArguments; }

    std::string hostLog() const {
        return platformd::testing::readFile(m_platformd->root() + "/var/log/Tessel Host.log");
    }
    std::string diagnostics() const { return m_err.str() + "\n--- host ---\n" + hostLog(); }

    // Installs the build's bundle and launches it; the host's pid once it finished launching.
    pid_t launchHost() {
        const std::string installed = m_platformd->root() + "/Applications/Tessel Host.app";
        std::filesystem::copy(TESSEL_HOST_APP, installed, std::filesystem::copy_options::recursive);
        m_start = platformd::testing::lastEventSequence();
        if (!ns::NSWorkspace::sharedWorkspace().launchApplication("/Applications/Tessel Host.app")) return 0;
        auto launched = platformd::testing::waitForEvent("finished-launching",
                                                         {{"bundleIdentifier", kHostId}}, 60, m_start);
        const cf::Value* pid = launched ? launched->find("pid") : nullptr;
        return pid ? static_cast<pid_t>(pid->integerValue()) : 0;
    }
    // The popover, opened from the status item.
    void openPopover() {
        ASSERT_EQ(run({"ui", "wait", kApp, "statusitem", "--timeout", "60"}), 0) << diagnostics();
        ASSERT_EQ(run({"ui", "press", kApp, "statusitem"}), 0) << diagnostics();
    }

    std::vector<std::string> m_platformdArguments;
    int64_t m_start = 0;
};

} // namespace hosttest
