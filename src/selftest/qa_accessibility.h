#pragma once
// QAAccessibility: the application as a screen reader meets it
// (ORVANE_QA_A11Y). The library window is driven through nine states (the
// Overview, All Files, the Inbox, Recently Added, a Cairn when there is one,
// the Ask panel opened and closed, the settings window, the help window); in
// each, the accessibility tree of every visible window is walked, and every
// control a person can press that has no spoken name — no name, description or
// help — is reported once, where it was first met. The library window's menu
// bar is then read for items without a title and shortcuts on more than one
// item. ORVANE_QA_A11Y_DUMP adds the whole tree to the log (and, when its value
// is a path beginning with "/", writes it there). ORVANE_QA_A11Y_SETTLE gives
// the seconds each state is left to settle (2.5; the launch gets 3.2 times that).

#include "selftest/self_test.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QAccessibleInterface;
class QWidget;

namespace orvane {

class AppState;
class ApplicationShell;
struct MenuItemFacts;

class QAAccessibility : public SelfTest::ReportSuite, public std::enable_shared_from_this<QAAccessibility> {
public:
    static constexpr double kDefaultSettleSeconds = 2.5;
    static constexpr double kLaunchSettleFactor = 3.2;
    static constexpr int kDeepest = 39;

    // `shell` may be null (a test crawling widgets of its own).
    QAAccessibility(SelfTest::SuiteServices services, ApplicationShell* shell, AppState* state);
    static void runIfRequested(AppState& state, ApplicationShell& shell);
    void run();

    // Walks one window's tree in the state called `state`, recording findings.
    void crawlWindow(QWidget& window, const std::string& state);
    // The menu bar's findings: untitled items and shortcuts shared by items.
    static std::vector<std::string> menuFindings(const std::vector<MenuItemFacts>& items);
    // The spoken name of an element: its name, description or help, trimmed.
    static std::string describe(QAccessibleInterface& element);
    // Plain words for a role ("button", "text field"; others lower-cased).
    static std::string friendly(int role);
    // One line per element of the visible windows' trees.
    static std::vector<std::string> dumpLines();

    std::int64_t inspected() const { return inspected_; }
    const std::map<std::string, std::int64_t>& census() const { return census_; }

private:
    void crawl(QAccessibleInterface& parent, const std::string& state, const std::string& window, int depth,
               const std::string& ancestry);
    void crawlState(std::size_t index);
    void crawlVisibleWindows(const std::string& state);
    void report();

    ApplicationShell* shell_;
    AppState* state_;
    double settleSeconds_ = kDefaultSettleSeconds;
    std::set<std::string> seen_;
    std::int64_t inspected_ = 0;
    std::map<std::string, std::int64_t> census_;
};

}  // namespace orvane
