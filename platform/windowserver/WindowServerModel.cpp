// The window server's display model beyond the probe: mode lists and twins, transactions and
// their reconfiguration passes, app-only reverts, refresh pushes and the cursor. Everything
// here runs on the window-server thread.
#include "platform/core/Log.h"
#include "platform/corefoundation/CFPreferences.h"
#include "platform/windowserver/EventSystem.h"
#include "platform/windowserver/WindowServer.h"
#include "platform/windowserver/WindowServerInternal.h"
#include "platform/windowserver/WindowServerProtocol.h"

#include <algorithm>
#include <cmath>

namespace windowserver {

using namespace kernel;

namespace {

// A driver mode gets a scale-2 twin only when this bit is set in its flags (see twinnable);
// listedModes checks it for virtual displays only.
constexpr uint32_t kHiDPICapableFlag = 0x800000;
// One tick every sixtieth of a second, about 16.7 ms: the 60 Hz of scheduleTick.
constexpr double kTickSeconds = 1.0 / 60;

// Flagged modes with both sides even qualify: a flagged 1920x1080 does, a flagged 1921x1080 or an
// unflagged 1920x1080 never does.
bool twinnable(const DisplayMode& mode) {
    return (mode.flags & kHiDPICapableFlag) && mode.width % 2 == 0 && mode.height % 2 == 0;
}

} // namespace

// ---- Displays and modes.

bool WindowServer::hiDPIEnabled() const {
    // An injected callback replaces the preference read entirely; the synchronize below is then
    // skipped.
    if (m_config.hiDPIEnabled) return m_config.hiDPIEnabled();
    // Another process (the HiDPI tool, platformctl) may have written it since: re-read the very
    // file the value lives in (any user, this host), not the application's search list.
    cf::CFPreferencesSynchronize("com.apple.windowserver", cf::kCFPreferencesAnyUser,
                                 cf::kCFPreferencesCurrentHost);
    auto value = cf::CFPreferencesCopyValue("DisplayResolutionEnabled", "com.apple.windowserver",
                                            cf::kCFPreferencesAnyUser, cf::kCFPreferencesCurrentHost);
    // A missing key reads as off.
    return value && value->boolValue();
}

// Each driver mode at scale 1, followed by its scale-2 twin when allowed. The main display always
// has its first fixed entry; its twin is added when HiDPI is on, the profile asks for Scale 2 or
// it already runs at scale 2. An offline or unknown display yields an empty list.
std::vector<ListedMode> WindowServer::listedModes(uint32_t displayID) const {
    std::vector<ListedMode> out;
    // Read once per listing, so the whole list follows one answer even if the preference changes
    // meanwhile.
    bool hiDPI = hiDPIEnabled();
    if (displayID == kMainDisplayID) {
        out.push_back(m_mainModes[0]);
        if (hiDPI || m_config.mainDisplay.scale == 2 || m_mainCurrent.scale == 2.0)
            out.push_back(m_mainModes[1]);
        return out;
    }
    // A slot's display ID is derived as kFirstVirtualDisplayID plus its index; offline slots list
    // nothing.
    for (auto& slot : m_slots) {
        if (!slot->online || kFirstVirtualDisplayID + slot->index != displayID) continue;
        for (const DisplayMode& mode : slot->modes) {
            out.push_back({mode, 1.0});
            bool current = slot->scale == 2.0 && slot->current.ioModeID == mode.ioModeID;
            // A current twin stays listed when the setting goes off.
            if ((hiDPI && twinnable(mode)) || current) out.push_back({mode, 2.0});
        }
    }
    return out;
}

// The main display always has a current mode; a virtual one only while online, else nullopt.
std::optional<ListedMode> WindowServer::currentMode(uint32_t displayID) const {
    if (displayID == kMainDisplayID) return m_mainCurrent;
    for (auto& slot : m_slots)
        if (slot->online && kFirstVirtualDisplayID + slot->index == displayID)
            return ListedMode{slot->current, slot->scale};
    return std::nullopt;
}

// Virtual IDs ascend, with the main display first or last. Example with slots 2 and 0 online:
// [main, first+0, first+2], or [first+0, first+2, main] with mainDisplayLast.
std::vector<uint32_t> WindowServer::onlineIDs() const {
    std::vector<uint32_t> ids;
    for (auto& slot : m_slots)
        if (slot->online) ids.push_back(kFirstVirtualDisplayID + slot->index);
    std::sort(ids.begin(), ids.end());
    if (m_config.mainDisplayLast)
        ids.push_back(kMainDisplayID);
    else
        ids.insert(ids.begin(), kMainDisplayID);
    return ids;
}

// Both the ID derived from the slot index and the slot's stored display ID must match; evenRemoved
// also yields an offline slot's record.
std::optional<DisplayInfo> WindowServer::recordFor(uint32_t displayID, bool evenRemoved) const {
    if (displayID == kMainDisplayID) return mainDisplay();
    for (auto& slot : m_slots) {
        if (kFirstVirtualDisplayID + slot->index != displayID || slot->display.displayID != displayID)
            continue;
        if (!slot->online && !evenRemoved) return std::nullopt;
        return recordOf(*slot);
    }
    return std::nullopt;
}

// Returns a reference that applyTransaction assigns through. An unknown or offline ID gets a
// static reset to 0 on every such call, so reading it gives 0 (mirrors nothing).
uint32_t& WindowServer::mirrorOf(uint32_t displayID) {
    if (displayID == kMainDisplayID) return m_mainMirrorOf;
    for (auto& slot : m_slots)
        if (slot->online && kFirstVirtualDisplayID + slot->index == displayID) return slot->mirrorOf;
    static uint32_t none;
    none = 0;
    return none;
}

// Keyed by display ID, so iteration follows ID order, not onlineIDs' order. The main display sits
// at (0,0) sized by its current mode; virtual displays use the bounds layout gave them.
std::map<uint32_t, cg::CGRect> WindowServer::boundsByDisplay() const {
    std::map<uint32_t, cg::CGRect> out;
    out[kMainDisplayID] = cg::CGRectMake(0, 0, m_mainCurrent.width(), m_mainCurrent.height());
    for (auto& slot : m_slots)
        if (slot->online) out[kFirstVirtualDisplayID + slot->index] = slot->display.bounds;
    return out;
}

// ---- Reconfiguration passes.

void WindowServer::bumpSeed() {
    // Zero is skipped on wraparound: after 0xFFFFFFFF comes 1.
    if (++m_seed == 0) ++m_seed;
    m_seedPage.publish(m_seed);
}

// Sends pass 1 to the displays that change, then pass 2 with their flags: the given ones,
// and the move flag for every display whose origin moved. Added and re-moded displays are
// damaged whole.
void WindowServer::endPass(std::map<uint32_t, uint32_t> flags, const std::map<uint32_t, cg::CGRect>& before) {
    // Bounds after layout, compared with those captured before any change.
    auto after = boundsByDisplay();
    for (auto& [id, bounds] : after) {
        auto old = before.find(id);
        // A display new in this pass has no entry in before, so it cannot count as moved.
        if (old != before.end() &&
            (old->second.origin.x != bounds.origin.x || old->second.origin.y != bounds.origin.y))
            flags[id] |= 0x2 | 0x1000;
        // Reading through count avoids operator[], which would insert an entry for an unchanged
        // display and make flags non-empty.
        uint32_t f = flags.count(id) ? flags[id] : 0;
        // applyTransaction sets 0x8 for each display whose mode it changed, so its whole bounds
        // are damaged here.
        if (f & (0x10 | 0x8)) addDamage(bounds);
    }
    // No display changed: no seed bump and no pushes.
    if (flags.empty()) return;
    bumpSeed();
    // Pass 1 lists every changing display with flag 0x1, pass 2 the same displays with their
    // gathered flags; each subscribed connection gets both passes before the next connection gets
    // any.
    cf::Array pass1, pass2;
    for (auto& [id, f] : flags) {
        pass1.push_back(cf::Dictionary{{"display", id}, {"flags", 0x1}});
        pass2.push_back(cf::Dictionary{{"display", id}, {"flags", f}});
    }
    for (auto& [cid, client] : m_clients) {
        if (!client->reconfiguration) continue;
        push(*client,
             cf::Dictionary{{"kind", std::string(push::reconfiguration)}, {"pass", 1}, {"changes", pass1}});
        push(*client,
             cf::Dictionary{{"kind", std::string(push::reconfiguration)}, {"pass", 2}, {"changes", pass2}});
    }
}

// Forgets the app-only snapshots other connections hold of a display: a later change wins.
void WindowServer::supersede(uint32_t displayID, uint32_t exceptCid) {
    // exceptCid keeps the changing connection's own snapshot, which records the state before its
    // first change.
    for (auto& [cid, client] : m_clients)
        if (cid != exceptCid) client->appOnly.erase(displayID);
}

// The main display just stores the mode and is composed whole. A virtual display switches the
// driver only when the ioModeID differs, so moving between a mode and its twin changes scale
// alone. False for an offline or unknown display, a missing framebuffer or a refused mode.
bool WindowServer::applyMode(uint32_t displayID, const ListedMode& mode) {
    if (displayID == kMainDisplayID) {
        m_mainCurrent = mode;
        composeWhole(displayID);
        scheduleTick();
        return true;
    }
    for (auto& slot : m_slots) {
        if (!slot->online || kFirstVirtualDisplayID + slot->index != displayID) continue;
        IOFramebuffer* fb = slot->framebuffer.get();
        if (!fb) return false;
        if (mode.driver.ioModeID != slot->current.ioModeID) {
            FramebufferMemory memory;
            {
                // The gate is held across the switch and the memory read, so the memory read
                // matches the mode just set.
                IOGateLock gate(fb);
                IOReturn r = fb->setDisplayMode(mode.driver.ioModeID, kDepth32);
                if (r != kIOReturnSuccess) {
                    platform::log("windowserver: %@ refused mode %d: %s", slot->path, mode.driver.ioModeID,
                                  IOReturnName(r));
                    return false;
                }
                memory = FramebufferProbe(*fb).readMemory(mode.driver);
            }
            // The slot changes only after the driver accepted, so a refusal leaves its mode as it
            // was.
            slot->current = mode.driver;
            adoptMemory(*slot, memory);
        }
        slot->scale = mode.scale;
        slot->display.scale = mode.scale;
        return true;
    }
    return false;
}

// Validates every step, records app-only snapshots, applies modes then mirrors, lays out and sends
// the reconfiguration passes. Returns 0, or 1001 when any step is rejected, before anything
// changed. Option 0 keeps snapshots for a later revert; revertAppOnly calls with cid 0 and option
// 2.
uint32_t WindowServer::applyTransaction(uint32_t cid, const Transaction& transaction, uint32_t option) {
    // Captured once, before anything changes; the mirror steps below walk this list.
    auto online = onlineIDs();
    auto isOnline = [&](uint32_t id) { return std::find(online.begin(), online.end(), id) != online.end(); };
    // All or nothing: every step is checked before anything changes.
    for (auto& change : transaction.modes) {
        if (!isOnline(change.display)) return 1001;
        auto modes = listedModes(change.display);
        // The mode must be listed now, matched by ioModeID and scale together, so a twin can only
        // be asked for while listedModes offers it.
        bool listed = std::any_of(modes.begin(), modes.end(), [&](const ListedMode& m) {
            return m.driver.ioModeID == change.mode.driver.ioModeID && m.scale == change.mode.scale;
        });
        if (!listed) return 1001;
    }
    for (auto& [display, master] : transaction.mirrors) {
        // Master 0 means stop mirroring; a display can never mirror itself.
        if (!isOnline(display) || display == master) return 1001;
        // No chains: a master mirrors nothing, and a display with mirrors of its own mirrors nothing.
        bool hasMirrors = std::any_of(online.begin(), online.end(), [&, display = display](uint32_t id) {
            return mirrorOf(id) == display;
        });
        if (master && (!isOnline(master) || mirrorOf(master) != 0 || hasMirrors)) return 1001;
    }
    // The displays touched, for app-only snapshots: the mirrored ones with their sets.
    std::vector<uint32_t> touched;
    // Duplicates are harmless: a snapshot is taken only when the connection holds none for the ID,
    // and superseding twice changes nothing more.
    for (auto& change : transaction.modes)
        touched.push_back(change.display);
    for (auto& [display, master] : transaction.mirrors) {
        touched.push_back(display);
        // Unmirroring touches the whole set: its head (the master, or the display itself if it is
        // a master) and every display mirroring that head.
        if (!master) {
            uint32_t head = mirrorOf(display) ? mirrorOf(display) : display;
            touched.push_back(head);
            for (uint32_t id : online)
                if (mirrorOf(id) == head) touched.push_back(id);
        }
    }
    Client* client = nullptr;
    if (auto it = m_clients.find(cid); it != m_clients.end()) client = it->second.get();
    for (uint32_t id : touched) {
        // App-only: the first snapshot a connection takes of a display is kept, so a revert goes
        // back past all its later changes.
        if (option == 0 && client) {
            auto current = currentMode(id);
            if (current && !client->appOnly.count(id))
                client->appOnly[id] = Snapshot{current->driver.ioModeID, current->scale, mirrorOf(id)};
            supersede(id, cid);
        } else {
            // Any other change clears every connection's snapshot of these displays.
            supersede(id, 0);
        }
    }

    // Taken after validation and before changes, for endPass's move detection.
    auto before = boundsByDisplay();
    std::map<uint32_t, uint32_t> flags;
    for (auto& change : transaction.modes) {
        auto current = currentMode(change.display);
        // A display already in the requested mode and scale gets no flags.
        if (current && current->driver.ioModeID == change.mode.driver.ioModeID &&
            current->scale == change.mode.scale)
            continue;
        auto modes = listedModes(change.display);
        // Validation above found this mode listed for the display.
        auto it = std::find_if(modes.begin(), modes.end(), [&](const ListedMode& m) {
            return m.driver.ioModeID == change.mode.driver.ioModeID && m.scale == change.mode.scale;
        });
        // Flags are set only when the mode took effect.
        if (applyMode(change.display, *it)) flags[change.display] |= 0x8 | 0x1000;
    }
    for (auto& [display, master] : transaction.mirrors) {
        if (master) {
            // Already mirroring that master: no flags.
            if (mirrorOf(display) == master) continue;
            mirrorOf(display) = master;
            flags[display] |= 0x400 | 0x1000;
            continue;
        }
        // Example: B and C mirror A and the step is (B, 0): head is A, B and C are cleared and
        // flagged, and A is flagged because a member was cleared.
        uint32_t head = mirrorOf(display) ? mirrorOf(display) : display;
        bool any = false;
        for (uint32_t id : online) {
            if (mirrorOf(id) != head) continue;
            mirrorOf(id) = 0;
            flags[id] |= 0x800 | 0x1000;
            any = true;
        }
        if (any) flags[head] |= 0x800 | 0x1000;
    }
    // Layout runs before endPass, so endPass sees the new origins.
    layout();
    endPass(flags, before);
    return 0;
}

// A dropped connection's app-only changes go back, in one transaction.
void WindowServer::revertAppOnly(Client& client) {
    // Nothing recorded: no transaction and no passes.
    if (client.appOnly.empty()) return;
    Transaction transaction;
    auto online = onlineIDs();
    for (auto& [id, snapshot] : client.appOnly) {
        // Displays gone offline since the snapshot are skipped.
        if (std::find(online.begin(), online.end(), id) == online.end()) continue;
        // A snapshot mode no longer listed (such as a twin no longer offered) is not restored.
        for (const ListedMode& m : listedModes(id)) {
            if (m.driver.ioModeID == snapshot.ioMode && m.scale == snapshot.scale) {
                transaction.modes.push_back({id, m});
                break;
            }
        }
        // Restores the recorded master, or unmirrors when none was recorded, only where the mirror
        // differs.
        if (mirrorOf(id) != snapshot.mirrorOf) {
            if (snapshot.mirrorOf)
                transaction.mirrors.emplace_back(id, snapshot.mirrorOf);
            else if (mirrorOf(id))
                transaction.mirrors.emplace_back(id, 0);
        }
    }
    // Cleared before applying; with option 2 the revert records no snapshot and clears other
    // connections' snapshots of these displays.
    client.appOnly.clear();
    // A rejected revert is only logged; validation ensures none of it was applied.
    if (uint32_t error = applyTransaction(0, transaction, 2))
        platform::log("windowserver: reverting pid %d's app-only configuration failed: %u",
                      client.identity.pid, error);
}

// ---- Refresh.

void WindowServer::addDamage(const cg::CGRect& rect) {
    // An empty rectangle adds nothing and schedules no tick.
    if (cg::CGRectIsEmpty(rect)) return;
    // Only what lies on a display is damage.
    for (auto& [id, bounds] : boundsByDisplay()) {
        cg::CGRect on = cg::CGRectIntersection(bounds, rect);
        if (!cg::CGRectIsNull(on) && !cg::CGRectIsEmpty(on)) addDisjoint(m_damage, on);
    }
    scheduleTick();
}

// A display was composed: its damage (for now, all damage) goes to the listening connections.
void WindowServer::displayBlanked(uint32_t) {
    // The display ID is ignored: every display's damage is flushed.
    flushRefresh();
}

void WindowServer::flushRefresh() {
    // Moved out and cleared first, so damage added while composing or pushing waits for the next
    // flush.
    auto damage = std::move(m_damage);
    m_damage.clear();
    composeDamaged(damage);
    serviceStreams();
    catchUpDirectCompositions();
    // Each refresh connection collects damage; while its last push awaits an ack it only collects,
    // so at most one refresh push is outstanding per connection.
    for (auto& [cid, client] : m_clients) {
        if (!client->refresh) continue;
        for (auto& r : damage)
            addDisjoint(client->damage, r);
        if (client->awaitingAck || client->damage.empty()) continue;
        cf::Array rects;
        for (auto& r : client->damage)
            rects.push_back(cf::Array{r.origin.x, r.origin.y, r.size.width, r.size.height});
        client->damage.clear();
        client->awaitingAck = true;
        push(*client,
             cf::Dictionary{{"kind", std::string(push::refresh)}, {"rects", cf::Value(std::move(rects))}});
    }
}

// The stand-in for the main display's vertical blank (and that of displays refusing 'vbl '):
// runs at 60 Hz while damage or a connection's pending refresh waits for it.
void WindowServer::scheduleTick() {
    // Stored even when a tick is already scheduled or before boot, with release ordering for
    // readers on other threads.
    m_blanksWanted.store(true, std::memory_order_release);
    // At most one tick is scheduled at a time; before boot none is.
    if (m_tickScheduled || !m_booted) return;
    m_tickScheduled = true;
    m_timers.schedule(platform::now() + platform::seconds(kTickSeconds), [this] { tick(); });
}

void WindowServer::tick() {
    // Cleared first, so damage added during flushRefresh can schedule the next tick.
    m_tickScheduled = false;
    ++m_mainBlanks;
    flushRefresh();
    // Keeps ticking while damage, whole compositions, stream work or undelivered connection damage
    // remain; otherwise blanks are no longer wanted until scheduleTick runs again.
    bool pending = !m_damage.empty() || !m_composeWhole.empty() || streamsPending();
    for (auto& [cid, client] : m_clients)
        pending = pending || (client->refresh && !client->damage.empty());
    if (pending)
        scheduleTick();
    else
        m_blanksWanted.store(false, std::memory_order_release);
}

// ---- Cursor.

uint32_t WindowServer::hideCount() const {
    // The hook's count plus every connection's, so the cursor stays hidden while any of them hides
    // it.
    uint32_t n = m_hookHideCount;
    for (auto& [cid, client] : m_clients)
        n += client->hideCount;
    return n;
}

void WindowServer::feedCursorEverywhere(bool sendImage) {
    m_cursor.hideCount = hideCount();
    for (auto& slot : m_slots)
        if (slot->online) feedCursor(*slot, sendImage);
}

void WindowServer::setCursorImage(const cg::CGSCursorImage& image) {
    m_cursorImage = image;
    // Like the reconfiguration seed, the cursor seed skips 0 on wraparound.
    m_cursor.size = cg::CGSizeMake(image.width, image.height);
    m_cursor.hotSpot = image.hotSpot;
    if (++m_cursor.seed == 0) ++m_cursor.seed;
    feedCursorEverywhere(true);
}

// The location is clamped onto the displays' bounds and fed without resending the image; the
// clamped point is returned.
cg::CGPoint WindowServer::moveCursor(cg::CGPoint location) {
    std::vector<cg::CGRect> bounds;
    for (auto& [id, b] : boundsByDisplay())
        bounds.push_back(b);
    m_cursor.location = clampOntoDisplays(location, bounds);
    feedCursorEverywhere(false);
    return m_cursor.location;
}

// ---- Connections.

uint32_t WindowServer::connect(const ClientIdentity& identity, PushSink push) {
    // The client is created on the window-server thread; the pid mapping is kept under
    // m_pendingMutex so queueing threads can read it without that thread.
    uint32_t cid = 0;
    m_thread.runAndWait([&] {
        cid = m_nextCid++;
        auto client = std::make_shared<Client>();
        client->cid = cid;
        client->identity = identity;
        client->push = std::move(push);
        m_clients[cid] = client;
    });
    std::lock_guard lock(m_pendingMutex);
    m_pidOfConnection[cid] = identity.pid;
    return cid;
}

// The pid mapping goes first; then on the window-server thread the connection's pushes stop, its
// streams, app-only changes, windows, applications, responders, fake applications and questions
// are cleared, and the client is erased last so those steps still find it.
void WindowServer::disconnect(uint32_t cid) {
    {
        std::lock_guard lock(m_pendingMutex);
        m_pidOfConnection.erase(cid);
    }
    m_thread.runAndWait([&] {
        auto it = m_clients.find(cid);
        if (it == m_clients.end()) return;
        std::shared_ptr<Client> client = it->second;
        // Turned off before the revert, so the leaving connection gets no pushes from its own
        // revert.
        client->reconfiguration = client->refresh = false;
        dropStreamsOf(cid);
        revertAppOnly(*client);
        std::vector<uint32_t> owned;
        for (auto& [number, window] : m_windows)
            if (window->ownerCid == cid) owned.push_back(number);
        for (uint32_t number : owned)
            dropWindow(number);
        applicationGone(cid);
        std::erase_if(m_responders, [&](auto& entry) { return entry.second == cid; });
        // Each fake application of this connection loses its name and bundle; if it was active,
        // applications are first told nothing is active, then that it was removed.
        for (auto it = m_fakes.begin(); it != m_fakes.end();) {
            if (it->second == cid) {
                const int32_t fake = it->first;
                m_fakeNames.erase(fake);
                m_fakeBundles.erase(fake);
                it = m_fakes.erase(it);
                if (m_activeFake == fake) {
                    m_activeFake = 0;
                    tellApplications({ApplicationChange::Kind::activated, 0, {}, {}});
                }
                tellApplications({ApplicationChange::Kind::removed, fake, {}, {}});
            } else {
                ++it;
            }
        }
        // Collected first, so erasing does not disturb the loop over m_questions.
        std::vector<uint64_t> unanswerable;
        for (auto& [id, q] : m_questions)
            if (q.responder == cid || q.asker == cid) unanswerable.push_back(id);
        for (uint64_t id : unanswerable) {
            PendingQuestion q = std::move(m_questions[id]);
            m_questions.erase(id);
            m_timers.cancel(q.timer);
            // A remaining asker is answered with status -25202; a leaving asker gets no reply.
            if (q.asker != cid) q.reply(cf::Dictionary{{"status", -25202}}, "");
        }
        // Read before erasing: the cursor is re-fed only if this connection's hides counted.
        bool hid = client->hideCount != 0;
        m_clients.erase(it);
        if (hid) feedCursorEverywhere(false);
    });
}

// Runs the request on the window-server thread; an unknown connection is answered there and its
// reply emptied so the fallback below cannot answer twice. A stopped thread answers with an error.
void WindowServer::serve(uint32_t cid, std::string_view op, const cf::Value& args, Reply reply) {
    bool ran = m_thread.runAndWait([&] {
        auto it = m_clients.find(cid);
        if (it == m_clients.end()) {
            reply(std::nullopt, "unknown connection");
            reply = nullptr;
            return;
        }
        auto client = it->second; // lives through the request
        dispatch(*client, op, args, reply);
        client->replyFds.clear(); // only serveWithDescriptors hands them on
    });
    if (!ran && reply) reply(std::nullopt, "the window server is not running");
}

// On the window-server thread, or with 256 requests already in flight, the request is served
// synchronously instead. Geometry requests take the input lane only while the process has nothing
// pending on the main queue; all others queue there and count as pending, so performInput from
// that process waits behind them.
void WindowServer::serveQueued(uint32_t cid, std::string_view op, const cf::Value& args, Reply reply) {
    constexpr size_t kMaxQueuedRequests = 256;
    // fetch_add returns the earlier count: at 256 in flight it returns 256, and the increment is
    // undone before serving synchronously; on the window-server thread nothing was added.
    if (m_thread.isCurrent() || m_queuedRequests.fetch_add(1) >= kMaxQueuedRequests) {
        if (!m_thread.isCurrent()) --m_queuedRequests;
        return serve(cid, op, args, std::move(reply));
    }
    // Shared, so the posted closures stay copyable and the reply can still be answered here if
    // nothing was queued.
    auto shared = std::make_shared<Reply>(std::move(reply));
    const int32_t pid = pidOfConnection(cid);
    bool queued = false;
    if (isInputGeometry(op) && !hasPending(pid)) {
        queued = m_thread.postInput([this, cid, op = std::string(op), args, shared] {
            --m_queuedRequests;
            serve(cid, op, args, std::move(*shared));
        });
    } else {
        // Counted before posting, so an input request from the same process arriving meanwhile
        // already sees it pending.
        notePending(pid, true);
        queued = m_thread.post([this, cid, pid, op = std::string(op), args, shared] {
            --m_queuedRequests;
            serve(cid, op, args, std::move(*shared));
            notePending(pid, false);
        });
        // Posting failed: the pending count is undone.
        if (!queued) notePending(pid, false);
    }
    if (!queued) {
        --m_queuedRequests;
        if (*shared) (*shared)(std::nullopt, "the window server is not running");
    }
}

// On the window-server thread the task runs at once. pid 0 (an unknown connection) never waits
// behind queued requests.
bool WindowServer::performInput(int32_t pid, const std::function<void()>& task) {
    if (m_thread.isCurrent()) {
        task();
        return true;
    }
    // A process's own queued requests run first; between its requests nothing else changes
    // order, since each of its event requests is answered before its next one is read.
    if (pid != 0 && hasPending(pid)) return m_thread.runAndWait(task);
    // Otherwise it runs on the input lane and is waited for.
    return m_thread.runInputAndWait(task);
}

// The only requests that may take the input lane.
bool WindowServer::isInputGeometry(std::string_view op) {
    return op == op::display || op == op::displayList || op == op::modes;
}

// 0 for a connection not (or no longer) mapped.
int32_t WindowServer::pidOfConnection(uint32_t cid) {
    std::lock_guard lock(m_pendingMutex);
    auto it = m_pidOfConnection.find(cid);
    return it == m_pidOfConnection.end() ? 0 : it->second;
}

bool WindowServer::hasPending(int32_t pid) {
    std::lock_guard lock(m_pendingMutex);
    auto it = m_pendingOfProcess.find(pid);
    return it != m_pendingOfProcess.end() && it->second > 0;
}

// Counts per process; an entry is erased when it reaches 0, so the map holds only processes with
// pending requests, and a decrement for an absent process does nothing.
void WindowServer::notePending(int32_t pid, bool queued) {
    std::lock_guard lock(m_pendingMutex);
    if (queued) {
        ++m_pendingOfProcess[pid];
    } else if (auto it = m_pendingOfProcess.find(pid); it != m_pendingOfProcess.end() && --it->second == 0) {
        m_pendingOfProcess.erase(it);
    }
}

// Serves and blocks until the reply arrives; the answer is shared so the reply can still reach it
// if dispatch keeps the reply and calls it after serve returns.
std::optional<cf::Value> WindowServer::serveAndWait(uint32_t cid, std::string_view op, const cf::Value& args,
                                                    std::string* why) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::optional<cf::Value> result;
        std::string why;
    };
    auto answer = std::make_shared<Answer>();
    serve(cid, op, args, [answer](std::optional<cf::Value> result, const std::string& reason) {
        std::lock_guard lock(answer->mutex);
        answer->result = std::move(result);
        answer->why = reason;
        answer->done = true;
        answer->cv.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    answer->cv.wait(lock, [&] { return answer->done; });
    if (why) *why = answer->why;
    return answer->result;
}

// A connection made without a push sink receives nothing.
void WindowServer::push(Client& client, cf::Value body) {
    if (client.push) client.push(body);
}

void WindowServer::record(std::string_view kind, std::string_view api, cf::Dictionary fields) {
    if (m_config.recordEvent) m_config.recordEvent(kind, api, std::move(fields));
}

} // namespace windowserver
