/*
 * Walks the accessibility trees of the visible windows, one application state after another, and
 * gathers findings for a single report. run() switches accessibility on and waits; crawlState()
 * then enters a state, waits again, crawls and moves on to the next index, until report() ends the
 * chain. The findings, the census and the set of controls already reported belong to the object
 * and grow across the states. The waits are timers whose callbacks hold a shared pointer to the
 * suite, so it must be owned by a shared_ptr before run() is called.
 */
#include "selftest/qa_accessibility.h"

#include "app/app_state.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/text.h"
#include "library/library_view_model.h"
#include "selftest/qa_docs.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "ui/shell/application.h"
#include "ui/shell/menu_commands.h"
#include "ui/window/main_window_view.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QMetaEnum>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace orvane {

namespace {

// The roles of a control a person can press or type into, with their words.
const std::map<QAccessible::Role, std::string>& actionable() {
    // Membership in this map decides which roles must have a name. A role left out is still walked
    // and counted, but never reported as nameless.
    static const std::map<QAccessible::Role, std::string> roles = {
        {QAccessible::PushButton, "button"},          {QAccessible::CheckBox, "checkbox"},
        {QAccessible::RadioButton, "radio button"},   {QAccessible::ComboBox, "pop-up button"},
        {QAccessible::ButtonMenu, "menu button"},     {QAccessible::ButtonDropDown, "menu button"},
        {QAccessible::ButtonDropGrid, "menu button"}, {QAccessible::Slider, "slider"},
        {QAccessible::EditableText, "text field"},    {QAccessible::SpinBox, "spin box"},
        {QAccessible::PageTab, "tab"},                {QAccessible::Dial, "dial"},
        {QAccessible::Link, "link"},
    };
    return roles;
}

std::string roleKey(int role) {
    // valueToKey gives null for a number the enum has no key for, and a std::string cannot be
    // built from null, so the number itself stands in.
    const char* key = QMetaEnum::fromType<QAccessible::Role>().valueToKey(role);
    return key ? key : std::to_string(role);
}

std::string frameText(const QRect& frame) {
    char text[96];
    std::snprintf(text, sizeof text, "%d×%d at (%d, %d)", frame.width(), frame.height(), frame.x(), frame.y());
    return text;
}

std::string windowTitle(const QWidget& window) {
    const std::string title = window.windowTitle().toStdString();
    return title.empty() ? "a window" : title;
}

std::vector<QWidget*> visibleWindows() {
    std::vector<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Qt also lists top-level widgets that exist but are not shown, and a user meets none of
        // those.
        if (widget->isWindow() && widget->isVisible()) windows.push_back(widget);
    }
    return windows;
}

// A hidden element is no more in the tree for a screen reader than for the eye.
bool hidden(QAccessibleInterface& element) { return element.state().invisible; }

void dumpElement(QAccessibleInterface& element, const std::string& indent, std::vector<std::string>& lines) {
    const QRect frame = element.rect();
    char size[96];
    std::snprintf(size, sizeof size, " %dx%d @(%d,%d)", frame.width(), frame.height(), frame.x(), frame.y());
    std::string states;
    const QAccessible::State state = element.state();
    if (state.disabled) states += " disabled";
    if (state.checked) states += " checked";
    if (state.focused) states += " focused";
    if (state.selected) states += " selected";
    // Each state word was added with a leading space, and substr(1) drops the first one: a
    // disabled, checked box ends in "[disabled checked]".
    lines.push_back(indent + roleKey(element.role()) + " \u201c" + QAAccessibility::describe(element) + "\u201d" +
                    size + (states.empty() ? "" : " [" + states.substr(1) + "]"));
    for (int i = 0; i < element.childCount(); ++i) {
        QAccessibleInterface* child = element.child(i);
        // A hidden child is left out together with everything beneath it, as in crawl(), so the
        // dump shows the tree the findings speak of.
        if (child && !hidden(*child)) dumpElement(*child, indent + "  ", lines);
    }
}

}  // namespace

QAAccessibility::QAAccessibility(SelfTest::SuiteServices services, ApplicationShell* shell, AppState* state)
    : ReportSuite(std::move(services), "Orvane QA accessibility: "), shell_(shell), state_(state) {}

void QAAccessibility::runIfRequested(AppState& state, ApplicationShell& shell) {
    if (!SelfTest::requested(state, "ORVANE_QA_A11Y")) return;
    SelfTest::startOnMain(state, [&state, &shell] {
        // The shared_ptr made here is gone once run() returns, and from then on the pending timer
        // callback keeps the suite alive. The state and the shell are held by reference and must
        // outlive the whole run.
        std::make_shared<QAAccessibility>(SelfTest::SuiteServices::forApplication(state), &shell, &state)->run();
    });
}

std::string QAAccessibility::friendly(int role) {
    const auto found = actionable().find(static_cast<QAccessible::Role>(role));
    if (found != actionable().end()) return found->second;
    std::string key = roleKey(role);
    // Lower-casing turns the key ScrollBar into "scrollbar", the word crawl() looks for in the
    // ancestry, so a change here would also change that test. The parameter is an unsigned char
    // because tolower is undefined for negative values.
    std::ranges::transform(key, key.begin(), [](unsigned char c) { return std::tolower(c); });
    return key;
}

std::string QAAccessibility::describe(QAccessibleInterface& element) {
    // The order is the order of preference. Text made only of whitespace counts as none and lets
    // the next kind be tried, so an empty result means that all three are blank.
    for (const auto kind : {QAccessible::Name, QAccessible::Description, QAccessible::Help}) {
        const std::string text = element.text(kind).toStdString();
        const auto trimmedText = trimmedWhitespace(text);
        if (!trimmedText.empty()) return std::string(trimmedText);
    }
    return {};
}

void QAAccessibility::crawlWindow(QWidget& window, const std::string& state) {
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
    // The window itself is neither counted nor tested: its children start at depth 0 with an empty
    // ancestry. A window that offers no interface is passed over.
    if (root) crawl(*root, state, windowTitle(window), 0, "");
}

void QAAccessibility::crawl(QAccessibleInterface& parent, const std::string& state, const std::string& window,
                            int depth, const std::string& ancestry) {
    // Depths 0 to 39 are walked, forty levels in all, which bounds the recursion however deep a
    // widget tree nests.
    if (depth > kDeepest) return;
    for (int i = 0; i < parent.childCount(); ++i) {
        QAccessibleInterface* element = parent.child(i);
        if (!element || !element->isValid() || hidden(*element)) continue;
        // Every visit counts, so an element met in three states adds three here and three to the
        // census. Only the findings are free of repeats.
        ++inspected_;
        const int role = element->role();
        ++census_[roleKey(role)];
        const std::string name = describe(*element);
        // The parts of a scroll bar are exempt from needing a name. They are recognised by the
        // label their parent left in the ancestry, not by their own role.
        const bool chrome = ancestry.find("scrollbar") != std::string::npos;
        const std::string identifier = element->object() ? element->object()->objectName().toStdString() : "";
        if (actionable().contains(static_cast<QAccessible::Role>(role)) && name.empty() && !chrome) {
            // The key leaves out the state and the window title, so a control met again in a later
            // state stays silent. Siblings with the same role, ancestry and object name share one
            // key and give one finding between them.
            const std::string key = std::to_string(role) + "|" + ancestry + "|" + identifier;
            if (seen_.insert(key).second) {
                finding("a " + friendly(role) + " with no name, in " + window + " → " +
                        (ancestry.empty() ? "the window itself" : ancestry) + " — " + frameText(element->rect()) +
                        " [first seen in " + state + (identifier.empty() ? "" : ", id: " + identifier) + "]" +
                        " — a screen reader announces it as just \u201c" + friendly(role) + "\u201d");
            }
        }
        if (element->childCount() > 0) {
            // The label becomes the path shown in findings further down: a toolbar inside a
            // grouping named Filters gives "grouping “Filters” › toolbar". A change of name on the
            // way also changes the key in seen_, so the control below would be reported anew.
            const std::string label = friendly(role) + (name.empty() ? "" : " \u201c" + name + "\u201d");
            crawl(*element, state, window, depth + 1, ancestry.empty() ? label : ancestry + " › " + label);
        }
    }
}

std::vector<std::string> QAAccessibility::menuFindings(const std::vector<MenuItemFacts>& items) {
    std::vector<std::string> found;
    std::map<std::string, int> counts;
    for (const auto& item : items) {
        if (trimmed(item.title, isSpaceOrTab).empty()) {
            found.push_back("a menu item under \u201c" + item.parentPath + "\u201d has no title");
        }
        // The tally runs over all menus together. With Ctrl+F on three items the count is 3 and
        // gives one sentence, not three; the map puts these sentences in order of shortcut.
        for (const auto& shortcut : item.shortcuts) ++counts[shortcut];
    }
    for (const auto& [shortcut, count] : counts) {
        if (count < 2) continue;
        found.push_back("the keyboard shortcut \u201c" + shortcut + "\u201d is assigned to " + std::to_string(count) +
                        " different menu items — only one of them can ever fire");
    }
    return found;
}

std::vector<std::string> QAAccessibility::dumpLines() {
    std::vector<std::string> lines;
    for (QWidget* window : visibleWindows()) {
        const std::string title = window->windowTitle().toStdString();
        lines.push_back("== window: " + (title.empty() ? std::string("(untitled)") : title));
        if (QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window)) {
            // The heading line already stands for the window, so the dump starts with its
            // children.
            for (int i = 0; i < root->childCount(); ++i) {
                QAccessibleInterface* child = root->child(i);
                if (child && !hidden(*child)) dumpElement(*child, "  ", lines);
            }
        }
    }
    return lines;
}

void QAAccessibility::crawlVisibleWindows(const std::string& state) {
    // The list of windows is taken afresh in each state, which brings in a settings or help window
    // that has just opened. Windows still open from earlier states are crawled again.
    for (QWidget* window : visibleWindows()) crawlWindow(*window, state);
}

void QAAccessibility::run() {
    const auto environment = this->environment();
    if (const auto found = environment.find("ORVANE_QA_A11Y_SETTLE"); found != environment.end()) {
        try {
            // A value of 0 becomes 0.1 and 600 becomes 30. Text that stod cannot read throws, and
            // the default stays in force.
            settleSeconds_ = std::clamp(std::stod(found->second), 0.1, 30.0);
        } catch (const std::exception&) {
        }
    }
    // Accessibility answers only once it is switched on, as an assistive tool would.
    QAccessible::setActive(true);
    // With the default of 2.5 seconds this waits 2.5 × 3.2 = 8 seconds before the first state.
    const auto launch = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(settleSeconds_ * kLaunchSettleFactor));
    SelfTest::after(main(), launch, [self = shared_from_this()] { self->crawlState(0); });
}

void QAAccessibility::crawlState(std::size_t index) {
    // The window is looked up again at each step rather than carried through the timers, so no
    // step uses a pointer from an earlier one. Without a shell or a window the actions do nothing
    // and the crawl still goes on.
    MainWindowView* window = shell_ ? shell_->libraryWindow() : nullptr;
    LibraryViewModel* model = window ? &window->model() : nullptr;
    const auto select = [model](std::optional<SidebarItem> item) {
        if (model) model->setSelection(std::move(item));
    };
    const auto command = [this](MenuCommands::Command which) {
        if (QAction* action = shell_ ? shell_->commands().action(which) : nullptr) action->trigger();
    };
    // Each state's action; the Cairn's state is left out when there is no Cairn.
    const std::pair<const char*, std::function<void()>> states[] = {
        {"the Overview", [&] { select(std::nullopt); }},
        {"All Files", [&] { select(SidebarItem::all()); }},
        {"the Inbox", [&] { select(SidebarItem::inbox()); }},
        {"Recently Added", [&] { select(SidebarItem::builtin(SidebarItem::Builtin::recentlyAdded)); }},
        {"a Cairn", [&] { select(SidebarItem::cairn(state_->store().cairnsFacet().cairns().front().id)); }},
        {"Ask Orvane", [&] { if (model) model->setAskPanelOpen(true); }},
        {"the Ask panel closed again", [&] { if (model) model->setAskPanelOpen(false); }},
        {"Settings", [&] { command(MenuCommands::Command::settings); }},
        {"Help", [&] { command(MenuCommands::Command::help); }},
    };
    // An index just past the last entry ends the run, so a state added to the table needs no other
    // change. The order counts: the Ask panel has to be opened before it is closed.
    if (index >= std::size(states)) return report();
    const auto& [label, enter] = states[index];
    // This test must come before enter(), because the Cairn's action calls front(), which is
    // undefined on an empty list.
    if (std::string_view(label) == "a Cairn" && (!state_ || state_->store().cairnsFacet().cairns().empty())) {
        return crawlState(index + 1);
    }
    enter();
    const auto settle = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(settleSeconds_));
    // The label is copied into a string because the table is local to this call and gone when the
    // timer fires. The next state is entered only after this crawl, so two states never overlap.
    SelfTest::after(main(), settle, [self = shared_from_this(), index, label = std::string(label)] {
        self->note("crawling " + label);
        self->crawlVisibleWindows(label);
        self->crawlState(index + 1);
    });
}

void QAAccessibility::report() {
    if (MainWindowView* window = shell_ ? shell_->libraryWindow() : nullptr) {
        // The menus are read once, after the last state, and not in every state.
        for (auto& sentence : menuFindings(menuItems(*window->menuBar()))) finding(std::move(sentence));
    } else {
        finding("the app has no menu bar at all");
    }
    const auto environment = this->environment();
    // Any value turns the dump on, even an empty one. The tree is the one left on screen by the
    // last state, not a record of all of them.
    if (const auto dump = environment.find("ORVANE_QA_A11Y_DUMP"); dump != environment.end()) {
        std::string text;
        for (const auto& line : dumpLines()) text += line + "\n";
        if (dump->second.starts_with("/")) writeFileAtomically(dump->second, text);
        log("\n", text);
    }
    addStoreFailureFinding();
    std::vector<std::pair<std::string, std::int64_t>> roles(census_.begin(), census_.end());
    // The map hands the roles over in order of name, and the stable sort keeps that order among
    // equal counts: Client 40, Label 90, PushButton 40 becomes Label 90, Client 40, PushButton 40.
    std::ranges::stable_sort(roles, [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string census = "roles reached: ";
    for (std::size_t i = 0; i < roles.size(); ++i) {
        census += (i ? ", " : "") + roles[i].first + " " + std::to_string(roles[i].second);
    }
    SelfTest::ReportText text;
    text.title = "Orvane accessibility crawl — ";
    text.counts = std::to_string(inspected_) + " elements";
    text.confirmations = {"every control a person can press announces what it is, and no two menu items",
                          "fight over the same keyboard shortcut"};
    text.further = {census};
    finishReport(std::move(text));
}

}  // namespace orvane
