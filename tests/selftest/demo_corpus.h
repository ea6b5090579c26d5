#pragma once
// The demo corpus: fifty files of an invented household and small business,
// in two top-level folders ("Home", "Work") with the folders and file names
// the demo library organises ("Maple Street", "Northwind Account", "Receipts",
// "Manuals", the lease, the invoices, the three videos …). Documents are PDFs
// with a text layer, Markdown and CSV; the videos and the recording are made
// by ffmpeg and flite when they are installed, and left out otherwise.

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::test {

struct DemoFile {
    std::string path;  // relative to the corpus folder: "Home/Maple Street/Maple Street Lease.pdf"
    std::string text;  // the document's text; for media, what it shows or says
};

// Every file of the corpus, in writing order.
const std::vector<DemoFile>& demoFiles();

// Writes the corpus into `root` (made when missing). Returns the relative
// paths that could not be made, empty when every file was written.
std::vector<std::string> writeDemoCorpus(const std::filesystem::path& root);

}  // namespace orvane::test
