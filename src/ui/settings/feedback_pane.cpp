#include "ui/settings/feedback_pane.h"

#include "ui/settings/pane_parts.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvane {

QWidget* makeFeedbackPane() {
    auto* pane = new QWidget;
    pane->setObjectName("feedbackPane");
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* card = new settings_parts::Card;
    auto* provide = new QPushButton("Provide Feedback…");
    provide->setObjectName("provideFeedback");
    provide->setEnabled(false);
    card->addRow(settings_parts::row("Something wrong, or something to say?", provide));
    layout->addWidget(card);
    auto* note = settings_parts::footer(
        "This version of Orvane cannot put together a diagnostic report yet, so feedback with a report attached is "
        "not available. Nothing is gathered, and nothing leaves this computer.");
    note->setObjectName("feedbackUnavailable");
    layout->addWidget(note);
    return pane;
}

}  // namespace orvane
