/*
 * Implements menu items and menus: an item's title, state or enabled change tells its owning menu,
 * which redraws that item's row while a tracking window is up. A menu holds its items strongly and
 * each item points back weakly, so an item sits in one menu at a time. Key equivalents are matched
 * depth-first through submenus. popUpMenuPositioningItem opens an NSMenuWindow, installs a
 * process-wide event filter and a resign-active observer, and spins the main run loop in
 * event-tracking mode until endTracking sets m_done; it then tears all of that down and sends the
 * chosen item's action.
 */
#include "platform/appkit/NSMenu.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSMenuWindow.h"
#include "platform/core/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSString.h"

#include <algorithm>

namespace appkit {

namespace {

constexpr uint16_t kEscapeKeyCode = 53;

// Process-wide slot for the tracking menu; it is weak, so it never keeps a menu alive once its
// tracking ends.
std::weak_ptr<NSMenu>& openMenuSlot() {
    static std::weak_ptr<NSMenu> menu;
    return menu;
}

} // namespace

// ---- Items.

NSMenuItem::NSMenuItem(std::string title, std::string action, std::string keyEquivalent)
    : m_title(std::move(title)), m_keyEquivalent(std::move(keyEquivalent)), m_action(std::move(action)) {}

std::shared_ptr<NSMenuItem> NSMenuItem::separatorItem() {
    auto item = make();
    item->m_separator = true;
    return item;
}

// Built once on first use and chained to NSObject's keys; the title and enabled setters call
// changed(), which redraws an open menu's row.
const ns::KeyTable& NSMenuItem::classKeys() {
    static const ns::KeyTable table =
        ns::KeyTable("NSMenuItem", &ns::NSObject::classKeys())
            .property("title", &NSMenuItem::title, &NSMenuItem::setTitle)
            .property("enabled", &NSMenuItem::isEnabled, &NSMenuItem::setEnabled)
            .property("state", &NSMenuItem::state, &NSMenuItem::setState)
            .property("tag", &NSMenuItem::tag, &NSMenuItem::setTag)
            .property("identifier", &NSMenuItem::identifier, &NSMenuItem::setIdentifier)
            .property("representedObject", &NSMenuItem::representedObject, &NSMenuItem::setRepresentedObject)
            .exposeBinding("title")
            .exposeBinding("enabled");
    return table;
}

void NSMenuItem::setTitle(const std::string& title) {
    m_title = title;
    changed();
}

void NSMenuItem::setState(int64_t state) {
    m_state = state;
    changed();
}

void NSMenuItem::setEnabled(bool enabled) {
    m_enabled = enabled;
    changed();
}

// An item outside any menu, or whose menu is gone, fails the lock and nothing is redrawn.
void NSMenuItem::changed() {
    if (auto menu = m_menu.lock()) menu->itemChanged(*this);
}

// ---- Menus.

NSMenu::~NSMenu() {
    // Clears each surviving item's back pointer so it answers no menu and can be inserted
    // elsewhere.
    for (auto& item : m_items)
        item->m_menu.reset();
}

void NSMenu::addItem(const std::shared_ptr<NSMenuItem>& item) {
    insertItemAtIndex(item, numberOfItems());
}

std::shared_ptr<NSMenuItem> NSMenu::addItemWithTitle(std::string title, std::string action,
                                                     std::string keyEquivalent) {
    auto item = NSMenuItem::make(std::move(title), std::move(action), std::move(keyEquivalent));
    addItem(item);
    return item;
}

void NSMenu::insertItemAtIndex(const std::shared_ptr<NSMenuItem>& item, int64_t index) {
    // An index equal to the count appends: with 3 items, index 3 appends and 4 is refused.
    if (!item || item->menu() || index < 0 || index > numberOfItems()) {
        platform::log("appkit: refusing a menu item that is null, in a menu already or out of range");
        return;
    }
    // The tracking window's rows mirror m_items, so the item list is frozen while tracking.
    if (m_tracking) {
        platform::log("appkit: a tracking menu's items cannot change");
        return;
    }
    item->m_menu = weak_from_this();
    m_items.insert(m_items.begin() + index, item);
}

void NSMenu::removeItem(const std::shared_ptr<NSMenuItem>& item) {
    // An item not in this menu gives -1, which removeItemAtIndex silently ignores.
    removeItemAtIndex(indexOfItem(item.get()));
}

void NSMenu::removeItemAtIndex(int64_t index) {
    // Out of range or tracking is a silent no-op, unlike insertion, which logs.
    if (index < 0 || index >= numberOfItems() || m_tracking) return;
    m_items[size_t(index)]->m_menu.reset();
    m_items.erase(m_items.begin() + index);
}

void NSMenu::removeAllItems() {
    // The m_tracking test is needed: while tracking removeItemAtIndex removes nothing, and the
    // loop would never end.
    while (!m_items.empty() && !m_tracking)
        removeItemAtIndex(numberOfItems() - 1);
}

std::shared_ptr<NSMenuItem> NSMenu::itemAtIndex(int64_t index) const {
    return index >= 0 && index < numberOfItems() ? m_items[size_t(index)] : nullptr;
}

std::shared_ptr<NSMenuItem> NSMenu::itemWithTitle(std::string_view title) const {
    for (auto& item : m_items)
        if (item->title() == title) return item;
    return nullptr;
}

std::shared_ptr<NSMenuItem> NSMenu::itemWithTag(int64_t tag) const {
    // A missing tag gives -1, which itemAtIndex turns into null.
    return itemAtIndex(indexOfItemWithTag(tag));
}

int64_t NSMenu::indexOfItem(const NSMenuItem* item) const {
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == item) return int64_t(i);
    return -1;
}

int64_t NSMenu::indexOfItemWithTag(int64_t tag) const {
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->tag() == tag && !m_items[i]->isSeparatorItem()) return int64_t(i);
    return -1;
}

void NSMenu::itemChanged(const NSMenuItem& item) {
    // Only a tracking menu has a window; otherwise there is nothing to redraw.
    if (!m_window) return;
    if (auto row = m_window->rowForItem(item)) row->setNeedsDisplay(true);
}

// ---- Key equivalents.

namespace {

bool isKeyEquivalentOf(const NSMenuItem& item, const NSEvent& event) {
    const std::string& key = item.keyEquivalent();
    // Case is ignored here; case decides Shift below.
    if (key.empty() || ns::lowercaseString(key) != ns::lowercaseString(event.charactersIgnoringModifiers()))
        return false;
    constexpr uint64_t kDistinguished = NSEventModifierFlagShift | NSEventModifierFlagControl |
                                        NSEventModifierFlagOption | NSEventModifierFlagCommand;
    // Key "S": lowercase differs, so wanted is Command|Shift; Command-Shift-s matches, while
    // Command-s or Command-Option-Shift-s do not. Bits outside kDistinguished are ignored.
    const uint64_t wanted =
        NSEventModifierFlagCommand | (ns::lowercaseString(key) != key ? NSEventModifierFlagShift : 0);
    return (event.modifierFlags() & kDistinguished) == wanted;
}

} // namespace

bool NSMenu::performKeyEquivalent(const NSEvent& event) {
    if (event.type() != NSEventType::KeyDown) return false;
    // A copy, so an action that adds or removes items cannot invalidate the iteration.
    const auto items = m_items; // an action may change the menu
    for (const auto& item : items) {
        // An item with a submenu is searched only through it; its own key equivalent is never
        // checked.
        if (auto submenu = item->submenu()) {
            if (submenu->performKeyEquivalent(event)) return true;
            continue;
        }
        if (!item->isEnabled() || !isKeyEquivalentOf(*item, event)) continue;
        // The first enabled match ends the search, even when nobody answers the action (then NO).
        return sendAction(item->action(), item->target().get(), item.get());
    }
    return false;
}

// ---- Tracking.

std::shared_ptr<NSMenu> NSMenu::openMenu() {
    return openMenuSlot().lock();
}

std::shared_ptr<NSWindow> NSMenu::openMenuWindow() {
    auto menu = openMenu();
    return menu ? menu->window() : nullptr;
}

std::shared_ptr<NSWindow> NSMenu::window() const {
    return m_window;
}

bool NSMenu::popUpMenuPositioningItem(const std::shared_ptr<NSMenuItem>& item, cg::CGPoint location,
                                      const std::shared_ptr<NSView>& view) {
    if (!dispatch::isMainThread()) {
        platform::log("appkit: a menu pops up on the main thread only");
        return false;
    }
    // Also refuses while a different menu tracks, keeping one tracking menu per process.
    if (m_tracking || openMenu()) {
        platform::log("appkit: a menu is tracking already");
        return false;
    }
    // Holds the menu alive for the whole loop even if the caller drops it.
    auto self = shared_from_this();
    // The location in Cocoa global space.
    cg::CGPoint global = location;
    if (view) {
        auto window = view->window();
        if (!window) {
            platform::log("appkit: a menu cannot pop up in a view outside any window");
            return false;
        }
        cg::CGPoint base = view->convertPointToView(location, nullptr);
        // Window base plus the window's origin: origin (100,200) and base (10,30) give (110,230).
        global = cg::CGPointMake(window->frame().origin.x + base.x, window->frame().origin.y + base.y);
    }
    // An item not in the menu gives -1, clamped to the first row.
    const int64_t index = item ? std::max<int64_t>(indexOfItem(item.get()), 0) : 0;
    // Raises the menu by the item's row offset so that row's top lands on location: index 2 adds
    // 40 points.
    global.y += double(index) * kNSMenuRowHeight;

    m_tracking = true;
    m_done = false;
    m_chosen.reset();
    // Published before the window opens, so openMenu sees this menu from the start.
    openMenuSlot() = self;
    m_window = NSMenuWindow::make(self, global);
    m_window->orderFront();

    auto app = NSApp();
    std::weak_ptr<NSMenu> weak = self;
    // Swallows all input while tracking; if the menu is gone, the filter answers NO and events
    // pass on.
    app->setTrackingEventFilter([weak](const NSEvent& event) {
        auto menu = weak.lock();
        return menu && menu->handleTrackingEvent(event);
    });
    auto resign = ns::NSNotificationCenter::defaultCenter().addObserverForName(
        NSApplicationDidResignActiveNotification, nullptr, [weak](const ns::NSNotification&) {
            if (auto menu = weak.lock()) menu->cancelTracking();
        });

    auto loop = dispatch::RunLoop::main();
    bool stopped = false;
    // Each run returns after one source; a stop from elsewhere is noted but the loop keeps going
    // until the menu is done.
    while (!m_done) {
        if (loop->runInMode(dispatch::kEventTrackingRunLoopMode, platform::kDistantFuture, true) ==
            dispatch::RunLoop::RunResult::Stopped)
            stopped = true;
    }

    // The observer and filter go first so no further event reaches handleTrackingEvent; the slot
    // and m_tracking are cleared before the action is sent, so the action can pop up another menu.
    ns::NSNotificationCenter::defaultCenter().removeObserver(resign);
    app->setTrackingEventFilter(nullptr);
    m_window->close();
    m_window.reset();
    openMenuSlot().reset();
    m_tracking = false;
    // A stop meant for an outer loop is handed on.
    if (stopped) loop->stop();

    // m_chosen stays set after return for chosenItem; the local copy keeps the item alive through
    // its action.
    auto chosen = m_chosen;
    if (!chosen) return false;
    sendAction(chosen->action(), chosen->target().get(), chosen.get());
    return true;
}

void NSMenu::endTracking(std::shared_ptr<NSMenuItem> chosen) {
    // A second end (a resign-active after a click) is a no-op, so the first outcome wins.
    if (!m_tracking || m_done) return;
    m_chosen = std::move(chosen);
    m_done = true;
    if (m_window) m_window->orderOut();
    // Wakes the run loop so runInMode returns and the loop sees m_done.
    dispatch::RunLoop::main()->wakeUp();
}

void NSMenu::cancelTracking() {
    endTracking(nullptr);
}

bool NSMenu::chooseItem(const std::shared_ptr<NSMenuItem>& item) {
    // The item must belong to this menu, not to a submenu or another menu.
    if (!m_tracking || m_done || !item || item->menu().get() != this) return false;
    if (!item->isEnabled()) {
        platform::log("appkit: the menu item \"%s\" is disabled", item->title());
        return false;
    }
    endTracking(item);
    return true;
}

// Every event of the process while the menu tracks: a click on an enabled row chooses it, a
// mouse-down outside the menu or Escape cancels, everything else is swallowed.
bool NSMenu::handleTrackingEvent(const NSEvent& event) {
    // A click in any other window of the process counts as outside the menu.
    const bool inMenu = m_window && event.windowNumber() == m_window->windowNumber();
    switch (event.type()) {
    case NSEventType::LeftMouseDown:
    case NSEventType::RightMouseDown:
        if (!inMenu) cancelTracking();
        break;
    case NSEventType::LeftMouseUp:
    case NSEventType::RightMouseUp:
        // Chooses on mouse-up, so press, drag and release selects; a disabled item is refused and
        // tracking goes on.
        if (inMenu)
            if (auto row = m_window->rowAtPoint(event.locationInWindow())) chooseItem(row->item());
        break;
    case NSEventType::KeyDown:
        if (event.keyCode() == kEscapeKeyCode) cancelTracking();
        break;
    default:
        break;
    }
    // Always YES, so no event reaches another window while the menu tracks.
    return true;
}

} // namespace appkit
