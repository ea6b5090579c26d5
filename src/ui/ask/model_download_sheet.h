#pragma once
// The question asked before a model's files are fetched: the model, its
// download size, the free space on the disk that will hold it and whether it
// fits this computer's memory. A model that cannot fit the memory or the disk
// is refused with the reason; one that would leave too little memory is
// warned of plainly and defaults to Cancel. Nothing downloads without its yes.

#include <cstdint>
#include <functional>

class QWidget;

namespace orvane {

class LocalModelEngine;
struct LocalModel;

namespace ModelDownloadSheet {

// Opens the sheet over `parent`'s window, modal to it, and returns at once.
// On the person's yes the download starts and then `accepted` runs; Cancel,
// Escape or a refusal run neither.
void ask(QWidget* parent, LocalModelEngine& engine, const LocalModel& model, std::uint64_t physicalMemory,
         std::function<void()> accepted = nullptr);

}  // namespace ModelDownloadSheet

}  // namespace orvane
