/*
 * Tests QNBDisplayModel keyed archiving: which keys are written and read back, how the archived
 * version text decides whether later keys are restored, how values of the wrong kind are dropped
 * with log lines, and that truncated data is refused. It also checks what copy carries and a round
 * trip of a large array. archiveOfModel builds a keyed-archive property list by hand so a test
 * controls every stored value, and read registers the class before unarchiving and casts the root.
 */
#include "foundation/QNBDisplayModel.h"

#include "platform/core/Log.h"
#include "platform/corefoundation/PropertyList.h"
#include "platform/foundation/NSKeyedArchiver.h"

#include <gtest/gtest.h>

using namespace foundation;

namespace {

// Service key used both to build models and in the expectations.
constexpr char kKey[] = "local.~_qnexvscreen._udp~Demo iPad";

// Sets the archived identity, name, version and auto-connect fields, leaving addressIdentifier,
// platform name and connection flags at their defaults.
std::shared_ptr<QNBDisplayModel> demoModel() {
    auto model = QNBDisplayModel::create();
    model->setServiceKey(std::string(kKey));
    model->setHostName(std::string("127.0.0.2"));
    model->setDisplayName(std::string("Demo iPad"));
    model->setAutoConnectMode(true);
    model->setClientMajorVersion(2);
    model->setClientMinorVersion(4);
    model->setClientSubVersion(1);
    model->setDeviceIdentifier(std::string("demo-1"));
    model->setUniqueIdentifier(std::string("demo-1"));
    model->setCurrentIdentifierType(QNBDeviceIdentifier);
    return model;
}

// An archive whose root is one model written as the dictionary fields (plus its class).
std::string archiveOfModel(cf::Dictionary fields) {
    // $class is an index into $objects: slot 2 holds the class description, slot 1 these fields,
    // slot 0 the "$null" placeholder, and $top's root points at slot 1.
    fields.insert_or_assign("$class", cf::Value::uid(2));
    cf::Array objects{cf::Value("$null"), cf::Value(std::move(fields)),
                      cf::Value(cf::Dictionary{
                          {"$classname", cf::Value("QNBDisplayModel")},
                          {"$classes", cf::Value(std::vector<std::string>{"QNBDisplayModel", "NSObject"})}})};
    cf::Value plist(cf::Dictionary{{"$archiver", cf::Value("NSKeyedArchiver")},
                                   {"$version", cf::Value(int64_t{100000})},
                                   {"$top", cf::Value(cf::Dictionary{{"root", cf::Value::uid(1)}})},
                                   {"$objects", cf::Value(std::move(objects))}});
    // Written in binary form, like data produced by NSKeyedArchiver.
    auto data = cf::dataFromPropertyList(plist, cf::PropertyListFormat::Binary);
    return std::string(data->begin(), data->end());
}

std::shared_ptr<QNBDisplayModel> read(std::string_view bytes) {
    // Registration must precede unarchiving for the class name to resolve to QNBDisplayModel.
    QNBDisplayModel::registerArchiveClass();
    auto root = ns::NSKeyedUnarchiver::unarchiveObjectWithData(bytes);
    // Null when the data is refused or the root is not a QNBDisplayModel.
    return root ? root->as<QNBDisplayModel>() : nullptr;
}

} // namespace

TEST(QNBDisplayModelArchive, TwelveKeysRoundTripAndNothingElse) {
    auto model = demoModel();
    // Connected, presentation mode and platform name are set to show that none of them is
    // archived.
    model->setConnected(true);
    model->setPresentationMode(true);
    model->setPlatformName(std::string("iPad"));
    auto data = ns::NSKeyedArchiver::archivedDataWithRootObject(ns::ArchivedObject::instance(model));
    ASSERT_TRUE(data);

    auto plist = cf::propertyListFromData(*data);
    const cf::Value* fields = plist->find("$objects")->at(1);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->count(), 13u); // twelve keys and the class
    EXPECT_EQ(*fields->find("autoConnectMode"), cf::Value(true));
    // The identifier type is stored as a plain number.
    EXPECT_EQ(*fields->find("currentIdentifierType"), cf::Value(3));
    EXPECT_FALSE(fields->find("platformName"));

    auto back = read(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    ASSERT_TRUE(back);
    // The reader keeps the writer's version text rather than the one its own constructor built.
    EXPECT_EQ(back->objectVersion(), model->objectVersion());
    EXPECT_EQ(back->serviceKey(), kKey);
    EXPECT_EQ(back->hostName(), "127.0.0.2");
    EXPECT_EQ(back->displayName(), "Demo iPad");
    EXPECT_TRUE(back->autoConnectMode());
    EXPECT_EQ(back->clientMajorVersion(), 2u);
    EXPECT_EQ(back->clientMinorVersion(), 4u);
    EXPECT_EQ(back->clientSubVersion(), 1u);
    EXPECT_EQ(back->deviceIdentifier(), "demo-1");
    EXPECT_EQ(back->uniqueIdentifier(), "demo-1");
    EXPECT_FALSE(back->addressIdentifier());
    EXPECT_EQ(back->currentIdentifierType(), QNBDeviceIdentifier);
    // What is not archived keeps its initial value.
    EXPECT_FALSE(back->connected());
    EXPECT_FALSE(back->presentationMode());
    EXPECT_FALSE(back->platformName());
    // Idle follows from connected being false after reading.
    EXPECT_EQ(back->stateType(), QNBTesselListingIdleType);
}

TEST(QNBDisplayModelArchive, VersionOneOrNoVersionRestoresOnlyTheFirstEightKeys) {
    // These fields hold identity keys, but no objectVersion, so the expectations below show which
    // keys an unversioned archive restores.
    cf::Dictionary fields{
        {"serviceKey", cf::Value(kKey)},           {"displayName", cf::Value("Demo iPad")},
        {"clientMajorVersion", cf::Value(2)},      {"deviceIdentifier", cf::Value("demo-1")},
        {"uniqueIdentifier", cf::Value("demo-1")}, {"currentIdentifierType", cf::Value(3)}};
    auto noVersion = read(archiveOfModel(fields));
    ASSERT_TRUE(noVersion);
    EXPECT_FALSE(noVersion->objectVersion());
    EXPECT_EQ(noVersion->serviceKey(), kKey);
    EXPECT_EQ(noVersion->clientMajorVersion(), 2u);
    // Identity keys present in the archive are dropped without a version, while serviceKey and
    // clientMajorVersion are kept.
    EXPECT_FALSE(noVersion->deviceIdentifier());
    EXPECT_FALSE(noVersion->uniqueIdentifier());
    EXPECT_EQ(noVersion->currentIdentifierType(), QNBUninitialized);

    // Version 1 behaves like no version for the identity keys.
    fields.insert_or_assign("objectVersion", cf::Value("QNBDisplayModel; Version; 1; Build; 1"));
    auto versionOne = read(archiveOfModel(fields));
    ASSERT_TRUE(versionOne);
    EXPECT_EQ(versionOne->version(), 1u);
    EXPECT_EQ(versionOne->currentIdentifierType(), QNBUninitialized);

    // Version 2 is the first to restore the identifier type and unique identifier.
    fields.insert_or_assign("objectVersion", cf::Value("QNBDisplayModel; Version; 2; Build; 1"));
    auto versionTwo = read(archiveOfModel(fields));
    EXPECT_EQ(versionTwo->currentIdentifierType(), QNBDeviceIdentifier);
    EXPECT_EQ(versionTwo->uniqueIdentifier(), "demo-1");
}

TEST(QNBDisplayModelArchive, KeysOfAnotherKindReadAsAbsentWithALogLineEach) {
    platform::LogCapture log(true);
    // Version 3 makes every key eligible, so each loss below comes from the value's kind, not from
    // the version gate.
    auto model = read(archiveOfModel({{"objectVersion", cf::Value("QNBDisplayModel; Version; 3; Build; 1")},
                                      {"serviceKey", cf::Value(42)},
                                      {"hostName", cf::Value(cf::Bytes{1, 2})},
                                      {"displayName", cf::Value("Demo iPad")},
                                      {"autoConnectMode", cf::Value("YES")},
                                      {"clientMajorVersion", cf::Value("2")},
                                      {"clientMinorVersion", cf::Value(-4)},
                                      {"deviceIdentifier", cf::Value(true)},
                                      {"uniqueIdentifier", cf::Value("")},
                                      {"currentIdentifierType", cf::Value(9)}}));
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->serviceKey());
    EXPECT_FALSE(model->hostName());
    // The one correctly typed value still reads back.
    EXPECT_EQ(model->displayName(), "Demo iPad");
    EXPECT_FALSE(model->autoConnectMode());
    // A number written as text reads as 0, not 2, and a negative number is not a count, so it also
    // reads as 0.
    EXPECT_EQ(model->clientMajorVersion(), 0u);
    EXPECT_EQ(model->clientMinorVersion(), 0u);
    EXPECT_FALSE(model->deviceIdentifier());
    EXPECT_FALSE(model->uniqueIdentifier()); // "" is stored as absent
    EXPECT_EQ(model->currentIdentifierType(), QNBUninitialized);
    EXPECT_TRUE(log.contains("QNBDisplayModel: archived \"serviceKey\" is not a text; read as absent"));
    EXPECT_TRUE(log.contains("QNBDisplayModel: archived \"hostName\" is not a text; read as absent"));
    EXPECT_TRUE(
        log.contains("QNBDisplayModel: archived \"clientMajorVersion\" is not a number; read as absent"));
    EXPECT_TRUE(
        log.contains("QNBDisplayModel: archived \"clientMinorVersion\" is not a count; read as absent"));
    EXPECT_TRUE(log.contains("QNBDisplayModel: archived \"currentIdentifierType\" 9 is no identifier type"));
    // The count covers every archive log line, including the ones whose text is not checked above.
    EXPECT_EQ(log.count("QNBDisplayModel: archived"), 6u);
}

TEST(QNBDisplayModelArchive, DamagedArchivesAreRefusedNotCrashed) {
    platform::LogCapture log(true);
    std::string good = archiveOfModel({{"displayName", cf::Value("Demo iPad")}});
    // Cuts at zero bytes, eight bytes, half the data and one byte short; each must return null
    // with the same error code rather than crash.
    for (size_t cut : {size_t{0}, size_t{8}, good.size() / 2, good.size() - 1}) {
        platform::Error error;
        EXPECT_FALSE(
            ns::NSKeyedUnarchiver::unarchiveObjectWithData(std::string_view(good).substr(0, cut), &error))
            << cut;
        EXPECT_EQ(error.code, 4864) << cut;
    }
    // The untouched data still reads, so the failures above come from the cuts alone.
    EXPECT_TRUE(read(good));
}

TEST(QNBDisplayModelArchive, ACopyCarriesIdentityNamesVersionAndAutoConnectOnly) {
    auto model = demoModel();
    // Connection and platform are set on the source to show the copy does not carry them.
    model->setConnected(true);
    model->setPlatformName(std::string("iPad"));
    auto copy = model->copy();
    // A distinct object, not the same shared pointer.
    EXPECT_NE(copy, model);
    EXPECT_EQ(copy->objectVersion(), model->objectVersion());
    EXPECT_EQ(copy->serviceKey(), kKey);
    EXPECT_EQ(copy->uniqueIdentifier(), "demo-1");
    EXPECT_EQ(copy->currentIdentifierType(), QNBDeviceIdentifier);
    EXPECT_EQ(copy->hostName(), "127.0.0.2");
    EXPECT_EQ(copy->clientMinorVersion(), 4u);
    EXPECT_TRUE(copy->autoConnectMode());
    EXPECT_FALSE(copy->connected());
    EXPECT_FALSE(copy->platformName());
}

// The remembered list only grows: every device ever met stays in it. However long it gets, the
// archive the host writes must read back, or every remembered device disappears at once.
TEST(QNBDisplayModelArchive, AnArchiveOfTwentyThousandModelsReadsBack) {
    // Registered here because this test unarchives directly instead of going through read.
    QNBDisplayModel::registerArchiveClass();
    constexpr size_t kModels = 20'000;
    std::vector<std::shared_ptr<QNBDisplayModel>> models;
    models.reserve(kModels);
    for (size_t i = 0; i < kModels; ++i) {
        auto model = demoModel();
        const std::string name = "iPad " + std::to_string(i);
        model->setServiceKey("local.~_qnexvscreen._udp~" + name);
        // Host names stay distinct for every index; for example, i = 19999 gives 10.0.78.31.
        model->setHostName("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
        model->setDisplayName(name);
        model->setDeviceIdentifier("device-" + std::to_string(i));
        model->setUniqueIdentifier("device-" + std::to_string(i));
        models.push_back(std::move(model));
    }
    platform::Error error;
    auto data =
        ns::NSKeyedArchiver::archivedDataWithRootObject(ns::ArchivedObject::arrayOfInstances(models), &error);
    ASSERT_TRUE(data) << error.description();

    auto root = ns::NSKeyedUnarchiver::unarchiveObjectWithData(*data, &error);
    ASSERT_TRUE(root) << error.description();
    ASSERT_TRUE(root->isArray());
    const auto& items = root->items();
    ASSERT_EQ(items.size(), kModels);
    // Spot-checks the first, middle and last models rather than all twenty thousand.
    for (size_t i : {size_t{0}, kModels / 2, kModels - 1}) {
        auto back = items[i].as<QNBDisplayModel>();
        ASSERT_TRUE(back) << i;
        EXPECT_EQ(back->displayName(), models[i]->displayName());
        EXPECT_EQ(back->serviceKey(), models[i]->serviceKey());
        EXPECT_EQ(back->hostName(), models[i]->hostName());
        EXPECT_EQ(back->uniqueIdentifier(), models[i]->uniqueIdentifier());
        EXPECT_TRUE(back->autoConnectMode());
    }
}
