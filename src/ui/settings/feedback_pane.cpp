/*
 * Offers two actions on a diagnostic report, both of which disable the buttons, ask
 * hooks_.generate for the text and carry on in its callback. One hands the report to the mail
 * composer, with the clipboard and a mailto link as the second choice; the other writes it to a
 * file and opens that. Outcomes the person must know of go through say() to the status label,
 * which status() reads back. The pane may be closed before a callback comes, so the callbacks hold
 * it by QPointer and stop when it is null. composeWithDesktopMailer uses no pane at all and has
 * the shape of the composeMail hook.
 */
#include "ui/settings/feedback_pane.h"

#include "app/feedback_report.h"
#include "base/log.h"
#include "base/unset_members.h"
#include "ui/settings/pane_parts.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace orvane {

namespace {

// In a dialog, push buttons are auto-default, and Return pressed elsewhere could set one off. This
// turns that off.
QPushButton* smallButton(const QString& title, const char* name) {
    auto* button = new QPushButton(title);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

FeedbackPane::FeedbackPane(Hooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
    setObjectName("feedbackPane");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* mailCard = new settings_parts::Card;
    provide_ = smallButton("Provide Feedback\u2026", "provideFeedback");
    connect(provide_, &QPushButton::clicked, this, &FeedbackPane::provideFeedback);
    mailCard->addRow(settings_parts::row("Something wrong, or something to say?", provide_));
    layout->addWidget(mailCard);
    layout->addWidget(settings_parts::footer(
        QString::fromStdString("Opens an email to " + FeedbackReport::supportAddress() +
                               " in your mail app with a diagnostic report already filled in \u2014 the versions, "
                               "library counts, and app state that make problems fixable, gathered for you. Add what "
                               "happened in your own words, then send it (or don't \u2014 nothing leaves this "
                               "computer unless you press Send).")));
    layout->addSpacing(10);

    auto* previewCard = new settings_parts::Card;
    preview_ = smallButton("Preview\u2026", "previewFeedbackReport");
    connect(preview_, &QPushButton::clicked, this, &FeedbackPane::preview);
    previewCard->addRow(settings_parts::row("Diagnostic report", preview_));
    layout->addWidget(previewCard);
    layout->addWidget(settings_parts::footer(
        "See exactly what the report contains before anything is composed. It holds counts and versions \u2014 never "
        "your files or their contents. One section quotes Orvane's own recent log, which can mention the names of "
        "files it was working on; the preview shows you every line."));
    status_ = settings_parts::footer("");
    status_->setObjectName("feedbackStatus");
    // Messages can hold the support address or a file path, so the text can be selected and
    // copied.
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->hide();
    layout->addWidget(status_);
    layout->addStretch(1);
}

// Both buttons go together, so one report is in the making at a time. Each path that ends a press
// has to call this with false, or the buttons stay disabled.
void FeedbackPane::setBusy(bool busy) {
    provide_->setEnabled(!busy);
    preview_->setEnabled(!busy);
}

// The buttons stay disabled until the composer has answered, not just until the report is there,
// so a second press cannot start another mail meanwhile.
void FeedbackPane::provideFeedback() {
    if (!hooks_.generate) return;
    setBusy(true);
    QPointer<FeedbackPane> pane(this);
    hooks_.generate([pane](std::string report) {
        if (!pane) return;
        const std::string body = FeedbackReport::emailBody(report);
        const std::string subject = FeedbackReport::emailSubject();
        // Shared by two cases: no composer hook, and a composer that reports false. It holds
        // copies of the body and subject because the composer may answer after this callback has
        // returned.
        auto fallBack = [pane, body, subject] {
            if (!pane) return;
            // The report is not lost: it waits on the clipboard while the mail
            // program opens with the subject filled in.
            QApplication::clipboard()->setText(QString::fromStdString(body));
            // The link carries the subject alone, which is why the body is on the clipboard first.
            // A missing hook counts as not opened.
            const bool opened = pane->hooks_.openLink && pane->hooks_.openLink(FeedbackReport::mailtoLink(subject));
            pane->say(opened ? "The diagnostic report is on the clipboard: paste it into the new message."
                             : "No mail program is set up here. The diagnostic report is on the clipboard: paste "
                               "it into a message to " +
                                   FeedbackReport::supportAddress() + ".");
        };
        if (!pane->hooks_.composeMail) {
            fallBack();
            pane->setBusy(false);
            return;
        }
        pane->hooks_.composeMail(FeedbackReport::supportAddress(), subject, body, [pane, fallBack](bool composed) {
            if (!pane) return;
            // Empty text hides the label, clearing what an earlier press left there.
            if (composed) pane->say("");
            else fallBack();
            pane->setBusy(false);
        });
    });
}

// Unlike provideFeedback, this frees the buttons as soon as the report arrives, since writing and
// opening the file happen within the same callback.
void FeedbackPane::preview() {
    if (!hooks_.generate) return;
    setBusy(true);
    QPointer<FeedbackPane> pane(this);
    hooks_.generate([pane](std::string report) {
        if (!pane) return;
        pane->setBusy(false);
        std::string error;
        const auto file = FeedbackReport::writeReportFile(report, &error);
        if (!file) {
            pane->say("The diagnostic report could not be written. " + error);
            return;
        }
        // The file is already written at this point, so when no viewer takes it, or no hook is
        // set, the message names its path and it can be opened by hand.
        if (!pane->hooks_.openFile || !pane->hooks_.openFile(file->string(), error)) {
            pane->say("No program opens text files here. The report is in " + file->string() + ".");
            return;
        }
        pane->say("");
    });
}

// isHidden() looks at the label's own state. isVisible() would also be false while the pane is off
// screen, and the message would then read as empty.
QString FeedbackPane::status() const { return status_->isHidden() ? QString() : status_->text(); }

void FeedbackPane::say(const std::string& text) {
    status_->setText(QString::fromStdString(text));
    status_->setVisible(!text.empty());
}

// Calls done once. Without xdg-email that happens before this function returns; otherwise it comes
// from one of the two process signals.
void FeedbackPane::composeWithDesktopMailer(const std::string& address, const std::string& subject,
                                            const std::string& body, std::function<void(bool)> done) {
    const QString mailer = QStandardPaths::findExecutable("xdg-email");
    if (mailer.isEmpty()) {
        done(false);
        return;
    }
    // Arguments, never a shell: the body is the report's text.
    auto* process = new QProcess;
    // The process has no parent and deletes itself, so it can outlive the pane that asked for it.
    // deleteLater is needed because the process is still emitting this signal.
    QObject::connect(process, &QProcess::finished, process, [process, done](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        if (status != QProcess::NormalExit || code != 0) log("Orvane: the mail composer ended with status ", code);
        done(status == QProcess::NormalExit && code == 0);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError error) {
        // A process that fails to start emits no finished signal, so done has to be called here.
        // Other errors are passed over: a crash also brings finished, and done would run twice.
        if (error != QProcess::FailedToStart) return;
        process->deleteLater();
        done(false);
    });
    // Started only after both connections are made, so a failure reported during start() is not
    // missed.
    process->start(mailer, {"--utf8", "--subject", QString::fromStdString(subject), "--body",
                            QString::fromStdString(body), QString::fromStdString(address)});
}

}  // namespace orvane
