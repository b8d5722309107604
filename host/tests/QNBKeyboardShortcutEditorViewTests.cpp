// The keyboard-shortcut editor in the Stylus pane: keys pressed while it is first responder
// recorded into the bottom barrel button's preferences, the text it shows, how a new combination
// starts, keys without characters, Command-W closing the window rather than being recorded, and a
// binding that has lost its object.
#include "PreferencesWindowTestSupport.h"

#include "host/QNBAppDelegate.h"
#include "host/QNBKeyboardShortcutEditorView.h"

#include <algorithm>

namespace host {
namespace {

// Virtual key codes carried by the synthesized events; the tests compare stored key codes against
// them.
constexpr uint16_t kKeyCodeK = 40;
constexpr uint16_t kKeyCodeA = 0;
constexpr uint16_t kKeyCodeB = 11;
constexpr uint16_t kKeyCodeC = 8;
constexpr uint16_t kKeyCodeW = 13;
constexpr uint16_t kKeyCodeDelete = 51;
constexpr uint16_t kKeyCodeReturn = 36;
constexpr uint16_t kKeyCodeForwardDelete = 117;
constexpr uint16_t kKeyCodeF13 = 105;
// A device-dependent bit events carry beside the modifier masks.
constexpr uint64_t kDeviceBit = 0x100;

class QNBKeyboardShortcutEditorViewTest : public testing::PreferencesWindowTest {
  protected:
    // The Stylus pane shown with button 1 typing a keystroke, its editor first responder.
    std::shared_ptr<QNBKeyboardShortcutEditorView> focusedEditor() {
        // Setting button action 4 to keystroke enables the button-1 editor, which records into the
        // keys suffixed 4.
        store("buttonAction4", cf::Value(int64_t(QNBStylusActionKeystroke)));
        manager().setSelectedPreferenceItemIndex(1);
        manager().displayPreferencesPanel(nullptr);
        auto editor = stylus().button1ShortCutEditor.lock();
        EXPECT_TRUE(editor && editor->isEnabled());
        EXPECT_TRUE(manager().preferencesPanel->makeFirstResponder(editor));
        // Reading pairs() here discards what setup sent, so later counts cover only the test's own
        // keys.
        pairs();
        return editor;
    }
    // Sends the event straight to the panel with window number 0. This skips the application's
    // key-equivalent pass that the Command-W test goes through.
    void key(appkit::NSEventType type, uint64_t flags, const std::string& characters, uint16_t keyCode,
             std::optional<std::string> charactersIgnoringModifiers = {}) {
        manager().preferencesPanel->sendEvent(appkit::NSEvent::keyEvent(
            type, cg::CGPointZero, flags, 0, 0, characters, keyCode, std::move(charactersIgnoringModifiers)));
    }
    // The release carries the same flags. With any modifier set, the combination stays open, so
    // the next key joins it.
    void press(uint64_t flags, const std::string& characters, uint16_t keyCode) {
        key(appkit::NSEventType::KeyDown, flags, characters, keyCode);
        key(appkit::NSEventType::KeyUp, flags, characters, keyCode);
    }
    // The editor argument is unused; a FlagsChanged event has empty characters and key code 0.
    void flags(QNBKeyboardShortcutEditorView&, uint64_t modifierFlags) {
        key(appkit::NSEventType::FlagsChanged, modifierFlags, "", 0);
    }
    // Returns -1 for an absent key, which tells "never written" apart from a stored 0.
    static int64_t storedInteger(const std::string& key) {
        auto value = stored(key);
        return value ? value->integerValue() : -1;
    }
};

TEST_F(QNBKeyboardShortcutEditorViewTest, ShiftCommandKIsRecordedIntoTheBottomButtonsPreferences) {
    auto editor = focusedEditor();
    EXPECT_EQ(editor->textField()->stringValue(), "<keys>");
    press(0x120000 | kDeviceBit, "K", kKeyCodeK);
    EXPECT_EQ(storedInteger("buttonShortcutKeyCode4"), 40);
    // 75 is 'K'.
    EXPECT_EQ(storedInteger("buttonShortcutCharacter4"), 75);
    // Only the two bits are checked, so extra bits such as kDeviceBit may be stored or not.
    EXPECT_EQ(storedInteger("buttonShortcutModifiers4") & 0x120000, 0x120000);
    EXPECT_EQ(storedInteger("buttonShortcutModifiers8"), -1) << "the other button is untouched";
    // The text is the modifier symbols, a space, then the character.
    EXPECT_EQ(editor->textField()->stringValue(), "⇧⌘ K");
    EXPECT_GT(pairs(), 0u) << "each value reaches the screen server as it is recorded";

    // A lower-case character is recorded upper-cased.
    key(appkit::NSEventType::KeyUp, 0, "", kKeyCodeK);
    // The flagless release above ends the Shift-Command combination, so Control replaces it
    // instead of joining it.
    press(kQNBControlModifier, "k", kKeyCodeK);
    EXPECT_EQ(storedInteger("buttonShortcutCharacter4"), 75);
    EXPECT_EQ(editor->textField()->stringValue(), "⌃ K");
}

TEST_F(QNBKeyboardShortcutEditorViewTest, DeleteReturnAndForwardDeleteShowTheirSymbols) {
    auto editor = focusedEditor();
    press(0, "\x7f", kKeyCodeDelete);
    // With no modifiers, the text is a leading space and the key's symbol.
    EXPECT_EQ(editor->textField()->stringValue(), " ⌫");
    press(0, "\r", kKeyCodeReturn);
    EXPECT_EQ(editor->textField()->stringValue(), " ⏎");
    // Return is stored as 13, the "\r" character.
    EXPECT_EQ(storedInteger("buttonShortcutCharacter4"), 13);
    press(0, "\n", kKeyCodeReturn);
    EXPECT_EQ(editor->textField()->stringValue(), " ⏎");
    press(0, "\xEF\x9C\xA8", kKeyCodeForwardDelete); // U+F728
    EXPECT_EQ(editor->textField()->stringValue(), " ⌦");
    // Forward delete is stored as its private-use code point, read back through the preferences
    // object.
    EXPECT_EQ(m_preferences->shortcutCharacterForButton(4), 0xF728);
    // The four symbols always appear in this order, and the caps-lock bit adds none.
    EXPECT_EQ(QNBKeyboardShortcutEditorView::shortcutText(0x1e0000 | kQNBCapsLockModifier, 'A'), "⇧⌃⌥⌘ A");
}

TEST_F(QNBKeyboardShortcutEditorViewTest, AReleaseStartsANewCombinationAndAHeldModifierKeepsIt) {
    auto editor = focusedEditor();
    key(appkit::NSEventType::KeyDown, kQNBCommandModifier, "a", kKeyCodeA);
    key(appkit::NSEventType::KeyUp, kQNBCommandModifier, "a", kKeyCodeA);
    // The release still holds Command, so the combination stays open.
    EXPECT_FALSE(editor->newEvent());
    key(appkit::NSEventType::KeyDown, kQNBCommandModifier, "b", kKeyCodeB);
    EXPECT_EQ(editor->character(), 'B');
    EXPECT_EQ(editor->keyCode(), kKeyCodeB);
    EXPECT_EQ(editor->modifiers(), kQNBCommandModifier);

    // A release with no flags marks the next key as the start of a new combination.
    key(appkit::NSEventType::KeyUp, 0, "b", kKeyCodeB);
    EXPECT_TRUE(editor->newEvent());
    press(0, "c", kKeyCodeC);
    EXPECT_EQ(editor->character(), 'C');
    EXPECT_EQ(editor->modifiers(), 0u);
    // The new combination stores 0 rather than keeping Command from the last one.
    EXPECT_EQ(storedInteger("buttonShortcutModifiers4"), 0);
    EXPECT_EQ(storedInteger("buttonShortcutKeyCode4"), kKeyCodeC);
    EXPECT_EQ(editor->textField()->stringValue(), " C");
}

TEST_F(QNBKeyboardShortcutEditorViewTest, OptionKStoresK) {
    auto editor = focusedEditor();
    // The layout makes "˚" of Option-K; the key itself is "k".
    key(appkit::NSEventType::KeyDown, kQNBOptionModifier, "\xCB\x9A", kKeyCodeK, "k");
    EXPECT_EQ(editor->character(), 'K');
    EXPECT_EQ(storedInteger("buttonShortcutCharacter4"), 75);
    EXPECT_EQ(storedInteger("buttonShortcutKeyCode4"), kKeyCodeK);
    EXPECT_EQ(editor->textField()->stringValue(), "⌥ K");
}

TEST_F(QNBKeyboardShortcutEditorViewTest, AKeyWithoutCharactersRecordsItsKeyCodeAndModifiers) {
    auto editor = focusedEditor();
    press(kQNBControlModifier, "A", kKeyCodeA);
    key(appkit::NSEventType::KeyUp, 0, "", kKeyCodeA);
    // F13 has no characters, so character is 0 and the text shows only the modifier symbol, with
    // no trailing space.
    key(appkit::NSEventType::KeyDown, kQNBOptionModifier, "", kKeyCodeF13);
    EXPECT_EQ(editor->character(), 0);
    EXPECT_EQ(editor->keyCode(), kKeyCodeF13);
    EXPECT_EQ(editor->modifiers(), kQNBOptionModifier);
    EXPECT_EQ(storedInteger("buttonShortcutCharacter4"), 0);
    EXPECT_EQ(storedInteger("buttonShortcutKeyCode4"), kKeyCodeF13);
    EXPECT_EQ(storedInteger("buttonShortcutModifiers4"), int64_t(kQNBOptionModifier));
    EXPECT_EQ(editor->textField()->stringValue(), "⌥");
}

TEST_F(QNBKeyboardShortcutEditorViewTest, ModifierChangesStartAndEndACombination) {
    auto editor = focusedEditor();
    press(kQNBCommandModifier, "x", 7);
    key(appkit::NSEventType::KeyUp, 0, "", 7);
    ASSERT_TRUE(editor->newEvent());

    // A modifier change alone starts a combination and clears the character and key code to 0.
    flags(*editor, kQNBOptionModifier);
    EXPECT_EQ(editor->character(), 0);
    EXPECT_EQ(editor->keyCode(), 0u);
    EXPECT_EQ(editor->modifiers(), kQNBOptionModifier);
    EXPECT_FALSE(editor->newEvent());
    flags(*editor, kQNBOptionModifier | kQNBShiftModifier);
    EXPECT_EQ(editor->modifiers(), kQNBOptionModifier | kQNBShiftModifier);
    flags(*editor, kQNBOptionModifier);
    // While a combination is open, modifiers only accumulate.
    EXPECT_EQ(editor->modifiers(), kQNBOptionModifier | kQNBShiftModifier) << "a release adds nothing new";
    // Symbols follow the fixed order, not the order in which they were pressed.
    EXPECT_EQ(editor->textField()->stringValue(), "⇧⌥");
    // Caps lock alone closes the combination at once; it is stored but leaves the placeholder
    // shown.
    flags(*editor, kQNBCapsLockModifier);
    EXPECT_TRUE(editor->newEvent()) << "caps lock alone is no combination in the making";
    EXPECT_EQ(editor->modifiers(), kQNBCapsLockModifier) << "recorded";
    EXPECT_EQ(editor->textField()->stringValue(), "<keys>") << "but not shown";
}

// Keys reach the application first, as the window server delivers them: a key with Command is
// a key equivalent (the window's views, then the main menu) before any view's keyDown sees it.
TEST_F(QNBKeyboardShortcutEditorViewTest, CommandWClosesTheWindowWhileAShortcutEditorHasTheFocus) {
    auto editor = focusedEditor();
    auto app = appkit::NSApp();
    // The main menu supplies the File menu's Close, which Command-W must reach as a key
    // equivalent.
    app->setMainMenu(QNBAppDelegate::mainMenu());
    // Removes the menu at scope exit, even when an ASSERT returns early, so later tests do not
    // inherit it.
    struct MenuGoes {
        ~MenuGoes() { appkit::NSApp()->setMainMenu(nullptr); }
    } menuGoes;
    auto panel = manager().preferencesPanel;
    ASSERT_TRUE(panel->isKeyWindow());
    // Goes through the application with the panel's window number, so key-equivalent dispatch runs
    // before keyDown.
    auto deliver = [&](appkit::NSEventType type, uint64_t modifierFlags, const std::string& characters,
                       uint16_t keyCode) {
        app->sendEvent(appkit::NSEvent::keyEvent(type, cg::CGPointZero, modifierFlags, 0,
                                                 panel->windowNumber(), characters, keyCode));
    };
    // A key with Command that no menu item has is recorded, as are keys without Command.
    deliver(appkit::NSEventType::KeyDown, 0x120000 | kDeviceBit, "K", kKeyCodeK);
    // The flagless release ends the combination, so Control-K below starts fresh.
    deliver(appkit::NSEventType::KeyUp, 0, "K", kKeyCodeK);
    EXPECT_EQ(editor->textField()->stringValue(), "⇧⌘ K");
    deliver(appkit::NSEventType::KeyDown, kQNBControlModifier, "k", kKeyCodeK);
    deliver(appkit::NSEventType::KeyUp, 0, "k", kKeyCodeK);
    EXPECT_EQ(editor->textField()->stringValue(), "⌃ K");
    EXPECT_GT(pairs(), 0u);

    // Command-W is the File menu's Close: the window closes and the editor records nothing of it.
    deliver(appkit::NSEventType::KeyDown, kQNBCommandModifier | kQNBCapsLockModifier | kDeviceBit, "w",
            kKeyCodeW);
    // Caps lock and the device bit do not stop Command-W from matching Close.
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(pairs(), 0u);
    // The values from Control-K are unchanged.
    EXPECT_EQ(storedInteger("buttonShortcutKeyCode4"), kKeyCodeK);
    EXPECT_EQ(storedInteger("buttonShortcutModifiers4"), int64_t(kQNBControlModifier));
    EXPECT_EQ(editor->textField()->stringValue(), "⌃ K");
}

TEST_F(QNBKeyboardShortcutEditorViewTest, ADisabledEditorTakesNoFocusAndTheFieldPassesClicksOn) {
    manager().setSelectedPreferenceItemIndex(1);
    manager().displayPreferencesPanel(nullptr);
    // button2Action was never set to keystroke, so this editor starts disabled.
    auto editor = stylus().button2ShortCutEditor.lock();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->frame().size.width, 160);
    EXPECT_EQ(editor->frame().size.height, 24);
    // The text field points back to its editor.
    EXPECT_EQ(editor->textField()->shortCutEditor.lock(), editor);
    EXPECT_TRUE(cg::CGRectEqualToRect(editor->textField()->frame(), editor->bounds()));
    // The field hit-tests to nothing, so clicks fall through to the editor underneath.
    EXPECT_EQ(editor->textField()->hitTest(cg::CGPointMake(5, 5)), nullptr);
    EXPECT_FALSE(editor->textField()->acceptsFirstResponder());

    EXPECT_FALSE(editor->isEnabled());
    EXPECT_FALSE(manager().preferencesPanel->makeFirstResponder(editor));
    // Setting the action through key-value coding enables the editor.
    stylus().setValueForKey(ns::Id(int64_t(QNBStylusActionKeystroke)), "button2Action");
    EXPECT_TRUE(editor->isEnabled());
    EXPECT_TRUE(manager().preferencesPanel->makeFirstResponder(editor));
    EXPECT_TRUE(editor->isFirstResponder());
}

// A press through accessibility is a click: the editor takes the focus and records what follows;
// a disabled one cannot complete it.
TEST_F(QNBKeyboardShortcutEditorViewTest, APressFocusesTheEditorAsAClickDoes) {
    store("buttonAction4", cf::Value(int64_t(QNBStylusActionKeystroke)));
    manager().setSelectedPreferenceItemIndex(1);
    manager().displayPreferencesPanel(nullptr);
    auto editor = stylus().button1ShortCutEditor.lock();
    ASSERT_TRUE(editor && editor->isEnabled());
    ASSERT_FALSE(editor->isFirstResponder());
    const auto names = editor->accessibilityActionNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "AXPress"), names.end());
    // AXPress makes the editor first responder, so the keys that follow are recorded.
    ASSERT_TRUE(editor->accessibilityPerformAction("AXPress"));
    EXPECT_TRUE(editor->isFirstResponder());
    press(kQNBShiftModifier | kQNBCommandModifier, "K", kKeyCodeK);
    EXPECT_EQ(editor->textField()->stringValue(), "⇧⌘ K");

    auto other = stylus().button2ShortCutEditor.lock();
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->isEnabled());
    EXPECT_FALSE(other->accessibilityEnabled()) << "the exporter answers a press: cannot complete";
    // The disabled editor refuses the press, and focus stays on the first editor.
    EXPECT_FALSE(other->accessibilityPerformAction("AXPress"));
    EXPECT_TRUE(editor->isFirstResponder());
    // Actions other than AXPress return false.
    EXPECT_FALSE(editor->accessibilityPerformAction("AXConfirm"));
}

TEST_F(QNBKeyboardShortcutEditorViewTest, ABindingWithoutItsObjectIsLoggedAndTheValueKept) {
    // An editor made without bindings logs the missing object but still keeps and shows the value.
    auto editor = QNBKeyboardShortcutEditorView::make(cg::CGRectMake(0, 0, 160, 24));
    editor->setCharacter('A');
    EXPECT_TRUE(m_log.contains("ERROR: NSObservedObjectKey was nil for binding \"character\" in "
                               "-[QNBKeyboardShortcutEditorView propogateValue:forBinding:]"));
    EXPECT_EQ(editor->character(), 'A');
    EXPECT_EQ(editor->textField()->stringValue(), " A");

    {
        // The model is destroyed at the closing brace, leaving the binding without its object.
        auto model = std::make_shared<foundation::QNBPreferences>([](const std::string&, uint64_t) {});
        editor->bind("keyCode", model, "presentationMode");
    }
    // Clearing the log makes the check below see only what setKeyCode logs.
    m_log.clear();
    editor->setKeyCode(12);
    EXPECT_TRUE(m_log.contains("ERROR: NSObservedObjectKey was nil for binding \"keyCode\""));
    EXPECT_EQ(editor->keyCode(), 12u);
}

} // namespace
} // namespace host
