// Who is offered a Command key first: the key window's views before the main menu, and only the
// views a person can see.
#include "platform/appkit/NSMenu.h"

#include "MenuTestSupport.h"
#include "WindowTestSupport.h"

#include <string>
#include <vector>

namespace appkit::testing {
namespace {

// Takes one key as its key equivalent, as a button with a key equivalent does, and records the
// keys that reach it as the first responder.
class KeyTakingView : public NSView {
  public:
    KeyTakingView(std::string name, std::string key, std::vector<std::string>& journal)
        : NSView(cg::CGRectMake(0, 0, 20, 20)), m_name(std::move(name)), m_key(std::move(key)),
          m_journal(journal) {}
    bool acceptsFirstResponder() const override { return true; }
    void keyDown(const NSEvent& e) override { m_journal.push_back(m_name + " key " + e.characters()); }
    bool performKeyEquivalent(const NSEvent& e) override {
        if (m_key.empty() || e.charactersIgnoringModifiers() != m_key) return NSView::performKeyEquivalent(e);
        m_journal.push_back(m_name + " equivalent " + m_key);
        return true;
    }

  private:
    std::string m_name;
    std::string m_key;
    std::vector<std::string>& m_journal;
};

class KeyEquivalentOrderTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        window = NSWindow::make(cg::CGRectMake(0, 0, 200, 100), NSWindowStyleMaskTitled);
        typed = std::make_shared<KeyTakingView>("typed", "", journal);
        window->contentView()->addSubview(typed);
        window->makeKeyAndOrderFront();
        ASSERT_TRUE(window->makeFirstResponder(typed));
        target = std::make_shared<RecordingTarget>();
    }
    void TearDown() override {
        NSApp()->setMainMenu(nullptr);
        WindowTest::TearDown();
    }
    // A main menu whose one item sends "about:" on Command and key.
    void menuWithItemFor(const std::string& key) {
        auto file = NSMenu::make("File");
        file->addItemWithTitle("About", "about:", key)->setTarget(target);
        auto bar = NSMenu::make();
        bar->addItemWithTitle("File", "")->setSubmenu(file);
        NSApp()->setMainMenu(bar);
    }
    std::shared_ptr<KeyTakingView> add(const std::string& name, const std::string& key,
                                       const std::shared_ptr<NSView>& parent) {
        auto view = std::make_shared<KeyTakingView>(name, key, journal);
        parent->addSubview(view);
        return view;
    }
    void commandKey(const std::string& key) {
        NSApp()->sendEvent(NSEvent::keyEvent(NSEventType::KeyDown, cg::CGPointZero,
                                             NSEventModifierFlagCommand, 0, 0, key, 0, key));
    }
    std::vector<std::string> take() { return std::exchange(journal, {}); }

    std::shared_ptr<NSWindow> window;
    std::shared_ptr<KeyTakingView> typed;
    std::shared_ptr<RecordingTarget> target;
    std::vector<std::string> journal;
};

TEST_F(KeyEquivalentOrderTest, AViewTakesItsKeyEquivalentBeforeTheMainMenu) {
    menuWithItemFor("e");
    auto claimer = add("claimer", "e", window->contentView());
    commandKey("e");
    EXPECT_EQ(take(), (std::vector<std::string>{"claimer equivalent e"}));
    EXPECT_TRUE(target->actions.empty()) << "the menu item with the same key was offered it first";
    // With no view taking it, the same key is the menu item's.
    claimer->removeFromSuperview();
    commandKey("e");
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(target->actions, std::vector<std::string>{"about:"});
}

TEST_F(KeyEquivalentOrderTest, AHiddenViewTakesNoKeyEquivalent) {
    auto claimer = add("claimer", "e", window->contentView());
    claimer->setHidden(true);
    commandKey("e");
    EXPECT_EQ(take(), (std::vector<std::string>{"typed key e"})) << "on to the first responder";

    // Inside a hidden container, a view that is not hidden itself is not seen either.
    auto container = std::make_shared<NSView>(cg::CGRectMake(50, 0, 100, 100));
    window->contentView()->addSubview(container);
    auto inside = add("inside", "f", container);
    container->setHidden(true);
    commandKey("f");
    EXPECT_EQ(take(), (std::vector<std::string>{"typed key f"}));

    // A hidden view's key goes on to the main menu as well.
    menuWithItemFor("e");
    commandKey("e");
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(target->actions, std::vector<std::string>{"about:"});

    // Shown again, they take their keys again.
    claimer->setHidden(false);
    container->setHidden(false);
    commandKey("e");
    commandKey("f");
    EXPECT_EQ(take(), (std::vector<std::string>{"claimer equivalent e", "inside equivalent f"}));
    EXPECT_EQ(target->actions.size(), 1u);
}

} // namespace
} // namespace appkit::testing
