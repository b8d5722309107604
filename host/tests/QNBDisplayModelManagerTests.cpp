// The display-model manager with a fake view manager and alerts, the fake clock and an archive
// in a temporary home: merging, removal, the remembered list and its archive, attempts and
// their expiry, deferred connections, disconnect-all and the screen server's reports.
#include "HostTestSupport.h"

#include "host/QNBButler.h"
#include "host/QNBDisplayModelManager.h"

#include "foundation/QNBDisplayQuery.h"
#include "foundation/Vocabulary.h"

#include "platform/core/Log.h"
#include "platform/dispatch/Testing.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/services/NSNetService.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace host;
using namespace host::testing;
using foundation::QNBDisplayModel;
using Models = QNBDisplayModelManager::Models;

// Builds a model from a name and optional identifiers; an address becomes both the host name and
// an address identifier, the fixed prefix and '~' followed by the address.
// identifyByFirstIdentifier comes last, so the identity is chosen with every identifier already
// set.
std::shared_ptr<QNBDisplayModel> model(const std::string& name, std::optional<std::string> deviceId,
                                       std::optional<std::string> serviceKey = std::nullopt,
                                       std::optional<std::string> address = std::nullopt) {
    auto m = QNBDisplayModel::create();
    m->setDisplayName(name);
    m->setDeviceIdentifier(deviceId);
    m->setServiceKey(serviceKey);
    if (address) {
        m->setAddressIdentifier("qnbAddressStringKey~" + *address);
        m->setHostName(address);
    }
    m->identifyByFirstIdentifier();
    return m;
}

class ArrayObserver final : public ns::NSObject {
  public:
    // Counts only changes to the displayModelArray key, so each add or remove can be checked as
    // exactly one change.
    void observeValueForKeyPath(const std::string& keyPath, ns::NSObject*, const ns::NSKeyValueChangeInfo&,
                                void*) override {
        if (keyPath == "displayModelArray") ++changes;
    }
    int changes = 0;
};

class QNBDisplayModelManagerTest : public ::testing::Test {
  protected:
    // Each call builds a new manager over the shared fakes and reads the archive in the temporary
    // home when created, so a later make() sees what an earlier manager wrote; post records only
    // name and options, dropping userInfo, and connect records the model handed to it.
    std::shared_ptr<QNBDisplayModelManager> make() {
        QNBDisplayModelManager::Collaborators c;
        c.viewManager = m_view;
        c.alerts = m_alerts;
        c.post = [this](const std::string& name, const std::optional<cf::Value>&, uint64_t options) {
            m_posts.push_back(name + " " + std::to_string(options));
        };
        c.connect = [this](const QNBDisplayModelManager::ModelPtr& m) { m_connects.push_back(m); };
        return QNBDisplayModelManager::create(std::move(c));
    }
    // Writes root straight to the archive path with the keyed archiver, bypassing the manager,
    // after creating the support folder; an ASSERT inside this helper ends only the helper, not
    // the calling test.
    void writeArchive(const ns::ArchivedObject& root) {
        ns::NSFileManager::defaultManager()->createDirectoryAtPath(
            m_root.home() + "/Library/Application Support/Quenby/Tessel", true);
        ASSERT_TRUE(ns::NSKeyedArchiver::archiveRootObject(root, m_root.archivePath()));
    }
    bool exists(const std::string& path) {
        return ns::NSFileManager::defaultManager()->fileExistsAtPath(path);
    }

    TemporaryRoot m_root;
    platform::LogCapture m_log{true};
    std::shared_ptr<FakeViewManager> m_view = std::make_shared<FakeViewManager>();
    std::shared_ptr<FakeAlerts> m_alerts = std::make_shared<FakeAlerts>();
    std::vector<std::string> m_posts;
    Models m_connects;
};

// A nameless model is handed back but never listed. A model sharing only the display name merges
// into the listed one, which is returned with the manager as its delegate; adding the listed model
// itself again changes nothing.
TEST_F(QNBDisplayModelManagerTest, AddingMergesByIdentifierAndNameAndLeavesNamelessModelsOut) {
    auto manager = make();
    auto nameless = model("", "dev-1");
    EXPECT_EQ(manager->addDisplayModel(nameless), nameless);
    EXPECT_TRUE(manager->displayModelArray().empty());

    auto kitchen = model("Kitchen", "dev-1");
    EXPECT_EQ(manager->addDisplayModel(kitchen), kitchen);
    // Only the display name in common: names count when adding.
    auto sameName = model("Kitchen", std::nullopt, "local.~_qnexvscreen._udp~Kitchen");
    EXPECT_EQ(manager->addDisplayModel(sameName), kitchen);
    ASSERT_EQ(manager->displayModelArray().size(), 1u);
    EXPECT_EQ(kitchen->delegate().get(), manager.get());

    // Listed again: answered unchanged, not merged with itself and dropped.
    EXPECT_EQ(manager->addDisplayModel(kitchen), kitchen);
    EXPECT_EQ(manager->displayModelArray(), Models{kitchen});
}

TEST_F(QNBDisplayModelManagerTest, AModelMatchingTwoListedModelsReplacesBothByTheirMergeAtTheEnd) {
    auto manager = make();
    auto byDevice = model("A", "dev-1");
    auto other = model("Other", "dev-9");
    auto byAddress = model("B", std::nullopt, std::nullopt, "10.0.0.5");
    byDevice->setClientMajorVersion(2);
    byDevice->setClientMinorVersion(5);
    byAddress->setClientMajorVersion(3);
    manager->addDisplayModel(byDevice);
    manager->addDisplayModel(other);
    manager->addDisplayModel(byAddress);

    auto both = model("C", "dev-1", std::nullopt, "10.0.0.5");
    auto kept = manager->addDisplayModel(both);
    EXPECT_EQ(kept, byDevice); // the merge starts from the first listed member
    EXPECT_EQ(manager->displayModelArray(), (Models{other, byDevice}));
    EXPECT_EQ(kept->addressIdentifier(), "qnbAddressStringKey~10.0.0.5");
    // The newer model's state is taken after the merge (versions merged number by number first).
    EXPECT_EQ(kept->displayName(), "C");
}

// Two adds then one remove give change counts of 2 then 3, and the list read back through
// valueForKey holds the one model left.
TEST_F(QNBDisplayModelManagerTest, EveryAddAndRemoveIsOneChangeOfTheListKey) {
    auto manager = make();
    auto observer = std::make_shared<ArrayObserver>();
    manager->addObserver(observer, "displayModelArray", ns::NSKeyValueObservingOptionNew);
    auto a = model("A", "dev-1");
    manager->addDisplayModel(a);
    manager->addDisplayModel(model("B", "dev-2"));
    EXPECT_EQ(observer->changes, 2);
    manager->removeDisplayModel(a);
    EXPECT_EQ(observer->changes, 3);
    EXPECT_EQ(manager->valueForKey("displayModelArray").arrayValue().size(), 1u);
    manager->removeObserver(observer.get(), "displayModelArray");
}

// The twin is pushed straight into the list and never merged, yet removing a still drops it
// because both have dev-1 as current identifier. The second manager's two remembered models are a
// and C, the ones added normally.
TEST_F(QNBDisplayModelManagerTest, RemovingWritesTheArchiveAndDropsModelsOfTheSameCurrentIdentifier) {
    auto manager = make();
    auto a = model("A", "dev-1");
    manager->addDisplayModel(a);
    auto twin = model("Twin", "dev-1");
    // Listed behind the manager's back, as a stale copy would be.
    manager->addDisplayModel(model("C", "dev-3"));
    const_cast<Models&>(manager->displayModelArray()).push_back(twin);
    manager->removeDisplayModel(a);
    ASSERT_EQ(manager->displayModelArray().size(), 1u);
    EXPECT_EQ(manager->displayModelArray()[0]->displayName(), "C");
    EXPECT_TRUE(m_log.contains("Removed Display Model: <QNBDisplayModel: "));
    // The remembered list is untouched by removal and was written.
    auto again = make();
    EXPECT_TRUE(again->unarchiveSuccessAtInit());
    EXPECT_EQ(again->persistentModelArray().size(), 2u);
}

// An archived model in auto-connect mode is remembered but not listed; a newly found model with
// the same device identifier takes on that choice and replaces the archived copy in the remembered
// list.
TEST_F(QNBDisplayModelManagerTest, RememberedChoicesReachANewModelOfTheSameDevice) {
    auto archived = model("Kitchen", "dev-1");
    archived->setAutoConnectMode(true);
    writeArchive(ns::ArchivedObject::arrayOfInstances(std::vector{archived}));
    auto manager = make();
    EXPECT_TRUE(manager->unarchiveSuccessAtInit());
    EXPECT_TRUE(m_log.contains("Display model prototype version: 3"));
    ASSERT_EQ(manager->persistentModelArray().size(), 1u);
    EXPECT_TRUE(manager->displayModelArray().empty()); // remembered models are never listed themselves

    auto found = model("Kitchen", "dev-1", "local.~_qnexvscreen._udp~Kitchen");
    manager->addDisplayModel(found);
    EXPECT_TRUE(found->autoConnectMode());
    EXPECT_EQ(manager->persistentModelArray(), Models{found});
}

// Read in one pass, the remembered list is the one adding its models in turn leaves: a model
// drops every earlier one sharing its service key, device identifier or address, and an earlier
// place of itself; models without identifiers all stay.
TEST_F(QNBDisplayModelManagerTest, TheRememberedListReadsAsAddingItsModelsInTurnLeavesIt) {
    auto a = model("A", "dev-1", "svc-a");
    auto b = model("B", "dev-2", std::nullopt, "10.0.0.2");
    auto c = model("C", "dev-3", "svc-a");                       // drops A by the service key
    auto d = model("D", std::nullopt, std::nullopt, "10.0.0.2"); // drops B by the address
    auto e = model("E", "dev-3", "svc-e");                       // drops C by the device identifier
    auto f = model("F", std::nullopt);                           // no identifiers: stays
    auto g = model("G", std::nullopt);
    auto h = model("H", "", ""); // empty identifiers name nothing
    auto i = model("I", "", "");
    const Models archived{a, b, c, d, e, f, b, g, h, i, model("J", "dev-9", "svc-e"), f}; // F moves last

    // Adding in turn: A; B; C drops A; D drops B; E drops C; F; B drops D and goes last; G, H, I;
    // J drops E; F leaves its earlier place, which gives B, G, H, I, J, F.
    auto byAdding = make();
    for (const auto& m : archived)
        byAdding->addPersistentDisplayModel(m, false);
    const Models expected = byAdding->persistentModelArray();
    ASSERT_EQ(expected.size(), 6u); // B, G, H, I, J, F
    EXPECT_EQ(QNBDisplayModelManager::rememberedInAddingOrder(archived), expected);

    writeArchive(ns::ArchivedObject::arrayOfInstances(archived));
    auto manager = make();
    ASSERT_TRUE(manager->unarchiveSuccessAtInit());
    // The archive is read into new objects, so the loaded list is compared with the expected one
    // by display name, not by pointer.
    std::vector<std::string> names, expectedNames;
    for (const auto& m : manager->persistentModelArray())
        names.push_back(m->displayName().value_or("?"));
    for (const auto& m : expected)
        expectedNames.push_back(m->displayName().value_or("?"));
    EXPECT_EQ(names, expectedNames);
}

// One model of an older object version makes the whole archive out of date: it is deleted and
// nothing is remembered, yet the read counts as a success. An empty list is current and stays on
// disk.
TEST_F(QNBDisplayModelManagerTest, AnArchiveOfAnotherVersionIsDeletedAndAnEmptyOneIsCurrent) {
    auto old = model("Old", "dev-1");
    old->setObjectVersion("QNBDisplayModel; Version; 2; Build; 1");
    writeArchive(ns::ArchivedObject::arrayOfInstances(std::vector{old, model("New", "dev-2")}));
    auto manager = make();
    EXPECT_TRUE(manager->unarchiveSuccessAtInit());
    EXPECT_TRUE(manager->persistentModelArray().empty());
    EXPECT_FALSE(exists(m_root.archivePath()));

    writeArchive(ns::ArchivedObject::arrayOf({}));
    EXPECT_TRUE(make()->unarchiveSuccessAtInit());
    EXPECT_TRUE(exists(m_root.archivePath()));
}

// A root that is not a list fails the read, is logged and renamed with a .bad suffix; the manager
// carries on, and its next archive reads back fine.
TEST_F(QNBDisplayModelManagerTest, ARootThatIsNoListIsUnreadableAndKeptAside) {
    writeArchive(ns::ArchivedObject(cf::Value("not a list")));
    auto manager = make();
    EXPECT_FALSE(manager->unarchiveSuccessAtInit());
    EXPECT_TRUE(m_log.contains("Error reading archive: " + m_root.archivePath()));
    EXPECT_TRUE(m_log.contains("Could not unarchive display models"));
    EXPECT_TRUE(exists(m_root.archivePath() + ".bad"));
    EXPECT_FALSE(exists(m_root.archivePath()));
    // The host works on and writes a valid archive.
    manager->addDisplayModel(model("A", "dev-1"));
    EXPECT_TRUE(manager->archiveDisplayModels());
    EXPECT_TRUE(make()->unarchiveSuccessAtInit());
}

// Each damaged archive is kept under the first free name, .bad, then .2.bad, then .3.bad, so no
// earlier copy is overwritten. A list whose first item is not a model counts as damaged, and
// nothing from it is remembered.
TEST_F(QNBDisplayModelManagerTest, GarbageAndAListNotStartingWithAModelAreSetAsideEachUnderItsOwnName) {
    ns::NSFileManager::defaultManager()->createDirectoryAtPath(
        m_root.home() + "/Library/Application Support/Quenby/Tessel", true);
    std::ofstream(m_root.archivePath()) << "bplist00 garbage";
    EXPECT_FALSE(make()->unarchiveSuccessAtInit());
    EXPECT_TRUE(exists(m_root.archivePath() + ".bad"));

    // Damaged the same way as garbage, not out of date: the user's models after the first stay
    // on disk, and the earlier damaged archive too.
    writeArchive(ns::ArchivedObject::arrayOf(
        {ns::ArchivedObject(cf::Value(int64_t{7})), ns::ArchivedObject::instance(model("A", "dev-1"))}));
    m_log.clear();
    auto manager = make();
    EXPECT_FALSE(manager->unarchiveSuccessAtInit());
    EXPECT_TRUE(m_log.contains("Error reading archive: " + m_root.archivePath()));
    EXPECT_TRUE(manager->persistentModelArray().empty());
    EXPECT_FALSE(exists(m_root.archivePath()));
    EXPECT_EQ(platformd::testing::readFile(m_root.archivePath() + ".bad"), "bplist00 garbage");
    // The kept file is read back with the butler directly once the model class is registered with
    // the archive reader, showing that dev-1 is still there in the second item.
    QNBDisplayModel::registerArchiveClass();
    auto kept = QNBButler::unarchiveFileWithPath(m_root.archivePath() + ".2.bad");
    ASSERT_TRUE(kept && kept->isArray() && kept->items().size() == 2u);
    EXPECT_EQ(kept->items()[1].as<QNBDisplayModel>()->deviceIdentifier(), "dev-1");

    std::ofstream(m_root.archivePath()) << "bplist00 more garbage";
    EXPECT_FALSE(make()->unarchiveSuccessAtInit());
    EXPECT_TRUE(exists(m_root.archivePath() + ".3.bad"));
    EXPECT_TRUE(exists(m_root.archivePath() + ".2.bad"));
}

// The display name holds a line break followed by text shaped like a log line; the
// end-of-connection log writes the break escaped as a backslash and n, and no captured line
// contains a raw newline.
TEST_F(QNBDisplayModelManagerTest, ADeviceNameWithALineBreakIsLoggedOnOneLine) {
    auto manager = make();
    auto evil =
        manager->addDisplayModel(model("iPad\n2026-12-10 10:00:00.000 Tessel Host[1:1] Forged", "dev-1"));
    manager->localConnectionMadeForDisplayModel(evil);
    m_log.clear();
    manager->localConnectionEndedForDisplayModel(evil);
    EXPECT_TRUE(
        m_log.contains("Connection ended for: iPad\\n2026-12-10 10:00:00.000 Tessel Host[1:1] Forged"));
    for (const auto& line : m_log.lines())
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

// Attempts for a listed device, for one never added and for a typed address all expire together
// after 20.5 s: the listed one gets the general alert, the unlisted one names the display as gone,
// the fake counts three activations, the status set empties and the typed-address model leaves the
// list.
TEST_F(QNBDisplayModelManagerTest, ExpiredConnectAttemptsAlertByWhetherTheDeviceIsStillListed) {
    auto manager = make();
    auto listed = model("Listed", "dev-1");
    auto gone = model("Gone", "dev-2");
    auto typed = QNBDisplayModel::displayModelWithAddressString("10.0.0.7");
    manager->addDisplayModel(listed);
    manager->addDisplayModel(typed);
    manager->addConnectionAttemptWithDisplayModel(listed);
    manager->addConnectionAttemptWithDisplayModel(gone);
    manager->addConnectionAttemptWithDisplayModel(typed);
    platform::installFakeClock().advance(platform::seconds(20));
    manager->validateConnections();
    EXPECT_TRUE(m_alerts->shown.empty()); // 20 s is not yet over 20 s
    platform::installFakeClock().advance(platform::seconds(0.5));
    manager->validateConnections();
    ASSERT_EQ(m_alerts->shown.size(), 3u);
    EXPECT_EQ(m_alerts->shown[0].message, "Could not connect");
    EXPECT_EQ(m_alerts->shown[0].informativeText, "Tessel could not communicate with the display device.");
    EXPECT_EQ(m_alerts->shown[1].informativeText, "The selected display, Gone, is no longer available.");
    EXPECT_EQ(m_alerts->activations, 3);
    EXPECT_TRUE(manager->connectionStatusSet().empty());
    EXPECT_EQ(manager->displayModelArray(), Models{listed}); // the typed address is dropped
    EXPECT_TRUE(m_log.contains("Connect to display timeout"));
}

// Deferring once sets the model's flag and keeps the attempt; deferring again drops the attempt. A
// deferred model is connected through the connect collaborator; once the deferral is removed,
// attempting again connects nothing.
TEST_F(QNBDisplayModelManagerTest, ASecondDeferredConnectDropsTheAttemptAndAResolveConnectsTheDeferredModel) {
    auto manager = make();
    auto m = model("Kitchen", "dev-1");
    manager->addDisplayModel(m);
    manager->addConnectionAttemptWithDisplayModel(m);
    manager->addDeferredConnectionForDisplayModel(m);
    EXPECT_TRUE(m->requestedDeferredConnection());
    EXPECT_TRUE(manager->connectionAttemptInProgressForDisplayModel(m));
    manager->addDeferredConnectionForDisplayModel(m);
    EXPECT_FALSE(manager->connectionAttemptInProgressForDisplayModel(m));
    manager->attemptDeferredConnectionForDisplayModel(m);
    EXPECT_EQ(m_connects, Models{m});
    manager->removeDeferredConnectionForDisplayModel(m);
    EXPECT_FALSE(m->requestedDeferredConnection());
    manager->attemptDeferredConnectionForDisplayModel(m);
    EXPECT_EQ(m_connects.size(), 1u);
}

TEST_F(QNBDisplayModelManagerTest, AFailedResolveMarksTheModelAndDropsItsDeferredConnection) {
    auto manager = make();
    auto service = ns::NSNetService::create("local.", "_qnexvscreen._udp", "Kitchen");
    auto m = manager->addDisplayModel(model("Kitchen", std::nullopt, "local.~_qnexvscreen._udp~Kitchen"));
    manager->addConnectionAttemptWithDisplayModel(m);
    manager->addDeferredConnectionForDisplayModel(m);
    // The failure matches the model by service key: the model is marked, and its flag and the
    // deferred set are cleared.
    manager->resolveFailedForService(service);
    EXPECT_TRUE(m->failedToResolve());
    EXPECT_FALSE(m->requestedDeferredConnection());
    EXPECT_TRUE(manager->deferredConnectionSet().empty());
    manager->attemptDeferredConnectionForDisplayModel(m);
    EXPECT_TRUE(m_connects.empty()) << "nothing waits for the resolve any more";
    // The attempt itself is found by any of its identifiers' key paths until it is answered.
    EXPECT_TRUE(
        manager->connectionAttemptInProgressForIdentifier("local.~_qnexvscreen._udp~Kitchen", "serviceKey"));
    EXPECT_FALSE(manager->connectionAttemptInProgressForIdentifier("local.~_qnexvscreen._udp~Kitchen",
                                                                   "deviceIdentifier"));
    EXPECT_FALSE(manager->connectionAttemptInProgressForIdentifier("", "serviceKey"));
    EXPECT_FALSE(manager->disconnectionAttemptInProgressForIdentifier("local.~_qnexvscreen._udp~Kitchen",
                                                                      "serviceKey"));
    // A later resolve of the same service clears the mark.
    manager->resolveSucceededForService(service);
    EXPECT_FALSE(m->failedToResolve());
    manager->resolveFailedForService(ns::NSNetService::create("local.", "_qnexvscreen._udp", "Elsewhere"));
    EXPECT_FALSE(m->failedToResolve()) << "another service's failure";
}

// Four listed models: the pad and the Mac connected by this Mac, one connected elsewhere and one
// idle. Exilable takes only the pad, the Mac in the background is non-exilable, and the Bonjour
// check looks only at local connections, so changing the elsewhere model's mechanism changes
// nothing until the Mac's does.
TEST_F(QNBDisplayModelManagerTest, TheInUseSelectionsTakeOnlyDisplaysConnectedByThisMac) {
    auto manager = make();
    EXPECT_FALSE(manager->displayInUse());
    auto pad = manager->addDisplayModel(model("Old Pad", "dev-a"));
    pad->setPlatformName("iPad");
    auto mac = manager->addDisplayModel(model("Mac", "dev-m"));
    mac->setPlatformName("MacOSX");
    auto elsewhere = manager->addDisplayModel(model("Elsewhere", "dev-e"));
    auto idle = manager->addDisplayModel(model("Idle", "dev-i"));
    manager->localConnectionMadeForDisplayModel(pad);
    manager->localConnectionMadeForDisplayModel(mac);
    mac->setInBackground(true);
    elsewhere->setConnected(true); // connected by another Mac
    (void)idle;

    EXPECT_EQ(manager->exilableDisplaysInUse(), Models{pad});
    EXPECT_EQ(manager->locallyConnectedDisplayModels(), (Models{pad, mac}));
    EXPECT_TRUE(manager->displayInUse());
    EXPECT_TRUE(manager->nonExilableDisplayInUse()) << "the Mac in the background";
    EXPECT_FALSE(manager->bonjourMechanismDisplayInUse());
    elsewhere->setDisplayMechanism(foundation::QNBBonjourDiscoveryMechanism);
    EXPECT_FALSE(manager->bonjourMechanismDisplayInUse()) << "not connected by this Mac";
    mac->setDisplayMechanism(foundation::QNBBonjourDiscoveryMechanism);
    EXPECT_TRUE(manager->bonjourMechanismDisplayInUse());

    // Ending by device identifier takes the Mac out of every selection; resetting empties the
    // list, and displayInUse with it.
    manager->localConnectionEndedForDeviceIdentifier("dev-m");
    EXPECT_FALSE(manager->nonExilableDisplayInUse());
    EXPECT_EQ(manager->locallyConnectedDisplayModels(), Models{pad});
    manager->resetDisplayModels();
    EXPECT_TRUE(manager->displayModelArray().empty());
    EXPECT_FALSE(manager->displayInUse());
}

// Room is checked before each connection and is still there before the fourth; three active plus
// one in the background make four and leave none.
TEST_F(QNBDisplayModelManagerTest, FourActiveOrBackgroundConnectionsLeaveNoRoom) {
    auto manager = make();
    for (int i = 0; i < 4; ++i) {
        auto m = manager->addDisplayModel(model("D" + std::to_string(i), "dev-" + std::to_string(i)));
        EXPECT_TRUE(manager->roomForOneMore());
        manager->localConnectionMadeForDisplayModel(m);
        if (i == 3) m->setInBackground(true);
    }
    EXPECT_EQ(manager->activeServerCount(), 3u);
    EXPECT_EQ(manager->backgroundServerCount(), 1u);
    EXPECT_FALSE(manager->roomForOneMore());
}

// Three models are connected, then marked as host disconnections with attempts. After the
// announce, a check keeps all three in the set; a check after two ends does not complete; after
// the third, two checks give one completion and the batch is over.
TEST_F(QNBDisplayModelManagerTest, DisconnectAllCompletesOnceWhenTheLastMemberIsThrough) {
    auto manager = make();
    Models three;
    for (int i = 0; i < 3; ++i) {
        auto m = manager->addDisplayModel(model("D" + std::to_string(i), "dev-" + std::to_string(i)));
        manager->localConnectionMadeForDisplayModel(m);
        manager->addHostDisconnectionForDisplayModel(m);
        manager->addDisconnectionAttemptWithDisplayModel(m);
        three.push_back(m);
    }
    manager->hostWillDisconnectAll(three);
    EXPECT_EQ(m_view->count("hostWillDisconnectAll"), 1u);
    manager->validateConnections();
    EXPECT_EQ(manager->disconnectAllSet().size(), 3u);
    manager->localConnectionEndedForDisplayModel(three[0]);
    manager->localConnectionEndedForDisplayModel(three[1]);
    manager->validateConnections();
    EXPECT_EQ(m_view->count("disconnectAllComplete"), 0u);
    manager->localConnectionEndedForDisplayModel(three[2]);
    manager->validateConnections();
    manager->validateConnections();
    EXPECT_EQ(m_view->count("disconnectAllComplete"), 1u);
    EXPECT_FALSE(manager->isDisconnectAllInProgress());
    // The user disconnected them: they stay listed, idle.
    EXPECT_EQ(manager->displayModelArray().size(), 3u);
}

// A device the user disconnected stays listed, idle, when its connection ends, so it can be
// connected again; over USB the cable's device is gone with its connection, so it leaves.
TEST_F(QNBDisplayModelManagerTest, AUSBModelTheUserDisconnectedIsRemovedWhenItsConnectionEnds) {
    auto manager = make();
    auto usb = model("Cable", "dev-usb");
    usb->setDisplayMechanism(foundation::QNBUSBConnectionMechanism);
    usb = manager->addDisplayModel(usb);
    auto network = manager->addDisplayModel(model("Air", "dev-air"));
    for (const auto& m : {usb, network}) {
        manager->localConnectionMadeForDisplayModel(m);
        manager->addHostDisconnectionForDisplayModel(m);
    }
    // Both were disconnected by the user; once both connections end, only the network model stays,
    // idle.
    manager->localConnectionEndedForDisplayModel(usb);
    manager->localConnectionEndedForDisplayModel(network);
    ASSERT_EQ(manager->displayModelArray().size(), 1u);
    EXPECT_EQ(manager->displayModelArray()[0]->displayName(), "Air");
    EXPECT_FALSE(manager->displayModelArray()[0]->connected());
}

// The server report carries an empty device identifier beside a service key: the kept model's
// identity and identifier type are the service key, and it is found by that key.
TEST_F(QNBDisplayModelManagerTest, AnEmptyDeviceIdentifierBesideAServiceKeyKeepsTheServiceKeyAsIdentity) {
    auto manager = make();
    const std::string key = "local.~_qnexvscreen._udp~Kitchen";
    auto reported = QNBDisplayModel::displayModelWithNotificationDictionary(
        cf::Value(cf::Dictionary{{"deviceIdentifier", ""},
                                 {"serviceKey", key},
                                 {"displayName", "Kitchen"},
                                 {"connectionMechanism", "3"}}));
    auto kept = manager->addDisplayModel(reported);
    manager->localConnectionMadeForDisplayModel(kept);
    ASSERT_EQ(manager->displayModelArray().size(), 1u);
    EXPECT_EQ(kept->uniqueIdentifier(), key);
    EXPECT_EQ(kept->currentIdentifierType(), foundation::QNBServiceKey);
    EXPECT_EQ(manager->displayModelForServiceKey(key), kept);
}

TEST_F(QNBDisplayModelManagerTest, ServerReportsOfOtherKindsChangeNothing) {
    auto manager = make();
    auto m = manager->addDisplayModel(model("Kitchen", "dev-1"));
    manager->localConnectionMadeForDisplayModel(m);
    // A report whose device identifier is a number, a bare string and a missing hosting update all
    // leave the connection as it is; only a dictionary naming dev-1 as text ends it.
    manager->localConnectionEndedWithDictionary(cf::Value(cf::Dictionary{{"deviceIdentifier", int64_t{1}}}));
    manager->localConnectionEndedWithDictionary(cf::Value("dev-1"));
    manager->displayHostingUpdateForDisplayQueries(std::nullopt);
    EXPECT_TRUE(m->connected());
    manager->localConnectionEndedWithDictionary(cf::Value(cf::Dictionary{{"deviceIdentifier", "dev-1"}}));
    EXPECT_FALSE(m->connected());
    EXPECT_TRUE(manager->displayModelArray().empty()); // not disconnected by the user
}

// Two models come from server reports with the same mechanism value; a query for dev-1 that is
// hosted, connected and in the background marks the served model local, in the background and
// inactive, and the model with no query is dropped as dangling.
TEST_F(QNBDisplayModelManagerTest, HostingQueriesUpdateModelsAndDropDanglingServerModels) {
    auto manager = make();
    auto served = QNBDisplayModel::displayModelWithNotificationDictionary(cf::Value(cf::Dictionary{
        {"deviceIdentifier", "dev-1"}, {"displayName", "Served"}, {"connectionMechanism", "3"}}));
    auto dangling = QNBDisplayModel::displayModelWithNotificationDictionary(cf::Value(cf::Dictionary{
        {"deviceIdentifier", "dev-2"}, {"displayName", "Dangling"}, {"connectionMechanism", "3"}}));
    manager->addDisplayModel(served);
    manager->addDisplayModel(dangling);
    auto query = std::make_shared<foundation::QNBDisplayQuery>();
    query->setDeviceIdentifier("dev-1");
    query->setHosted(true);
    query->setConnected(true);
    query->setBackground(true);
    manager->displayHostingUpdateForDisplayQueries(std::vector{query});
    EXPECT_EQ(manager->displayModelArray(), Models{served});
    EXPECT_TRUE(served->localConnection());
    EXPECT_TRUE(served->inBackground());
    EXPECT_EQ(served->stateType(), foundation::QNBTesselListingInactiveType);
    EXPECT_TRUE(m_log.contains("Removed dangling mechanism display model: "));
}

TEST_F(QNBDisplayModelManagerTest, TheMultiQueryGoesToAllSessionsImmediately) {
    // The multi query is posted once with options 3; the fake post records only the name and
    // options.
    make()->queryConnectionStatusForCurrentDisplays();
    EXPECT_EQ(m_posts, std::vector<std::string>{std::string(foundation::kDisplayHostingMultiQuery) + " 3"});
}

} // namespace
