/*
 * Builds an alert panel with a message, optional informative text, buttons and an optional
 * suppression check box, lays it out at fixed point sizes, and shows it either in an
 * application-modal loop or as a sheet on a parent window. Each button targets the alert through
 * the class action table. A press maps the button's position to a response code, then either stops
 * the modal loop or ends the sheet. Showing and ending are reported to the window server.
 * NSAlertPanel turns Return, Enter and Escape into button clicks, and the NSRun functions build an
 * alert with a style and run it modally.
 */
#include "platform/appkit/NSAlert.h"

#include "platform/appkit/NSScreen.h"
#include "platform/core/Log.h"
#include "platform/coregraphics/CGSPrivate.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Thread.h"

#include <algorithm>
#include <cmath>

namespace appkit {

namespace {

// The plain layout, in points.
constexpr double kWidth = 420;
constexpr double kMargin = 20;
constexpr double kGap = 8;
constexpr double kMessageHeight = 20;
constexpr double kLineHeight = 16;
constexpr double kCharacterWidth = 7; // text sizes follow one width per character
constexpr double kButtonHeight = 24;
constexpr double kButtonMinWidth = 82;
constexpr double kButtonSpacing = 12;
constexpr double kCheckBoxHeight = 18;

constexpr const char* kButtonAction = "alertButtonPressed:";

// Width is 24 points of padding plus 7 per character, never below 82: "OK" gives 24 + 14 = 38, so
// 82; a 10-character title gives 24 + 70 = 94.
double buttonWidth(const std::string& title) {
    return std::max(kButtonMinWidth, 24 + kCharacterWidth * double(title.size()));
}

// The informative text's lines, wrapped to the alert's width at the label's font.
double informativeHeight(const std::string& text) {
    // Empty text takes no height, so layout drops both the field and the gap above it.
    if (text.empty()) return 0;
    NSStringAttributes attributes;
    attributes.font = NSFont::systemFontOfSize(NSFont::systemFontSize());
    // The wrap width is 420 minus both margins and the field's inset on each side; the height is
    // rounded up and kept to at least one 16-point line.
    return std::max(
        kLineHeight,
        std::ceil(NSStringSize(text, attributes, kWidth - 2 * kMargin - 2 * kNSTextFieldTextInset).height));
}

// Off the main thread it logs and returns false, so each public entry point does nothing (runModal
// then answers abort).
bool onMainThread(const char* call) {
    if (dispatch::isMainThread()) return true;
    platform::log("NSAlert: %s must be called on the main thread; ignored", call);
    return false;
}

} // namespace

// addButtonWithTitle gives positional codes; each is overwritten right after its add (back() is
// the button just pushed) with the default, alternate or other return, which buttonPressed then
// reports. The default button is titled "OK" when none is given.
std::shared_ptr<NSAlert> NSAlert::alertWithMessageText(const std::string& message,
                                                       const std::optional<std::string>& defaultButton,
                                                       const std::optional<std::string>& alternateButton,
                                                       const std::optional<std::string>& otherButton,
                                                       const std::string& informativeText) {
    auto alert = make();
    alert->setMessageText(message);
    alert->setInformativeText(informativeText);
    alert->addButtonWithTitle(defaultButton.value_or("OK"));
    alert->m_codes.back() = NSAlertDefaultReturn;
    if (alternateButton) {
        alert->addButtonWithTitle(*alternateButton);
        alert->m_codes.back() = NSAlertAlternateReturn;
    }
    if (otherButton) {
        alert->addButtonWithTitle(*otherButton);
        alert->m_codes.back() = NSAlertOtherReturn;
    }
    return alert;
}

// Built once: NSActionTarget's actions extended with the button action bound to buttonPressed,
// which is how a button's action string reaches this alert.
const NSActionTable& NSAlert::classActions() {
    static const NSActionTable table =
        NSActionTable(&NSActionTarget::classActions()).action(kButtonAction, &NSAlert::buttonPressed);
    return table;
}

// The code is NSAlertFirstButtonReturn plus the index, so the third button gets first + 2, stored
// both as tag and in m_codes. The target is this alert locked from a weak pointer, so an alert not
// owned by a shared_ptr gives its buttons an empty target.
std::shared_ptr<NSButton> NSAlert::addButtonWithTitle(const std::string& title) {
    auto button = NSButton::buttonWithTitle(title, weak_from_this().lock(), kButtonAction);
    const NSModalResponse code = NSAlertFirstButtonReturn + NSModalResponse(m_buttons.size());
    button->setTag(code);
    m_buttons.push_back(button);
    m_codes.push_back(code);
    return button;
}

// Made on first request with no target or action and kept; only its state is read, in announceEnd.
std::shared_ptr<NSButton> NSAlert::suppressionButton() {
    if (!m_suppression)
        m_suppression = NSButton::checkboxWithTitle("Do not show this message again", nullptr, std::string());
    return m_suppression;
}

// Lays out on every call, so the panel reflects the current text and buttons.
std::shared_ptr<NSAlertPanel> NSAlert::window() {
    layout();
    return m_window;
}

// Bottom to top: the buttons (the first rightmost), the suppression check box, the informative
// text, the message.
void NSAlert::layout() {
    // With no informative text and no check box the height is 20 + 24 + 20 + 20 + 20 = 104; one
    // 16-point informative line adds 16 + 8, giving 128.
    const double informative = informativeHeight(m_informative);
    const double checkBox = m_showsSuppression ? kCheckBoxHeight + kMargin : 0;
    const double height = kMargin + kButtonHeight + kMargin + checkBox +
                          (informative ? informative + kGap : 0) + kMessageHeight + kMargin;
    // The panel is made once at the first layout; later layouts only resize its content, so it
    // keeps one window number for the server calls.
    if (!m_window) {
        m_window =
            NSWindow::make<NSAlertPanel>(cg::CGRectMake(0, 0, kWidth, height), NSWindowStyleMaskTitled);
        m_window->m_alert = weak_from_this();
        m_window->setLevel(NSModalPanelWindowLevel);
        m_window->setHidesOnDeactivate(false);
    } else {
        m_window->setContentSize(cg::CGSizeMake(kWidth, height));
    }
    m_window->setTitle(m_message);
    auto content = m_window->contentView();
    // Iterates a copy because removing a view changes the list; clearing everything drops views no
    // longer wanted, such as a check box turned off.
    for (auto view : std::vector(content->subviews()))
        view->removeFromSuperview();

    // The right edge walks left: the first button sits at the right margin, each next one to its
    // left by its width plus 12.
    double right = kWidth - kMargin;
    for (auto& button : m_buttons) {
        const double width = buttonWidth(button->title());
        button->setFrame(cg::CGRectMake(right - width, kMargin, width, kButtonHeight));
        content->addSubview(button);
        right -= width + kButtonSpacing;
    }
    double y = kMargin + kButtonHeight + kMargin;
    if (m_showsSuppression) {
        auto box = suppressionButton();
        box->setFrame(cg::CGRectMake(kMargin, y, kWidth - 2 * kMargin, kCheckBoxHeight));
        content->addSubview(box);
        y += kCheckBoxHeight + kMargin;
    }
    if (informative) {
        if (!m_informativeField) m_informativeField = NSTextField::labelWithString(m_informative);
        m_informativeField->setStringValue(m_informative);
        m_informativeField->setFrame(cg::CGRectMake(kMargin, y, kWidth - 2 * kMargin, informative));
        content->addSubview(m_informativeField);
        y += informative + kGap;
    }
    if (!m_messageField) m_messageField = NSTextField::labelWithString(m_message);
    m_messageField->setStringValue(m_message);
    m_messageField->setFrame(cg::CGRectMake(kMargin, y, kWidth - 2 * kMargin, kMessageHeight));
    content->addSubview(m_messageField);
}

void NSAlertPanel::sendEvent(const NSEvent& event) {
    // Key codes for Return, keypad Enter and Escape.
    constexpr uint16_t kReturn = 36, kEnter = 76, kEscape = 53;
    auto alert = m_alert.lock();
    if (alert && event.type() == NSEventType::KeyDown && !alert->buttons().empty()) {
        std::shared_ptr<NSButton> button;
        // Return and Enter pick the first button; Escape picks the last one titled "Cancel". A
        // matched key is consumed even when the button is disabled; anything else goes to the
        // panel.
        if (event.keyCode() == kReturn || event.keyCode() == kEnter) button = alert->buttons().front();
        if (event.keyCode() == kEscape)
            for (auto& b : alert->buttons())
                if (b->title() == "Cancel") button = b;
        if (button) {
            if (button->isEnabled()) button->performClick();
            return;
        }
    }
    NSPanel::sendEvent(event);
}

// Sends a snapshot of message, informative text, button titles and style. m_pressed is reset to -1
// so an end without a button press reports -1. A refusal is only logged.
bool NSAlert::announceBegin(const char* kind) {
    cg::CGSAlertRecord record;
    record.kind = kind;
    record.message = m_message;
    record.informative = m_informative;
    for (auto& button : m_buttons)
        record.buttons.push_back(button->title());
    record.style = m_style;
    m_pressed = -1;
    const bool told = cg::CGSAlertBegan(m_window->windowNumber(), record) == cg::kCGErrorSuccess;
    if (!told) platform::log("NSAlert: the window server did not take the alert \"%@\"", m_message);
    return told;
}

// Suppression counts only when the check box is shown, exists and is on.
void NSAlert::announceEnd(NSModalResponse code) {
    const bool suppressed =
        m_showsSuppression && m_suppression && m_suppression->state() == NSControlStateValueOn;
    if (cg::CGSAlertEnded(m_window->windowNumber(), int32_t(m_pressed), code, suppressed) !=
        cg::kCGErrorSuccess)
        platform::log("NSAlert: the window server did not take the end of the alert \"%@\"", m_message);
}

// Refuses, answering abort, off the main thread or while already up as modal or sheet.
NSModalResponse NSAlert::runModal() {
    if (!onMainThread("runModal")) return NSModalResponseAbort;
    if (m_shown != Shown::No) {
        platform::log("NSAlert: \"%@\" is already up", m_message);
        return NSModalResponseAbort;
    }
    // An alert with no buttons gets "OK", so it can always be dismissed by a click or Return.
    if (m_buttons.empty()) addButtonWithTitle("OK");
    layout();
    m_window->setSheet(false);
    // Centres on the main screen's visible frame; with no main screen the panel keeps its origin.
    if (auto screen = NSScreen::mainScreen()) {
        const cg::CGRect visible = screen->visibleFrame();
        const cg::CGRect frame = m_window->frame();
        m_window->setFrameOrigin(
            cg::CGPointMake(visible.origin.x + (visible.size.width - frame.size.width) / 2,
                            visible.origin.y + (visible.size.height - frame.size.height) / 2));
    }
    // Holds the alert alive through the nested loop even if the caller's reference goes away
    // meanwhile.
    auto keep = shared_from_this();
    auto previousKey = NSApp()->keyWindow();
    m_shown = Shown::Modal;
    announceBegin("alert");
    // Blocks until stopModalWithCode ends this window's loop; the state is cleared only after it
    // returns.
    const NSModalResponse code = NSApp()->runModalForWindow(m_window);
    m_shown = Shown::No;
    m_window->orderOut();
    // The window that was key before the alert is key again.
    if (previousKey && previousKey != m_window && previousKey->isVisible()) previousKey->makeKeyWindow();
    announceEnd(code);
    return code;
}

// Refused calls (off the main thread, no parent, alert up, parent already has a sheet) only log,
// and the completion handler is never called.
void NSAlert::beginSheetModalForWindow(const std::shared_ptr<NSWindow>& parent,
                                       std::function<void(NSModalResponse)> completionHandler) {
    if (!onMainThread("beginSheetModalForWindow:completionHandler:")) return;
    if (!parent || m_shown != Shown::No || NSApp()->attachedSheet(*parent)) {
        platform::log("NSAlert: no sheet for \"%@\": %s", m_message,
                      !parent                ? "no window"
                      : m_shown != Shown::No ? "the alert is up"
                                             : "the window has a sheet");
        return;
    }
    if (m_buttons.empty()) addButtonWithTitle("OK");
    layout();
    m_window->setSheet(true);
    // Below the parent's title bar, centred across it, wherever the parent lies.
    m_window->setFrame(parent->frameForSheet(m_window->frame().size), false);
    m_parent = parent;
    m_completion = std::move(completionHandler);
    // The caller may drop the alert once the sheet is up; this reference keeps it alive until
    // endSheet hands it to the queued handler.
    m_keepWhileSheet = shared_from_this();
    m_shown = Shown::Sheet;
    NSApp()->attachSheet(m_window, parent);
    // A window out of sight brings its sheet along when it is ordered in.
    if (parent->isVisible()) m_window->makeKeyAndOrderFront();
    announceBegin("sheet");
}

// Presses from views outside m_buttons, or while nothing is shown, are ignored. The code comes
// from m_codes, so an alert from alertWithMessageText reports its legacy returns rather than
// positional ones.
void NSAlert::buttonPressed(NSButton* sender) {
    auto it = std::find_if(m_buttons.begin(), m_buttons.end(),
                           [&](const std::shared_ptr<NSButton>& b) { return b.get() == sender; });
    if (it == m_buttons.end() || m_shown == Shown::No) return;
    m_pressed = it - m_buttons.begin();
    const NSModalResponse code = m_codes[size_t(m_pressed)];
    if (m_shown == Shown::Sheet) return endSheet(code);
    // Only this alert's own loop ends: a loop opened above it keeps running.
    if (NSApp()->modalWindow() == m_window)
        NSApp()->stopModalWithCode(code);
    else
        platform::log("NSAlert: \"%@\" is not the innermost modal window; the press waits", m_message);
}

// The state is cleared first so a second press is ignored; then the sheet is detached and hidden,
// the parent regains key, and the server is told before the handler is queued.
void NSAlert::endSheet(NSModalResponse code) {
    m_shown = Shown::No;
    NSApp()->detachSheet(*m_window);
    m_window->orderOut();
    if (auto parent = m_parent.lock()) parent->makeKeyWindow();
    announceEnd(code);
    // The handler runs on the next turn, with the alert alive until it has.
    dispatch::RunLoop::main()->perform(
        {std::string(dispatch::kCommonRunLoopModes)},
        [handler = std::move(m_completion), keep = std::move(m_keepWhileSheet), code] {
            if (handler) handler(code);
        });
    m_parent.reset();
}

namespace {

// alertWithMessageText takes the message text before the informative text, so title becomes the
// alert's message and message becomes its informative text.
NSModalResponse runAlertPanel(NSAlertStyle style, const std::string& title, const std::string& message,
                              const std::optional<std::string>& defaultButton,
                              const std::optional<std::string>& alternateButton,
                              const std::optional<std::string>& otherButton) {
    auto alert = NSAlert::alertWithMessageText(title, defaultButton, alternateButton, otherButton, message);
    alert->setAlertStyle(style);
    return alert->runModal();
}

} // namespace

NSModalResponse NSRunAlertPanel(const std::string& title, const std::string& message,
                                const std::optional<std::string>& defaultButton,
                                const std::optional<std::string>& alternateButton,
                                const std::optional<std::string>& otherButton) {
    // Warning style, shown modally; returns the legacy default, alternate or other code.
    return runAlertPanel(NSAlertStyleWarning, title, message, defaultButton, alternateButton, otherButton);
}

NSModalResponse NSRunInformationalAlertPanel(const std::string& title, const std::string& message,
                                             const std::optional<std::string>& defaultButton,
                                             const std::optional<std::string>& alternateButton,
                                             const std::optional<std::string>& otherButton) {
    // Same as NSRunAlertPanel with informational style.
    return runAlertPanel(NSAlertStyleInformational, title, message, defaultButton, alternateButton,
                         otherButton);
}

NSModalResponse NSRunCriticalAlertPanel(const std::string& title, const std::string& message,
                                        const std::optional<std::string>& defaultButton,
                                        const std::optional<std::string>& alternateButton,
                                        const std::optional<std::string>& otherButton) {
    // Same as NSRunAlertPanel with critical style.
    return runAlertPanel(NSAlertStyleCritical, title, message, defaultButton, alternateButton, otherButton);
}

} // namespace appkit
