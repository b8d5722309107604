// Reading and writing property lists (XML or binary) through libplist.
//
// Every input is bounded before libplist sees it: over 16 MiB, nested deeper than 64
// containers, a binary object graph that is cyclic or expands past its budget (below), or
// anything libplist cannot parse gives nullopt and NSCocoaErrorDomain 3840 ("The data
// couldn't be read because it isn't in the correct format."), never a crash.
//
// Integers read back as SInt64 (unsigned values above INT64_MAX read back negative), reals as
// Float64, dates in seconds since 2001 (XML keeps whole seconds, binary microseconds), UIDs
// natively from binary and from XML's {"CF$UID": n} form.
#pragma once

#include "platform/corefoundation/Error.h"
#include "platform/corefoundation/Value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace cf {

enum class PropertyListFormat { XML, Binary };

inline constexpr size_t kMaxPropertyListBytes = 16 * 1024 * 1024;
inline constexpr int kMaxPropertyListDepth = 64; // containers on the way to any value
// A binary plist may share objects, so a small file can stand for a huge tree. What a file
// stands for is counted before anything is read: every use of a value costs
// kPropertyListValueCost plus the bytes of its text or data (a shared one costs that at each
// use), and the whole may cost at most propertyListExpansionBudget(its size).
//
// A value costs 1.5 times what a byte of input buys. Every use costs at least a byte of
// reference, so a file that is one value used once per byte (one `true` used 16.8 million
// times in 16 MiB) costs 1.5 times its budget and is refused, while a list of distinct values
// (an object, an offset and a reference: three bytes or more each) costs at most half of it,
// leaving room for the keys and classes a writer shares among many dictionaries. XML shares
// nothing (and defines no entities): each value is written out, in seven bytes or more, so XML
// always fits. The floor lets small lists share freely.
inline constexpr size_t kPropertyListValueCost = 24;
inline constexpr size_t kPropertyListBudgetPerByte = 16;
inline constexpr size_t kPropertyListBudgetFloor = 1024 * 1024;
constexpr size_t propertyListExpansionBudget(size_t inputBytes) {
    return kPropertyListBudgetPerByte * inputBytes + kPropertyListBudgetFloor;
}

// The NSDebugDescription a read refused for passing its budget carries, naming the sizes.
std::string propertyListExpansionRefusal(size_t inputBytes);
// For a log line: an error's NSDebugDescription when it has one, else its description.
std::string refusalReason(const platform::Error& error);

inline constexpr char kPropertyListReadCorruptDescription[] =
    "The data couldn't be read because it isn't in the correct format.";

// Parses XML or binary (recognised by the "bplist00" magic).
std::optional<Value> propertyListFromData(std::string_view bytes, platform::Error* error = nullptr);
std::optional<Value> propertyListFromData(const Bytes& bytes, platform::Error* error = nullptr);

// A bound on the array under one key of a root dictionary, checked once libplist has parsed
// the input and before any of it is converted, so a reader refusing more elements than it
// takes (an archive's objects) pays nothing for the ones it refuses.
struct RootArrayLimit {
    std::string_view key;
    size_t maxCount = 0;
};
// As above; past the limit gives nullopt with the same error, and *overLimit set when given.
std::optional<Value> propertyListFromData(std::string_view bytes, const RootArrayLimit& limit, bool* overLimit,
                                          platform::Error* error = nullptr);

// Serialises a value. Refused (nullopt + NSCocoaErrorDomain 3851) for strings or keys that are
// not valid UTF-8 or hold a NUL byte, dates outside what the format can hold, or output over
// kMaxPropertyListBytes (it could never be read back).
std::optional<Bytes> dataFromPropertyList(const Value& value, PropertyListFormat format,
                                          platform::Error* error = nullptr);

// Files. Paths go through platform::macPath. Reading refuses files over kMaxPropertyListBytes
// before reading them; I/O failures give NSPOSIXErrorDomain errors.
std::optional<Value> readPropertyListFile(const std::string& path, platform::Error* error = nullptr);
// Writes <path>.tmp.<pid> with the given mode and renames it over path, so readers see the
// old file or the new one, never a part.
bool writePropertyListFile(const Value& value, const std::string& path, PropertyListFormat format,
                           platform::Error* error = nullptr, mode_t mode = 0644);
bool writeFileAtomically(const std::string& path, const void* bytes, size_t length, mode_t mode,
                         platform::Error* error = nullptr);
// mkdir -p with the given mode for each folder it creates.
bool createDirectories(const std::string& path, mode_t mode, platform::Error* error = nullptr);

} // namespace cf
