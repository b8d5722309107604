// Alerts: answered by presses queued before runModal, their codes (1000… and the legacy 1, 0,
// -1), the panel (level 8, centred, "AXDialog"), the suppression check box, what platformd's
// window server lists and logs, sheets, and the window server refusing malformed announcements.
#include "platform/appkit/NSAccessibilityExporter.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSScreen.h"
#include "platform/appkit/SUUpdaterWindow.h"
#include "platform/corefoundation/PropertyList.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Testing.h"
#include "platform/foundation/NSBundle.h"
#include "platform/windowserver/WindowServerProtocol.h"

#include "WindowTestSupport.h"

#include <filesystem>
#include <unistd.h>

namespace appkit {

namespace {

// runModal runs the main queue, so blocks queued here before it run while the alert is on screen.
void onMainQueue(std::function<void()> block) {
    dispatch::dispatch_async(dispatch::dispatch_get_main_queue(), std::move(block));
}

// Counts mouse downs, to show a sheet keeps events from its parent's views.
class CountingView : public NSView {
  public:
    using NSView::NSView;
    void mouseDown(const NSEvent&) override { ++downs; }
    int downs = 0;
};

// Reads an integer field of a logged record; a missing key or a non-integer value gives -999, so
// the expectation fails instead of the lookup throwing.
int64_t integerField(const cf::Dictionary& fields, const char* key) {
    auto it = fields.find(key);
    return it == fields.end() ? -999 : it->second.storedInteger().value_or(-999);
}

} // namespace

// records(), recordCount(), turn(), picture(), pixel(), m_log and m_kernel come from
// testing::WindowTest.
class NSAlertTest : public testing::WindowTest {};

TEST_F(NSAlertTest, TheAlertAnsweredByAPressQueuedOnTheMainQueueBeforeRunModal) {
    auto main = NSWindow::make(cg::CGRectMake(0, 0, 100, 100), NSWindowStyleMaskTitled);
    // Made key first so the test can check key status returns to it after the alert.
    main->makeKeyAndOrderFront();
    auto alert = NSAlert::make();
    alert->setMessageText("Fixture alert");
    alert->setInformativeText("Something happened.");
    alert->setAlertStyle(NSAlertStyleCritical);
    alert->addButtonWithTitle("OK");
    alert->addButtonWithTitle("Cancel");
    // Runs inside runModal, with the alert's window up and modal.
    onMainQueue([&] {
        auto window = alert->window();
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->isKeyWindow());
        EXPECT_EQ(window->level(), NSModalPanelWindowLevel);
        EXPECT_EQ(window->title(), "Fixture alert");
        EXPECT_EQ(window->accessibilityRole(), "AXWindow");
        EXPECT_EQ(window->accessibilitySubrole(), "AXDialog");
        // Centred on the main screen's visible frame (1440 x 900 less the 22-point menu bar).
        const cg::CGRect frame = window->frame();
        // 1440 / 2 = 720 across; the visible height is 900 - 22 = 878, so the centre is at 439.
        EXPECT_DOUBLE_EQ(frame.origin.x + frame.size.width / 2, 720);
        EXPECT_DOUBLE_EQ(frame.origin.y + frame.size.height / 2, 439);
        // The window server's list of open alerts: one entry, with its message, kind and two
        // buttons.
        cf::Value open = cg::CGSCopyOpenAlerts();
        ASSERT_EQ(open.count(), 1u);
        EXPECT_EQ(*open.at(0)->find("message")->asString(), "Fixture alert");
        EXPECT_EQ(*open.at(0)->find("kind")->asString(), "alert");
        EXPECT_EQ(open.at(0)->find("buttons")->count(), 2u);
        // Clicking the button at index 1 ends runModal with NSAlertSecondButtonReturn.
        alert->buttons()[1]->performClick();
    });
    EXPECT_EQ(alert->runModal(), NSAlertSecondButtonReturn);
    EXPECT_FALSE(alert->window()->isVisible());
    EXPECT_EQ(NSApp()->modalWindow(), nullptr);
    EXPECT_TRUE(main->isKeyWindow()); // key again once the alert is gone
    EXPECT_EQ(cg::CGSCopyOpenAlerts().count(), 0u);
    // Records are (name, fields) pairs; the begin record must come before the end record.
    auto log = records();
    auto begin =
        std::find_if(log.begin(), log.end(), [](auto& r) { return r.first == "alert-begin NSAlert"; });
    auto end = std::find_if(log.begin(), log.end(), [](auto& r) { return r.first == "alert-end NSAlert"; });
    ASSERT_NE(begin, log.end());
    ASSERT_NE(end, log.end());
    EXPECT_LT(begin, end);
    EXPECT_EQ(integerField(begin->second, "style"), NSAlertStyleCritical);
    // "button" is the zero-based index pressed, "code" the modal response.
    EXPECT_EQ(integerField(end->second, "button"), 1);
    EXPECT_EQ(integerField(end->second, "code"), NSAlertSecondButtonReturn);
    EXPECT_FALSE(end->second.at("suppressed").boolValue());
}

TEST_F(NSAlertTest, TheUpdatersWindowTellsThePersonWhatTheirCheckFound) {
    using Result = ns::SUUpdateCheckResult;
    // With no appcast item the texts say up to date; with one they name its display version; a
    // non-empty fourth field gives the error title.
    EXPECT_EQ(SUUpdaterWindowTexts(Result{"Tessel Host", "2.0", std::nullopt, ""}),
              std::make_pair(std::string("You\u2019re up-to-date!"),
                             std::string("Tessel Host 2.0 is currently the newest version available.")));
    EXPECT_EQ(SUUpdaterWindowTexts(Result{"Tessel Host", "2.0", ns::SUAppcastItem{"3", "2.1"}, ""}),
              std::make_pair(std::string("A new version of Tessel Host is available!"),
                             std::string("Tessel Host 2.1 is now available\u2014you have 2.0.")));
    EXPECT_EQ(SUUpdaterWindowTexts(Result{"Tessel Host", "2.0", std::nullopt, "not an array"}).first,
              "Update Error!");

    // A check a person asks for shows its result in an alert until they dismiss it.
    char pattern[] = "/tmp/updater-window-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const std::string dir = pattern;
    // An appcast with one item, version "3" shown as "2.1", against a bundle at version "2" shown
    // as "2.0".
    ASSERT_TRUE(cf::writePropertyListFile(
        cf::Value(cf::Array{cf::Value(
            cf::Dictionary{{"version", cf::Value("3")}, {"displayVersionString", cf::Value("2.1")}})}),
        dir + "/Appcast.plist", cf::PropertyListFormat::XML));
    cf::Dictionary info{{"CFBundleName", cf::Value("Fixture")},
                        {"CFBundleShortVersionString", cf::Value("2.0")},
                        {"CFBundleVersion", cf::Value("2")},
                        {"SUFeedURL", cf::Value("file://" + dir + "/Appcast.plist")}};
    auto updater = ns::SUUpdater::updaterForBundle(
        std::make_shared<ns::NSBundle>(dir + "/Fixture.app", dir + "/Fixture.app/Contents", cf::Value(info)));
    // Makes the check's result show in a modal alert.
    SUUpdaterInstallWindow();
    std::vector<std::string> shown;
    int tries = 0;
    // Re-queues itself, at most 1000 times, until a modal window appears; then records every open
    // alert's message and presses Return in that window.
    std::function<void()> answer = [&] {
        auto window = NSApp()->modalWindow();
        if (!window) {
            if (++tries < 1000) onMainQueue(answer); // the check's window comes on a later turn
            return;
        }
        cf::Value open = cg::CGSCopyOpenAlerts();
        for (size_t i = 0; i < open.count(); ++i)
            shown.push_back(*open.at(i)->find("message")->asString());
        // Key code 36 with "\r" is Return, which answers the first button.
        window->sendEvent(NSEvent::keyEvent(NSEventType::KeyDown, cg::CGPointMake(0, 0), 0, 0,
                                            window->windowNumber(), "\r", 36));
    };
    onMainQueue(answer);
    // runUntilIdle drains the main queue, so answer runs while the check's alert is up.
    updater->checkForUpdates();
    dispatch::runUntilIdle();
    // Clears the updater's user driver before the next test.
    ns::SUUpdater::setUserDriver(nullptr);
    std::filesystem::remove_all(dir);
    // Exactly one alert was seen, naming the bundle's CFBundleName.
    EXPECT_EQ(shown, std::vector<std::string>{"A new version of Fixture is available!"});
    EXPECT_EQ(NSApp()->modalWindow(), nullptr);
    EXPECT_EQ(cg::CGSCopyOpenAlerts().count(), 0u);
}

TEST_F(NSAlertTest, ReturnPressesTheFirstButtonAndEscapeTheCancelButton) {
    // Queues a key-down with this key code and these characters to the alert's window, to arrive
    // while runModal runs.
    auto key = [](const std::shared_ptr<NSAlert>& alert, uint16_t code, const char* characters) {
        onMainQueue([alert, code, characters] {
            auto window = alert->window();
            window->sendEvent(NSEvent::keyEvent(NSEventType::KeyDown, cg::CGPointMake(0, 0), 0, 0,
                                                window->windowNumber(), characters, code));
        });
    };
    // Save, Cancel and Discard answer first, second and third.
    auto make = [] {
        auto alert = NSAlert::make();
        alert->setMessageText("Keys");
        alert->addButtonWithTitle("Save");
        alert->addButtonWithTitle("Cancel");
        alert->addButtonWithTitle("Discard");
        return alert;
    };
    auto alert = make();
    // Escape (key code 53) presses the button titled Cancel, here the second.
    key(alert, 53, "\x1b");
    EXPECT_EQ(alert->runModal(), NSAlertSecondButtonReturn);
    alert = make();
    // Return (key code 36) presses the first button.
    key(alert, 36, "\r");
    EXPECT_EQ(alert->runModal(), NSAlertFirstButtonReturn);
    // Without a "Cancel" button Escape presses nothing; another key goes on to the panel.
    auto lone = NSAlert::make();
    lone->setMessageText("Lone");
    lone->addButtonWithTitle("OK");
    // Both keys are queued before the click block; the window must still be visible when it runs.
    key(lone, 53, "\x1b");
    key(lone, 0, "a");
    onMainQueue([lone] {
        EXPECT_TRUE(lone->window()->isVisible());
        lone->buttons()[0]->performClick();
    });
    EXPECT_EQ(lone->runModal(), NSAlertFirstButtonReturn);
}

TEST_F(NSAlertTest, ButtonsAnswerInTheOrderAddedAndLegacyAlertsAnswerOneZeroMinusOne) {
    auto alert = NSAlert::make();
    // Tags start at 1000, NSAlertFirstButtonReturn, and rise in the order buttons are added.
    EXPECT_EQ(alert->addButtonWithTitle("A")->tag(), 1000);
    alert->addButtonWithTitle("B");
    alert->addButtonWithTitle("C");
    // An accessibility press answers just as a click does.
    onMainQueue([&] { alert->buttons()[2]->accessibilityPerformAction("AXPress"); });
    EXPECT_EQ(alert->runModal(), NSAlertThirdButtonReturn);
    // The first button is the rightmost.
    EXPECT_GT(alert->buttons()[0]->frame().origin.x, alert->buttons()[1]->frame().origin.x);

    auto bare = NSAlert::make(); // no buttons: "OK"
    onMainQueue([&] { bare->buttons().at(0)->performClick(); });
    EXPECT_EQ(bare->runModal(), NSAlertFirstButtonReturn);
    EXPECT_EQ(bare->buttons()[0]->title(), "OK");

    // Arguments are message, default, alternate, other and informative titles; a missing default
    // becomes "OK", giving three buttons.
    auto legacy = NSAlert::alertWithMessageText("Quit?", std::nullopt, "Cancel", "Later", "Text");
    ASSERT_EQ(legacy->buttons().size(), 3u);
    EXPECT_EQ(legacy->buttons()[0]->title(), "OK");
    // Legacy alerts answer with the old codes, not the 1000-based ones.
    const std::vector<NSModalResponse> expected{NSAlertDefaultReturn, NSAlertAlternateReturn,
                                                NSAlertOtherReturn};
    // The same alert runs three times, once per button.
    for (size_t i = 0; i < 3; ++i) {
        onMainQueue([&, i] { legacy->buttons()[i]->performClick(); });
        EXPECT_EQ(legacy->runModal(), expected[i]);
    }
    // Only a default title given: a single button.
    EXPECT_EQ(NSAlert::alertWithMessageText("M", "Yes", std::nullopt, std::nullopt, "")->buttons().size(),
              1u);
    // A loop stopped from elsewhere ends the alert without a button.
    onMainQueue([] { NSApp()->abortModal(); });
    EXPECT_EQ(alert->runModal(), NSModalResponseAbort);
    EXPECT_EQ(integerField(records().back().second, "button"), -1);
}

TEST_F(NSAlertTest, AlertPanelsAnswerAsLegacyAlertsDoWithTheirStyle) {
    // Presses the modal panel's button of that title.
    auto press = [](std::string title) {
        onMainQueue([title] {
            auto window = NSApp()->modalWindow();
            ASSERT_TRUE(window);
            for (auto& view : window->contentView()->subviews())
                if (auto button = std::dynamic_pointer_cast<NSButton>(view);
                    button && button->title() == title)
                    return button->performClick();
            ADD_FAILURE() << "no button " << title;
        });
    };
    press("OK");
    EXPECT_EQ(NSRunInformationalAlertPanel("Graphics Accelerator Warning", "Do not.", std::nullopt,
                                           std::nullopt, std::nullopt),
              NSAlertDefaultReturn);
    // The earliest record logs the informational style.
    EXPECT_EQ(integerField(records().front().second, "style"), NSAlertStyleInformational);
    press("Don't Log Out");
    // Default, alternate and other titles; pressing the third answers NSAlertOtherReturn.
    EXPECT_EQ(NSRunAlertPanel("Logout required", "Log out.", "Log Out Now", "Cancel", "Don't Log Out"),
              NSAlertOtherReturn);
    press("Cancel");
    // "Cancel" is the alternate title, so it answers NSAlertAlternateReturn.
    EXPECT_EQ(NSRunCriticalAlertPanel("Critical", "", std::nullopt, "Cancel", std::nullopt),
              NSAlertAlternateReturn);
}

TEST_F(NSAlertTest, TheSuppressionCheckBoxStaysReadableAndItsStateIsAnnounced) {
    auto alert = NSAlert::make();
    alert->setMessageText("Again?");
    auto icon = std::make_shared<NSImage>(cg::CGSizeMake(64, 64));
    alert->setIcon(icon);
    EXPECT_EQ(alert->icon(), icon);
    alert->setShowsSuppressionButton(true);
    auto box = alert->suppressionButton();
    EXPECT_EQ(box->accessibilityRole(), "AXCheckBox");
    onMainQueue([&] {
        // The check box lives in the alert's window; clicking it turns it on before the first
        // button ends the alert.
        EXPECT_EQ(box->window(), alert->window());
        box->performClick();
        alert->buttons()[0]->performClick();
    });
    EXPECT_EQ(alert->runModal(), NSAlertFirstButtonReturn);
    EXPECT_EQ(alert->suppressionButton()->state(), NSControlStateValueOn);
    // The end record announces the check box's state.
    EXPECT_TRUE(records().back().second.at("suppressed").boolValue());
}

TEST_F(NSAlertTest, ASheetReturnsAtOnceBlocksItsParentAndCompletesOnTheNextTurn) {
    auto parent = NSWindow::make(cg::CGRectMake(100, 100, 600, 400), NSWindowStyleMaskTitled);
    auto view = std::make_shared<CountingView>(cg::CGRectMake(0, 0, 600, 400));
    parent->contentView()->addSubview(view);
    parent->makeKeyAndOrderFront();
    auto alert = NSAlert::make();
    alert->setMessageText("Sheet");
    alert->addButtonWithTitle("Done");
    std::vector<NSModalResponse> answers;
    // Returns at once; the handler runs only after the sheet ends, on a later turn.
    alert->beginSheetModalForWindow(parent, [&](NSModalResponse code) { answers.push_back(code); });
    auto sheet = alert->window();
    std::weak_ptr<NSAlert> weakAlert = alert;
    auto done = alert->buttons()[0];
    // The sheet holds the alert until its completion has run; after turn() it expires.
    alert.reset(); // the sheet keeps its alert
    ASSERT_FALSE(weakAlert.expired());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->accessibilityRole(), "AXSheet");
    EXPECT_EQ(NSApp()->attachedSheet(*parent), sheet);
    // Top-centred on the parent's content.
    EXPECT_DOUBLE_EQ(sheet->frame().origin.y + sheet->frame().size.height, 500);
    EXPECT_DOUBLE_EQ(sheet->frame().origin.x + sheet->frame().size.width / 2, 400);
    // A click in the parent while the sheet is attached never reaches the view.
    NSApp()->sendEvent(NSEvent::mouseEvent(NSEventType::LeftMouseDown, cg::CGPointMake(10, 10), 0, 0,
                                           parent->windowNumber(), 1, 1));
    EXPECT_EQ(view->downs, 0);
    EXPECT_EQ(*cg::CGSCopyOpenAlerts().at(0)->find("kind")->asString(), "sheet");
    // A second sheet on the same window is refused.
    NSAlert::make()->beginSheetModalForWindow(parent, [&](NSModalResponse) { answers.push_back(0); });
    EXPECT_TRUE(m_log.contains("the window has a sheet"));

    // The press hides the sheet at once but defers the handler to the next turn().
    done->accessibilityPerformAction("AXPress");
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(answers.empty()); // not before the next turn
    turn();
    EXPECT_EQ(answers, (std::vector<NSModalResponse>{NSAlertFirstButtonReturn}));
    EXPECT_TRUE(weakAlert.expired());
    EXPECT_EQ(NSApp()->attachedSheet(*parent), nullptr);
    EXPECT_TRUE(parent->isKeyWindow());
    NSApp()->sendEvent(NSEvent::mouseEvent(NSEventType::LeftMouseDown, cg::CGPointMake(10, 10), 0, 0,
                                           parent->windowNumber(), 1, 1));
    EXPECT_EQ(view->downs, 1);
    // Only the accepted sheet logged an end.
    EXPECT_EQ(recordCount("alert-end NSAlert"), 1u);
}

TEST_F(NSAlertTest, ASheetHangsWithoutATitleBarAndItsInformativeTextWrapsWithinItsFrame) {
    auto parent = NSWindow::make(cg::CGRectMake(100, 100, 600, 400), NSWindowStyleMaskTitled);
    parent->makeKeyAndOrderFront();
    // The second line is wider than the sheet, so the text must wrap.
    const std::string text = "To restore your display, reopen Tessel on your device.\n"
                             "To stop using Tessel for now, click \"OK\", then close this window";
    auto alert = NSAlert::alertWithMessageText("Your Tessel connection has paused", "OK", std::nullopt,
                                               std::nullopt, text);
    alert->setShowsSuppressionButton(true);
    alert->beginSheetModalForWindow(parent, [](NSModalResponse) {});
    auto sheet = alert->window();
    std::shared_ptr<NSTextField> informative;
    // Finds the informative label by its text.
    for (auto& view : sheet->contentView()->subviews())
        if (auto field = std::dynamic_pointer_cast<NSTextField>(view); field && field->stringValue() == text)
            informative = field;
    ASSERT_TRUE(informative);
    NSStringAttributes attributes;
    attributes.font = informative->font();
    // The label's width less its insets on both sides is the room for text.
    const double room = informative->frame().size.width - 2 * kNSTextFieldTextInset;
    EXPECT_GT(NSStringSize(text, attributes).width, room) << "the second line is wider than the sheet";
    EXPECT_LE(NSStringSize(text, attributes, room).height, informative->frame().size.height)
        << "every wrapped line lies within the label";
    // The parent's title bar shows above the sheet; the sheet has none of its own.
    const uint32_t top = pixel(picture(*sheet), 5, 5);
    // Compares the low 24 bits, ignoring alpha; on failure the full word prints in hex.
    EXPECT_EQ(top & 0xFFFFFF, 0xECECECu) << std::hex << top;
    alert->buttons()[0]->performClick();
    // turn() runs the completion so the sheet has ended before the test finishes.
    turn();
}

// A sheet belongs to its window: it hangs from the title bar wherever the window lies (above the
// screen too, never constrained on its own), follows its moves, and is ordered out and in with
// it; begun on a window out of sight, it shows when the window does.
TEST_F(NSAlertTest, ASheetFollowsItsWindowOutInAndAbout) {
    const cg::CGRect screen = NSScreen::screens().at(0)->frame();
    auto parent = NSWindow::make(cg::CGRectMake(100, 100, 600, 400), NSWindowStyleMaskTitled);
    parent->makeKeyAndOrderFront();
    // Its title bar above the screen, the sheet's top too; the rest of the sheet on the screen.
    parent->setFrameOrigin(cg::CGPointMake(100, screen.size.height - 380));
    // A sheet hangs when its top equals the parent's frame top less the title bar height and its
    // centre lines up with the parent's, both compared exactly.
    auto hangs = [&](const std::shared_ptr<NSWindow>& sheet) {
        const cg::CGRect p = parent->frame(), s = sheet->frame();
        return s.origin.y + s.size.height == p.origin.y + p.size.height - kNSTitleBarHeight &&
               s.origin.x + s.size.width / 2 == p.origin.x + p.size.width / 2;
    };
    auto alert = NSAlert::make();
    alert->setMessageText("Sheet");
    alert->beginSheetModalForWindow(parent, [](NSModalResponse) {});
    auto sheet = alert->window();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(hangs(sheet)) << "not constrained apart from its window";
    parent->setFrameOrigin(cg::CGPointMake(300, 200));
    EXPECT_TRUE(hangs(sheet)) << "it follows its window";
    // Ordering the parent out hides the sheet; bringing it back shows it, still hanging.
    parent->orderOut();
    EXPECT_FALSE(sheet->isVisible()) << "out with its window";
    parent->makeKeyAndOrderFront();
    EXPECT_TRUE(sheet->isVisible()) << "in with its window";
    EXPECT_TRUE(hangs(sheet));
    alert->buttons()[0]->performClick();
    turn();
    // Once ended, the sheet stays hidden however the parent is reordered.
    parent->orderOut();
    parent->orderFront();
    EXPECT_FALSE(sheet->isVisible()) << "an ended sheet stays away";

    // Begun on a window out of sight, a sheet shows when its window does.
    parent->orderOut();
    auto later = NSAlert::make();
    later->beginSheetModalForWindow(parent, [](NSModalResponse) {});
    EXPECT_FALSE(later->window()->isVisible());
    parent->orderFront();
    EXPECT_TRUE(later->window()->isVisible());
    EXPECT_TRUE(hangs(later->window()));
    // No buttons were added, so the default "OK" is at index 0.
    later->buttons()[0]->performClick();
    turn();
}

// The fixture's road: an accessibility press answers the alert while runModal blocks, and the
// windows the alert or a sheet blocks refuse presses.
TEST_F(NSAlertTest, AccessibilityPressesTheAlertWhileRunModalBlocksAndRefusesWhatItBlocks) {
    // An exporter for this process, named "Alerts".
    auto exporter = std::make_shared<NSAccessibilityExporter>(::getpid(), "Alerts");
    auto main = NSWindow::make(cg::CGRectMake(0, 0, 300, 200), NSWindowStyleMaskTitled);
    auto behind = NSButton::buttonWithTitle("Behind", nullptr, "");
    main->contentView()->addSubview(behind);
    main->makeKeyAndOrderFront();
    auto alert = NSAlert::make();
    alert->setMessageText("Fixture alert");
    alert->addButtonWithTitle("OK");
    onMainQueue([&] {
        std::function<void()> deed;
        // While the alert is modal, a press on a button in the window behind fails with
        // kAXErrorCannotComplete and leaves deed empty.
        EXPECT_EQ(exporter->performAction(exporter->elementForView(behind), "AXPress", &deed),
                  ax::kAXErrorCannotComplete);
        EXPECT_FALSE(deed);
        // On the alert's own button the press succeeds and hands back the deed, which does the
        // pressing when called.
        ASSERT_EQ(exporter->performAction(exporter->elementForView(alert->buttons()[0]), "AXPress", &deed),
                  ax::kAXErrorSuccess);
        ASSERT_TRUE(deed);
        // Called inside the queued block, while runModal still runs.
        deed();
    });
    EXPECT_EQ(alert->runModal(), NSAlertFirstButtonReturn);

    // A sheet is exported under its parent, which refuses presses until it ends.
    auto sheet = NSAlert::make();
    sheet->addButtonWithTitle("Done");
    NSModalResponse answered = 0;
    sheet->beginSheetModalForWindow(main, [&](NSModalResponse code) { answered = code; });
    // The sheet's window reports main's element as its AXParent.
    ax::AXAttributeValue parent;
    ASSERT_EQ(exporter->copyAttributeValue(exporter->elementForWindow(sheet->window()), "AXParent", &parent),
              ax::kAXErrorSuccess);
    // get_if yields null if the attribute holds another type.
    auto* parentRef = std::get_if<ax::AXUIElementRef>(&parent);
    ASSERT_TRUE(parentRef && *parentRef);
    EXPECT_EQ(**parentRef, exporter->elementForWindow(main));
    std::function<void()> deed;
    EXPECT_EQ(exporter->performAction(exporter->elementForView(behind), "AXPress", &deed),
              ax::kAXErrorCannotComplete);
    ASSERT_EQ(exporter->performAction(exporter->elementForView(sheet->buttons()[0]), "AXPress", &deed),
              ax::kAXErrorSuccess);
    deed();
    // turn() delivers the sheet's completion.
    turn();
    EXPECT_EQ(answered, NSAlertFirstButtonReturn);
    // With the sheet ended, the button behind accepts presses again.
    EXPECT_EQ(exporter->performAction(exporter->elementForView(behind), "AXPress", &deed),
              ax::kAXErrorSuccess);
}

TEST_F(NSAlertTest, TheWindowServerRefusesMalformedAnnouncements) {
    auto window = NSWindow::make(cg::CGRectMake(0, 0, 10, 10), NSWindowStyleMaskTitled);
    auto connection = m_kernel->windowServerConnection();
    // A well-formed alertBegin payload; each `with` call swaps out one key.
    cf::Dictionary good{
        {"window", window->windowNumber()}, {"kind", "alert"}, {"message", "m"}, {"informative", ""},
        {"buttons", cf::Array{"OK"}},       {"style", 0}};
    // Copies good, replaces one key and sends alertBegin; a refused request returns a falsy reply.
    auto with = [&](const char* key, cf::Value value) {
        cf::Dictionary args = good;
        args.insert_or_assign(key, std::move(value));
        return connection->request(windowserver::op::alertBegin, args);
    };
    // An unknown kind, buttons that are not an array or not strings, a 5000-character message and
    // style 9 are each refused.
    EXPECT_FALSE(with("kind", "banner"));
    EXPECT_FALSE(with("buttons", "OK"));
    EXPECT_FALSE(with("buttons", cf::Array{int64_t(1)}));
    EXPECT_FALSE(with("message", std::string(5000, 'x')));
    EXPECT_FALSE(with("style", int64_t(9)));
    // Another's or no window: an illegal argument.
    auto stranger = with("window", int64_t(999999));
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->find("status")->storedInteger(), 1001);
    // An end with no begin is refused; a begin twice in one window too.
    EXPECT_FALSE(connection->request(
        windowserver::op::alertEnd,
        cf::Dictionary{
            {"window", window->windowNumber()}, {"button", 0}, {"code", 1000}, {"suppressed", false}}));
    // The first begin is accepted; a second in the same window is refused, leaving one open alert
    // and a logged refusal.
    EXPECT_TRUE(connection->request(windowserver::op::alertBegin, good));
    EXPECT_FALSE(connection->request(windowserver::op::alertBegin, good));
    EXPECT_EQ(cg::CGSCopyOpenAlerts().count(), 1u);
    EXPECT_TRUE(m_log.contains("refusing ws.alertBegin"));
    // Only the accepted request produced a begin record.
    EXPECT_EQ(recordCount("alert-begin NSAlert"), 1u);
}

} // namespace appkit
