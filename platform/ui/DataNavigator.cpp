/*
 * Builds the buttons and keeps their enabled state in step with the dataset behind a private data
 * link. Link notifications lead to UpdateButtons; clicks pass through Guarded to BtnClick, which
 * calls the dataset and then updates the buttons. The look table, hints and button array are all
 * indexed by the value of TNavigateBtn, so their order must match the enum.
 */
#include "platform/ui/DataNavigator.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "platform/db/links/DataLink.h"
#include "platform/db/links/DataSource.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/EventHandler.h"

namespace platform::ui {

namespace {

// The name and hint are read as Latin-1 and the glyph as UTF-8, so only the glyph may hold
// characters beyond Latin-1.
struct TButtonLook {
    const char* name;
    const char* glyph;
    const char* hint;
};

// Row order decides the action: the constructor casts the row index to TNavigateBtn, so a swapped
// row would put one button's glyph on another's action.
constexpr std::array<TButtonLook, kNavigateBtnCount> kLooks{{
    {"First", "|<", "First record"},
    {"Prior", "<", "Prior record"},
    {"Next", ">", "Next record"},
    {"Last", ">|", "Last record"},
    {"Insert", "+", "Insert record"},
    {"Delete", "-", "Delete record"},
    {"Post", "\u2713", "Post edit"},
    {"Cancel", "\u2715", "Cancel edit"},
    {"Refresh", "\u21bb", "Refresh data"},
}};

constexpr char kDeleteRecordQuestion[] = "Delete record?";

}  // namespace

// Turns each of these dataset notifications into a full recompute, so no state is tracked between
// them. The navigator owns the link, which keeps the reference valid.
class TDataNavigator::TNavigatorLink : public platform::db::TDataLink {
public:
    explicit TNavigatorLink(TDataNavigator& navigator) : navigator_(navigator) {}

protected:
    void ActiveChanged() override { navigator_.UpdateButtons(); }
    void DataSetChanged() override { navigator_.UpdateButtons(); }
    void EditingChanged() override { navigator_.UpdateButtons(); }

private:
    TDataNavigator& navigator_;
};

TDataNavigator::TDataNavigator(QWidget* parent) : QWidget(parent), link_(std::make_unique<TNavigatorLink>(*this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < kNavigateBtnCount; ++i) {
        const TButtonLook& look = kLooks[static_cast<std::size_t>(i)];
        auto* button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(look.name));
        button->setText(QString::fromUtf8(look.glyph));
        button->setAutoRaise(true);
        button->setFixedSize(25, 25);
        // A click leaves the keyboard focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        hints_[static_cast<std::size_t>(i)] = QString::fromLatin1(look.hint);
        button->setToolTip(hints_[static_cast<std::size_t>(i)]);
        const auto kind = static_cast<TNavigateBtn>(i);
        // The kind is captured by value because the loop index is gone by the time of a click.
        connect(button, &QToolButton::clicked, this, Guarded([this, kind] { BtnClick(kind); }));
        layout->addWidget(button);
        buttons_[static_cast<std::size_t>(i)] = button;
    }
    // Must follow the loop, since UpdateButtons dereferences every button pointer.
    UpdateButtons();
}

// Detaches while the button array still exists: it is declared after link_ and so destroyed before
// it, and a notification during detaching would use it.
TDataNavigator::~TDataNavigator() { link_->SetDataSource(nullptr); }

void TDataNavigator::SetDataSource(platform::db::TDataSource* source)
{
    link_->SetDataSource(source);
    UpdateButtons();
}

platform::db::TDataSource* TDataNavigator::DataSource() const { return link_->DataSource(); }

void TDataNavigator::SetButtonVisible(TNavigateBtn kind, bool visible) { Button(kind)->setVisible(visible); }

void TDataNavigator::SetFlat(bool flat)
{
    for (QToolButton* button : buttons_) button->setAutoRaise(flat);
}

void TDataNavigator::SetShowHint(bool show)
{
    // The texts stay in hints_, so turning hints on again restores them, including those set while
    // hints were off.
    showHint_ = show;
    for (int i = 0; i < kNavigateBtnCount; ++i)
        buttons_[static_cast<std::size_t>(i)]->setToolTip(show ? hints_[static_cast<std::size_t>(i)] : QString());
}

void TDataNavigator::SetHint(TNavigateBtn kind, const QString& hint)
{
    hints_[static_cast<std::size_t>(kind)] = hint;
    if (showHint_) Button(kind)->setToolTip(hint);
}

void TDataNavigator::UpdateButtons()
{
    // Null when the link is inactive, so each use of dataSet below is guarded by active. For a
    // modifiable, empty dataset that is not editing, Insert is enabled and Delete is not.
    platform::db::TDataSet* dataSet = link_->Active() ? link_->DataSet() : nullptr;
    const bool active = dataSet != nullptr;
    const bool editing = active && link_->Editing();
    const bool canModify = active && !editing && dataSet->CanModify();
    auto set = [this](TNavigateBtn kind, bool enabled) { Button(kind)->setEnabled(enabled); };
    set(TNavigateBtn::nbFirst, active && !dataSet->Bof());
    set(TNavigateBtn::nbPrior, active && !dataSet->Bof());
    set(TNavigateBtn::nbNext, active && !dataSet->Eof());
    set(TNavigateBtn::nbLast, active && !dataSet->Eof());
    set(TNavigateBtn::nbInsert, canModify);
    set(TNavigateBtn::nbDelete, canModify && !dataSet->IsEmpty());
    set(TNavigateBtn::nbPost, editing);
    set(TNavigateBtn::nbCancel, editing);
    set(TNavigateBtn::nbRefresh, active && !editing);
}

void TDataNavigator::BtnClick(TNavigateBtn kind)
{
    // Checked again because BtnClick is public and can be called whatever the button's state.
    platform::db::TDataSet* dataSet = link_->Active() ? link_->DataSet() : nullptr;
    if (dataSet == nullptr) return;
    switch (kind) {
    case TNavigateBtn::nbFirst: dataSet->First(); break;
    case TNavigateBtn::nbPrior: dataSet->Prior(); break;
    case TNavigateBtn::nbNext: dataSet->Next(); break;
    case TNavigateBtn::nbLast: dataSet->Last(); break;
    case TNavigateBtn::nbInsert: dataSet->Insert(); break;
    case TNavigateBtn::nbDelete: {
        if (confirmDelete_) {
            TMessageRequest ask;
            ask.owner = window();
            ask.text = QString::fromLatin1(kDeleteRecordQuestion);
            ask.type = TMsgDlgType::mtConfirmation;
            ask.buttons = mbOK | mbCancel;
            // This leaves only the switch, so the buttons are still updated after a refusal.
            if (Dialogs().MessageDlg(ask) != mrOk) break;
        }
        dataSet->Delete();
        break;
    }
    case TNavigateBtn::nbPost: dataSet->Post(); break;
    case TNavigateBtn::nbCancel: dataSet->Cancel(); break;
    case TNavigateBtn::nbRefresh: dataSet->Refresh(); break;
    }
    // Skipped when a dataset call throws; for a click, Guarded then handles the exception.
    UpdateButtons();
}

}  // namespace platform::ui
