#pragma once
// Prints library files: each becomes pages (a PDF as it is, its text and
// drawings as vectors, an image on one page, a text document laid out on the
// pages and in the font its preview shows), and the print system
// takes them one job after another. The user is asked once: for one file the
// print dialog with its page range, for several one dialog whose settings the
// whole batch uses, so a large selection never starts jobs without a question.
// Files that cannot become pages are named together in one alert at the end.

#include "store/library_records.h"

#include <functional>
#include <string>
#include <vector>

class QPrinter;
class QWidget;

namespace orvane {

class KeyValueStore;
struct LibraryAlert;

class RecordPrinter {
public:
    struct Hooks {
        // Asks for the settings of a print of `fileCount` files (the records
        // passed in, skipped ones included) and writes them into the printer;
        // false when the user cancels. Default: the print dialog over the parent.
        std::function<bool(QPrinter& printer, std::size_t fileCount)> askSettings;
        // Shows the alert of skipped files. Default: a message box.
        std::function<void(const LibraryAlert& alert)> presentAlert;
        // Default: the desktop's beep.
        std::function<void()> beep;
        // The preview settings, whose font text is printed in; none: the reader's font.
        const KeyValueStore* settings = nullptr;
    };

    // What one call did, for whoever asks (the tests).
    struct Report {
        std::vector<std::string> printed;   // the names of the jobs handed to the printer, in order
        std::vector<std::string> skipped;   // the names the alert listed
        std::vector<std::string> outputs;   // the files written, when printing to files
        bool asked = false;                 // the settings were asked for
    };

    // Prints the records in order on the main thread and returns when every
    // job and the alert are done. No records: the beep and nothing else. A
    // cancel in the dialog or in the progress window prints nothing further.
    static Report printRecords(const std::vector<RecordItem>& records, const Hooks& hooks, QWidget* parent);
};

}  // namespace orvane
