#include "ui/window/add_files_chooser.h"

#include "app/app_state.h"
#include "app/import_queue.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace orvane {

AddFilesChooser::AddFilesChooser(QWidget* parent) : QFileDialog(parent) {
    setObjectName("addFilesChooser");
    setWindowTitle(kTitle);
    // The desktop's own chooser (the portal's or the toolkit's) picks either
    // files or folders, never both at once; this one takes both.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    setLabelText(QFileDialog::Accept, kPrompt);
    setDirectory(QDir::home());
    auto* message = new QLabel(kMessage, this);
    message->setObjectName("addFilesMessage");
    message->setWordWrap(true);
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) grid->addWidget(message, grid->rowCount(), 0, 1, -1);
}

std::optional<std::vector<std::string>> AddFilesChooser::choose(QWidget* parent) {
    AddFilesChooser chooser(parent);
    if (chooser.exec() != QDialog::Accepted) return std::nullopt;
    return chooser.chosen();
}

void AddFilesChooser::accept() {
    // A typed name that ends in a slash opens that folder, as it would in a
    // shell; any other name, typed or highlighted, is taken as it is, a folder
    // as well as a file.
    auto* name = findChild<QLineEdit*>("fileNameEdit");
    if (name && name->text().endsWith('/')) {
        const QFileInfo typed(directory(), name->text());
        if (typed.isDir()) {
            setDirectory(typed.absoluteFilePath());
            name->clear();
        }
        return;
    }
    // With nothing highlighted or typed the folder being shown comes back,
    // which stands for nothing chosen yet.
    const bool named = name && !name->text().isEmpty();
    std::vector<std::string> chosen;
    for (const QString& path : selectedFiles()) {
        const QFileInfo info(path);
        if (!info.exists() || (!named && QDir(path) == directory())) continue;
        chosen.push_back(QDir::cleanPath(info.absoluteFilePath()).toStdString());
    }
    if (chosen.empty()) return;
    chosen_ = std::move(chosen);
    QDialog::accept();
}

void addThroughChooser(AppState& state, QWidget* parent) {
    if (const auto chosen = AddFilesChooser::choose(parent)) state.imports().addChosenItems(*chosen);
}

}  // namespace orvane
