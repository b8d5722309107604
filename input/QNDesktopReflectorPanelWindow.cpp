// The panel's life: creation, showing, hiding, closing and the help sheet.
#include "input/QNDesktopReflectorPanelWindow.h"

#include "display/QNBDisplaySet.h"
#include "input/ScreenServerInput.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/core/Log.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/PerformSelector.h"
#include "platform/quartzcore/CATransform3D.h"

#include <algorithm>
#include <cmath>

namespace input {

namespace {

// Present on every Space.
constexpr uint64_t kCanJoinAllSpaces = 1;
// How far each visible panel pushes the next one's top-left corner, both ways.
constexpr double kCascade = 50.0;

// Looks up the main bundle's localized text using the English wording itself as the key, with the
// other two lookup arguments left empty.
std::string localized(const std::string& english) {
    return ns::NSBundle::mainBundle()->localizedStringForKey(english, std::string_view(), std::nullopt);
}

// True only when all four components are finite, so a NaN or infinite origin or size anywhere
// rejects the rectangle; initWithScreenServer pairs it with CGRectIsEmpty to refuse a display
// without usable bounds.
bool finiteRect(cg::CGRect r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

} // namespace

// ---- Creation.

QNDesktopReflectorPanelWindow::QNDesktopReflectorPanelWindow(cg::CGRect contentRect,
                                                             QNDesktopReflectorEnvironment environment)
    : LumoAnimatableWindow(contentRect, kStyleMask), m_env(std::move(environment)) {}

// Tears down in the same order as close(): the timers are invalidated first, then unregistration
// is done at once rather than queued.
QNDesktopReflectorPanelWindow::~QNDesktopReflectorPanelWindow() {
    stopTimers();
    unregisterNow();
}

// A null session and a session without a display set both give null, as do bounds that are not
// finite or are empty; otherwise the panel comes back built but ordered out.
std::shared_ptr<QNDesktopReflectorPanelWindow>
QNDesktopReflectorPanelWindow::initWithScreenServer(const std::shared_ptr<QNDesktopReflectorSession>& session,
                                                    QNDesktopReflectorEnvironment environment) {
    auto set = session ? session->screen() : nullptr;
    if (!set) return nullptr;
    const cg::CGRect bounds = set->singleNormalizedDisplayBounds();
    if (!finiteRect(bounds) || cg::CGRectIsEmpty(bounds)) {
        platform::log("QNDesktopReflectorPanel: no panel for a display without bounds");
        return nullptr;
    }
    // The construction frame is half the display's size at the display's own origin: a 2000×1200
    // display at (3000, 0) gives a 1000×600 content rect at (3000, 0).
    const cg::CGRect content =
        cg::CGRectMake(bounds.origin.x, bounds.origin.y, bounds.size.width / 2, bounds.size.height / 2);
    // build() has to come after make() because it calls self(), and shared_from_this only works
    // once the panel is owned by a shared_ptr.
    auto panel = appkit::NSWindow::make<QNDesktopReflectorPanelWindow>(content, std::move(environment));
    panel->build(session, bounds);
    return panel;
}

// The environment is captured by copy, and each call passes a fresh copy on, so one maker can
// build any number of panels; a screen server that is not a QNDesktopReflectorSession gets null
// rather than a panel.
QNDesktopReflectorPanel::Maker
QNDesktopReflectorPanelWindow::makerWithEnvironment(QNDesktopReflectorEnvironment environment) {
    return [environment](const std::shared_ptr<ScreenServerInput>& screenServer)
               -> std::shared_ptr<QNDesktopReflectorPanel> {
        auto session = std::dynamic_pointer_cast<QNDesktopReflectorSession>(screenServer);
        if (!session) return nullptr;
        return initWithScreenServer(session, environment);
    };
}

// The host name and address are read once, here, so the panel keeps what the session reported at
// build time.
void QNDesktopReflectorPanelWindow::build(const std::shared_ptr<QNDesktopReflectorSession>& session,
                                          cg::CGRect bounds) {
    setCollectionBehavior(kCanJoinAllSpaces);
    m_screenServer = session;
    m_deviceHostName = session->connectedHostName();
    m_knownAddr = session->connectedAddress();

    // The picture view starts at half the display's size, grows with the content view on both axes
    // and stretches each axis on its own; the 16×16 cursor view stays hidden until something
    // unhides it.
    m_imageView = std::make_shared<appkit::NSImageView>(
        cg::CGRectMake(0, 0, bounds.size.width / 2, bounds.size.height / 2));
    m_imageView->setAutoresizingMask(appkit::NSViewWidthSizable | appkit::NSViewHeightSizable);
    m_imageView->setImageScaling(appkit::NSImageScaleAxesIndependently);
    m_mouseView = std::make_shared<appkit::NSImageView>(cg::CGRectMake(0, 0, 16, 16));
    contentView()->setAutoresizesSubviews(true);
    contentView()->addSubview(m_imageView);
    contentView()->addSubview(m_mouseView);

    auto name = session->connectedDisplayName();
    const std::string title = name && !name->empty() ? *name : "Unknown";
    setTitle(title);
    // Minimum content: the title's minimum frame width, with half that as height; the aspect ratio
    // and maximum are the display's own size, so the full-size show in showWithAnimation lands
    // exactly on the maximum.
    const float width = static_cast<float>(minFrameWidthWithTitle(title, kStyleMask));
    setContentMinSize(cg::CGSizeMake(width, 0.5 * width));
    setContentAspectRatio(bounds.size);
    setContentMaxSize(bounds.size);

    // Kept out of sight until a show; build never shows the panel itself.
    orderOut();
    m_mouseView->setHidden(true);
    // The close button reaches closeActionFrom through classActions' "closeAction:" entry, holding
    // the panel only weakly.
    setCloseButtonTarget(std::weak_ptr<appkit::NSActionTarget>(self()), "closeAction:");
    // Closing leaves the window object in place, so a closed panel can be shown again.
    setReleasedWhenClosed(false);
    // The minimum frame is the smaller of a quarter of the display's width and twice the title's
    // minimum width, with the display's proportions: for a 2000×1200 display and a 300-point title
    // width, min(500, 600) = 500 wide and 500 × 1200 / 2000 = 300 high.
    const double least = std::min(bounds.size.width * 0.25, 2 * minFrameWidthWithTitle(title, styleMask()));
    setMinSize(cg::CGSizeMake(least, least * bounds.size.height / bounds.size.width));
    m_suppressHelpSheet = false;
}

// Valid only while some shared_ptr owns the panel, which is why every asynchronous block below
// captures self() or a weak copy of it.
std::shared_ptr<QNDesktopReflectorPanelWindow> QNDesktopReflectorPanelWindow::self() {
    return std::static_pointer_cast<QNDesktopReflectorPanelWindow>(shared_from_this());
}

void QNDesktopReflectorPanelWindow::setDelegate(std::weak_ptr<QNDesktopReflectorDelegate> delegate) {
    m_delegate = std::move(delegate);
}

// Every delegate question and notice in this file goes to this delegate; because it is held
// weakly, each use locks it first and skips it once it is gone.
void QNDesktopReflectorPanelWindow::setReflectorDelegate(std::weak_ptr<QNDesktopReflectorDelegate> delegate) {
    m_reflectorDelegate = std::move(delegate);
}

// Built once and chained onto NSActionTarget's own table, so the inherited actions stay reachable
// alongside "closeAction:".
const appkit::NSActionTable& QNDesktopReflectorPanelWindow::classActions() {
    static const appkit::NSActionTable table =
        appkit::NSActionTable(&appkit::NSActionTarget::classActions())
            .action("closeAction:", &QNDesktopReflectorPanelWindow::closeActionFrom);
    return table;
}

// ---- Showing and hiding.

void QNDesktopReflectorPanelWindow::showWithAnimation() {
    // Calls from another thread re-post the whole method onto the main thread and return at once.
    if (!dispatch::isMainThread()) {
        ns::performSelectorOnMainThread([panel = self()] { panel->showWithAnimation(); }, false);
        return;
    }
    // One animated show at a time across all panels; the others appear at once.
    if (!LumoAnimationGuard::tryBegin()) return showWithAnimation(false);
    // Marks that this show took the guard; showWithAnimation(true) hands the mark to the
    // completion queue.
    m_guardedShow = true;
    showWithAnimation(true);
}

void QNDesktopReflectorPanelWindow::showWithAnimation(bool animate) {
    // Without a localWindowCount callback, no other panels are counted, so the cascade step is
    // zero.
    const uint64_t visiblePanels = m_env.localWindowCount ? m_env.localWindowCount() : 0;
    appkit::NSApp()->activateIgnoringOtherApps(true);
    auto delegate = m_reflectorDelegate.lock();
    // Suppression is asked afresh on each show; with no delegate the sheet is not suppressed.
    m_suppressHelpSheet = delegate && delegate->reflectorPanelShouldSuppressHelpSheet(*this);
    // A sheet still up stays the one sheet: a new one would orphan the old one's end.
    if (!m_suppressHelpSheet && !m_sheetShowing) createHelpSheetAlert();
    spawnLocalClientRefreshBlock();

    // Where an animated show ends: the whole display's size, its top-left corner cascaded by the
    // visible panels from the display's height. A panel shown at once where it was never placed
    // takes that place too: its construction frame lies on its own device's display, where
    // nobody at the Mac would see it. A panel shown before keeps the frame it has.
    const cg::CGRect from = reflectingDesktopRect();
    // With two visible panels the step is 100, so on a 1200-high virtual display the top-left goes
    // to (100, 1100) and the content takes the display's full size.
    if (animate || !m_placed) {
        const double step = kCascade * double(visiblePanels);
        setFrameTopLeftPoint(cg::CGPointMake(step, from.size.height - step));
        setContentSize(from.size);
    }
    m_placed = true;
    if (animate) {
        // One entry per animation block, taken in order by performAnimationsComplete; the exchange
        // also clears m_guardedShow, so a later show does not inherit the guard.
        m_pendingCompletions.push_back(std::exchange(m_guardedShow, false));
        // The block starts the layer shifted by the display's origin (y negated) and fully
        // transparent, then ends at the identity transform at full opacity.
        makeKeyAndOrderFrontWithDuration(
            kAnimationDuration, nullptr,
            [from](const std::shared_ptr<quartzcore::CALayer>& layer) {
                layer->setTransform(
                    quartzcore::CATransform3DMakeTranslation(from.origin.x, -from.origin.y, 0));
                layer->setOpacity(0);
            },
            [](const std::shared_ptr<quartzcore::CALayer>& layer) {
                layer->setTransform(quartzcore::CATransform3DIdentity);
                layer->setOpacity(1.0f);
            });
    } else {
        // With no animation there is no completion to raise the help sheet, so it is queued here
        // directly.
        makeKeyAndOrderFront();
        if (!m_suppressHelpSheet)
            ns::performSelectorOnMainThread([panel = self()] { panel->showHelpSheetAlert(); }, false);
    }

    // A second show replaces the timers rather than doubling them.
    stopTimers();
    m_updating = true;
    // Both timers hold the panel weakly; a tick that finds the panel gone invalidates its own
    // timer.
    std::weak_ptr<QNDesktopReflectorPanelWindow> weak = self();
    auto update =
        ns::NSTimer::scheduledTimerWithTimeInterval(kUpdateInterval, true, [weak](ns::NSTimer& timer) {
            if (auto panel = weak.lock())
                panel->updateDisplay();
            else
                timer.invalidate();
        });
    auto session = m_screenServer.lock();
    std::shared_ptr<ns::NSTimer> invite;
    // The invitation timer is skipped only while the session still exists and is on USB; a session
    // already gone still gets one.
    if (!(session && session->isUSB())) {
        invite =
            ns::NSTimer::scheduledTimerWithTimeInterval(kInviteInterval, true, [weak](ns::NSTimer& timer) {
                if (auto panel = weak.lock())
                    panel->sendInvite();
                else
                    timer.invalidate();
            });
    }
    // The timers are created outside the lock and only stored under it, the same lock stopTimers
    // and the has…Timer queries take.
    std::lock_guard lock(m_timerLock);
    m_updateTimer = std::move(update);
    m_inviteTimer = std::move(invite);
}

// Unregistration is queued and updates stop before anything else; a hide without animation becomes
// close().
void QNDesktopReflectorPanelWindow::hideWithAnimation(bool animate) {
    if (!dispatch::isMainThread()) {
        ns::performSelectorOnMainThread([panel = self(), animate] { panel->hideWithAnimation(animate); },
                                        false);
        return;
    }
    queueUnregister();
    m_updating = false;
    stopTimers();
    if (!animate) return close();
    // A panel never shown has no picture to fly away: it stays as it is, out of sight.
    if (!isVisible() && !windowRepresentationLayer()) return;
    // The layer flies towards the spot where a panel of the virtual display's size would sit
    // centred on the primary display: a 1440×900 primary and a 1000×600 display at (1440, 0) give
    // a centre of (220, 150) and a translation of (1220, 150).
    const cg::CGRect primary = standardScreenSet()->boundsOfPrimaryDisplay();
    const cg::CGRect from = reflectingDesktopRect();
    const cg::CGPoint centre = cg::CGPointMake(primary.size.width / 2 - from.size.width / 2,
                                               primary.size.height / 2 - from.size.height / 2);
    // A hide never took the guard, so its completion gives nothing back.
    m_pendingCompletions.push_back(false);
    orderOutWithDuration(kAnimationDuration, nullptr,
                         [from, centre](const std::shared_ptr<quartzcore::CALayer>& layer) {
                             layer->setTransform(quartzcore::CATransform3DMakeTranslation(
                                 from.origin.x - centre.x, centre.y - from.origin.y, 0));
                             layer->setOpacity(0);
                         });
}

// The order is: updates marked off, timers invalidated, unregistration done immediately, then the
// window itself closed.
void QNDesktopReflectorPanelWindow::close() {
    if (!dispatch::isMainThread()) {
        ns::performSelectorOnMainThread([panel = self()] { panel->close(); }, false);
        return;
    }
    m_updating = false;
    stopTimers();
    unregisterNow();
    appkit::NSWindow::close();
}

// The delegate hears of the close before unregistration and the close run.
void QNDesktopReflectorPanelWindow::closeAction() {
    if (auto delegate = m_reflectorDelegate.lock()) delegate->reflectorPanelClosed(*this);
    queueUnregister();
    close();
}

void QNDesktopReflectorPanelWindow::closeActionFrom(appkit::NSActionTarget*) {
    closeAction();
}

// The timers are swapped out under the lock and invalidated after it is released; a second call
// finds both null and does nothing.
void QNDesktopReflectorPanelWindow::stopTimers() {
    std::shared_ptr<ns::NSTimer> update, invite;
    {
        std::lock_guard lock(m_timerLock);
        update = std::exchange(m_updateTimer, nullptr);
        invite = std::exchange(m_inviteTimer, nullptr);
    }
    if (update) update->invalidate();
    if (invite) invite->invalidate();
}

bool QNDesktopReflectorPanelWindow::hasUpdateTimer() const {
    std::lock_guard lock(m_timerLock);
    return m_updateTimer != nullptr;
}

bool QNDesktopReflectorPanelWindow::hasInviteTimer() const {
    std::lock_guard lock(m_timerLock);
    return m_inviteTimer != nullptr;
}

// ---- The help sheet.

void QNDesktopReflectorPanelWindow::createHelpSheetAlert() {
    // Each call replaces m_sheetAlert; showWithAnimation calls this only while no sheet is up, so
    // a sheet that is showing keeps the alert alertDidEnd compares against.
    const std::string informative =
        localized("To restore your display, reopen Tessel on your device.") + "\n" +
        localized("To stop using Tessel for now, click \"OK\", then close this window");
    auto alert =
        appkit::NSAlert::alertWithMessageText(localized("Your Tessel connection has paused"), localized("OK"),
                                              std::nullopt, std::nullopt, informative);
    alert->setShowsSuppressionButton(true);
    m_sheetAlert = std::move(alert);
}

void QNDesktopReflectorPanelWindow::showHelpSheetAlert() {
    // Does nothing without an alert or while a sheet is already up.
    if (!m_sheetAlert || m_sheetShowing) return;
    auto alert = m_sheetAlert;
    std::weak_ptr<QNDesktopReflectorPanelWindow> weak = self();
    m_sheetShowing = true;
    // The completion holds the alert strongly and the panel weakly, so it does nothing once the
    // panel is gone.
    alert->beginSheetModalForWindow(shared_from_this(), [weak, alert](appkit::NSModalResponse code) {
        if (auto panel = weak.lock()) panel->alertDidEnd(alert, code, nullptr);
    });
    // A refused sheet never ends: it is not up. An accepted one may wait out of sight with a
    // panel closed meanwhile, and comes back with it.
    if (appkit::NSApp()->attachedSheet(*this) != alert->window()) m_sheetShowing = false;
}

// The return code is ignored; a stale alert is ignored too, and any non-zero state of the
// suppression box asks the delegate to suppress future sheets.
void QNDesktopReflectorPanelWindow::alertDidEnd(const std::shared_ptr<appkit::NSAlert>& alert, int64_t,
                                                void*) {
    if (!alert || alert != m_sheetAlert) return;
    m_sheetShowing = false;
    auto box = alert->suppressionButton();
    if (box && box->state() != 0) {
        if (auto delegate = m_reflectorDelegate.lock()) delegate->pleaseDoSuppressHelpSheet(true);
    }
}

// Each finished block pops one entry in start order, and an empty queue counts as "no guard"; the
// sheet is offered only to a visible key panel, so a hide's completion never raises one.
void QNDesktopReflectorPanelWindow::performAnimationsComplete() {
    bool givesGuardBack = false;
    if (!m_pendingCompletions.empty()) {
        givesGuardBack = m_pendingCompletions.front();
        m_pendingCompletions.pop_front();
    }
    if (isVisible() && isKeyWindow() && !m_suppressHelpSheet)
        ns::performSelectorOnMainThread([panel = self()] { panel->showHelpSheetAlert(); }, false);
    // The guard is released on a later main-thread turn rather than inside this completion.
    if (givesGuardBack) ns::performSelectorOnMainThread([] { LumoAnimationGuard::end(); }, false);
}

} // namespace input
