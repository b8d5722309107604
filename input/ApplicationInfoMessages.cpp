/*
 * Turns the application monitor's records into wire messages and sends them to the connected
 * device, and acts on the device's menu and window requests. Application info, window snapshots,
 * thumbnails and flat menu lists go over the session's client TCP socket. Menus opened on demand
 * and the active application go as sideband datagrams. Monitor records are read or copied under
 * the monitor's lock, and the socket is held locked across each header and its body so their bytes
 * stay adjacent on the stream. sendApplicationUpdate writes in a fixed order: new applications,
 * the window snapshot, up to three thumbnails, then menus; it stops at the first failed write.
 */
#include "input/ApplicationInfoMessages.h"

#include "foundation/DataAdditions.h"
#include "net/QNNetSocketProtocol.h"
#include "platform/appkit/NSImage.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/imageio/ImageIO.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace input {

namespace {

// Encodes one image as PNG into a shared buffer. It returns empty bytes for a null image or a
// failed encode, and the caller then sends a pngLength of 0.
Bytes pngOf(const cg::CGImageRef& image) {
    if (!image) return {};
    auto data = std::make_shared<std::vector<uint8_t>>();
    auto destination = imageio::CGImageDestinationCreateWithData(data, imageio::kUTTypePNG, 1, nullptr);
    if (!destination) return {};
    imageio::CGImageDestinationAddImage(destination, image, nullptr);
    if (!imageio::CGImageDestinationFinalize(destination)) return {};
    return *data;
}

} // namespace

ApplicationInfoMessages::ApplicationInfoMessages(ApplicationInfoSessionLink& session,
                                                 std::shared_ptr<QNBApplicationMonitor> monitor)
    : m_session(session), m_monitor(std::move(monitor)) {}

// Does not lock the socket itself; each caller holds the socket's lock around its whole message.
// Returns false when there is no client socket.
bool ApplicationInfoMessages::send(const Bytes& bytes) {
    const auto socket = m_session.clientSocket();
    return socket && socket->sendBytes(bytes.data(), bytes.size());
}

// ---- TCP messages.

bool ApplicationInfoMessages::serializeAndSendAppInfoForApp(const QNBApplicationState& state) {
    // With no icon, the icon bytes stay empty, but their MD5 is still computed and sent.
    const Bytes name = applicationNameBytes(state.name);
    Bytes icon;
    if (state.icon)
        icon = state.icon->TIFFRepresentationUsingCompression(appkit::NSTIFFCompressionLZW, 0.0)
                   .value_or(Bytes{});
    const foundation::Data md5 = foundation::dataWithMD5OfData(icon);
    // When the monitor already knows the icon's hash, iconLength is 0 and the icon bytes are not
    // resent; the device goes by the MD5 in the header.
    const bool known = m_monitor->knowsIcon(foundation::hexString(md5));
    QNApplicationInfoMsg header;
    header.pid = state.applicationID;
    header.nameLength = static_cast<uint32_t>(name.size());
    std::copy(md5.begin(), md5.end(), header.iconMD5.begin());
    header.iconLength = known ? 0 : static_cast<uint32_t>(icon.size());
    const auto socket = m_session.clientSocket();
    if (!socket) return false;
    // Header, name and icon are written under one lock, so another thread's message cannot land
    // between them.
    std::lock_guard lock(*socket);
    bool sent = send(header.encode());
    if (sent) sent = send(name);
    if (sent && header.iconLength != 0) sent = send(icon);
    return sent;
}

bool ApplicationInfoMessages::serializeAndSendWindow(const QNBApplicationWindow& window) {
    QNApplicationThumbMsg header;
    header.pid = window.applicationID;
    header.windowID = window.windowID;
    // Placement is taken relative to the session's display origin, so the device gets coordinates
    // on the shared display rather than global ones.
    header.placement = windowPlacement(window.bounds, m_session.displayOrigin());
    header.desktopNumber = static_cast<uint16_t>(window.desktopNumber);
    header.zOrder = window.windowZOrder;
    const Bytes png = pngOf(window.thumbnail);
    header.pngLength = static_cast<uint32_t>(png.size());
    const auto socket = m_session.clientSocket();
    if (!socket) return false;
    std::lock_guard lock(*socket);
    // errno is read right after the failed write, so the log shows that write's error.
    if (!send(header.encode())) {
        platform::log("Window update failed to send %ld bytes of QNApplicationThumbMsg - errno %d",
                      long(QNApplicationThumbMsg::kSize), errno);
        return false;
    }
    if (!send(png)) {
        platform::log(
            "Window update failed to send %ld bytes of image data in QNApplicationThumbMsg - errno %d",
            long(png.size()), errno);
        return false;
    }
    return true;
}

Bytes ApplicationInfoMessages::newDataFromSerializedMenu(const QNBApplicationMenu& menu) const {
    QNMenuRecord record;
    record.pid = menu.applicationID;
    record.elementHandle = menu.elementHandle;
    // Packs the four booleans into one bitmask; a false flag contributes 0.
    record.flags = uint16_t(
        (menu.enabled ? QNMenuRecord::kEnabled : 0) | (menu.appTopMenu ? QNMenuRecord::kAppTopMenu : 0) |
        (menu.hasSubMenus ? QNMenuRecord::kHasSubMenus : 0) | (menu.checked ? QNMenuRecord::kChecked : 0));
    record.position = menu.position;
    record.size = menu.size;
    record.ordinal = menu.ordinal;
    // parentHandle is set only while the parent menu is still alive; otherwise the record keeps
    // its default value.
    if (auto parent = menu.parentMenu.lock()) record.parentHandle = parent->elementHandle;
    record.cmdChar = menu.cmdChar;
    record.title = menu.title;
    return record.encode();
}

// Walks depth-first and keys each menu by its element handle. emplace does not overwrite, so if a
// handle appears twice the first menu seen is kept. The map keeps records sorted by handle.
void ApplicationInfoMessages::produceSetOfFlatMenus(std::map<uint64_t, QNBApplicationMenuRef>& set,
                                                    const QNBApplicationMenuRef& top) {
    if (!top) return;
    set.emplace(top->elementHandle, top);
    for (const QNBApplicationMenuRef& child : top->submenus)
        produceSetOfFlatMenus(set, child);
}

// States are copied under the monitor's lock and written after it is released, so a slow socket
// does not block the monitor. Unknown pids are skipped, so the count in the header covers only the
// applications found.
bool ApplicationInfoMessages::sendNewApplicationInfoUsingAppIDList(const std::vector<uint64_t>& pids) {
    std::vector<QNBApplicationStateRef> states;
    {
        std::lock_guard lock(m_monitor->lock());
        for (uint64_t pid : pids)
            if (auto state = m_monitor->applicationStateForPID(pid)) states.push_back(state->copy());
    }
    const auto socket = m_session.clientSocket();
    if (!socket) return false;
    std::lock_guard lock(*socket);
    if (!send(QNNewApplicationsMsg(static_cast<uint32_t>(states.size())).encode())) return false;
    for (const QNBApplicationStateRef& state : states) {
        if (!serializeAndSendAppInfoForApp(*state)) {
            platform::log("AppInfo update failed");
            return false;
        }
    }
    return true;
}

// The snapshot and the menus answer whether their writes went out, not a constant YES: a failed
// write reported as sent would let the update go on writing after a lost message and tell the
// screen update it had gone out whole.
bool ApplicationInfoMessages::sendWindowStateSnapshot(const std::vector<QNBApplicationWindowRef>& windows) {
    // All records are built under the monitor's lock into one buffer. The count header is written
    // first, then the whole buffer in one write; an empty list sends only the header.
    const cg::CGPoint origin = m_session.displayOrigin();
    Bytes records;
    {
        std::lock_guard lock(m_monitor->lock()); // the records are shared with the monitor
        for (const QNBApplicationWindowRef& window : windows)
            QNWindowRecord{window->applicationID, window->windowID, windowPlacement(window->bounds, origin),
                           static_cast<uint16_t>(window->desktopNumber), window->windowZOrder}
                .appendTo(records);
    }
    const auto socket = m_session.clientSocket();
    if (!socket) return false;
    std::lock_guard lock(*socket);
    if (!send(QNWindowSnapshotMsg(static_cast<uint32_t>(windows.size())).encode())) return false;
    return windows.empty() || send(records);
}

// The fresh flag is cleared under the lock before the write, so a window whose send fails waits
// for its next fresh thumbnail. At most three thumbnails go per call; windows still flagged go on
// a later call.
bool ApplicationInfoMessages::sendWindowUpdates() {
    size_t sent = 0;
    for (const QNBApplicationWindowRef& window : m_monitor->applicationWindows()) {
        QNBApplicationWindowRef copy;
        {
            std::lock_guard lock(m_monitor->lock());
            if (!window->freshThumbnail) continue;
            window->freshThumbnail = false;
            copy = window->copy();
        }
        if (!serializeAndSendWindow(*copy)) {
            platform::log("Application Window update failed");
            return false;
        }
        if (++sent == 3) return true;
    }
    return true;
}

// Flattens the menus of every discovered application. With no menus at all it writes nothing and
// reports success. The header carries both the record count and the byte length of the records.
bool ApplicationInfoMessages::sendMenus() {
    Bytes records;
    size_t count = 0;
    {
        std::lock_guard lock(m_monitor->lock());
        std::map<uint64_t, QNBApplicationMenuRef> set;
        for (uint64_t pid : m_monitor->discoveredApplications())
            if (auto state = m_monitor->applicationStateForPID(pid); state && state->topMenu())
                produceSetOfFlatMenus(set, state->topMenu());
        for (const auto& [handle, menu] : set) {
            const Bytes one = newDataFromSerializedMenu(*menu);
            records.insert(records.end(), one.begin(), one.end());
        }
        count = set.size();
    }
    if (count == 0) return true;
    const auto socket = m_session.clientSocket();
    if (!socket) return false;
    std::lock_guard lock(*socket);
    const bool head = send(QNApplicationMenusMsg(uint32_t(count), uint32_t(records.size())).encode());
    return head && send(records);
}

// One snapshot of applications, windows and states is taken under the lock. Each step then runs
// only if the one before it succeeded.
bool ApplicationInfoMessages::sendApplicationUpdate() {
    std::vector<uint64_t> discovered;
    std::vector<QNBApplicationWindowRef> windows;
    std::vector<QNBApplicationStateRef> states;
    {
        std::lock_guard lock(m_monitor->lock());
        discovered = m_monitor->discoveredApplications();
        windows = m_monitor->applicationWindows();
        states = m_monitor->applicationStates();
    }
    if (!sendNewApplicationInfoUsingAppIDList(discovered)) return false;
    m_monitor->updateWindowsFromAppStates(states, false, false);
    if (!sendWindowStateSnapshot(windows)) return false;
    if (!sendWindowUpdates()) return false;
    return sendMenus();
}

// ---- The screen update's part.

bool ApplicationInfoMessages::sendApplicationRecords() {
    // ackPoll runs after the update whether it was sent or not.
    if (m_monitor->hasApplicationInfoToSend()) {
        const bool sent = sendApplicationUpdate();
        m_monitor->ackPoll();
        return sent;
    }
    bool sent = false;
    {
        std::lock_guard lock(m_monitor->lock());
        // Without new application info, only the window list is refreshed and snapshotted, all
        // under the monitor's lock.
        m_monitor->updateWindowsFromAppStates(m_monitor->applicationStates(), false, false);
        sent = sendWindowStateSnapshot(m_monitor->applicationWindows());
    }
    // Due more than the interval either way in time from the last pass, so a clock set back
    // does not hold the thumbnails until it has caught up.
    const double now = platform::wallNow();
    // The first pass always runs, because m_lastThumbnailPass starts at 0. After that, the pass
    // runs once the clock has moved more than kThumbnailPassInterval from the last pass, in either
    // direction.
    if (m_lastThumbnailPass == 0 || std::fabs(now - m_lastThumbnailPass) > kThumbnailPassInterval) {
        // Thumbnails are attempted even when the snapshot failed. The result is true only if both
        // succeeded, and the pass time is updated either way.
        sent = sendWindowUpdates() && sent;
        m_lastThumbnailPass = now;
    }
    return sent;
}

// ---- Sideband datagrams.

void ApplicationInfoMessages::sendSidebandDatagram(const Bytes& datagram) {
    // The Unlock guard releases the session lock on every return, including the early one when
    // there is no sideband socket.
    const uint16_t port = m_session.clientSidebandPort();
    m_session.lockSession();
    struct Unlock {
        ApplicationInfoSessionLink& session;
        ~Unlock() { session.unlockSession(); }
    } unlock{m_session};
    const auto socket = m_session.sidebandSocket();
    if (!socket) return;
    if (!socket->sendDatagram(datagram.data(), datagram.size(), socket.get(), port))
        platform::log("The sideband refused a menu datagram of %zu bytes (at most %zu go in one)",
                      datagram.size(), kMaxDatagram);
}

// The menu's children are rebuilt from its accessibility element under the monitor's lock: the old
// submenus are cleared first, and then refilled. The datagram carries only the children's records,
// keyed by the parent's handle and pid. It is sent after the lock is released.
void ApplicationInfoMessages::transmitLowerMenu(const QNBApplicationMenuRef& menu) {
    if (!menu) return;
    Bytes datagram;
    {
        // The record is the monitor's: a poll or sendMenus may be walking it.
        std::lock_guard lock(m_monitor->lock());
        menu->submenus.clear();
        QNBApplicationMenuRef slot;
        m_monitor->continueMenu(menu->element, menu, menu->ordinal + 1, menu->ordinal + 1, slot);
        m_monitor->storeAppleMenuIfNone(slot);
        Bytes records;
        for (const QNBApplicationMenuRef& child : menu->submenus) {
            const Bytes one = newDataFromSerializedMenu(*child);
            records.insert(records.end(), one.begin(), one.end());
        }
        datagram = QNSidebandMenuMsg(menu->elementHandle, menu->applicationID, records);
    }
    sendSidebandDatagram(datagram);
}

// Refreshes the top menu before serializing it. For an unknown pid, a default menu record and
// handle 0 are sent, so the device still gets an answer. The top record comes first, then its
// direct children.
void ApplicationInfoMessages::sendTopMenuForApplication(uint64_t pid) {
    Bytes datagram;
    {
        std::lock_guard lock(m_monitor->lock());
        QNBApplicationMenuRef top;
        if (auto state = m_monitor->applicationStateForPID(pid)) {
            m_monitor->refreshApplicationTopMenuForApplication(*state);
            top = state->topMenu();
        }
        Bytes records = newDataFromSerializedMenu(top ? *top : *QNBApplicationMenu::init());
        if (top)
            for (const QNBApplicationMenuRef& child : top->submenus) {
                const Bytes one = newDataFromSerializedMenu(*child);
                records.insert(records.end(), one.begin(), one.end());
            }
        datagram = QNSidebandMenuMsg(top ? top->elementHandle : 0, pid, records);
    }
    sendSidebandDatagram(datagram);
}

// Nothing is sent unless the client TCP socket is connected. The pid is sign-extended through
// int64_t, so a pid of -1 becomes 0xFFFFFFFFFFFFFFFF.
void ApplicationInfoMessages::sendActiveApplication(int32_t pid) {
    const auto socket = m_session.clientSocket();
    if (!socket || !socket->isConnected()) return;
    sendSidebandDatagram(QNActiveApplicationMsg(pid));
    sendTopMenuForApplication(static_cast<uint64_t>(static_cast<int64_t>(pid)));
}

// ---- The device's requests. Their numbers are only compared, never made into elements.

void ApplicationInfoMessages::menuRequestDatagramReceived(std::span<const uint8_t> data) {
    // A datagram that does not parse, or that names no known menu for that pid, is ignored. A menu
    // with submenus gets its children sent; otherwise its action is performed.
    const auto request = QNMenuRequestMsgFromDatagram(data);
    if (!request) return;
    const QNBApplicationMenuRef menu = m_monitor->menuForElementID(request->elementHandle, request->pid);
    if (!menu) return;
    if (menu->hasSubMenus)
        transmitLowerMenu(menu);
    else
        menu->executeMenuOption();
}

void ApplicationInfoMessages::windowRequestDatagramReceived(std::span<const uint8_t> data) {
    const auto request = QNWindowRequestMsgFromDatagram(data);
    if (!request) return;
    m_session.removeScreenSaver();
    const auto source = m_monitor->runningApplicationSource();
    if (!source) return;
    const auto applications = source->runningApplicationsWithoutIcons();
    const auto running =
        std::find_if(applications.begin(), applications.end(), [&](const RunningApplicationInfo& a) {
            // Only positive pids are compared, so the cast to uint32_t cannot turn a negative pid
            // into a match.
            return a.pid > 0 && static_cast<uint32_t>(a.pid) == request->pid;
        });
    if (running == applications.end()) return;
    // Each call may wait for an application that does not answer: the first such answer ends
    // the request, so one silent application cannot hold the session's input for long.
    const auto application = ax::AXUIElementCreateApplication(running->pid);
    if (ax::AXUIElementSetAttributeValue(application, ax::kAXFrontmostAttribute, cf::Value(true)) ==
        ax::kAXErrorCannotComplete)
        return;
    const QNBApplicationWindowRef target = m_monitor->copyWindowForWID(request->windowID);
    // For an unknown window ID the bounds are the zero rect, so only a window at zero origin with
    // zero size would match.
    const cg::CGRect bounds = target ? target->bounds : cg::CGRectZero;
    ax::AXAttributeValue value;
    // Only kAXErrorCannotComplete ends the request; other errors fall through. If no window list
    // comes back, the loop below does nothing.
    if (ax::AXUIElementCopyAttributeValues(application, ax::kAXWindowsAttribute, 0, 99999, &value) ==
        ax::kAXErrorCannotComplete)
        return;
    const auto* windows = std::get_if<std::vector<ax::AXUIElementRef>>(&value);
    for (size_t i = 0; windows && i < windows->size(); ++i) {
        const ax::AXUIElementRef& window = (*windows)[i];
        ax::AXAttributeValue position, size;
        if (ax::AXUIElementCopyAttributeValue(window, ax::kAXPositionAttribute, &position) ==
                ax::kAXErrorCannotComplete ||
            ax::AXUIElementCopyAttributeValue(window, ax::kAXSizeAttribute, &size) ==
                ax::kAXErrorCannotComplete)
            return;
        cg::CGRect rect{};
        const auto* p = std::get_if<ax::AXValueRef>(&position);
        const auto* s = std::get_if<ax::AXValueRef>(&size);
        // A window whose position or size is not an AXValue, or cannot be converted, is skipped
        // rather than ending the request.
        if (!p || !s || !ax::AXValueGetValue(*p, ax::kAXValueCGPointType, &rect.origin) ||
            !ax::AXValueGetValue(*s, ax::kAXValueCGSizeType, &rect.size))
            continue;
        // The first window whose frame exactly equals the monitor's recorded bounds is made main.
        // If no window matches, nothing more is done.
        if (cg::CGRectEqualToRect(rect, bounds)) {
            ax::AXUIElementSetAttributeValue(window, ax::kAXMainAttribute, cf::Value(true));
            return;
        }
    }
}

} // namespace input
