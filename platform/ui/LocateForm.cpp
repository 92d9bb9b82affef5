/*
 * Shows the locate dialog's settings in controls and runs its searches. The constructor copies the
 * settings in, and from then on the controls hold the state until Apply writes it back, just
 * before a search. Closing without a search therefore leaves the dialog's settings as they were.
 * The form stays open after a search, so Find Next can be pressed repeatedly.
 */
#include "platform/ui/LocateForm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/db/links/DataSource.h"
#include "platform/ui/CodePageText.h"
#include "platform/ui/EventHandler.h"
#include "platform/ui/LocateDialog.h"

namespace platform::ui {

namespace {

QPushButton* Button(QWidget* parent, const char* name, const char* caption)
{
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    // Push buttons in a QDialog are auto-default, which would let a focused button take Enter from
    // the one chosen as default below.
    button->setAutoDefault(false);
    return button;
}

int CodePageOf(const TLocateDialog& dialog)
{
    platform::db::TDataSource* source = dialog.DataSource();
    // 1252 stands in when there is no dataset; FieldNames is empty then, so no name is decoded
    // with it.
    return source != nullptr && source->DataSet() != nullptr ? source->DataSet()->CodePage() : 1252;
}

}  // namespace

TLocateForm::TLocateForm(TLocateDialog& dialog, QWidget* owner) : QDialog(owner), dialog_(dialog)
{
    setObjectName(QStringLiteral("LocateForm"));
    setWindowTitle(dialog.Caption);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto* outer = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* valueLabel = new QLabel(QStringLiteral("Field Value:"), this);
    searchValue_ = new QLineEdit(this);
    searchValue_->setObjectName(QStringLiteral("SearchValue"));
    searchValue_->setText(dialog.FieldValue);
    valueLabel->setBuddy(searchValue_);
    left->addWidget(valueLabel);
    left->addWidget(searchValue_);

    auto* fieldsBox = new QGroupBox(QStringLiteral("Fields"), this);
    auto* fieldsLayout = new QVBoxLayout(fieldsBox);
    fieldsList_ = new QListWidget(fieldsBox);
    fieldsList_->setObjectName(QStringLiteral("FieldsList"));
    const int codePage = CodePageOf(dialog);
    for (const std::string& name : dialog.FieldNames()) {
        auto* item = new QListWidgetItem(CodePageToQString(name, codePage), fieldsList_);
        // The item shows decoded text but keeps the name's original bytes, so Apply gets back
        // exactly the name the dataset uses, without converting from QString.
        item->setData(Qt::UserRole, QByteArray::fromStdString(name));
        // The comparison is by exact bytes, so a SearchField that differs in case is not selected
        // here.
        if (name == dialog.SearchField) fieldsList_->setCurrentItem(item);
    }
    // With no matching name the first field is taken; an empty list keeps no current item, which
    // Apply allows for.
    if (fieldsList_->currentItem() == nullptr && fieldsList_->count() > 0) fieldsList_->setCurrentRow(0);
    fieldsLayout->addWidget(fieldsList_);
    left->addWidget(fieldsBox, 1);

    caseSensitive_ = new QCheckBox(QStringLiteral("Case sensitive"), this);
    caseSensitive_->setObjectName(QStringLiteral("CaseSensitiveCheck"));
    caseSensitive_->setChecked(dialog.CaseSensitive);
    left->addWidget(caseSensitive_);

    auto* matchBox = new QGroupBox(QStringLiteral("Match"), this);
    auto* matchLayout = new QVBoxLayout(matchBox);
    // The two radio buttons share matchBox as parent, which makes them exclusive, so Apply needs
    // to read only one of them.
    exactMatch_ = new QRadioButton(QStringLiteral("Whole value"), matchBox);
    exactMatch_->setObjectName(QStringLiteral("ExactMatchBtn"));
    partialMatch_ = new QRadioButton(QStringLiteral("Start of value"), matchBox);
    partialMatch_->setObjectName(QStringLiteral("PartialMatchStartBtn"));
    (dialog.MatchType == TLocateMatchType::mtExactMatch ? exactMatch_ : partialMatch_)->setChecked(true);
    matchLayout->addWidget(exactMatch_);
    matchLayout->addWidget(partialMatch_);
    left->addWidget(matchBox);
    outer->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    firstBtn_ = Button(this, "FirstBtn", "First");
    nextBtn_ = Button(this, "NextBtn", "Find Next");
    closeBtn_ = Button(this, "CloseBtn", "Close");
    (dialog.DefaultButton == TLocateDefaultButton::dbFindNext ? nextBtn_ : firstBtn_)->setDefault(true);
    right->addWidget(firstBtn_);
    right->addWidget(nextBtn_);
    right->addWidget(closeBtn_);
    right->addStretch(1);
    outer->addLayout(right);

    // Apply has to run first, because the search reads its field, value and options from the
    // dialog and not from the controls. The same holds for Find Next.
    connect(firstBtn_, &QPushButton::clicked, this, Guarded([this] {
        Apply();
        dialog_.FindFirst();
    }));
    connect(nextBtn_, &QPushButton::clicked, this, Guarded([this] {
        Apply();
        dialog_.FindNext();
    }));
    connect(closeBtn_, &QPushButton::clicked, this, &QDialog::accept);
    // Typing goes to the value at once, and Enter still reaches the default button from there.
    searchValue_->setFocus();
}

TLocateForm::~TLocateForm() = default;

void TLocateForm::Apply()
{
    // The text is taken as typed, so leading and trailing spaces count in the comparison.
    dialog_.FieldValue = searchValue_->text();
    const QListWidgetItem* item = fieldsList_->currentItem();
    // Without a current item the name becomes empty, and the search then returns false without
    // touching the dataset.
    dialog_.SearchField = item != nullptr ? item->data(Qt::UserRole).toByteArray().toStdString() : std::string();
    dialog_.CaseSensitive = caseSensitive_->isChecked();
    dialog_.MatchType = exactMatch_->isChecked() ? TLocateMatchType::mtExactMatch : TLocateMatchType::mtPartialMatchStart;
}

}  // namespace platform::ui
