// Command-W typed at Tessel Host, under a private platformd with real processes, on the windows
// that have no close button: the File menu's Close only beeps there, and whatever showed the
// window (an alert's modal loop, the drivers dialog's modal session, the popover) still owns it,
// so the host goes on answering the person.
#include "host/tests/HostUITestSupport.h"
#include "platform/corefoundation/PropertyList.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

constexpr char kAlert[] = "window \"Logout required\"";
constexpr char kDriversDialog[] = "window \"Allow Tessel's drivers\"";

class HostCommandWRoad : public hosttest::HostUIAppTest {
  protected:
    void openPopover() {
        HostUIAppTest::openPopover();
        ASSERT_EQ(run({"ui", "wait", kApp, "popover"}), 0) << diagnostics();
    }
    // How many times the host beeped so far.
    size_t beeps() const {
        const std::string log = hostLog();
        size_t count = 0;
        for (size_t at = log.find("appkit: beep"); at != std::string::npos;
             at = log.find("appkit: beep", at + 1))
            ++count;
        return count;
    }
    // Command-W typed at the host while the window at path is key: the host beeps (its answer to
    // the key, awaited in its log) and the window is still there.
    void commandWLeaves(const std::string& path) {
        ASSERT_EQ(run({"ui", "wait", kApp, path}), 0) << diagnostics();
        const size_t before = beeps();
        ASSERT_EQ(run({"ui", "key", kApp, "cmd+w"}), 0) << diagnostics();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (beeps() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // polling the host's log file
        EXPECT_EQ(beeps(), before + 1) << "Command-W only beeps\n" << diagnostics();
        EXPECT_EQ(run({"ui", "tree", kApp, path, "--depth", "0"}), 0) << "Command-W took it away\n"
                                                                      << diagnostics();
    }
    // The host's Quit, from the popover's menu: it exits 0.
    void quitIsHonoured() {
        if (run({"ui", "wait", kApp, "popover", "--timeout", "1"}) != 0) openPopover();
        const int64_t beforeQuit = platformd::testing::lastEventSequence();
        ASSERT_EQ(run({"ui", "menu", kApp, "#prefsButton", "--choose", "Quit"}), 0) << diagnostics();
        auto exited =
            platformd::testing::waitForEvent("exit", {{"bundleIdentifier", kHostId}}, 60, beforeQuit);
        ASSERT_TRUE(exited) << hostLog();
        EXPECT_EQ(exited->find("status")->integerValue(), 0);
    }
};

TEST_F(HostCommandWRoad, CommandWOnAnAlertLeavesItAndTheHostAnswering) {
    ASSERT_GT(launchHost(), 0) << hostLog();
    openPopover();
    ASSERT_EQ(run({"ui", "menu", kApp, "#prefsButton", "--choose", "Preferences..."}), 0) << diagnostics();
    ASSERT_EQ(run({"ui", "press", kApp, "#useHiDPISwitch"}), 0) << diagnostics();
    commandWLeaves(kAlert);
    // Its buttons still answer, and its modal loop ends with it.
    ASSERT_EQ(run({"ui", "press", kApp, std::string(kAlert) + "/button \"Cancel\""}), 0) << diagnostics();
    ASSERT_EQ(run({"ui", "wait", kApp, kAlert, "--gone"}), 0) << diagnostics();
    ASSERT_EQ(run({"ui", "wait", kApp, "#useHiDPISwitch", "--value", "0"}), 0) << diagnostics();
    quitIsHonoured();
}

// Installed but not loaded: the popover asks for the person's permission, and its button opens
// the dialog in a modal session.
class HostCommandWRoadWithoutLoadedDrivers : public HostCommandWRoad {
  protected:
    HostCommandWRoadWithoutLoadedDrivers() { m_platformdArguments = {"--kexts", "none"}; }
    void installDrivers() {
        for (const char* id : {"com.quenby.QNExVideo", "com.quenby.QNExFramebuffer"}) {
            const std::string kext = m_platformd->root() + "/Library/Extensions/" + id + ".kext";
            std::filesystem::create_directories(kext + "/Contents");
            ASSERT_TRUE(cf::writePropertyListFile(cf::Dictionary{{"CFBundleIdentifier", id}},
                                                  kext + "/Contents/Info.plist",
                                                  cf::PropertyListFormat::XML));
        }
    }
};

TEST_F(HostCommandWRoadWithoutLoadedDrivers, CommandWOnTheDriversDialogLeavesItUp) {
    installDrivers();
    ASSERT_GT(launchHost(), 0) << hostLog();
    openPopover();
    ASSERT_EQ(run({"ui", "wait", kApp, "popover/button \"Allow Drivers...\"", "--timeout", "60"}), 0)
        << diagnostics();
    ASSERT_EQ(run({"ui", "press", kApp, "popover/button \"Allow Drivers...\""}), 0) << diagnostics();
    commandWLeaves(kDriversDialog);
    EXPECT_EQ(run({"ui", "press", kApp, "statusitem"}), 1) << "the dialog's session holds the host";
    // Its own Close ends the session: the status item answers again.
    ASSERT_EQ(run({"ui", "press", kApp, std::string(kDriversDialog) + "/button \"Close\""}), 0)
        << diagnostics();
    ASSERT_EQ(run({"ui", "wait", kApp, kDriversDialog, "--gone"}), 0) << diagnostics();
    ASSERT_EQ(run({"ui", "press", kApp, "statusitem"}), 0) << diagnostics();
    ASSERT_EQ(run({"ui", "wait", kApp, "popover", "--gone"}), 0) << diagnostics();
    ASSERT_EQ(run({"ui", "press", kApp, "statusitem"}), 0) << diagnostics();
    ASSERT_EQ(run({"ui", "wait", kApp, "popover"}), 0) << diagnostics();
    quitIsHonoured();
}

TEST_F(HostCommandWRoad, CommandWOnThePopoverLeavesItUsable) {
    ASSERT_GT(launchHost(), 0) << hostLog();
    openPopover();
    commandWLeaves("popover");
    // Its menu still opens, and the status item closes and opens it again.
    ASSERT_EQ(run({"ui", "menu", kApp, "#prefsButton"}), 0) << diagnostics();
    ASSERT_EQ(run({"ui", "press", kApp, "menu", "--action", "AXCancel"}), 0) << diagnostics();
    ASSERT_EQ(run({"ui", "wait", kApp, "menu", "--gone"}), 0) << diagnostics();
    ASSERT_EQ(run({"ui", "press", kApp, "statusitem"}), 0) << diagnostics();
    ASSERT_EQ(run({"ui", "wait", kApp, "popover", "--gone"}), 0) << diagnostics();
    ASSERT_EQ(run({"ui", "press", kApp, "statusitem"}), 0) << diagnostics();
    ASSERT_EQ(run({"ui", "wait", kApp, "popover"}), 0) << diagnostics();
    quitIsHonoured();
}

} // namespace
