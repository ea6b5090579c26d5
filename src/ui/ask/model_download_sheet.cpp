/*
 * Turns the model's verdict on memory and disk space into a window-modal message box, and starts
 * the download from the click handler alone. The box is opened without blocking and deletes itself
 * on close, so the handler holds its own copies of the model and callback. The engine is held by
 * reference and has to outlive the box.
 */
#include "ui/ask/model_download_sheet.h"

#include "answer/local_model.h"
#include "answer/local_model_engine.h"
#include "ml/hub_client.h"

#include <QMessageBox>
#include <QPushButton>

namespace orvane {

namespace ModelDownloadSheet {

void ask(QWidget* parent, LocalModelEngine& engine, const LocalModel& model, std::uint64_t physicalMemory,
         std::function<void()> accepted) {
    const auto onDisk = engine.diskBytes(model);
    // A byte count of zero or less goes in as 0, because a negative one cast to unsigned would
    // become enormous.
    const auto question =
        model.downloadQuestion(physicalMemory, HubClient::freeBytes(engine.modelFolder(model)),
                               onDisk > 0 ? static_cast<std::uint64_t>(onDisk) : 0, HubClient::kDiskMargin);
    using Verdict = LocalModel::DownloadQuestion::Verdict;
    // An empty accept label means refusal: the box then has a lone OK button and `yes` stays null.
    const bool refused = question.accept.empty();
    auto* box = new QMessageBox(question.verdict == Verdict::fits ? QMessageBox::Question : QMessageBox::Warning,
                                QString::fromStdString(question.title), QString::fromStdString(question.title),
                                QMessageBox::NoButton, parent);
    box->setObjectName("modelDownloadSheet");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QString info = QString::fromStdString(question.text);
    if (!question.warning.empty()) info += "\n\n" + QString::fromStdString(question.warning);
    box->setInformativeText(info);
    QPushButton* yes = refused ? nullptr : box->addButton(QString::fromStdString(question.accept), QMessageBox::AcceptRole);
    if (yes) yes->setObjectName("modelDownloadAccept");
    QPushButton* cancel = box->addButton(refused ? QMessageBox::Ok : QMessageBox::Cancel);
    cancel->setObjectName("modelDownloadCancel");
    // A risky or refused download is never the default: Return does not start it.
    box->setDefaultButton(question.verdict == Verdict::fits ? yes : cancel);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [&engine, model, yes, accepted = std::move(accepted)](QAbstractButton* clicked) {
                         // In a refusal `yes` is null, so OK ends here just as Cancel does.
                         if (!yes || clicked != yes) return;
                         engine.startDownload(model);
                         if (accepted) accepted();
                     });
    box->open();
}

}  // namespace ModelDownloadSheet

}  // namespace orvane
