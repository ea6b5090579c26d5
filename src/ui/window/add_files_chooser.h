#pragma once
// The "Add Files and Folders…" chooser: the desktop's file chooser, in the
// form that lets files and folders be chosen together, several at a time.

#include <QFileDialog>

#include <optional>
#include <string>
#include <vector>

namespace orvane {

class AppState;

class AddFilesChooser : public QFileDialog {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Add Files and Folders";
    static constexpr const char* kPrompt = "Add to Orvane";
    static constexpr const char* kMessage =
        "Orvane references the originals in place \u2014 nothing is copied or moved, and nothing leaves this computer.";

    explicit AddFilesChooser(QWidget* parent = nullptr);

    // Runs the chooser modally; the chosen paths, or none when it was cancelled.
    static std::optional<std::vector<std::string>> choose(QWidget* parent);

    // What the chooser was accepted with.
    const std::vector<std::string>& chosen() const { return chosen_; }

public slots:
    // Takes the highlighted or typed files and folders as they are; a typed
    // folder name that ends in a slash is opened instead.
    void accept() override;

private:
    std::vector<std::string> chosen_;
};

// Runs the chooser over `parent` (none: on its own) and adds what was chosen
// to the library, filing the files into the Cairn the library window shows.
void addThroughChooser(AppState& state, QWidget* parent);

}  // namespace orvane
