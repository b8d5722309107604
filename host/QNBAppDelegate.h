// Tessel Host's application delegate: start-up and its driver check, launching, watching and
// stopping the screen server, quitting, the login item, the distributed notifications between
// the host and the screen server, connect and disconnect requests, disconnect-all, the display
// limit, and the status tick with auto-connect.
//
// What it reaches outside the host's own objects is an environment given at construction
// (posting, launching, process lookup, kext information, clock, alerts, view manager, thread
// start), so tests drive it without platformd.
#pragma once

#include "host/QNBDisplayModelManager.h"

#include "platform/appkit/BITHockeyManager.h"
#include "platform/appkit/NSApplication.h"
#include "platform/corefoundation/Value.h"
#include "platform/foundation/NSNotification.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ns {
class NSBundle;
class NSNetService;
class NSTimer;
} // namespace ns

namespace dispatch {
class Source;
} // namespace dispatch

namespace foundation {
class QNBDisplayQuery;
class QNBPreferences;
} // namespace foundation

namespace host {

class HostAlerts;
class QNBBonjourManager;
class QNBViewManagerInterface;

class QNBAppDelegate final : public appkit::NSApplicationDelegate,
                             public appkit::BITHockeyManagerDelegate,
                             public std::enable_shared_from_this<QNBAppDelegate> {
  public:
    using ModelPtr = QNBDisplayModelManager::ModelPtr;
    using Models = QNBDisplayModelManager::Models;
    using Block = std::function<void()>;
    using Handler = void (QNBAppDelegate::*)(const ns::NSNotification&);
    using Queries = std::vector<std::shared_ptr<foundation::QNBDisplayQuery>>;

    // The crash-reporting service's identifier for the host, and the maker's name.
    static constexpr const char* kCrashReporterIdentifier = "a4c09e7b31d25f86e0b9c4d7f2a61e38";
    static constexpr const char* kCompanyName = "Quenby";
    static constexpr const char* kDriverBundleIdentifiers[] = {"com.quenby.QNExVideo",
                                                               "com.quenby.QNExFramebuffer"};
    static constexpr double kWatchdogInterval = 10.0;
    // The least time between two launches of a screen server that does not come up or does not
    // stay up; a server that answered and then crashed gets one prompt relaunch besides.
    static constexpr double kServerLaunchInterval = 10.0;
    static constexpr double kConnectionStatusInterval = 3.0;
    static constexpr double kAutoConnectInterval = 3.0;
    static constexpr double kAutoConnectPause = 0.25;
    // How long after asking an auto-connect pass still takes the server's first answer as leave
    // to connect: a loaded machine may answer after the pause. Beyond this the answer is taken
    // for the next pass's, which asks again.
    static constexpr double kAutoConnectAnswerWait = 5.0;
    static constexpr double kDisconnectAllPause = 0.1;
    static constexpr unsigned kProcessSlots = 10;
    static constexpr double kTerminateWait = 0.4; // after the terminate notification
    static constexpr double kKillWait = 0.2;      // between SIGTERM and SIGKILL

    struct Environment {
        std::shared_ptr<appkit::NSApplication> application;
        // The host's bundle: its resources, Info.plist and path.
        std::shared_ptr<ns::NSBundle> bundle;
        foundation::QNBPreferences* preferences = nullptr;
        std::shared_ptr<QNBDisplayModelManager> displayModelManager;
        std::shared_ptr<QNBBonjourManager> bonjourManager;
        // Made at launch (the view manager builds the status item and popover).
        std::function<std::shared_ptr<QNBViewManagerInterface>()> makeViewManager;
        std::shared_ptr<HostAlerts> alerts;

        // Distributed posts (object null) and observations (object filter none).
        std::function<void(const std::string& name, const std::optional<cf::Value>& userInfo,
                           uint64_t options)>
            post;
        std::function<void(const std::string& name, std::function<void(const ns::NSNotification&)> block)>
            observe;
        // In-process observations on the default centre.
        std::function<void(const std::string& name, std::function<void(const ns::NSNotification&)> block)>
            observeLocal;

        // Whether a file is there (the screen server's bundle, once found among the resources).
        std::function<bool(const std::string& path)> fileExists;
        // The workspace's launch of an application bundle, and its opening of a URL.
        std::function<bool(const std::string& path)> launchApplication;
        std::function<bool(const std::string& url)> openURL;
        // GetAllPIDsForProcessName and kill(2).
        std::function<int(const char* name, int32_t* pids, unsigned capacity, unsigned* count, int* error)>
            lookupProcesses;
        std::function<void(int32_t pid, int signal)> sendSignal;
        // The kernel-extension manager: loaded kexts of the identifiers, installed kext URL.
        std::function<std::optional<cf::Value>(const cf::Value& identifiers)> loadedKextInfo;
        std::function<std::optional<std::string>(const std::string& identifier)> installedKextURL;
        // Login items of the user, by the application's file URL.
        std::function<void(const std::string& url)> addLoginItem;
        std::function<void(const std::string& url)> deleteLoginItem;

        // Clock: wall time, and sleeping the calling thread.
        std::function<double()> wallNow;
        std::function<void(double seconds)> sleepFor;
        // A new background thread, and the queues.
        std::function<void(Block)> startThread;
        std::function<void(Block)> runOnGlobalQueue;
        // Runs the block on the main thread and waits for it (at once on the main thread).
        std::function<void(Block)> performOnMainThreadAndWait;
        // The updater's activation (first thing at start-up) and the system version text.
        std::function<void()> activateUpdater;
        std::function<std::optional<std::string>()> systemVersion;
        // How many running applications have the bundle identifier.
        std::function<size_t(const std::string& bundleIdentifier)> runningApplicationCount;

        // platformd's centres and workspace, the process's application, bundle, preferences,
        // shared managers and alerts, the process clock and threads.
        static Environment standard();
    };

    static std::shared_ptr<QNBAppDelegate> make(Environment environment);
    explicit QNBAppDelegate(Environment environment);
    ~QNBAppDelegate() override;

    // ---- Application life ------------------------------------------------------------------
    void applicationDidFinishLaunching(const ns::NSNotification& notification) override;
    void applicationWillTerminate(const ns::NSNotification& notification) override;
    void applicationDidBecomeActive(const ns::NSNotification& notification);
    void applicationDidResignActive(const ns::NSNotification& notification);
    void hostStartup();
    void showMainApplicationWindowForCrashManager() {}
    // What the main interface file brings in a bundle's program: the File menu, whose Close
    // (Command-W) closes the key window. No menu bar shows it; its key equivalents still work.
    static std::shared_ptr<appkit::NSMenu> mainMenu();

    // ---- The screen server ------------------------------------------------------------------
    void startServerProcess();
    void killServerProcess();
    void virtualScreenOff();
    void restartServerProcess();
    void startVirtualScreenIfNotRunning();
    void launchWatchdogTimer();
    void launchPeriodicConnectionStatusTimer();
    void toggleLoginItemWithPreference();
    // The stop sequence, then quit; what SIGTERM leads to, once.
    void terminateApplication();
    void updaterWillInstallUpdate(const ns::NSNotification& notification);

    std::optional<std::string> aboutURL() const;
    std::optional<std::string> helpURL() const;
    std::optional<std::string> installerURL() const;
    void openAboutURL();
    void openHelpURL();
    void openGetInstallerURL();
    void validateURLs();
    // A second copy of the host tells the user so and quits.
    void exitDuplicateInstances();

    // ---- Notifications -------------------------------------------------------------------------
    void processDistributedTerminationRequest(const ns::NSNotification& notification);
    void prefsChangedNotification(const ns::NSNotification& notification);
    void serverConnectedToDeviceNotification(const ns::NSNotification& notification);
    void serverDisconnectedFromDeviceNotification(const ns::NSNotification& notification);
    void hostInformationRequest(const ns::NSNotification& notification);
    void displayHostingResponse(const ns::NSNotification& notification);
    void displayHostingMultiResponse(const ns::NSNotification& notification);
    void remoteDisconnectAllConnectedDisplays(const ns::NSNotification& notification);
    void virtualScreensDidChange(const ns::NSNotification& notification);
    void virtualScreensDidRemoveService(const ns::NSNotification& notification);
    void netServiceTXTRecordChanged(const ns::NSNotification& notification);

    // ---- Requests ------------------------------------------------------------------------------
    void connectToVirtualScreenWith(const ModelPtr& model);
    void connectVirtualScreenWithAddressString(const std::string& address);
    void disconnectVirtualScreenWith(const ModelPtr& model);
    void disconnectAllConnectedDisplays();
    void disconnectConnectedDisplays(const Models& models);
    bool mediateClientCapabilities(const ModelPtr& model);
    void presentConnectionError();
    // Sends away the displays of old single-connection clients that are in use, telling the
    // user once (not while that alert is already up); YES when any display was sent away.
    bool exileSingleDisplayClients();
    bool exileDisplayModels(const Models& models);
    void refreshAvailableServices();
    void autoConnectDisplays();
    void displayHostingQueryForService(const std::shared_ptr<ns::NSNetService>& service);
    void displayHostingQueryForHostname(const std::optional<std::string>& hostName);
    void connectionStatusCheck();

    // ---- State ---------------------------------------------------------------------------------
    const std::optional<std::string>& screenServerApplication() const { return m_screenServerApplication; }
    double lastAutoConnectDate() const { return m_lastAutoConnectDate.load(); }
    bool autoConnectInProgress() const { return m_autoConnectInProgress.load(); }
    bool automaticallyChecksForUpdates() const { return m_automaticallyChecksForUpdates; }
    void setAutomaticallyChecksForUpdates(bool on) { m_automaticallyChecksForUpdates = on; }
    bool versionDisconnectPanelShowing() const { return m_versionDisconnectPanelShowing; }
    // Kept for a timeout of connection attempts and the driver's installation; nothing uses them.
    std::shared_ptr<ns::NSTimer> connectionAttemptTimeoutTimer() const {
        return m_connectionAttemptTimeoutTimer.lock();
    }
    void setConnectionAttemptTimeoutTimer(std::weak_ptr<ns::NSTimer> timer) {
        m_connectionAttemptTimeoutTimer = std::move(timer);
    }
    bool videoDriverInstalled() const { return m_videoDriverInstalled; }
    void setVideoDriverInstalled(bool installed) { m_videoDriverInstalled = installed; }
    const std::shared_ptr<QNBViewManagerInterface>& viewManager() const { return m_viewManager; }
    bool watchdogRunning() const;
    bool statusTimerRunning() const;
    // Set while no server has answered since a process lookup last found none, or since an
    // auto-connect pass asked and heard nothing: auto-connect sends nothing then, as the
    // request would reach nobody and stand as an attempt.
    bool serverAwaited() const { return m_serverAwaited.load(); }

    // The distributed observations of start-up, in order, and the in-process ones.
    static const std::vector<std::pair<std::string, Handler>>& distributedObservations();
    static const std::vector<std::pair<std::string, Handler>>& localObservations();

  private:
    void registerObservers();
    void installTerminationHandler();
    // The process lookup of the screen server (status as GetAllPIDsForProcessName).
    int lookUpServer(int32_t* pids, unsigned* count) const;
    // Whether a watchdog step may launch the server now: the last one launched answered (and
    // so crashed since), or was launched kServerLaunchInterval ago or more, either way in time.
    bool serverLaunchDue() const;
    // The injected wall clock, or the system's when none was given.
    double wallNow() const;
    // A server's notification proves it listens: auto-connect may go ahead. A multi-response
    // gives its queries, the server's word on every connection it serves.
    void serverAnswered(const std::optional<Queries>& queries = std::nullopt);
    // Whether an auto-connect pass still wants to connect the model: in auto-connect mode,
    // listed, available, not connected, no attempt under way, not served by the server by its
    // last word.
    bool autoConnectWanted(const ModelPtr& model) const;
    bool servedByServer(const ModelPtr& model) const;
    // Whether a connected query of the list names the model (device identifier, service key or
    // address identifier).
    static bool namedConnected(const Queries& queries, const ModelPtr& model);
    // Ends, as a report of the server would, the connections of this Mac's server that two
    // answers running no longer name.
    void endConnectionsNoLongerNamed(const Queries& queries);
    // The device a pass asked about and heard nothing on within its pause: the server's first
    // answer within kAutoConnectAnswerWait of asking connects it.
    void connectLateAutoConnect();
    // The models of the list given that are gone from the live list, and whose Bonjour service
    // is still announced and resolved, are listed again from it.
    void listAnnouncedDevicesAgain(const Models& listedBefore);
    std::optional<std::string> urlForInfoKey(const char* key) const;
    std::string localized(const char* text) const;
    bool driversLoaded();
    QNBDisplayModelManager& models() const { return *m_env.displayModelManager; }
    foundation::QNBPreferences& preferences() const;
    void post(const std::string& name, std::optional<cf::Value> userInfo, uint64_t options) const;

    Environment m_env;
    std::shared_ptr<QNBViewManagerInterface> m_viewManager;
    std::optional<std::string> m_screenServerApplication;
    std::weak_ptr<ns::NSTimer> m_watchdogTimer;
    std::weak_ptr<ns::NSTimer> m_connectionStatusTimer;
    std::shared_ptr<dispatch::Source> m_terminationSource;
    std::atomic<double> m_lastAutoConnectDate{0};
    std::atomic<bool> m_autoConnectInProgress{false};
    std::atomic<bool> m_terminating{false};
    std::atomic<bool> m_serverAwaited{false};
    // Answers heard from a server (hosting responses), counted so the auto-connect pass can
    // tell whether one came after it asked.
    std::atomic<uint64_t> m_serverAnswers{0};
    // Wall time of the last launch of the server (none before the first), and the answers
    // heard by then.
    std::optional<double> m_lastServerLaunchDate;
    uint64_t m_serverAnswersAtLaunch = 0;
    // Set by the first launch within kServerLaunchInterval of the one before (the prompt
    // relaunch of a server that came up and crashed): from then on launches keep the interval.
    // A server that ran an interval or more before it crashed is relaunched at once anyway.
    bool m_promptRelaunchSpent = false;
    // Main thread: the queries of the server's last multi-response, and the device a pass
    // left waiting for an answer, with the wall time it asked.
    Queries m_lastAnswer;
    struct LateAutoConnect {
        ModelPtr model;
        double askedAt = 0;
    };
    std::optional<LateAutoConnect> m_lateAutoConnect;
    // Main thread: the models shown connected by this Mac's server that the last answer did
    // not name.
    Models m_unnamedConnections;
    bool m_automaticallyChecksForUpdates = false;
    bool m_observing = false;
    // The delegate's own lock; it guards the version-disconnect alert's flag.
    std::recursive_mutex m_lock;
    bool m_versionDisconnectPanelShowing = false;
    std::weak_ptr<ns::NSTimer> m_connectionAttemptTimeoutTimer;
    bool m_videoDriverInstalled = false;
};

} // namespace host
