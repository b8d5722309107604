/*
 * Records one keyboard shortcut into three bound values and shows it as text. keyDown,
 * flagsChanged and keyUp update the character, key code and modifiers through their setters. Each
 * setter stores its value, writes it back through its binding with propogateValue, and calls
 * update, which rebuilds the passive text field's string from shortcutText. The event handlers
 * share m_newEvent: it marks that the next key or modifier press starts a fresh combination, so
 * the previous values are cleared first. The text field exists only after awakeFromNib or make has
 * run, and update does nothing before that.
 */
#include "host/QNBKeyboardShortcutEditorView.h"

#include "host/QNBPreferencesManager.h"

#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSViewBindings.h"
#include "platform/appkit/NSWindow.h"
#include "platform/core/Log.h"
#include "platform/foundation/CFStringUnicode.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSString.h"

namespace host {

namespace {

// These characters are drawn by shortcutText as symbols rather than as themselves.
constexpr char16_t kDeleteCharacter = 0x7F;
constexpr char16_t kCarriageReturn = 0x0D;
constexpr char16_t kLineFeed = 0x0A;
constexpr char16_t kForwardDeleteFunctionKey = 0xF728;
// How far, in points, the focus ring reaches past the bounds; invalidateFocusRing widens the
// superview's dirty rect by this much on each side.
constexpr double kFocusRingWidth = 4;

// Caps lock, shift, control, option, command: the flags a modifier change may bring.
constexpr uint64_t kRecordedModifiers = kQNBCapsLockModifier | kQNBHeldModifiers;

} // namespace

QNBKeyboardShortcutEditorView::QNBKeyboardShortcutEditorView(cg::CGRect frame) : NSView(frame) {}

std::shared_ptr<QNBKeyboardShortcutEditorView> QNBKeyboardShortcutEditorView::make(cg::CGRect frame) {
    auto editor = std::make_shared<QNBKeyboardShortcutEditorView>(frame);
    // Called here because a view built in code is not awakened from a nib; without this call the
    // text field is never added and update never shows any text.
    editor->awakeFromNib();
    return editor;
}

const ns::KeyTable& QNBKeyboardShortcutEditorView::classBindingKeys() {
    using E = QNBKeyboardShortcutEditorView;
    // Built once, on the first call. The table chains to NSView's, so inherited keys still
    // resolve. All four keys get accessor pairs, but only three are exposed as bindings; "enabled"
    // stays a plain settable key.
    static const ns::KeyTable table = [] {
        ns::KeyTable keys("QNBKeyboardShortcutEditorView", &appkit::NSView::classBindingKeys());
        appkit::bindableKey(keys, "character", &E::character, &E::setCharacter);
        appkit::bindableKey(keys, "modifiers", &E::modifiers, &E::setModifiers);
        appkit::bindableKey(keys, "keyCode", &E::keyCode, &E::setKeyCode);
        appkit::bindableKey(keys, "enabled", &E::isEnabled, &E::setEnabled);
        keys.exposeBinding("character").exposeBinding("modifiers").exposeBinding("keyCode");
        return keys;
    }();
    return table;
}

void QNBKeyboardShortcutEditorView::awakeFromNib() {
    installTextField();
    update();
}

void QNBKeyboardShortcutEditorView::installTextField() {
    // The guard keeps a second awakening, or make followed by a nib awakening, from stacking a
    // second field.
    if (m_textField) return;
    m_textField = std::make_shared<QNBPassiveTextField>(bounds());
    m_textField->setEditable(false);
    m_textField->setBezeled(false);
    m_textField->setDrawsBackground(false);
    m_textField->setAlignment(appkit::NSTextAlignmentCenter);
    // It covers the editor whatever the editor's size.
    m_textField->setAutoresizingMask(appkit::NSViewWidthSizable | appkit::NSViewHeightSizable);
    // shared_from_this requires the editor to be owned by a shared_ptr already, which make
    // ensures.
    m_textField->shortCutEditor = std::static_pointer_cast<QNBKeyboardShortcutEditorView>(shared_from_this());
    addSubview(m_textField);
}

// ---- Values: each announced, stored, handed to its binding and shown.

void QNBKeyboardShortcutEditorView::setCharacter(uint16_t character) {
    m_character = character;
    // The 16-bit character is widened to a signed 64-bit integer to go into the Id.
    propogateValue(ns::Id(int64_t(character)), "character");
    update();
}

void QNBKeyboardShortcutEditorView::setKeyCode(uint64_t keyCode) {
    m_keyCode = keyCode;
    propogateValue(ns::Id(keyCode), "keyCode");
    update();
}

void QNBKeyboardShortcutEditorView::setModifiers(uint64_t modifiers) {
    m_modifiers = modifiers;
    propogateValue(ns::Id(modifiers), "modifiers");
    update();
}

void QNBKeyboardShortcutEditorView::propogateValue(const ns::Id& value, std::string_view binding) {
    static constexpr char kOperation[] = "-[QNBKeyboardShortcutEditorView propogateValue:forBinding:]";
    auto info = infoForBinding(binding);
    // Both checks come before the write. With no observed object or an empty key path, the value
    // is only logged and dropped, while the setter has already stored it locally.
    if (!info || !info->observedObject) {
        platform::log("ERROR: NSObservedObjectKey was nil for binding \"%@\" in %s", std::string(binding),
                      kOperation);
        return;
    }
    if (info->observedKeyPath.empty()) {
        platform::log("ERROR: NSObservedKeyPathKey was nil for binding \"%@\" in %s", std::string(binding),
                      kOperation);
        return;
    }
    // Through the binding, so a value the binding is pushing here is not written back to where
    // it came from.
    writeBackBinding(binding, value);
}

// ---- Text.

std::string QNBKeyboardShortcutEditorView::shortcutText(uint64_t modifiers, uint16_t character) {
    // Modifier symbols always come in the same order: shift, control, option, command. Example:
    // shift and command bits with character 'K' give "⇧⌘", then a blank, then "K", so "⇧⌘ K".
    // Modifiers 0 and character 0 give the empty string, which update treats as no shortcut.
    std::string text;
    if (modifiers & kQNBShiftModifier) text += "⇧";
    if (modifiers & kQNBControlModifier) text += "⌃";
    if (modifiers & kQNBOptionModifier) text += "⌥";
    if (modifiers & kQNBCommandModifier) text += "⌘";
    // With no character there is no trailing blank, so a modifiers-only combination reads "⌃⌥".
    if (character == 0) return text;
    text += " ";
    switch (character) {
    case kDeleteCharacter:
        text += "⌫";
        break;
    case kCarriageReturn:
    // Return and line feed show the same symbol.
    case kLineFeed:
        text += "⏎";
        break;
    case kForwardDeleteFunctionKey:
        text += "⌦";
        break;
    default:
        // Any other character is a single UTF-16 code unit, converted to UTF-8 text.
        text += cf::utf8FromUTF16(std::u16string(1, char16_t(character)));
        break;
    }
    return text;
}

void QNBKeyboardShortcutEditorView::update() {
    if (!m_textField) return;
    const std::string text = shortcutText(m_modifiers, m_character);
    // Empty text means neither modifiers nor a character are set, so a grey localized placeholder
    // shows instead.
    if (!text.empty()) {
        m_textField->setTextColor(appkit::NSColor::blackColor());
        m_textField->setStringValue(text);
    } else {
        m_textField->setTextColor(appkit::NSColor::colorWithCalibratedWhite(0.75, 1));
        m_textField->setStringValue(ns::NSLocalizedString("<keys>"));
    }
    setNeedsDisplay(true);
}

// ---- Recording.

void QNBKeyboardShortcutEditorView::keyDown(const appkit::NSEvent& event) {
    // This is the first key of a new combination. The old values are cleared before the new ones
    // are set, so a stale modifier or character does not carry over. Each setter writes through
    // its binding, so the bound object sees the zeros before the new values.
    if (m_newEvent) {
        setModifiers(0);
        setCharacter(0);
        setKeyCode(event.keyCode());
        m_newEvent = false;
    }
    // A key without characters (a dead key, a function key the layout leaves empty) still
    // records its key code and modifiers; its character is none.
    // The key itself, not what Option or Shift make of it: Option-K is recorded as K, not ˚.
    const std::u16string upper = cf::utf16FromUTF8(ns::uppercaseString(event.charactersIgnoringModifiers()));
    // Only the first UTF-16 unit of the upper-cased characters is kept; an empty string records
    // character 0.
    setCharacter(upper.empty() ? 0 : uint16_t(upper.front()));
    setKeyCode(event.keyCode());
    // The flags are taken whole from the event, so the stored value may hold bits, such as caps
    // lock, that the text never shows.
    setModifiers(event.modifierFlags());
}

void QNBKeyboardShortcutEditorView::keyUp(const appkit::NSEvent& event) {
    // Releasing the key with none of the recorded modifiers still down ends the combination. If
    // command is still held, the combination stays open and a further key replaces the character.
    if ((event.modifierFlags() & kRecordedModifiers) == 0) m_newEvent = true;
}

void QNBKeyboardShortcutEditorView::flagsChanged(const appkit::NSEvent& event) {
    const uint64_t flags = event.modifierFlags();
    // Only newly pressed modifiers count. Example: m_modifiers holds shift and command, and
    // releasing shift gives flags with command only. Then flags & ~m_modifiers is 0, nothing is
    // stored, and ⇧⌘ stays recorded.
    const bool modifierIsNew = (flags & kRecordedModifiers & ~m_modifiers) != 0;
    // A modifier pressed at the start of a new combination clears the old character and key code,
    // leaving a modifiers-only shortcut until a key follows.
    if (m_newEvent) {
        setCharacter(0);
        setKeyCode(0);
    }
    if (modifierIsNew || m_newEvent) setModifiers(flags);
    // Caps lock is not a held modifier, so the combination ends once shift, control, option and
    // command are all up, even with caps lock on.
    m_newEvent = (flags & kQNBHeldModifiers) == 0;
}

void QNBKeyboardShortcutEditorView::mouseDown(const appkit::NSEvent&) {
    // A disabled editor ignores clicks; otherwise the click makes it first responder so keys reach
    // it.
    if (!m_enabled) return;
    if (auto w = window()) w->makeFirstResponder(shared_from_this());
}

std::vector<std::string> QNBKeyboardShortcutEditorView::accessibilityActionNames() const {
    auto names = NSView::accessibilityActionNames();
    // AXPress is listed first, ahead of the inherited actions.
    names.insert(names.begin(), "AXPress");
    return names;
}

bool QNBKeyboardShortcutEditorView::accessibilityPerformAction(const std::string& action) {
    if (action != "AXPress") return NSView::accessibilityPerformAction(action);
    auto w = window();
    // The press succeeds only when the window accepts the editor as first responder; if the editor
    // is disabled or has no window, it fails.
    return m_enabled && w && w->makeFirstResponder(shared_from_this());
}

void QNBKeyboardShortcutEditorView::setEnabled(bool enabled) {
    m_enabled = enabled;
    auto w = window();
    // Disabling the editor while it has focus also clears the window's first responder, so it
    // stops receiving keys while dimmed.
    if (!enabled && w && w->firstResponder() == static_cast<appkit::NSResponder*>(this))
        w->makeFirstResponder(nullptr);
    setNeedsDisplay(true);
}

// ---- Focus and drawing.

bool QNBKeyboardShortcutEditorView::isFirstResponder() const {
    auto w = window();
    return w && w->firstResponder() == static_cast<const appkit::NSResponder*>(this);
}

// The ring lies outside the bounds: its area is redrawn from the superview.
void QNBKeyboardShortcutEditorView::invalidateFocusRing() {
    setNeedsDisplay(true);
    // Outset by the ring width on each side. Example: a 160 by 24 frame at (10,10) marks (6,6),
    // 168 by 32, in the superview.
    if (auto parent = superview())
        parent->setNeedsDisplayInRect(cg::CGRectInset(frame(), -kFocusRingWidth, -kFocusRingWidth));
}

bool QNBKeyboardShortcutEditorView::becomeFirstResponder() {
    // Both gaining and losing focus redraw the ring area, so the ring appears and disappears;
    // returning true always accepts the change.
    invalidateFocusRing();
    return true;
}

bool QNBKeyboardShortcutEditorView::resignFirstResponder() {
    invalidateFocusRing();
    return true;
}

void QNBKeyboardShortcutEditorView::drawRect(cg::CGRect dirtyRect) {
    // A disabled editor is dimmed: its ground shows through the yellow.
    (m_enabled ? appkit::NSColor::yellowColor() : appkit::NSColor::colorWithCalibratedRed(1, 1, 0, 0.35))
        ->setFill();
    appkit::NSRectFill(dirtyRect);
    // The ring is drawn by filling the bounds in focus-ring-only style, which draws the ring
    // without the fill. The graphics state is saved and restored so the style does not affect
    // later drawing.
    if (isFirstResponder()) {
        appkit::NSGraphicsContext::saveGraphicsState();
        appkit::NSSetFocusRingStyle(appkit::NSFocusRingOnly);
        appkit::NSRectFill(bounds());
        appkit::NSGraphicsContext::restoreGraphicsState();
    }
}

} // namespace host
