// Reading keyed archives. Every reference is checked before it is followed: a UID must name an
// entry of $objects, an instance is read at most once (shared references share it, so a small
// archive cannot expand into a huge graph), one met again while it is being read is a cycle,
// and nesting stops at kMaxArchiveDepth. What the class decoders are handed (and copy) is
// charged as the property-list reader charges a value, against the same budget. How many objects there are is
// bounded only by the file's size: the property-list reader has refused anything over 16 MiB or expanding
// past its budget, before expanding any of it.
#include "platform/core/Log.h"
#include "platform/corefoundation/Paths.h"
#include "platform/corefoundation/PropertyList.h"
#include "platform/foundation/KeyedArchiveClasses.h"
#include "platform/foundation/NSKeyedArchiver.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ns {

namespace {

// These kinds are stored directly in $objects. A dictionary must be an instance or an array entry.
// Any other kind is refused by decodeEntry and read as nil by decodeObject.
bool isPlainKind(const cf::Value& value) {
    switch (value.kind()) {
    case cf::Value::Kind::String:
    case cf::Value::Kind::Number:
    case cf::Value::Kind::Boolean:
    case cf::Value::Kind::Data:
    case cf::Value::Kind::Date:
        return true;
    default:
        return false;
    }
}

// Logs exactly once per refusal; the tests count these lines.
std::optional<ArchivedObject> refuse(const std::string& reason, platform::Error* error) {
    platform::log("NSKeyedUnarchiver: archive refused: %s", reason);
    platform::setError(error, detail::corruptArchiveError());
    return std::nullopt;
}

} // namespace

// Keeps only the first reason, so the failures met while the recursion unwinds do not hide the
// original problem.
void NSKeyedUnarchiver::fail(std::string reason) {
    if (m_failed) return;
    m_failed = true;
    m_failure = std::move(reason);
}

std::optional<ArchivedObject> NSKeyedUnarchiver::unarchiveObjectWithData(const cf::Bytes& data,
                                                                         platform::Error* error) {
    // Views the bytes in place, without copying them.
    return unarchiveObjectWithData(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                                   error);
}

std::optional<ArchivedObject> NSKeyedUnarchiver::unarchiveObjectWithData(std::string_view data,
                                                                         platform::Error* error) {
    // The cheap size checks run before any parsing.
    if (data.empty()) return refuse("no data", error);
    if (data.size() > cf::kMaxPropertyListBytes) return refuse("over 16 MiB", error);
    platform::Error plistError;
    auto plist = cf::propertyListFromData(data, &plistError);
    // The parser's own error is reduced to a reason in the log; the caller gets the
    // corrupt-archive error.
    if (!plist) return refuse("not a property list (" + cf::refusalReason(plistError) + ")", error);
    const cf::Value* archiver = plist->find("$archiver");
    if (!archiver || !archiver->asString() || *archiver->asString() != "NSKeyedArchiver")
        return refuse("no $archiver \"NSKeyedArchiver\"", error);
    const cf::Value* objects = plist->find("$objects");
    if (!objects || !objects->asArray()) return refuse("no $objects array", error);
    const cf::Value* top = plist->find("$top");
    const cf::Value* root = top ? top->find("root") : nullptr;
    std::optional<uint64_t> rootUID = root ? archiveUID(*root) : std::nullopt;
    // Root UID 0 passes, and objectAt then returns a nil ArchivedObject, which is a value and not
    // a refusal.
    if (!top || !top->asDictionary() || !rootUID) return refuse("no $top with a root UID", error);

    NSKeyedUnarchiver unarchiver(*objects->asArray());
    // One flag per entry, sized before any read, so objectAt can index it once the range is
    // checked.
    unarchiver.m_inProgress.assign(unarchiver.m_objects.size(), false);
    // The budget follows the size of the data and is drawn down by spend as decoders are handed
    // values.
    unarchiver.m_budget = cf::propertyListExpansionBudget(data.size());
    auto result = unarchiver.objectAt(*rootUID);
    if (unarchiver.m_failed || !result) return refuse(unarchiver.m_failure, error);
    return result;
}

std::optional<ArchivedObject> NSKeyedUnarchiver::unarchiveObjectWithFile(const std::string& path,
                                                                         platform::Error* error) {
    const std::string mapped = platform::macPath(path);
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(mapped.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file returns the POSIX error without a log line.
        platform::setError(error, platform::Error::posix(errno));
        return std::nullopt;
    }
    struct stat st {};
    std::string bytes;
    bool tooLarge = false;
    // Only a regular file within the limit is read; a directory or a pipe skips reading and ends
    // as "empty or not a file".
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<size_t>(st.st_size) <= cf::kMaxPropertyListBytes) {
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            // An interrupted read is retried; an error or end of file ends the loop.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bytes.append(buffer, static_cast<size_t>(n));
            // Also bounds a file that grows after fstat: reading stops once the limit is passed.
            if (bytes.size() > cf::kMaxPropertyListBytes) {
                tooLarge = true;
                break;
            }
        }
    } else {
        // st starts zeroed, so a failed fstat is not "too large". It ends as "empty or not a
        // file".
        tooLarge = S_ISREG(st.st_mode);
    }
    ::close(fd);
    if (tooLarge) return refuse(mapped + " is over 16 MiB", error);
    // An empty regular file is refused here, before the data path's "no data" check.
    if (bytes.empty()) return refuse(mapped + " is empty or not a file", error);
    return unarchiveObjectWithData(std::string_view(bytes), error);
}

// The order matters. The cached entries are checked before the cycle and depth checks, so an
// object already read is returned even when it is met again deeper than 64.
std::optional<ArchivedObject> NSKeyedUnarchiver::objectAt(uint64_t uid) {
    if (m_failed) return std::nullopt;
    if (uid == 0) return ArchivedObject();
    if (uid >= m_objects.size()) {
        fail("UID " + std::to_string(uid) + " out of range");
        return std::nullopt;
    }
    if (auto done = m_decoded.find(uid); done != m_decoded.end()) return done->second;
    // The flag is set only while the entry is being decoded. Meeting the entry again means it
    // refers to itself, directly or through its contents: an array at UID 1 listing UID 1 fails
    // here.
    if (m_inProgress[uid]) {
        fail("a reference cycle through UID " + std::to_string(uid));
        return std::nullopt;
    }
    // Every entry being decoded counts, plain values included, so the root is read at depth 0 and
    // an entry at depth 64 is refused.
    if (m_depth >= kMaxArchiveDepth) {
        fail("nested deeper than 64");
        return std::nullopt;
    }
    m_inProgress[uid] = true;
    ++m_depth;
    auto result = decodeEntry(uid);
    --m_depth;
    m_inProgress[uid] = false;
    if (m_failed || !result) return std::nullopt;
    // Only successful reads are cached. Later references get the same ArchivedObject, sharing its
    // instance pointer, so an entry is never decoded twice.
    m_decoded.emplace(uid, *result);
    return result;
}

std::optional<ArchivedObject> NSKeyedUnarchiver::decodeEntry(uint64_t uid) {
    const cf::Value& entry = m_objects[uid];
    if (isPlainKind(entry)) return ArchivedObject(entry);
    const cf::Dictionary* dict = entry.asDictionary();
    if (!dict) {
        fail("entry " + std::to_string(uid) + " is neither a value nor an object");
        return std::nullopt;
    }
    const cf::Value* classRef = entry.find("$class");
    std::optional<uint64_t> classUID = classRef ? archiveUID(*classRef) : std::nullopt;
    if (!classUID) {
        fail("object " + std::to_string(uid) + " without $class");
        return std::nullopt;
    }
    // UID 0 is the "$null" slot, not a class record. Class records are read in place, not through
    // objectAt, so they are neither cached nor counted in the depth.
    if (*classUID == 0 || *classUID >= m_objects.size()) {
        fail("class UID " + std::to_string(*classUID) + " out of range");
        return std::nullopt;
    }
    const cf::Value* className = m_objects[*classUID].find("$classname");
    if (!className || !className->asString()) {
        fail("class record " + std::to_string(*classUID) + " without $classname");
        return std::nullopt;
    }
    const std::string& name = *className->asString();
    // Arrays are decoded by built-in code; the registry is not consulted for these two names.
    if (name == "NSArray" || name == "NSMutableArray") {
        auto array = decodeArrayEntry(*dict);
        // Rebuilt with the mutable flag, which copies the items into a new shared vector.
        if (array && name == "NSMutableArray") return ArchivedObject::arrayOf(array->items(), true);
        return array;
    }
    auto archiveClass = detail::archiveClassNamed(name);
    if (!archiveClass || !archiveClass->decode) {
        fail("unregistered class \"" + name + "\"");
        return std::nullopt;
    }
    // Restored after decode, so a decoder that reads a nested instance gets its own keys back
    // afterwards.
    const cf::Dictionary* outer = m_current;
    m_current = dict;
    std::shared_ptr<void> instance = archiveClass->decode(*this);
    m_current = outer;
    // A decoder may still return an instance after a nested failure; the earlier reason is kept.
    if (m_failed) return std::nullopt;
    if (!instance) {
        fail("class \"" + name + "\" could not read object " + std::to_string(uid));
        return std::nullopt;
    }
    // The registered type is attached, so as<T>() on the result matches that class.
    return ArchivedObject::instanceOfType(std::move(instance), archiveClass->type);
}

// Every element must be a UID; a plain value placed inline is refused. reserve trusts the count,
// which the file size bounds.
std::optional<ArchivedObject> NSKeyedUnarchiver::decodeArrayEntry(const cf::Dictionary& entry) {
    auto it = entry.find("NS.objects");
    const cf::Array* uids = it == entry.end() ? nullptr : it->second.asArray();
    if (!uids) {
        fail("array without NS.objects");
        return std::nullopt;
    }
    std::vector<ArchivedObject> items;
    items.reserve(uids->size());
    for (const auto& ref : *uids) {
        auto uid = archiveUID(ref);
        if (!uid) {
            fail("array element that is no UID");
            return std::nullopt;
        }
        auto item = objectAt(*uid);
        // objectAt returns nullopt only after fail has recorded a reason.
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
    }
    return ArchivedObject::arrayOf(std::move(items));
}

// ---- Keys of the instance being read

const cf::Value* NSKeyedUnarchiver::field(std::string_view key) const {
    // After a failure every key reads as absent, so a decoder finishes quickly and its result is
    // discarded.
    if (!m_current || m_failed) return nullptr;
    auto it = m_current->find(key);
    return it == m_current->end() ? nullptr : &it->second;
}

bool NSKeyedUnarchiver::containsValueForKey(std::string_view key) const {
    return field(key) != nullptr;
}

// Returns a UID's object, an inline plain value as itself (a stored boolean or integer), and any
// other kind as nil. Every call is charged, even repeated reads of the same key.
ArchivedObject NSKeyedUnarchiver::decodeObject(std::string_view key) {
    const cf::Value* value = field(key);
    if (!value) return {};
    ArchivedObject object;
    if (auto uid = archiveUID(*value))
        object = objectAt(*uid).value_or(ArchivedObject());
    else if (isPlainKind(*value))
        object = ArchivedObject(*value);
    return spend(object) ? object : ArchivedObject();
}

// Charges what a decoder is handed against the budget, as the property-list reader counts a
// value: a shared text named by every instance of a list costs its bytes at each use.
bool NSKeyedUnarchiver::spend(const ArchivedObject& object) {
    // Example: nil costs kPropertyListValueCost; a 1 MiB string costs 1,048,576 bytes plus that;
    // an array of 3 items costs 4 times kPropertyListValueCost.
    uint64_t cost = cf::kPropertyListValueCost;
    if (const auto& value = object.value()) {
        if (const std::string* text = value->asString())
            cost += text->size();
        else if (const cf::Bytes* bytes = value->asData())
            cost += bytes->size();
    }
    if (object.isArray()) cost += cf::kPropertyListValueCost * object.items().size();
    m_spent += cost;
    // m_spent only grows. Once past the budget, fail makes every later key read as absent.
    if (m_spent <= m_budget) return true;
    fail("its objects expand past the budget of " + std::to_string(m_budget) + " bytes");
    return false;
}

std::optional<std::string> NSKeyedUnarchiver::decodeString(std::string_view key) {
    auto object = decodeObject(key);
    if (object.value() && object.value()->asString()) return *object.value()->asString();
    return std::nullopt;
}

std::optional<cf::Value> NSKeyedUnarchiver::decodeNumber(std::string_view key) {
    auto object = decodeObject(key);
    if (object.value() && object.value()->isNumber()) return *object.value();
    return std::nullopt;
}

std::optional<cf::Bytes> NSKeyedUnarchiver::decodeData(std::string_view key) {
    auto object = decodeObject(key);
    if (object.value() && object.value()->asData()) return *object.value()->asData();
    return std::nullopt;
}

std::optional<cf::CFAbsoluteTime> NSKeyedUnarchiver::decodeDate(std::string_view key) {
    auto object = decodeObject(key);
    if (object.value()) return object.value()->asDate();
    return std::nullopt;
}

std::optional<std::vector<ArchivedObject>> NSKeyedUnarchiver::decodeArray(std::string_view key) {
    auto object = decodeObject(key);
    // The items are copied out of the shared vector; spend accounts for this copy.
    if (object.isArray()) return object.items();
    return std::nullopt;
}

bool NSKeyedUnarchiver::decodeBool(std::string_view key) {
    auto object = decodeObject(key);
    if (!object.value()) return false;
    if (auto b = object.value()->asBool()) return *b;
    // Example: 2 gives YES and 0.0 gives NO.
    if (object.value()->isNumber()) return object.value()->doubleValue() != 0.0;
    return false;
}

int64_t NSKeyedUnarchiver::decodeInteger(std::string_view key) {
    auto object = decodeObject(key);
    // integerValue is used for reals too, and the tests read 3.9 as 3.
    if (object.value() && object.value()->isNumber()) return object.value()->integerValue();
    return 0;
}

} // namespace ns
