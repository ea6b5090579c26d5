#pragma once
// The Feedback pane while Orvane has no diagnostic report to compose: it says
// so, and that nothing is gathered or sent.

class QWidget;

namespace orvane {

QWidget* makeFeedbackPane();

}  // namespace orvane
