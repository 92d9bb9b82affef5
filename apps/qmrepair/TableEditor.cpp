/*
 * Builds a window that edits one table through a navigator, a grid and a locate dialog, which
 * share a single data source. The table and the source belong to a component owner held by the
 * form, while the controls belong to Qt's parent tree, so teardown has to unlink the two sides in
 * order. The form does not open the table: the caller names and opens it between construction and
 * exec(). Closing passes through done(), which drops an unfinished edit before the dialog ends.
 */
#include "apps/qmrepair/TableEditor.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "apps/qmrepair/EditorMessages.h"
#include "engine/components/table/VellumTable.h"
#include "platform/db/base/Component.h"
#include "platform/db/base/ErrorDisplay.h"
#include "platform/db/links/DataSource.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/DataNavigator.h"
#include "platform/ui/EventHandler.h"
#include "platform/ui/ScreenCentre.h"
#include "platform/ui/LocateDialog.h"

namespace qmrepair {

using platform::ui::TNavigateBtn;

TfrmEdit::TfrmEdit(QWidget* parent, const TNewTable& newTable)
    : QDialog(parent), components_(std::make_unique<platform::db::TComponent>())
{
    setObjectName(QStringLiteral("frmEdit"));
    setWindowTitle(QString::fromLatin1(kEditorCaption));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    resize(kWidth, kHeight);

    // The form keeps a bare pointer and never deletes the table itself, so a table made by
    // newTable must belong to the owner it is given.
    tbl_ = newTable ? newTable(components_.get()) : platform::db::CreateComponent<vellum::TVellumTable>(components_.get());
    tbl_->SetName("tbl");
    tbl_->SetSessionName("Default");
    tbl_->SetAutoDisplayLabels(false);
    tbl_->SetCopyOnAppend(false);
    ds_ = platform::db::CreateComponent<platform::db::TDataSource>(components_.get());
    ds_->SetName("ds");
    ds_->SetDataSet(tbl_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    panel1_ = new QWidget(this);
    panel1_->setObjectName(QStringLiteral("Panel1"));
    auto* bar = new QHBoxLayout(panel1_);
    bar->setContentsMargins(4, 4, 4, 4);
    dbNavigator1_ = new platform::ui::TDataNavigator(panel1_);
    dbNavigator1_->setObjectName(QStringLiteral("DBNavigator1"));
    dbNavigator1_->SetFlat(true);
    dbNavigator1_->SetShowHint(true);
    dbNavigator1_->SetDataSource(ds_);
    speedButton1_ = new QToolButton(panel1_);
    speedButton1_->setObjectName(QStringLiteral("SpeedButton1"));
    speedButton1_->setAutoRaise(true);
    speedButton1_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    speedButton1_->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    speedButton1_->setToolTip(QStringLiteral("Find"));
    speedButton1_->setFixedSize(25, 25);
    bar->addWidget(dbNavigator1_);
    bar->addWidget(speedButton1_);
    bar->addStretch(1);
    outer->addWidget(panel1_);

    // Every field, titled with its name (display labels are off), one title line.
    wwDBGrid1_ = new platform::ui::TDataGrid(this);
    wwDBGrid1_->setObjectName(QStringLiteral("wwDBGrid1"));
    wwDBGrid1_->SetDataSource(ds_);
    outer->addWidget(wwDBGrid1_, 1);

    wwLocateDialog1_ = new platform::ui::TLocateDialog(this);
    wwLocateDialog1_->setObjectName(QStringLiteral("wwLocateDialog1"));
    wwLocateDialog1_->Caption = QStringLiteral("Locate Field Value");
    wwLocateDialog1_->MatchType = platform::ui::TLocateMatchType::mtPartialMatchStart;
    wwLocateDialog1_->CaseSensitive = false;
    wwLocateDialog1_->SortFields = platform::ui::TLocateFieldOrder::fsSortByFieldName;
    wwLocateDialog1_->DefaultButton = platform::ui::TLocateDefaultButton::dbFindNext;
    wwLocateDialog1_->ShowMessages = true;
    wwLocateDialog1_->SetDataSource(ds_);

    connect(speedButton1_, &QToolButton::clicked, this, platform::ui::Guarded([this] { SpeedButton1Click(); }));
}

// The members are destroyed after this body but before QDialog deletes the child widgets, so
// without the unlinking the controls would outlive the source they point to.
TfrmEdit::~TfrmEdit()
{
    // The controls let go of the source before the components go.
    dbNavigator1_->SetDataSource(nullptr);
    wwDBGrid1_->SetDataSource(nullptr);
    wwLocateDialog1_->SetDataSource(nullptr);
    // Goes through the guard because an exception leaving a destructor would end the program.
    platform::db::GuardedCall([this] { tbl_->Close(); });
}

void TfrmEdit::SpeedButton1Click() { wwLocateDialog1_->Execute(this); }

// The F2 handler releases the form once its modal loop has ended: nothing is freed here.
void TfrmEdit::FormClose() {}

// QDialog brings accept, reject and the window's close button together here, so the pending edit
// is handled in one place.
void TfrmEdit::done(int result)
{
    FormClose();
    // A change still pending is dropped, as closing the dataset drops it.
    platform::db::GuardedCall([this] {
        // A table that is closed or merely browsing has nothing to cancel and is left alone.
        if (tbl_->Active() && (tbl_->State() == platform::db::dsEdit || tbl_->State() == platform::db::dsInsert))
            tbl_->Cancel();
    });
    QDialog::done(result);
}

void TfrmEdit::showEvent(QShowEvent* event)
{
    // Show events also come when a minimised window is restored; the flag keeps the window where
    // the user has moved it since the first one.
    if (!centred_) {
        centred_ = true;
        platform::ui::CentreOnScreen(*this);
    }
    QDialog::showEvent(event);
}

}  // namespace qmrepair
