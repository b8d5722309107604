/*
 * Registers a sample class and tests keyed archives end to end. Graphs are written and read back,
 * and the archive layout is checked. Archives are also built by hand as property lists through the
 * classRecord, archive and bytesOf helpers, so that each refusal reason is reached. Further tests
 * check the depth, size, sharing and budget limits, and that the writer refuses what the reader
 * would. A second fixture runs file-manager operations and file archiving in a mkdtemp directory
 * that TearDown removes.
 */
#include "platform/core/Log.h"
#include "platform/corefoundation/PropertyList.h"
#include "platform/corefoundation/tests/ExpandingPropertyLists.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSKeyedArchiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace ns;

namespace {

// The fields map to keys: key to "serviceKey", level to "level", children to an array of
// instances.
struct Sample {
    std::string name;
    std::optional<std::string> key;
    bool flag = false;
    int64_t count = 0;
    std::optional<cf::Value> level;
    std::vector<std::shared_ptr<Sample>> children;
};

// Called in every SetUp; each call replaces the same registry entries.
void registerSample() {
    registerArchiveClass<Sample>(
        "QNBSample",
        [](const Sample& s, NSKeyedArchiver& coder) {
            coder.encodeObject(cf::Value(s.name), "name");
            // Optional fields are written only when present, so their absence reads back as
            // nullopt.
            if (s.key) coder.encodeObject(cf::Value(*s.key), "serviceKey");
            // Stored inline in the entry, not as objects.
            coder.encodeBool(s.flag, "flag");
            coder.encodeInteger(s.count, "count");
            if (s.level) coder.encodeObject(*s.level, "level");
            if (!s.children.empty())
                coder.encodeObject(ArchivedObject::arrayOfInstances(s.children), "children");
        },
        [](NSKeyedUnarchiver& coder) {
            auto s = std::make_shared<Sample>();
            // value_or("") covers both a missing key and one of another kind.
            s->name = coder.decodeString("name").value_or("");
            s->key = coder.decodeString("serviceKey");
            s->flag = coder.decodeBool("flag");
            s->count = coder.decodeInteger("count");
            s->level = coder.decodeNumber("level");
            for (const auto& child : coder.decodeArray("children").value_or(std::vector<ArchivedObject>{}))
                if (auto c = child.as<Sample>()) s->children.push_back(c);
            return s;
        });
}

// Builds the record the writer makes by default: the name followed by "NSObject".
cf::Value classRecord(const char* name) {
    return cf::Value(cf::Dictionary{{"$classname", cf::Value(name)},
                                    {"$classes", cf::Value(std::vector<std::string>{name, "NSObject"})}});
}

// The root defaults to UID 1, the first entry after "$null".
cf::Value archive(cf::Array objects, cf::Value root = cf::Value::uid(1)) {
    return cf::Value(cf::Dictionary{{"$archiver", cf::Value("NSKeyedArchiver")},
                                    {"$version", cf::Value(int64_t{100000})},
                                    {"$top", cf::Value(cf::Dictionary{{"root", root}})},
                                    {"$objects", cf::Value(std::move(objects))}});
}

// Serializes as binary and dereferences the result without a check.
std::string bytesOf(const cf::Value& plist) {
    auto data = cf::dataFromPropertyList(plist, cf::PropertyListFormat::Binary);
    return std::string(data->begin(), data->end());
}

class NSKeyedArchiverTest : public ::testing::Test {
  protected:
    void SetUp() override { registerSample(); }

    // Expects a refusal: nil, NSCocoaErrorDomain 4864, one log line naming the reason.
    void expectRefused(std::string_view bytes, const std::string& reason) {
        platform::LogCapture log(true);
        platform::Error error;
        auto result = NSKeyedUnarchiver::unarchiveObjectWithData(bytes, &error);
        EXPECT_FALSE(result.has_value()) << reason;
        EXPECT_EQ(error.domain, platform::NSCocoaErrorDomain);
        EXPECT_EQ(error.code, 4864);
        // Exactly one line, because the unarchiver logs once per refusal.
        EXPECT_EQ(log.count("NSKeyedUnarchiver: archive refused"), 1u) << reason;
        EXPECT_TRUE(log.contains(reason)) << reason;
    }
};

TEST_F(NSKeyedArchiverTest, ArrayOfInstancesRoundTripsWithTheLayoutOthersRead) {
    auto a = std::make_shared<Sample>();
    a->name = "Demo iPad";
    a->key = "local.~_qnexvscreen._udp~Demo iPad";
    a->flag = true;
    a->count = -7;
    a->level = cf::Value(0.5);
    auto b = std::make_shared<Sample>();
    b->name = "Other";
    a->children.push_back(b);
    // b is the second root item and also a's child, so one instance is reached twice.
    auto data = NSKeyedArchiver::archivedDataWithRootObject(ArchivedObject::arrayOfInstances<Sample>({a, b}));
    ASSERT_TRUE(data);

    // The layout: archiver, version, root UID 1 of class NSArray, one class record per class.
    auto plist = cf::propertyListFromData(*data);
    ASSERT_TRUE(plist);
    EXPECT_EQ(*plist->find("$archiver"), cf::Value("NSKeyedArchiver"));
    EXPECT_EQ(*plist->find("$version"), cf::Value(100000));
    // UID 1, because the root array reserves its slot before its items.
    EXPECT_EQ(plist->find("$top")->find("root")->asUID(), 1u);
    const cf::Value* objects = plist->find("$objects");
    EXPECT_EQ(*objects->at(0), cf::Value("$null"));
    EXPECT_TRUE(objects->at(1)->find("NS.objects"));
    int sampleRecords = 0;
    for (const auto& o : *objects->asArray())
        if (const cf::Value* n = o.find("$classname"); n && *n == cf::Value("QNBSample")) {
            ++sampleRecords;
            EXPECT_EQ(*o.find("$classes"), cf::Value(std::vector<std::string>{"QNBSample", "NSObject"}));
        }
    // One record despite two instances, because classRecord writes each name once.
    EXPECT_EQ(sampleRecords, 1);

    auto root = NSKeyedUnarchiver::unarchiveObjectWithData(*data);
    ASSERT_TRUE(root && root->isArray());
    ASSERT_EQ(root->items().size(), 2u);
    auto ra = root->items()[0].as<Sample>();
    auto rb = root->items()[1].as<Sample>();
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->name, "Demo iPad");
    EXPECT_EQ(ra->key, "local.~_qnexvscreen._udp~Demo iPad");
    EXPECT_TRUE(ra->flag);
    EXPECT_EQ(ra->count, -7);
    EXPECT_EQ(ra->level, cf::Value(0.5));
    EXPECT_FALSE(rb->key.has_value());
    // A shared reference reads back as one instance.
    ASSERT_EQ(ra->children.size(), 1u);
    // The same pointer comes back, from objectAt's cache of decoded entries.
    EXPECT_EQ(ra->children[0], rb);
}

TEST_F(NSKeyedArchiverTest, KeysOfAnotherKindReadAsAbsent) {
    // serviceKey a number, name an array, flag a string, count a string: absent, NO and 0.
    cf::Array objects{
        cf::Value("$null"),
        cf::Value(cf::Dictionary{{"$class", cf::Value::uid(2)},
                                 {"serviceKey", cf::Value::uid(3)},
                                 {"name", cf::Value::uid(4)},
                                 {"flag", cf::Value("YES")},
                                 {"count", cf::Value("12")},
                                 {"level", cf::Value::uid(5)}}),
        classRecord("QNBSample"),
        cf::Value(42),
        cf::Value(cf::Dictionary{{"$class", cf::Value::uid(6)}, {"NS.objects", cf::Value::emptyArray()}}),
        cf::Value("0.5"),
        classRecord("NSArray")};
    auto root = NSKeyedUnarchiver::unarchiveObjectWithData(bytesOf(archive(objects)));
    ASSERT_TRUE(root);
    auto s = root->as<Sample>();
    ASSERT_TRUE(s);
    // serviceKey resolves to 42, so decodeString gives nullopt. name is an empty array, giving "".
    // The inline strings "YES" and "12" give NO and 0. level is the string "0.5", not a number.
    EXPECT_FALSE(s->key.has_value());
    EXPECT_EQ(s->name, "");
    EXPECT_FALSE(s->flag);
    EXPECT_EQ(s->count, 0);
    EXPECT_FALSE(s->level.has_value());
}

TEST_F(NSKeyedArchiverTest, BoolsAndIntegersReadFromNumbersAndXMLUIDs) {
    // The XML form writes UIDs as {"CF$UID": n}; a non-zero number counts as YES.
    cf::Value uid1(cf::Dictionary{{"CF$UID", cf::Value(1)}});
    // The class reference is also in the XML form. flag is 2, which is non-zero and so YES; count
    // is 3.9, which reads as 3.
    cf::Array objects{
        cf::Value("$null"),
        cf::Value(cf::Dictionary{{"$class", cf::Value(cf::Dictionary{{"CF$UID", cf::Value(2)}})},
                                 {"flag", cf::Value(2)},
                                 {"count", cf::Value(3.9)}}),
        classRecord("QNBSample")};
    auto xml = cf::dataFromPropertyList(archive(objects, uid1), cf::PropertyListFormat::XML);
    auto root = NSKeyedUnarchiver::unarchiveObjectWithData(*xml);
    ASSERT_TRUE(root && root->as<Sample>());
    EXPECT_TRUE(root->as<Sample>()->flag);
    EXPECT_EQ(root->as<Sample>()->count, 3);
}

TEST_F(NSKeyedArchiverTest, HostileArchivesAreRefusedWithALogLine) {
    expectRefused("", "no data");
    expectRefused("garbage that is no plist", "not a property list");
    const std::string good = bytesOf(archive({cf::Value("$null"), cf::Value("text")}));
    // Half of a valid archive no longer parses.
    expectRefused(std::string_view(good).substr(0, good.size() / 2), "not a property list");
    // A top-level array has no $archiver key.
    expectRefused(bytesOf(cf::Value(cf::Array{})), "$archiver");
    cf::Value noArchiver = archive({cf::Value("$null")}).setting("$archiver", std::nullopt);
    expectRefused(bytesOf(noArchiver), "$archiver");
    expectRefused(bytesOf(archive({cf::Value("$null")}).setting("$archiver", cf::Value("Other"))),
                  "$archiver");
    expectRefused(bytesOf(archive({cf::Value("$null")}).setting("$objects", cf::Value("x"))), "$objects");
    expectRefused(bytesOf(archive({cf::Value("$null")}).setting("$top", cf::Value(1))), "$top");
    // Only one entry exists, so root UID 9 is out of range.
    expectRefused(bytesOf(archive({cf::Value("$null")}, cf::Value::uid(9))), "UID 9 out of range");

    // A field pointing past $objects.
    cf::Array badField{cf::Value("$null"),
                       cf::Value(cf::Dictionary{{"$class", cf::Value::uid(2)}, {"name", cf::Value::uid(77)}}),
                       classRecord("QNBSample")};
    // Found only when the decoder reads "name", which refers to UID 77.
    expectRefused(bytesOf(archive(badField)), "UID 77 out of range");

    // A cycle: an array holding itself.
    cf::Array cycle{cf::Value("$null"),
                    cf::Value(cf::Dictionary{{"$class", cf::Value::uid(2)},
                                             {"NS.objects", cf::Value(cf::Array{cf::Value::uid(1)})}}),
                    classRecord("NSArray")};
    // The array at UID 1 lists UID 1 and is still in progress when met again.
    expectRefused(bytesOf(archive(cycle)), "cycle");

    // Class records: missing $classname, unregistered, out of range, none.
    cf::Array noName{cf::Value("$null"), cf::Value(cf::Dictionary{{"$class", cf::Value::uid(2)}}),
                     cf::Value(cf::Dictionary{{"$classes", cf::Value::emptyArray()}})};
    expectRefused(bytesOf(archive(noName)), "without $classname");
    cf::Array unknown{cf::Value("$null"), cf::Value(cf::Dictionary{{"$class", cf::Value::uid(2)}}),
                      classRecord("QNBUnknown")};
    expectRefused(bytesOf(archive(unknown)), "unregistered class \"QNBUnknown\"");
    // Only two entries exist, so class UID 5 is out of range.
    cf::Array classOut{cf::Value("$null"), cf::Value(cf::Dictionary{{"$class", cf::Value::uid(5)}})};
    expectRefused(bytesOf(archive(classOut)), "class UID 5 out of range");
    cf::Array noClass{cf::Value("$null"), cf::Value(cf::Dictionary{{"name", cf::Value("x")}})};
    expectRefused(bytesOf(archive(noClass)), "without $class");
    cf::Array arrayOfText{cf::Value("$null"),
                          cf::Value(cf::Dictionary{{"$class", cf::Value::uid(2)},
                                                   {"NS.objects", cf::Value(cf::Array{cf::Value("x")})}}),
                          classRecord("NSArray")};
    // "x" sits inline in NS.objects instead of as a UID.
    expectRefused(bytesOf(archive(arrayOfText)), "no UID");
}

TEST_F(NSKeyedArchiverTest, DepthAndSizeLimitsRefuse) {
    // 70 arrays each holding the next: deeper than 64.
    cf::Array deep{cf::Value("$null"), classRecord("NSArray")};
    for (uint64_t i = 0; i < 70; ++i) {
        cf::Array next;
        // When pushed, an entry's index is deep.size(), so deep.size() + 1 is the next array. The
        // last array is empty.
        if (i < 69) next.push_back(cf::Value::uid(deep.size() + 1));
        deep.push_back(
            cf::Value(cf::Dictionary{{"$class", cf::Value::uid(1)}, {"NS.objects", cf::Value(next)}}));
    }
    // The root is at UID 2, after the class record. The 65th array is read at depth 64 and is
    // refused.
    expectRefused(bytesOf(archive(deep, cf::Value::uid(2))), "deeper than 64");

    // Refused by the size check alone, before any parsing.
    expectRefused(std::string(cf::kMaxPropertyListBytes + 1, 'x'), "over 16 MiB");
}

// How many objects an archive holds is no reason to refuse it: a list that only grows would one
// day reach any such count. Its size and nesting bound what it can cost.
TEST_F(NSKeyedArchiverTest, HowManyObjectsAnArchiveHoldsIsNoReasonToRefuseIt) {
    // Only the root, "first", is read; the 120,000 integers after it are parsed but never decoded.
    constexpr size_t kMany = 120'000;
    std::string xml =
        "<plist><dict><key>$archiver</key><string>NSKeyedArchiver</string>"
        "<key>$top</key><dict><key>root</key><dict><key>CF$UID</key><integer>1</integer></dict></dict>"
        "<key>$objects</key><array><string>$null</string><string>first</string>";
    for (size_t i = 0; i < kMany; ++i)
        xml += "<integer>1</integer>";
    xml += "</array></dict></plist>";
    auto root = NSKeyedUnarchiver::unarchiveObjectWithData(xml);
    ASSERT_TRUE(root && root->value());
    EXPECT_EQ(*root->value()->asString(), "first");
}

// The writer refuses what the reader would: whatever it writes reads back.
TEST_F(NSKeyedArchiverTest, ObjectsNestedDeeperThanTheReaderGoesAreNotWritten) {
    auto nested = [](int depth) {
        ArchivedObject object(cf::Value("innermost"));
        // nested(n) is one value wrapped in n - 1 arrays. For n = 64 the value is reached at depth
        // 63, which both sides accept; for n = 65 it is reached at depth 64, which the writer
        // refuses.
        for (int i = 1; i < depth; ++i)
            object = ArchivedObject::arrayOf({object});
        return object;
    };
    auto data = NSKeyedArchiver::archivedDataWithRootObject(nested(kMaxArchiveDepth));
    ASSERT_TRUE(data);
    EXPECT_TRUE(NSKeyedUnarchiver::unarchiveObjectWithData(*data));

    platform::LogCapture log(true);
    platform::Error error;
    EXPECT_FALSE(NSKeyedArchiver::archivedDataWithRootObject(nested(kMaxArchiveDepth + 1), &error));
    EXPECT_EQ(error.code, 4864);
    EXPECT_TRUE(log.contains("objects nested deeper than 64"));
}

TEST_F(NSKeyedArchiverTest, SharedReferencesAreReadOnce) {
    // Each array holds the next one twice: read without sharing this would be 2^40 reads.
    cf::Array objects{cf::Value("$null"), classRecord("NSArray")};
    for (uint64_t i = 0; i < 40; ++i) {
        // The next array's index: the current one is pushed at objects.size().
        const uint64_t next = objects.size() + 1;
        objects.push_back(cf::Value(cf::Dictionary{
            {"$class", cf::Value::uid(1)},
            {"NS.objects", i < 39 ? cf::Value(cf::Array{cf::Value::uid(next), cf::Value::uid(next)})
                                  : cf::Value::emptyArray()}}));
    }
    // Each array is cached after its first read, so the 40 arrays are decoded once each.
    EXPECT_TRUE(NSKeyedUnarchiver::unarchiveObjectWithData(bytesOf(archive(objects, cf::Value::uid(2)))));
}

// Archives that share one value so much that reading them would take gigabytes: each is
// refused before any of it is expanded, quickly and without the process growing.
TEST_F(NSKeyedArchiverTest, AnArchiveThatExpandsPastItsBytesIsRefusedQuickly) {
    constexpr size_t kMiB = 1024 * 1024;
    const std::pair<const char*, std::string> shapes[] = {
        {"a 1 KiB text used 1.95 million times", cf::testing::smallArchiveOfASharedText()},
        {"one true used 16.8 million times", cf::testing::sixteenMiBArchiveOfOneTrue()},
        {"an 8 MiB text used 8.4 million times", cf::testing::sixteenMiBArchiveOfALongText()}};
    EXPECT_LT(shapes[0].second.size(), 2048u);
    for (const auto& [shape, bytes] : shapes) {
        ASSERT_LE(bytes.size(), cf::kMaxPropertyListBytes) << shape;
        platform::LogCapture log(true);
        platform::Error error;
        cf::testing::PeakMemoryWatch memory(1024 * kMiB);
        const auto start = std::chrono::steady_clock::now();
        auto root = NSKeyedUnarchiver::unarchiveObjectWithData(bytes, &error);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(root) << shape;
        EXPECT_LT(elapsed, std::chrono::seconds(1)) << shape;
        EXPECT_LT(memory.growth(), 64 * kMiB) << shape;
        EXPECT_EQ(error.code, 4864) << shape;
        // The expected text is not one the unarchiver writes itself; it reaches the log through
        // the reason of the property-list refusal.
        EXPECT_TRUE(log.contains("a property list of " + std::to_string(bytes.size()) +
                                 " bytes expands past its budget"))
            << shape;
    }
}

// Each instance is read once, yet a decoder copies what it is handed: a 1 MiB text named by
// each of 20,000 instances would take 20 GB once decoded. The decoders are handed no more
// than the archive's budget, so it is refused as quickly.
TEST_F(NSKeyedArchiverTest, AnArchiveWhoseInstancesShareOneTextIsRefusedQuickly) {
    constexpr size_t kInstances = 20'000;
    // The text is at UID 1 and the class records at 2 and 3. The instances follow, and the root
    // array comes last.
    cf::Array objects{cf::Value("$null"), cf::Value(std::string(1024 * 1024, 'x')), classRecord("QNBSample"),
                      classRecord("NSArray")};
    cf::Array uids;
    for (size_t i = 0; i < kInstances; ++i) {
        uids.push_back(cf::Value::uid(objects.size()));
        objects.push_back(
            cf::Value(cf::Dictionary{{"$class", cf::Value::uid(2)}, {"name", cf::Value::uid(1)}}));
    }
    objects.push_back(
        cf::Value(cf::Dictionary{{"$class", cf::Value::uid(3)}, {"NS.objects", cf::Value(uids)}}));
    const uint64_t root = objects.size() - 1;
    const std::string bytes = bytesOf(archive(std::move(objects), cf::Value::uid(root)));

    platform::LogCapture log(true);
    cf::testing::PeakMemoryWatch memory(1024 * 1024 * 1024);
    const auto start = std::chrono::steady_clock::now();
    // Each instance is read once, but each decoder's read of "name" charges the full text through
    // spend, until the sum passes the budget.
    EXPECT_FALSE(NSKeyedUnarchiver::unarchiveObjectWithData(bytes));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_LT(memory.growth(), 256 * 1024 * 1024); // the archive's own values, read before its objects
    EXPECT_TRUE(log.contains("its objects expand past the budget of " +
                             std::to_string(cf::propertyListExpansionBudget(bytes.size())) + " bytes"));
}

TEST_F(NSKeyedArchiverTest, UnregisteredClassIsNotArchived) {
    // Never registered, so archiveClassOfType finds nothing and addContainer fails.
    struct Stranger {};
    platform::LogCapture log(true);
    platform::Error error;
    EXPECT_FALSE(NSKeyedArchiver::archivedDataWithRootObject(
        ArchivedObject::instance(std::make_shared<Stranger>()), &error));
    EXPECT_EQ(error.code, 4864);
    EXPECT_TRUE(log.contains("unregistered class"));
}

std::string readText(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

class NSFileManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/nsfm.XXXXXX";
        m_dir = ::mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string m_dir;
};

TEST_F(NSFileManagerTest, ArchivesGoToFilesAtomicallyAndBack) {
    registerSample();
    auto fm = NSFileManager::defaultManager();
    const std::string folder = m_dir + "/a/b";
    platform::Error error;
    // Without intermediate directories, the missing parent folder gives ENOENT.
    EXPECT_FALSE(fm->createDirectoryAtPath(folder, false, {}, &error));
    EXPECT_EQ(error.code, ENOENT);
    ASSERT_TRUE(fm->createDirectoryAtPath(folder, true, {{NSFilePosixPermissions, cf::Value(0700)}}));
    // Creating an existing directory with intermediates succeeds.
    EXPECT_TRUE(fm->createDirectoryAtPath(folder, true));
    bool isDirectory = false;
    EXPECT_TRUE(fm->fileExistsAtPath(folder, &isDirectory));
    EXPECT_TRUE(isDirectory);
    // The 0700 attribute is checked as owner-only permissions.
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    auto s = std::make_shared<Sample>();
    s->name = "x";
    const std::string file = folder + "/archive.qnbDisplayModel";
    ASSERT_TRUE(NSKeyedArchiver::archiveRootObject(ArchivedObject::instance(s), file));
    EXPECT_TRUE(fm->fileExistsAtPath(file, &isDirectory));
    EXPECT_FALSE(isDirectory);
    auto back = NSKeyedUnarchiver::unarchiveObjectWithFile(file);
    ASSERT_TRUE(back && back->as<Sample>());
    EXPECT_EQ(back->as<Sample>()->name, "x");

    EXPECT_TRUE(fm->removeItemAtPath(m_dir + "/a", &error));
    EXPECT_FALSE(fm->fileExistsAtPath(folder));
    // The second removal finds nothing and gives ENOENT.
    EXPECT_FALSE(fm->removeItemAtPath(m_dir + "/a", &error));
    EXPECT_EQ(error.code, ENOENT);
    // The file is gone, so open fails and the error is a POSIX one, not a refusal.
    EXPECT_FALSE(NSKeyedUnarchiver::unarchiveObjectWithFile(file, &error));
    EXPECT_EQ(error.domain, platform::NSPOSIXErrorDomain);
}

TEST_F(NSFileManagerTest, AMoveNeverReplacesWhatIsAtTheDestination) {
    auto fm = NSFileManager::defaultManager();
    const std::string first = m_dir + "/first", second = m_dir + "/second";
    std::ofstream(first) << "1";
    std::ofstream(second) << "2";
    platform::Error error;
    // The move onto an existing file fails with EEXIST, and the reads that follow show both files
    // unchanged.
    EXPECT_FALSE(fm->moveItemAtPath(first, second, &error));
    EXPECT_EQ(error.code, EEXIST);
    EXPECT_EQ(readText(first), "1");
    EXPECT_EQ(readText(second), "2");

    EXPECT_TRUE(fm->moveItemAtPath(first, m_dir + "/third", &error));
    EXPECT_FALSE(fm->fileExistsAtPath(first));
    EXPECT_EQ(readText(m_dir + "/third"), "1");
    // The source has already been moved away, so this move gives ENOENT.
    EXPECT_FALSE(fm->moveItemAtPath(first, m_dir + "/fourth", &error));
    EXPECT_EQ(error.code, ENOENT);
}

} // namespace
