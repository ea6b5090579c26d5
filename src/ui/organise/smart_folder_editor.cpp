/*
 * Edits a private copy of a smart folder in a window-modal dialog. Each control writes its change
 * into folder_ at once, but the model receives the folder only on saving or deleting, so
 * cancelling needs no undo. The rule rows are a picture of folder_.criteria.rules: when rules are
 * added or removed, or a rule needs other controls, they are thrown away and built anew. Changes
 * that start in a row queue that rebuild, because it deletes the very control whose signal is
 * being handled. closing_ marks that the way out has been settled, so done doesn't cancel on top
 * of it.
 */
#include "ui/organise/smart_folder_editor.h"

#include "base/text.h"
#include "library/library_view_model.h"
#include "ui/organise/sheet_parts.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

using Field = SmartRule::Field;
using Op = SmartRule::Op;

// The field menu's groups, in order.
const std::vector<std::vector<Field>> kFieldGroups = {
    {Field::title, Field::fileName, Field::fileExtension, Field::path},
    {Field::content, Field::kind, Field::size},
    {Field::tag, Field::cairn},
    {Field::dateAdded, Field::dateCreated, Field::dateModified},
};

QPushButton* rowButton(const QString& symbol, const QString& fallback, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(parent);
    const QIcon icon = Theme::symbol(symbol, parent->palette().color(QPalette::ButtonText), 10);
    // An icon theme may lack the symbol; the fallback character then keeps the button from being
    // blank.
    icon.isNull() ? button->setText(fallback) : button->setIcon(icon);
    QFont font = button->font();
    font.setPointSize(10);
    font.setBold(true);
    button->setFont(font);
    button->setFixedSize(22, 22);
    button->setAccessibleName(name);
    button->setToolTip(name);
    // Keeps the default role with OK even when a row button has the focus.
    button->setAutoDefault(false);
    return button;
}

// The starting point for a rule added by any of the plus buttons: title contains, with nothing
// typed yet. The row handlers find a rule by its id, so each rule needs one of its own.
SmartRule newRule() {
    SmartRule rule = SmartRule::make();
    rule.field = Field::title;
    rule.op = Op::contains;
    return rule;
}

}  // namespace

QString SmartFolderEditor::fieldLabel(Field field) {
    switch (field) {
    case Field::title: return "Title";
    case Field::fileName: return "File Name";
    case Field::fileExtension: return "Extension";
    case Field::path: return "Where";
    case Field::content: return "Content";
    case Field::kind: return "Kind";
    case Field::size: return "Size";
    case Field::tag: return "Tag";
    case Field::cairn: return "Cairn";
    case Field::dateAdded: return "Date Added";
    case Field::dateCreated: return "Date Created";
    case Field::dateModified: return "Date Modified";
    }
    // Reached only for a number outside the enum, since the cases above return; the label is then
    // blank.
    return {};
}

QString SmartFolderEditor::opLabel(Op op) {
    switch (op) {
    case Op::contains: return "contains";
    case Op::notContains: return "does not contain";
    case Op::equals: return "is";
    case Op::isAfter: return "is after";
    case Op::isBefore: return "is before";
    case Op::inLast: return "is in the last";
    case Op::greaterThan: return "is greater than";
    case Op::lessThan: return "is less than";
    }
    return {};
}

// Moves a rule to another field while keeping as much of it as possible. The operator stays if the
// new field offers it and otherwise becomes the first one offered; text and date are untouched.
// The list of operators must not be empty, because front() has no meaning then.
SmartRule SmartFolderEditor::withField(SmartRule rule, Field field) {
    rule.field = field;
    const auto offered = SmartRule::options(field);
    if (std::find(offered.begin(), offered.end(), rule.op) == offered.end()) rule.op = offered.front();
    return rule;
}

SmartFolderEditor::SmartFolderEditor(std::shared_ptr<LibraryViewModel> model, SmartFolder folder, QWidget* parent)
    : QDialog(parent), model_(std::move(model)), folder_(std::move(folder)) {
    // Builds the fixed parts: title, name, match line and buttons. The rules go into an empty
    // holder that rebuildRules fills.
    setObjectName("smartFolderEditor");
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    title_ = new QLabel(this);
    title_->setObjectName("smartFolderTitle");
    title_->setTextFormat(Qt::PlainText);
    QFont titleFont = QApplication::font();
    titleFont.setPointSize(13);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    title_->setAlignment(Qt::AlignHCenter);
    title_->setContentsMargins(0, 14, 0, 14);
    column->addWidget(title_);

    auto* body = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(20, 0, 20, 16);
    bodyColumn->setSpacing(14);
    auto* nameLine = new QHBoxLayout;
    auto* nameLabel = new QLabel("Name:", body);
    nameLine->addWidget(nameLabel);
    name_ = new QLineEdit(QString::fromStdString(folder_.name), body);
    name_->setObjectName("smartFolderName");
    name_->setAccessibleName("Smart Folder name");
    name_->setFixedWidth(260);
    nameLabel->setBuddy(name_);
    nameLine->addWidget(name_);
    nameLine->addStretch(1);
    bodyColumn->addLayout(nameLine);
    // Runs for every change of the text, so the window title and the state of OK follow while the
    // name is typed.
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
        folder_.name = text.toStdString();  // stored as typed
        refreshTitle();
    });

    auto* box = new QFrame(body);
    box->setObjectName("conditionsBox");
    const bool dark = Theme::isDark(palette());
    box->setStyleSheet(QString("QFrame#conditionsBox { background: %1; border: 1px solid %2; border-radius: 6px; }")
                           .arg(Theme::colors(dark).surface.name(), palette().color(QPalette::Mid).name()));
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(0, 0, 0, 0);
    boxColumn->setSpacing(0);
    auto* matchLine = new QWidget(box);
    auto* matchRow = new QHBoxLayout(matchLine);
    matchRow->setContentsMargins(12, 9, 12, 9);
    matchRow->setSpacing(8);
    match_ = new QComboBox(matchLine);
    match_->setObjectName("matchAll");
    match_->addItems({"Any", "All"});
    // The index is the flag itself, 0 for any and 1 for all, so the order of the two items must
    // not change. It is set before connecting, so showing the folder doesn't count as an edit.
    match_->setCurrentIndex(folder_.criteria.matchAll ? 1 : 0);
    match_->setAccessibleName("Match any or all rules");
    match_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(match_, &QComboBox::currentIndexChanged, this, [this](int i) { folder_.criteria.matchAll = i == 1; });
    matchRow->addWidget(match_);
    matchRow->addWidget(new QLabel("of the following are true:", matchLine));
    matchRow->addStretch(1);
    auto* append = rowButton("list-add-symbolic", "+", "Add a rule at the end", matchLine);
    append->setObjectName("appendRule");
    // This button lies outside the rows and survives the rebuild, so it can call it directly,
    // unlike the buttons within a row.
    connect(append, &QPushButton::clicked, this, [this] {
        folder_.criteria.rules.push_back(newRule());
        rebuildRules();
    });
    matchRow->addWidget(append);
    boxColumn->addWidget(matchLine);
    auto* rulesHolder = new QWidget(box);
    rules_ = new QVBoxLayout(rulesHolder);
    rules_->setContentsMargins(0, 0, 0, 0);
    rules_->setSpacing(0);
    boxColumn->addWidget(rulesHolder);
    bodyColumn->addWidget(box);
    column->addWidget(body);
    column->addWidget(sheet_parts::hairline(this));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(14, 14, 14, 14);
    buttons->setSpacing(10);
    // An id of -1 marks a folder that hasn't been stored yet, so there is nothing to delete.
    if (folder_.id != -1) {
        auto* remove = new QPushButton("Delete", this);
        remove->setObjectName("deleteSmartFolder");
        remove->setAutoDefault(false);
        connect(remove, &QPushButton::clicked, this, [this] {
            // Set first, so that a close coming back from the model doesn't run the cancel path in
            // done a second time.
            closing_ = true;
            const SmartFolder stored = folder_;
            model_->deleteSmartFolder(stored);
            model_->closeSmartFolderEditor();
            QDialog::done(QDialog::Rejected);
        });
        buttons->addWidget(remove);
    }
    buttons->addStretch(1);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("smartFolderCancel");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    ok_ = new QPushButton("OK", this);
    ok_->setObjectName("smartFolderOK");
    ok_->setDefault(true);
    sheet_parts::makeProminent(ok_);
    connect(ok_, &QPushButton::clicked, this, &SmartFolderEditor::save);
    buttons->addWidget(ok_);
    column->addLayout(buttons);

    // Both calls wait until here because they use rules_ and ok_, which are created above.
    rebuildRules();
    refreshTitle();
    // The name is what is typed first.
    name_->setFocus();
    // With the whole name selected, the first key typed replaces it.
    name_->selectAll();
}

// Keeps the title and OK in step with the name. A new folder keeps its fixed title while it is
// being named.
void SmartFolderEditor::refreshTitle() {
    const QString title =
        folder_.id == -1 ? QString("New Smart Folder") : "Smart Folder: " + QString::fromStdString(folder_.name);
    title_->setText(title);
    setWindowTitle(title);
    // A name made only of spaces and tabs counts as blank. The trimming serves this test alone;
    // the name itself is kept as typed.
    ok_->setEnabled(!trimmedSpacesAndTabs(folder_.name).empty());
}

void SmartFolderEditor::rebuildRules() {
    // Called directly, or queued from a row's own control: never from inside a row's handler.
    while (auto* item = rules_->takeAt(0)) {
        // takeAt removes the item from the layout but deletes nothing, so both the widget and its
        // item must be deleted here.
        delete item->widget();
        delete item;
    }
    // Every rule adds two items, a hairline and its row, so the row of rule i is item 2i + 1; rule
    // 2 is item 5. The handlers in ruleRow use this to find a row again after a rebuild.
    for (std::size_t i = 0; i < folder_.criteria.rules.size(); ++i) {
        rules_->addWidget(sheet_parts::hairline(this));
        rules_->addWidget(ruleRow(i));
    }
}

// Builds the controls for one rule, with a value editor that suits its field and operator. The
// index must be within the list of rules.
QWidget* SmartFolderEditor::ruleRow(std::size_t index) {
    // This reference is good only while the row is being built; adding or erasing a rule can move
    // the list, so no handler may keep it.
    SmartRule& rule = folder_.criteria.rules[index];
    auto* row = new QWidget(this);
    row->setObjectName("ruleRow");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(36, 7, 12, 7);
    line->setSpacing(8);

    auto* field = new QComboBox(row);
    field->setObjectName("ruleField");
    field->setAccessibleName("Field");
    field->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (std::size_t g = 0; g < kFieldGroups.size(); ++g) {
        // A separator takes up an index of its own: the first group fills 0 to 3, the separator is
        // 4 and Content is 5. That is why entries are found by their stored value and not by
        // position.
        if (g > 0) field->insertSeparator(field->count());
        for (const auto f : kFieldGroups[g]) field->addItem(fieldLabel(f), static_cast<int>(f));
    }
    field->setCurrentIndex(field->findData(static_cast<int>(rule.field)));
    line->addWidget(field);

    auto* op = new QComboBox(row);
    op->setObjectName("ruleOperator");
    op->setAccessibleName("Operator");
    op->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (const auto o : SmartRule::options(rule.field)) op->addItem(opLabel(o), static_cast<int>(o));
    // findData returns -1 for an operator the field doesn't offer; max turns that into the first
    // entry, so the box is never blank while there are operators to show.
    op->setCurrentIndex(std::max(0, op->findData(static_cast<int>(rule.op))));
    line->addWidget(op);

    const std::string id = rule.id;
    // Looks the rule up afresh on each use, so a handler still reaches the right one after others
    // were added or removed. It returns null if the rule itself is gone.
    auto find = [this, id]() -> SmartRule* {
        for (auto& r : folder_.criteria.rules) {
            if (r.id == id) return &r;
        }
        return nullptr;
    };
    // activated reports only a choice by the user, so setting the current entry from code doesn't
    // trigger it. The rebuild follows because a new field brings other operators and possibly
    // another value editor.
    connect(field, &QComboBox::activated, this, [this, field, find, index](int) {
        if (SmartRule* r = find()) *r = withField(*r, static_cast<Field>(field->currentData().toInt()));
        // Queued, as rebuildRules deletes the box that is sending this signal; it must run after
        // the handler has returned.
        QMetaObject::invokeMethod(this, [this, index] {
            rebuildRules();
            if (auto* item = rules_->itemAt(static_cast<int>(index) * 2 + 1)) {
                // The old box took the keyboard focus with it, so the focus goes to its successor
                // in the same row.
                if (auto* again = item->widget()->findChild<QComboBox*>("ruleField")) again->setFocus();
            }
        }, Qt::QueuedConnection);
    });
    connect(op, &QComboBox::activated, this, [this, op, find, index](int) {
        SmartRule* r = find();
        if (!r) return;
        const Op chosen = static_cast<Op>(op->currentData().toInt());
        // Has to be worked out before the new operator is stored. On a date, going from "is after"
        // to "is in the last" swaps the date box for a number of days, but going from "is after"
        // to "is before" keeps the box, and the row needs no rebuild.
        const bool editorChanges = SmartRule::isDate(r->field) && ((r->op == Op::inLast) != (chosen == Op::inLast));
        r->op = chosen;
        if (editorChanges) {
            QMetaObject::invokeMethod(this, [this, index] {
                rebuildRules();
                if (auto* item = rules_->itemAt(static_cast<int>(index) * 2 + 1)) {
                    if (auto* again = item->widget()->findChild<QComboBox*>("ruleOperator")) again->setFocus();
                }
            }, Qt::QueuedConnection);
        }
    });

    // Adds a text box bound to the rule's text. A positive width is fixed; 0 stands for a box of
    // at least 120 that takes the free space in the row. It borrows local variables, so it may be
    // called only while the row is being built.
    auto textField = [&](int width, const QString& placeholder, const QString& name) {
        auto* value = new QLineEdit(QString::fromStdString(rule.text), row);
        value->setObjectName("ruleValue");
        value->setPlaceholderText(placeholder);
        value->setAccessibleName(name);
        if (width > 0) value->setFixedWidth(width);
        else value->setMinimumWidth(120);
        // Holds its own copy of find, which outlives this function, and not the rule reference.
        connect(value, &QLineEdit::textEdited, this, [find](const QString& text) {
            if (SmartRule* r = find()) r->text = text.toStdString();
        });
        line->addWidget(value, width > 0 ? 0 : 1);
    };
    // Must come before the general date case, which would otherwise claim this operator as well.
    // The number of days is kept in the rule's text, not in its date.
    if (SmartRule::isDate(rule.field) && rule.op == Op::inLast) {
        textField(70, "30", "Number of days");
        line->addWidget(new QLabel("days", row));
        line->addStretch(1);
    } else if (SmartRule::isDate(rule.field)) {
        auto* date = new QDateTimeEdit(row);
        date->setObjectName("ruleDate");
        date->setAccessibleName("Date");
        date->setCalendarPopup(true);
        date->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat) + " HH:mm");
        // The rule stores seconds since the epoch as a double, rounded here to a whole second:
        // 1700000000.6 becomes 1700000001. As the handler is connected afterwards, merely showing
        // the rule leaves its stored date unchanged.
        date->setDateTime(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::llround(rule.date))));
        connect(date, &QDateTimeEdit::dateTimeChanged, this, [find](const QDateTime& when) {
            if (SmartRule* r = find()) r->date = static_cast<double>(when.toSecsSinceEpoch());
        });
        line->addWidget(date);
        line->addStretch(1);
    } else if (rule.field == Field::size) {
        textField(90, "10", "Size in megabytes");
        line->addWidget(new QLabel("MB", row));
        line->addStretch(1);
    } else {
        textField(0, {}, "Value to match");
    }

    // The last rule can't be removed. Adding or removing a rule rebuilds the rows, which works
    // this out again for each of them.
    const bool canRemove = folder_.criteria.rules.size() > 1;
    auto* remove = rowButton("list-remove-symbolic", "\u2212", "Remove this rule", row);
    remove->setObjectName("removeRule");
    remove->setEnabled(canRemove);
    connect(remove, &QPushButton::clicked, this, [this, id] {
        // Goes by id, as the list may have shifted since this row was built. If the id is already
        // gone, nothing is erased.
        std::erase_if(folder_.criteria.rules, [&](const SmartRule& r) { return r.id == id; });
        QMetaObject::invokeMethod(this, [this] { rebuildRules(); }, Qt::QueuedConnection);
    });
    line->addWidget(remove);
    auto* insert = rowButton("list-add-symbolic", "+", "Add a rule below this one", row);
    insert->setObjectName("insertRule");
    connect(insert, &QPushButton::clicked, this, [this, id] {
        auto at = std::find_if(folder_.criteria.rules.begin(), folder_.criteria.rules.end(),
                               [&](const SmartRule& r) { return r.id == id; });
        // Inserting before at + 1 puts the new rule right below this one: from the first of three
        // rows it becomes the second of four. If this rule is gone, the new one goes to the end,
        // since end() + 1 would be invalid.
        folder_.criteria.rules.insert(at == folder_.criteria.rules.end() ? at : at + 1, newRule());
        QMetaObject::invokeMethod(this, [this] { rebuildRules(); }, Qt::QueuedConnection);
    });
    line->addWidget(insert);
    return row;
}

// Reached from OK and, through done, from any other attempt to accept. With a blank name it
// returns before anything is changed, and the dialog stays open.
void SmartFolderEditor::save() {
    if (trimmedSpacesAndTabs(folder_.name).empty()) return;
    // Has to be set before the model is called: a close that comes back through done would
    // otherwise be taken for a cancel, or start the saving again.
    closing_ = true;
    const SmartFolder edited = folder_;
    model_->saveSmartFolder(edited);
    // Calls the base version directly, since the override has nothing left to do once the folder
    // is saved.
    QDialog::done(QDialog::Accepted);
}

void SmartFolderEditor::done(int result) {
    // Return with a blank name does nothing; Escape and every other way out cancel.
    if (result == QDialog::Accepted && !closing_) return save();
    if (!closing_) {
        // Marked before the model is told, so that if the model closes the dialog in response,
        // this branch isn't entered again.
        closing_ = true;
        model_->closeSmartFolderEditor();
    }
    QDialog::done(result);
}

}  // namespace orvane
