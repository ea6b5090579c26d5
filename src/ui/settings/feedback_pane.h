#pragma once
// FeedbackPane: "Provide Feedback…" opens a new mail to the support address in
// the person's mail program with the diagnostic report filled in, and
// "Preview…" writes the report to its file and opens it in the text viewer, so
// that every line can be read before anything is sent. Nothing is sent from here.

#include "base/unset_members.h"
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace orvane {

class FeedbackPane : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        // Makes the report and hands it over on the main thread.
        std::function<void(std::function<void(std::string report)>)> generate;
        // Shows a file in the desktop's viewer for its type; false with `error` set when none could.
        std::function<bool(const std::string& path, std::string& error)> openFile;
        // Starts the desktop's mail composer with the subject and body for the
        // address; calls back with false when no composer took the message.
        std::function<void(const std::string& address, const std::string& subject, const std::string& body,
                           std::function<void(bool composed)> done)>
            composeMail;
        // Opens a "mailto:" link with the desktop's mail handler.
        std::function<bool(const std::string& link)> openLink;

        // Every member, and whether the one who builds it must set it.
        static constexpr auto members() {
            using S = Hooks;
            return memberList(requiredMember("generate", &S::generate),
                              requiredMember("openFile", &S::openFile),
                              requiredMember("composeMail", &S::composeMail),
                              requiredMember("openLink", &S::openLink));
        }
        // The required members still unset.
        std::vector<std::string> unsetMembers() const { return orvane::unsetMembers(*this); }
    };

    explicit FeedbackPane(Hooks hooks, QWidget* parent = nullptr);

    // What the two buttons do; each returns at once and works on the main thread.
    void provideFeedback();
    void preview();

    // The mail composer of a freedesktop session (xdg-email), as Hooks::composeMail.
    static void composeWithDesktopMailer(const std::string& address, const std::string& subject,
                                         const std::string& body, std::function<void(bool)> done);

    // What the last press came to when it did not end in a mail or a viewer; empty otherwise.
    QString status() const;
    const Hooks& hooks() const { return hooks_; }

private:
    void setBusy(bool busy);
    void say(const std::string& text);

    Hooks hooks_;
    QPushButton* provide_ = nullptr;
    QPushButton* preview_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace orvane
