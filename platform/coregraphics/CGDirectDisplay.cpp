/*
 * Answers Core Graphics display queries from records the window server sends back: each call makes
 * a request through wsRequest or wsStatus and reads fields out of the returned dictionary, falling
 * back to zero, false, null or an error when the reply, the record or a field is absent. Bounds go
 * through a process-wide cache keyed by display and checked against the mapping seed published on
 * the window server's shared page, so repeated lookups skip the request until the seed moves. Mode
 * queries fetch the display's mode list and build CGDisplayMode objects from its entries.
 * Configuration is a transaction: CGBeginDisplayConfiguration hands out a numeric handle, the
 * configure calls record modes and mirrors under it, and CGCompleteDisplayConfiguration or
 * CGCancelDisplayConfiguration removes it, completion sending everything in one configure request.
 */
#include "platform/coregraphics/CGDirectDisplay.h"

#include "platform/coregraphics/CGDisplayConfiguration.h"
#include "platform/coregraphics/CGSPrivate.h"
#include "platform/coregraphics/CGWindow.h"
#include "platform/coregraphics/WindowServerClient.h"
#include "platform/coregraphics/WindowServerTransport.h"
#include "platform/iokit/IOKitLib.h"
#include "platform/windowserver/WindowServerProtocol.h"

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace cg {

using detail::integerAt;
using detail::isFinite;
using detail::realAt;
using detail::wsRequest;
using detail::wsStatus;

namespace {

// The display's record (see WindowServerRequests); nothing for an id never seen.
std::optional<cf::Value> record(CGDirectDisplayID display) {
    // A failed request and a reply without a dictionary under "display" both give nothing, the
    // same answer as for an unknown id.
    auto result = wsRequest(windowserver::op::display, cf::Dictionary{{"display", display}});
    if (!result) return std::nullopt;
    const cf::Value* d = result->find("display");
    if (!d || !d->isDictionary()) return std::nullopt;
    return *d;
}

// An online display's record.
std::optional<cf::Value> onlineRecord(CGDirectDisplayID display) {
    auto d = record(display);
    if (!d) return std::nullopt;
    const cf::Value* online = d->find("online");
    // A missing or false "online" counts as offline, so every query built on onlineRecord answers
    // zero or false for it; the identity queries use record instead and keep answering for removed
    // displays.
    if (!online || !online->boolValue()) return std::nullopt;
    return d;
}

// Zero stands for both a missing record and a missing key; callers narrow the int64 with a plain
// cast.
int64_t numberOf(const std::optional<cf::Value>& d, std::string_view key) {
    if (!d) return 0;
    return integerAt(*d, key).value_or(0);
}

bool flagOf(const std::optional<cf::Value>& d, std::string_view key) {
    if (!d) return false;
    const cf::Value* v = d->find(key);
    return v && v->boolValue();
}

// Missing fields become 0, so a record without "width" gives a rectangle of zero width rather than
// no answer.
CGRect boundsOf(const cf::Value& d) {
    return CGRectMake(realAt(d, "x").value_or(0), realAt(d, "y").value_or(0), realAt(d, "width").value_or(0),
                      realAt(d, "height").value_or(0));
}

// Online displays' bounds, kept under the display-mapping seed they were read with. Every
// reconfiguration moves the seed once its new state answers, and the seed is read off the
// window server's shared page without a request, so input (which needs a display's bounds for
// every event) asks the window server only after a reconfiguration. The seed is read before
// the bounds: a change between the two is seen at the next call, never kept under the new
// seed. The entries belong to the window server whose page gave their seeds (a platformd
// restarted on the same socket starts its seeds over), and whose source is read before the
// seed, so a seed never passes for a later window server's. Without a published seed every
// call asks.
struct BoundsCache {
    // At 64 entries the map is emptied whole before the next insert, not trimmed one entry at a
    // time, so the 65th distinct id starts the cache over.
    static constexpr size_t kMaxEntries = 64; // ids a caller made up never grow it further
    std::mutex mutex;
    // Held weakly: once the source is gone, lock() yields null, which differs from any live source
    // and so empties the entries at the next cached call.
    std::weak_ptr<const void> source; // whose seeds the entries carry
    // Per display, the seed its answer was read under and the bounds, or nothing when it was not
    // online then, so offline answers are cached too.
    std::map<CGDirectDisplayID, std::pair<uint32_t, std::optional<CGRect>>> entries;
};

std::optional<CGRect> onlineBounds(CGDirectDisplayID display) {
    // Never deleted, so its mutex is still there for calls made while static objects are being
    // destroyed.
    static auto* cache = new BoundsCache; // lives for the process, as the facade's registries
    const auto transport = CGSCurrentWindowServerTransport();
    std::shared_ptr<const void> source = transport ? transport->publishedSeedSource() : nullptr;
    // Without a separate seed source, the transport itself stands for whose seeds these are.
    if (!source) source = transport;
    // Seed 0 means nothing is published: the cache is then neither read nor filled, and every call
    // makes a request.
    const uint32_t seed = transport ? transport->publishedMappingSeed().value_or(0) : 0;
    if (seed != 0) {
        std::lock_guard lock(cache->mutex);
        // A different source, or an expired one, clears all entries, since a new window server's
        // seeds start over and could match old ones.
        if (cache->source.lock() != source) {
            cache->entries.clear();
            cache->source = source;
        }
        auto found = cache->entries.find(display);
        // A hit needs the stored seed to equal the current one; stored 5 with current 6 falls
        // through to a fresh request.
        if (found != cache->entries.end() && found->second.first == seed) return found->second.second;
    }
    // The request runs without the lock; a reconfiguration after the seed was read is stored under
    // that older seed, so the next call sees a newer seed and asks again.
    auto d = onlineRecord(display);
    const std::optional<CGRect> bounds = d ? std::optional<CGRect>(boundsOf(*d)) : std::nullopt;
    if (seed != 0) {
        std::lock_guard lock(cache->mutex);
        // Stored only while the source is still the one the seed came from; otherwise another
        // thread has switched sources and this answer belongs to neither.
        if (cache->source.lock() == source) {
            if (cache->entries.size() >= BoundsCache::kMaxEntries) cache->entries.clear();
            cache->entries.insert_or_assign(display, std::make_pair(seed, bounds));
        }
    }
    return bounds;
}

// A list answer: the count alone for a null array, else at most max ids.
CGError writeIDs(const cf::Value* ids, uint32_t maxDisplays, CGDirectDisplayID* displays, uint32_t* count) {
    // A missing or non-array "ids" is an empty list: success with count 0.
    size_t n = ids && ids->isArray() ? ids->count() : 0;
    // With no output array, maxDisplays is ignored and the full count is reported, so a caller can
    // size a buffer first, as CGGetDisplaysWithRect does.
    if (!displays) {
        *count = uint32_t(n);
        return kCGErrorSuccess;
    }
    uint32_t written = 0;
    // The count written is the number copied, not the total: three ids with maxDisplays 2 give
    // count 2.
    for (size_t i = 0; i < n && written < maxDisplays; ++i)
        displays[written++] = uint32_t(ids->at(i)->unsignedIntegerValue());
    *count = written;
    return kCGErrorSuccess;
}

CGError listDisplays(bool online, uint32_t maxDisplays, CGDirectDisplayID* displays, uint32_t* count) {
    // count is required; displays may be null. A request that fails outright becomes
    // kCGErrorInvalidConnection.
    if (!count) return kCGErrorIllegalArgument;
    auto result = wsRequest(windowserver::op::displayList, cf::Dictionary{{"online", online}});
    if (!result) return kCGErrorInvalidConnection;
    return writeIDs(result->find("ids"), maxDisplays, displays, count);
}

// Missing keys become 0 except resolution, which becomes 1.0. Refresh arrives in 16.16 fixed point
// and is divided by 65536: 3932160 gives 60.0.
CGDisplayModeRef modeOf(CGDirectDisplayID display, const cf::Value& m) {
    auto mode = std::make_shared<CGDisplayMode>();
    mode->display = display;
    mode->number = int32_t(integerAt(m, "number").value_or(0));
    mode->width = uint32_t(integerAt(m, "width").value_or(0));
    mode->height = uint32_t(integerAt(m, "height").value_or(0));
    mode->pixelWidth = uint32_t(integerAt(m, "pixelWidth").value_or(0));
    mode->pixelHeight = uint32_t(integerAt(m, "pixelHeight").value_or(0));
    mode->resolution = realAt(m, "resolution").value_or(1.0);
    mode->ioDisplayModeID = int32_t(integerAt(m, "ioMode").value_or(0));
    mode->ioFlags = uint32_t(integerAt(m, "ioFlags").value_or(0));
    mode->refreshRate = double(integerAt(m, "refresh").value_or(0)) / 65536.0;
    return mode;
}

struct ModeList {
    std::vector<cf::Value> modes;
    // Index into modes of the display's current mode; -1 when the reply names none.
    int32_t current = -1;
};

std::optional<ModeList> modeList(CGDirectDisplayID display) {
    auto result = wsRequest(windowserver::op::modes, cf::Dictionary{{"display", display}});
    // A missing status counts as failure, so only an explicit success with an array of modes gives
    // a list.
    if (!result || integerAt(*result, "status").value_or(kCGErrorFailure) != kCGErrorSuccess)
        return std::nullopt;
    const cf::Value* modes = result->find("modes");
    if (!modes || !modes->isArray()) return std::nullopt;
    ModeList list;
    list.modes = *modes->asArray();
    list.current = int32_t(integerAt(*result, "current").value_or(-1));
    return list;
}

// Four bytes, least significant first: 0x01020304 becomes 04 03 02 01.
void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

} // namespace

// ---- Lists and geometry.

CGError CGGetActiveDisplayList(uint32_t maxDisplays, CGDirectDisplayID* displays, uint32_t* displayCount) {
    return listDisplays(false, maxDisplays, displays, displayCount);
}
CGError CGGetOnlineDisplayList(uint32_t maxDisplays, CGDirectDisplayID* displays, uint32_t* displayCount) {
    return listDisplays(true, maxDisplays, displays, displayCount);
}
// The CGS names answer exactly as their CG counterparts, through the same helper.
CGError CGSGetActiveDisplayList(uint32_t maxDisplays, CGDirectDisplayID* displays, uint32_t* displayCount) {
    return listDisplays(false, maxDisplays, displays, displayCount);
}
CGError CGSGetOnlineDisplayList(uint32_t maxDisplays, CGDirectDisplayID* displays, uint32_t* displayCount) {
    return listDisplays(true, maxDisplays, displays, displayCount);
}

uint32_t CGSGetNumberOfDisplays() {
    uint32_t n = 0;
    // Any error gives 0, the same as an empty list.
    return listDisplays(false, 0, nullptr, &n) == kCGErrorSuccess ? n : 0;
}

CGError CGGetDisplaysWithRect(CGRect rect, uint32_t maxDisplays, CGDirectDisplayID* displays,
                              uint32_t* matchingDisplayCount) {
    if (!matchingDisplayCount || !isFinite(rect)) return kCGErrorIllegalArgument;
    uint32_t n = 0;
    // Two passes: the count sizes the vector, then the ids are read; the second call sets n to the
    // number written, so a list that grew in between is cut to the first count.
    CGError error = listDisplays(false, 0, nullptr, &n);
    if (error) return error;
    std::vector<CGDirectDisplayID> ids(n);
    if ((error = listDisplays(false, n, ids.data(), &n))) return error;
    uint32_t found = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // Each display's bounds come through CGDisplayBounds, so a display gone offline in between
        // is tested with CGRectZero.
        if (!CGRectIntersectsRect(CGDisplayBounds(ids[i]), rect)) continue;
        // Without an output array every match is counted; with one, the loop stops at maxDisplays,
        // so the count is only what was written.
        if (displays) {
            if (found >= maxDisplays) break;
            displays[found] = ids[i];
        }
        ++found;
    }
    *matchingDisplayCount = found;
    return kCGErrorSuccess;
}

CGDirectDisplayID CGMainDisplayID() {
    // Always 1, with no request made.
    return 1;
}

CGRect CGDisplayBounds(CGDirectDisplayID display) {
    // An offline or unknown display gives CGRectZero.
    return onlineBounds(display).value_or(CGRectZero);
}

CGError CGSGetDisplayBounds(CGDirectDisplayID display, CGRect* bounds) {
    if (!bounds) return kCGErrorIllegalArgument;
    auto found = onlineBounds(display);
    // Offline or unknown is an illegal argument here, where CGDisplayBounds gives a zero rectangle
    // instead.
    if (!found) return kCGErrorIllegalArgument;
    *bounds = *found;
    return kCGErrorSuccess;
}

size_t CGDisplayPixelsWide(CGDirectDisplayID display) {
    return size_t(numberOf(onlineRecord(display), "pixelsWide"));
}
size_t CGDisplayPixelsHigh(CGDirectDisplayID display) {
    return size_t(numberOf(onlineRecord(display), "pixelsHigh"));
}

uint32_t CGSDisplayMappingChangedSeed() {
    // Read off the window server's shared page where there is one; a published seed is never 0.
    if (auto published = detail::wsPublishedMappingSeed(); published && *published != 0) return *published;
    // Without a published seed, a request; a failed request or a missing field gives 0.
    auto result = wsRequest(windowserver::op::seed);
    return result ? uint32_t(integerAt(*result, "seed").value_or(0)) : 0;
}

uint64_t CGSCursorStateSeed() {
    // Only the shared page is read; without it the seed is 0.
    return detail::wsPublishedCursorSeed().value_or(0);
}

// ---- Identity: removed displays keep answering.

uint32_t CGDisplaySerialNumber(CGDirectDisplayID display) {
    // Serial, vendor and model use record, not onlineRecord, so removed displays still answer
    // them; the unit number below needs the display online.
    return uint32_t(numberOf(record(display), "serial"));
}
uint32_t CGDisplayVendorNumber(CGDirectDisplayID display) {
    return uint32_t(numberOf(record(display), "vendor"));
}
uint32_t CGDisplayModelNumber(CGDirectDisplayID display) {
    return uint32_t(numberOf(record(display), "model"));
}
uint32_t CGDisplayUnitNumber(CGDirectDisplayID display) {
    return uint32_t(numberOf(onlineRecord(display), "unit"));
}
CGSize CGDisplayScreenSize(CGDirectDisplayID display) {
    auto d = onlineRecord(display);
    // Millimetre fields from the online record; both 0 when the display is offline.
    return CGSizeMake(double(numberOf(d, "widthMM")), double(numberOf(d, "heightMM")));
}
double CGDisplayRotation(CGDirectDisplayID) {
    return 0;
}

bool CGDisplayIsActive(CGDirectDisplayID display) {
    return onlineRecord(display).has_value();
}
// The same test as CGDisplayIsActive: online and active are not told apart.
bool CGDisplayIsOnline(CGDirectDisplayID display) {
    return onlineRecord(display).has_value();
}
bool CGDisplayIsMain(CGDirectDisplayID display) {
    return flagOf(onlineRecord(display), "main");
}
bool CGDisplayIsBuiltin(CGDirectDisplayID display) {
    return flagOf(onlineRecord(display), "builtIn");
}
bool CGDisplayIsAsleep(CGDirectDisplayID) {
    return false;
}
bool CGDisplayIsStereo(CGDirectDisplayID) {
    return false;
}
bool CGDisplayUsesOpenGLAcceleration(CGDirectDisplayID display) {
    return onlineRecord(display).has_value();
}

CGDirectDisplayID CGDisplayMirrorsDisplay(CGDirectDisplayID display) {
    // 0 means the display mirrors no other.
    return uint32_t(numberOf(onlineRecord(display), "mirrorOf"));
}
CGDirectDisplayID CGDisplayPrimaryDisplay(CGDirectDisplayID display) {
    CGDirectDisplayID master = CGDisplayMirrorsDisplay(display);
    // A display that mirrors none is its own primary.
    return master ? master : display;
}
bool CGDisplayIsInMirrorSet(CGDirectDisplayID display) {
    auto d = onlineRecord(display);
    // In a set when it mirrors another or when its record carries the "mirrored" flag.
    return numberOf(d, "mirrorOf") != 0 || flagOf(d, "mirrored");
}
bool CGDisplayIsAlwaysInMirrorSet(CGDirectDisplayID) {
    return false;
}
bool CGDisplayIsInHWMirrorSet(CGDirectDisplayID) {
    return false;
}

uint32_t CGDisplayIOServicePort(CGDirectDisplayID display) {
    auto d = record(display);
    const cf::Value* location = d ? d->find("location") : nullptr;
    // Without a non-empty location string there is nothing to match, and 0 is returned.
    if (!location || !location->asString() || location->asString()->empty()) return 0;
    std::string wanted = *location->asString() + "/display0";
    iokit::io_iterator_t iterator = 0;
    if (iokit::IOServiceGetMatchingServices(iokit::kIOMasterPortDefault,
                                            iokit::IOServiceMatching("IODisplayConnect"),
                                            &iterator) != iokit::KERN_SUCCESS)
        return 0;
    uint32_t found = 0;
    // The first service whose registry path equals wanted is kept without release and returned;
    // every other service, including later matches, is released.
    while (iokit::io_object_t service = iokit::IOIteratorNext(iterator)) {
        iokit::io_string_t path{};
        if (!found &&
            iokit::IORegistryEntryGetPath(service, iokit::kIOServicePlane, path) == iokit::KERN_SUCCESS &&
            wanted == path) {
            found = service;
            continue;
        }
        iokit::IOObjectRelease(service);
    }
    iokit::IOObjectRelease(iterator);
    // A removed display keeps answering its identity: its framebuffer, which holds the same
    // display information.
    if (!found)
        found = iokit::IORegistryEntryFromPath(iokit::kIOMasterPortDefault, location->asString()->c_str());
    return found;
}

CGError CGDisplayHideCursor(CGDirectDisplayID) {
    // The display argument is ignored: the request carries only the hide flag.
    return wsStatus(windowserver::op::cursorHide, cf::Dictionary{{"hide", true}});
}
CGError CGDisplayShowCursor(CGDirectDisplayID) {
    return wsStatus(windowserver::op::cursorHide, cf::Dictionary{{"hide", false}});
}

// ---- Modes.

CGDisplayModeRef CGDisplayCopyDisplayMode(CGDirectDisplayID display) {
    auto list = modeList(display);
    // The current index must fall inside the list; otherwise null.
    if (!list || list->current < 0 || size_t(list->current) >= list->modes.size()) return nullptr;
    return modeOf(display, list->modes[size_t(list->current)]);
}

std::optional<std::vector<CGDisplayModeRef>> CGDisplayCopyAllDisplayModes(CGDirectDisplayID display,
                                                                          const cf::Value* options) {
    auto list = modeList(display);
    if (!list) return std::nullopt;
    bool duplicates = false;
    if (options) {
        // A boolean option is taken as is; a number counts only when it equals 1; anything else
        // leaves duplicates hidden.
        if (const cf::Value* v = options->find(kCGDisplayShowDuplicateLowResolutionModes))
            duplicates = v->isBoolean() ? v->boolValue() : (v->isNumber() && v->integerValue() == 1);
    }
    std::vector<CGDisplayModeRef> all;
    for (auto& m : list->modes)
        all.push_back(modeOf(display, m));
    if (duplicates) return all;
    std::vector<CGDisplayModeRef> shown;
    for (auto& mode : all) {
        // An unscaled mode is hidden when a scaled mode has the same width and height: 1440×900 at
        // 1.0 is dropped when 1440×900 at 2.0 is listed.
        bool hidden =
            mode->resolution == 1.0 && std::any_of(all.begin(), all.end(), [&](const auto& twin) {
                return twin->resolution > 1.0 && twin->width == mode->width && twin->height == mode->height;
            });
        if (!hidden) shown.push_back(mode);
    }
    return shown;
}

CGDisplayModeRef CGDisplayBestModeForParameters(CGDirectDisplayID display, size_t bitsPerPixel, size_t width,
                                                size_t height, bool* exactMatch) {
    if (exactMatch) *exactMatch = false;
    // Duplicates are asked for so that unscaled modes with scaled twins still compete.
    const cf::Value duplicates = cf::Dictionary{{kCGDisplayShowDuplicateLowResolutionModes, true}};
    auto modes = CGDisplayCopyAllDisplayModes(display, &duplicates);
    if (!modes) return nullptr;
    CGDisplayModeRef best;
    double bestDistance = 0;
    for (const auto& mode : *modes) {
        // Only unscaled modes are considered.
        if (mode->resolution != 1.0) continue;
        // Distance in pixels along both axes: asking 1920×1080 against a 1680×1050 mode gives 240
        // + 30 = 270.
        const double distance = std::fabs(double(mode->pixelWidth) - double(width)) +
                                std::fabs(double(mode->pixelHeight) - double(height));
        // Only a strictly smaller distance replaces the best, so ties keep the earliest mode.
        if (!best || distance < bestDistance) {
            best = mode;
            bestDistance = distance;
        }
    }
    // bitsPerPixel plays no part in the choice and only decides exactness: exact needs distance 0
    // and a request for 32.
    if (best && exactMatch) *exactMatch = bestDistance == 0 && bitsPerPixel == 32;
    return best;
}

CGError CGDisplaySwitchToMode(CGDirectDisplayID display, const CGDisplayModeRef& mode) {
    if (!mode) return kCGErrorIllegalArgument;
    CGDisplayConfigRef config = nullptr;
    CGError status = CGBeginDisplayConfiguration(&config);
    if (status != kCGErrorSuccess) return status;
    status = CGConfigureDisplayWithDisplayMode(config, display, mode, nullptr);
    if (status != kCGErrorSuccess) {
        // The handle is cancelled on a refused step so it does not stay in gConfigs.
        CGCancelDisplayConfiguration(config);
        return status;
    }
    return CGCompleteDisplayConfiguration(config, kCGConfigureForAppOnly);
}

// Every getter below answers 0 for a null mode.
size_t CGDisplayModeGetWidth(const CGDisplayModeRef& mode) {
    return mode ? mode->width : 0;
}
size_t CGDisplayModeGetHeight(const CGDisplayModeRef& mode) {
    return mode ? mode->height : 0;
}
size_t CGDisplayModeGetPixelWidth(const CGDisplayModeRef& mode) {
    return mode ? mode->pixelWidth : 0;
}
size_t CGDisplayModeGetPixelHeight(const CGDisplayModeRef& mode) {
    return mode ? mode->pixelHeight : 0;
}
int32_t CGDisplayModeGetIODisplayModeID(const CGDisplayModeRef& mode) {
    return mode ? mode->ioDisplayModeID : 0;
}
uint32_t CGDisplayModeGetIOFlags(const CGDisplayModeRef& mode) {
    return mode ? mode->ioFlags : 0;
}
double CGDisplayModeGetRefreshRate(const CGDisplayModeRef& mode) {
    return mode ? mode->refreshRate : 0;
}

CGError CGSGetNumberOfDisplayModes(CGDirectDisplayID display, int32_t* count) {
    if (!count) return kCGErrorIllegalArgument;
    auto list = modeList(display);
    if (!list) return kCGErrorIllegalArgument;
    *count = int32_t(list->modes.size());
    return kCGErrorSuccess;
}

CGError CGSGetCurrentDisplayMode(CGDirectDisplayID display, int32_t* modeNumber) {
    if (!modeNumber) return kCGErrorIllegalArgument;
    auto list = modeList(display);
    if (!list || list->current < 0) return kCGErrorIllegalArgument;
    *modeNumber = list->current;
    return kCGErrorSuccess;
}

CGError CGSGetDisplayModeDescriptionOfLength(CGDirectDisplayID display, int32_t modeNumber, void* description,
                                             int32_t length) {
    // Up to the full description length; only length bytes are copied out, so a shorter buffer
    // receives the leading part.
    if (!description || length < 0 || length > kCGSDisplayModeDescriptionLength)
        return kCGErrorIllegalArgument;
    auto list = modeList(display);
    if (!list || modeNumber < 0 || size_t(modeNumber) >= list->modes.size()) return kCGErrorIllegalArgument;
    const cf::Value& m = list->modes[size_t(modeNumber)];
    // Zeroed, so every offset not written below reads as 0.
    uint8_t d[kCGSDisplayModeDescriptionLength] = {};
    double scale = realAt(m, "resolution").value_or(1.0);
    uint32_t pixelWidth = uint32_t(integerAt(m, "pixelWidth").value_or(0));
    putU32(d + 0, uint32_t(modeNumber));
    putU32(d + 4, uint32_t(integerAt(m, "ioFlags").value_or(0)));
    putU32(d + 8, uint32_t(integerAt(m, "width").value_or(0)));
    putU32(d + 12, uint32_t(integerAt(m, "height").value_or(0)));
    // With pixelWidth 1920 this is 4 × 1920 + 32 = 7712.
    putU32(d + 20, 4 * pixelWidth + 32);
    putU32(d + 24, 32);
    putU32(d + 28, 8);
    putU32(d + 32, 3);
    // A resolution of 2.0 gives 144.
    putU32(d + 40, uint32_t(72 * scale));
    putU32(d + 44, uint32_t(72 * scale));
    putU32(d + 188, uint32_t(integerAt(m, "refresh").value_or(0)));
    putU32(d + 192, uint32_t(integerAt(m, "ioFlags").value_or(0)));
    putU32(d + 196, uint32_t(integerAt(m, "ioMode").value_or(0)));
    putU32(d + 200, pixelWidth);
    putU32(d + 204, uint32_t(integerAt(m, "pixelHeight").value_or(0)));
    float resolution = float(scale);
    uint32_t bits;
    // The float's bit pattern, stored little-endian by putU32 like the other fields.
    std::memcpy(&bits, &resolution, 4);
    putU32(d + 208, bits);
    std::memcpy(description, d, size_t(length));
    return kCGErrorSuccess;
}

CGError CGSGetDisplayAliasList(CGDirectDisplayID display, uint32_t maxDisplays, CGDirectDisplayID* aliases,
                               uint32_t* aliasCount) {
    if (!aliasCount) return kCGErrorIllegalArgument;
    auto result = wsRequest(windowserver::op::aliases, cf::Dictionary{{"display", display}});
    if (!result) return kCGErrorInvalidConnection;
    auto status = integerAt(*result, "status").value_or(kCGErrorFailure);
    // A nonzero status is passed through; a missing one counts as failure.
    if (status) return CGError(status);
    return writeIDs(result->find("ids"), maxDisplays, aliases, aliasCount);
}

// ---- Configuration transactions.

struct CGDisplayConfigRecord {};

namespace {

struct PendingConfiguration {
    std::map<CGDirectDisplayID, CGDisplayModeRef> modes;
    // A later call for the same display replaces the earlier master.
    std::map<CGDirectDisplayID, CGDirectDisplayID> mirrors; // display → master (0: dissolve)
    bool invalid = false;                                   // a refused step spoils the whole transaction
};

// Handles are numbers, never reused, so a spent one is recognised rather than dereferenced.
std::mutex gConfigMutex;
// Pending transactions by handle; a handle leaves the map when completed or cancelled.
std::map<uintptr_t, PendingConfiguration> gConfigs;
// Starts at 1, so no handle is null.
uintptr_t gNextConfig = 1;

uintptr_t handleOf(CGDisplayConfigRef config) {
    return reinterpret_cast<uintptr_t>(config);
}

} // namespace

CGError CGBeginDisplayConfiguration(CGDisplayConfigRef* config) {
    if (!config) return kCGErrorIllegalArgument;
    std::lock_guard lock(gConfigMutex);
    uintptr_t handle = gNextConfig++;
    gConfigs.emplace(handle, PendingConfiguration{});
    *config = reinterpret_cast<CGDisplayConfigRef>(handle);
    return kCGErrorSuccess;
}

CGError CGConfigureDisplayWithDisplayMode(CGDisplayConfigRef config, CGDirectDisplayID display,
                                          const CGDisplayModeRef& mode, const cf::Value*) {
    std::lock_guard lock(gConfigMutex);
    auto it = gConfigs.find(handleOf(config));
    if (it == gConfigs.end() || !mode) return kCGErrorIllegalArgument;
    // A later mode for the same display replaces the earlier one.
    it->second.modes[display] = mode;
    return kCGErrorSuccess;
}

CGError CGConfigureDisplayMirrorOfDisplay(CGDisplayConfigRef config, CGDirectDisplayID display,
                                          CGDirectDisplayID master) {
    std::lock_guard lock(gConfigMutex);
    auto it = gConfigs.find(handleOf(config));
    // A display may not mirror itself; master 0 asks for the mirror to be dissolved.
    if (it == gConfigs.end() || display == master) return kCGErrorIllegalArgument;
    it->second.mirrors[display] = master;
    return kCGErrorSuccess;
}

CGError CGCancelDisplayConfiguration(CGDisplayConfigRef config) {
    std::lock_guard lock(gConfigMutex);
    // Erasing an unknown or spent handle removes nothing and is refused.
    return gConfigs.erase(handleOf(config)) ? kCGErrorSuccess : kCGErrorIllegalArgument;
}

CGError CGCompleteDisplayConfiguration(CGDisplayConfigRef config, CGConfigureOption option) {
    PendingConfiguration pending;
    {
        std::lock_guard lock(gConfigMutex);
        auto it = gConfigs.find(handleOf(config));
        if (it == gConfigs.end()) return kCGErrorIllegalArgument;
        // The transaction is taken out under the lock before the option is checked, so an
        // out-of-range option still spends the handle.
        pending = std::move(it->second);
        gConfigs.erase(it);
    }
    if (option > kCGConfigurePermanently) return kCGErrorIllegalArgument;
    cf::Array modes, mirrors;
    // Each entry names the display to change and the display the mode was read from, with its
    // ioMode, resolution and size in points.
    for (auto& [display, mode] : pending.modes)
        modes.push_back(cf::Dictionary{{"display", display},
                                       {"modeDisplay", mode->display},
                                       {"ioMode", mode->ioDisplayModeID},
                                       {"resolution", mode->resolution},
                                       {"width", mode->width},
                                       {"height", mode->height}});
    for (auto& [display, master] : pending.mirrors)
        mirrors.push_back(cf::Dictionary{{"display", display}, {"master", master}});
    // One request carries every change, with empty arrays when nothing was configured; its status
    // is the result.
    return wsStatus(windowserver::op::configure, cf::Dictionary{{"option", option},
                                                                {"modes", cf::Value(std::move(modes))},
                                                                {"mirrors", cf::Value(std::move(mirrors))}});
}

} // namespace cg
