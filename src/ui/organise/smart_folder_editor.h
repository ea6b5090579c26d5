#pragma once
// The sheet in which a smart folder is made or changed: its name, whether any
// or all of its rules must hold, and the rules, each a field, an operator and
// a value. It edits a copy; the library changes only on OK (or Delete).

#include "store/smart_criteria.h"

#include <QDialog>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace orvane {

class LibraryViewModel;

class SmartFolderEditor : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 640;

    SmartFolderEditor(std::shared_ptr<LibraryViewModel> model, SmartFolder folder, QWidget* parent = nullptr);

    // The rule after the user picked `field`: the operator stays when the new
    // field offers it, else it becomes the field's first; text and date stay.
    static SmartRule withField(SmartRule rule, SmartRule::Field field);
    static QString fieldLabel(SmartRule::Field field);
    static QString opLabel(SmartRule::Op op);

    const SmartFolder& folder() const { return folder_; }
    void done(int result) override;

private:
    void rebuildRules();
    QWidget* ruleRow(std::size_t index);
    void refreshTitle();
    void save();

    std::shared_ptr<LibraryViewModel> model_;
    SmartFolder folder_;
    QLabel* title_;
    QLineEdit* name_;
    QComboBox* match_;
    QVBoxLayout* rules_;
    QPushButton* ok_;
    bool closing_ = false;
};

}  // namespace orvane
