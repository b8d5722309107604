/*
 * Keeps a process-wide registry of archive classes, looked up by name and by C++ type, and writes
 * a graph of ArchivedObjects as a keyed archive. archivedDataWithRootObject makes a fresh archiver
 * whose slot 0 is "$null", then add walks the graph depth first. Plain values get a new slot each
 * time they are met. Arrays and instances are remembered by identity, so a shared reference gets
 * the same UID. For an instance, the registered encode function runs with m_current pointing at
 * the entry being built, so the encode methods write into that entry and encodeObject recurses
 * through add. Any failure sets m_failed; from then on add returns 0, and the top-level call
 * reports an error instead of serializing.
 */
#include "platform/foundation/NSKeyedArchiver.h"

#include "platform/core/Log.h"
#include "platform/corefoundation/Paths.h"
#include "platform/corefoundation/PropertyList.h"
#include "platform/foundation/KeyedArchiveClasses.h"

#include <mutex>

namespace ns {

namespace {

// byName holds the full records, while byType only maps a type to a name, so a lookup by type
// always reaches the latest record under that name. std::less<> lets byName be searched with a
// string_view without building a string.
struct Registry {
    std::mutex mutex;
    std::map<std::string, ArchiveClass, std::less<>> byName;
    std::map<std::type_index, std::string> byType;
};

// A function-local static is built on its first call, so a registration made during another static
// initializer still finds the registry ready.
Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

void registerArchiveClass(ArchiveClass archiveClass) {
    // Example: a record named "Foo" with no classes gets {"Foo", "NSObject"}. The template
    // overload in the header always fills classes, so only direct callers reach this default.
    if (archiveClass.classes.empty()) archiveClass.classes = {archiveClass.name, "NSObject"};
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Registering the same type or name again replaces the earlier entry.
    r.byType[archiveClass.type] = archiveClass.name;
    r.byName[archiveClass.name] = std::move(archiveClass);
}

namespace detail {

// Returns a copy taken under the lock, so the caller runs decode after the lock is released.
// std::mutex is not recursive, and decode reaches this lookup again for nested instances.
std::optional<ArchiveClass> archiveClassNamed(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.byName.find(name);
    if (it == r.byName.end()) return std::nullopt;
    return it->second;
}

std::optional<ArchiveClass> archiveClassOfType(std::type_index type) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.byType.find(type);
    if (it == r.byType.end()) return std::nullopt;
    auto named = r.byName.find(it->second);
    if (named == r.byName.end()) return std::nullopt;
    return named->second;
}

// Uses the property-list reader's corrupt-read description, so a refused archive reads like an
// unreadable property list.
platform::Error corruptArchiveError() {
    return platform::Error::withDescription(platform::NSCocoaErrorDomain, platform::NSCoderReadCorruptError,
                                            cf::kPropertyListReadCorruptDescription);
}

} // namespace detail

// The items sit behind one shared_ptr whose address is the array's identity. Copies of the result
// count as one array to the writer, while two arrayOf calls with equal items are two arrays.
ArchivedObject ArchivedObject::arrayOf(std::vector<ArchivedObject> items, bool isMutable) {
    ArchivedObject o;
    o.m_isArray = true;
    o.m_isMutable = isMutable;
    o.m_items = std::make_shared<const std::vector<ArchivedObject>>(std::move(items));
    return o;
}

// The static empty vector lets a non-array return a reference that stays valid, without
// allocating.
const std::vector<ArchivedObject>& ArchivedObject::items() const {
    static const std::vector<ArchivedObject> none;
    return m_items ? *m_items : none;
}

// Example: a UID node 2 or {"CF$UID": 2} both give 2. {"CF$UID": -1}, {"CF$UID": "2"} and a
// dictionary with a second key give nullopt.
std::optional<uint64_t> archiveUID(const cf::Value& value) {
    if (auto uid = value.asUID()) return uid;
    const auto* dict = value.asDictionary();
    if (!dict || dict->size() != 1) return std::nullopt;
    const cf::Value* n = value.find("CF$UID");
    if (!n) return std::nullopt;
    auto stored = n->storedInteger();
    if (!stored || *stored < 0) return std::nullopt;
    return static_cast<uint64_t>(*stored);
}

// ---- Writing

NSKeyedArchiver::NSKeyedArchiver() {
    // Slot 0 makes UID 0 mean nil, which is how the reader's objectAt treats it.
    m_objects.push_back(cf::Value("$null"));
}

// Writes one record per class name; the classes list of the first call for a name is the one kept.
// Because callers ask after encoding the children, a record's UID comes after the UIDs of the
// objects written before it.
uint64_t NSKeyedArchiver::classRecord(const std::string& name, const std::vector<std::string>& classes) {
    auto it = m_classes.find(name);
    if (it != m_classes.end()) return it->second;
    cf::Dictionary record{{"$classname", cf::Value(name)}, {"$classes", cf::Value(classes)}};
    m_objects.push_back(cf::Value(std::move(record)));
    const uint64_t uid = m_objects.size() - 1;
    m_classes.emplace(name, uid);
    return uid;
}

// A nil object, or any object after a failure, gets 0. Only containers are looked up by identity,
// so the same string added twice takes two slots.
uint64_t NSKeyedArchiver::add(const ArchivedObject& object) {
    if (object.isNil() || m_failed) return 0;
    const void* identity = object.value() ? nullptr : object.identity();
    if (identity) {
        auto known = m_instances.find(identity);
        if (known != m_instances.end()) return known->second;
    }
    // The reader stops at this depth: an archive it would refuse is not written.
    if (m_depth >= kMaxArchiveDepth) {
        // Example: 64 nested arrays bring m_depth to 64, so the innermost value fails here. With
        // 63 arrays the value is checked at 63 and is written.
        m_failed = true;
        m_failure = "objects nested deeper than " + std::to_string(kMaxArchiveDepth);
        return 0;
    }
    if (object.value()) {
        // The plain value is copied into a new slot at the end.
        m_objects.push_back(*object.value());
        return m_objects.size() - 1;
    }
    // The depth is raised only around containers, because only they recurse.
    ++m_depth;
    const uint64_t uid = addContainer(object, identity);
    --m_depth;
    return uid;
}

// Builds the entry in a local dictionary and moves it into the reserved slot at the end. For an
// unregistered class it returns 0 and leaves the placeholder, and m_failed causes the whole
// archive to be discarded.
uint64_t NSKeyedArchiver::addContainer(const ArchivedObject& object, const void* identity) {
    // The slot is taken first, so the root is UID 1 and an instance met again (a shared
    // reference) finds its UID.
    m_objects.push_back(cf::Value::emptyDictionary());
    const uint64_t uid = m_objects.size() - 1;
    // Recorded before any child is added, so a later reference to this instance, even from inside
    // its own children, reuses uid instead of recursing again.
    if (identity) m_instances.emplace(identity, uid);
    cf::Dictionary entry;
    if (object.isArray()) {
        cf::Array uids;
        for (const auto& item : object.items())
            uids.push_back(cf::Value::uid(add(item)));
        entry.insert_or_assign("NS.objects", cf::Value(std::move(uids)));
        const bool isMutable = object.isMutableArray();
        entry.insert_or_assign(
            "$class", cf::Value::uid(
                          isMutable ? classRecord("NSMutableArray", {"NSMutableArray", "NSArray", "NSObject"})
                                    : classRecord("NSArray", {"NSArray", "NSObject"})));
    } else {
        auto archiveClass = detail::archiveClassOfType(object.instanceType());
        if (!archiveClass) {
            m_failed = true;
            m_failure =
                std::string("an instance of an unregistered class (") + object.instanceType().name() + ")";
            return 0;
        }
        // The outer entry is saved and restored, so a nested instance's encode writes into its own
        // entry and the parent's keys go back to the parent. At the root, outer is null.
        cf::Dictionary* outer = m_current;
        m_current = &entry;
        // encode gets a raw pointer; the shared_ptr held by object keeps the instance alive during
        // the call.
        archiveClass->encode(object.instancePointer().get(), *this);
        m_current = outer;
        entry.insert_or_assign("$class",
                               cf::Value::uid(classRecord(archiveClass->name, archiveClass->classes)));
    }
    // Indexed by uid and not by a saved reference, because the push_backs made by the children may
    // have reallocated m_objects.
    m_objects[uid] = cf::Value(std::move(entry));
    return uid;
}

// Outside an encode function m_current is null and the call does nothing.
void NSKeyedArchiver::encodeObject(const ArchivedObject& object, std::string_view key) {
    if (!m_current) return;
    const uint64_t uid = add(object);
    m_current->insert_or_assign(std::string(key), cf::Value::uid(uid));
}

// Booleans and integers are stored inline in the entry, not as slots of $objects.
void NSKeyedArchiver::encodeBool(bool value, std::string_view key) {
    if (m_current) m_current->insert_or_assign(std::string(key), cf::Value(value));
}

void NSKeyedArchiver::encodeInteger(int64_t value, std::string_view key) {
    if (m_current) m_current->insert_or_assign(std::string(key), cf::Value(value));
}

// The constructor is private, so every archive is built by a fresh archiver here.
std::optional<cf::Bytes> NSKeyedArchiver::archivedDataWithRootObject(const ArchivedObject& root,
                                                                     platform::Error* error) {
    NSKeyedArchiver archiver;
    const uint64_t rootUID = archiver.add(root);
    if (archiver.m_failed) {
        platform::log("NSKeyedArchiver: cannot archive %s", archiver.m_failure);
        // The failure is logged once here, and the caller's error carries the same reason.
        platform::setError(error, platform::NSCocoaErrorDomain, platform::NSCoderReadCorruptError,
                           "The data couldn't be written because it contains " + archiver.m_failure + ".");
        return std::nullopt;
    }
    // A container root takes slot 1 because addContainer reserves its slot first; a nil root gives
    // UID 0.
    cf::Dictionary top{{"root", cf::Value::uid(rootUID)}};
    cf::Dictionary archive{{"$archiver", cf::Value("NSKeyedArchiver")},
                           {"$version", cf::Value(int64_t{100000})},
                           {"$top", cf::Value(std::move(top))},
                           {"$objects", cf::Value(std::move(archiver.m_objects))}};
    // The size limit and its error come from dataFromPropertyList.
    return cf::dataFromPropertyList(cf::Value(std::move(archive)), cf::PropertyListFormat::Binary, error);
}

bool NSKeyedArchiver::archiveRootObject(const ArchivedObject& root, const std::string& path,
                                        platform::Error* error) {
    auto data = archivedDataWithRootObject(root, error);
    if (!data) return false;
    // Mode 0644 gives the owner read and write access and everyone else read access.
    return cf::writeFileAtomically(platform::macPath(path), data->data(), data->size(), 0644, error);
}

} // namespace ns
