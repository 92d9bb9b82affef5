#pragma once
// TfrmEdit, the table editor: one Quillmark table in a grid, with a navigator and a "Find"
// button over it. The caller sets tbl's TableName, opens tbl and shows the form modally; the
// caller releases it. Closing the form cancels a change still pending (as closing the dataset
// does). Every component carries its component name as its object name. GUI thread only.

#include <QDialog>
#include <functional>
#include <memory>

class QToolButton;

namespace platform::db {
class TComponent;
class TDataSource;
}  // namespace platform::db

namespace platform::ui {
class TDataGrid;
class TDataNavigator;
class TLocateDialog;
}  // namespace platform::ui

namespace vellum {
class TVellumTable;
}

namespace qmrepair {

class TfrmEdit : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 696;
    static constexpr int kHeight = 480;

    // Makes tbl with its owner (default: a plain TVellumTable).
    using TNewTable = std::function<vellum::TVellumTable*(platform::db::TComponent* owner)>;

    explicit TfrmEdit(QWidget* parent = nullptr, const TNewTable& newTable = {});
    ~TfrmEdit() override;

    QWidget* Panel1() const { return panel1_; }
    platform::ui::TDataNavigator* DBNavigator1() const { return dbNavigator1_; }
    QToolButton* SpeedButton1() const { return speedButton1_; }
    platform::ui::TDataGrid* wwDBGrid1() const { return wwDBGrid1_; }
    platform::db::TDataSource* ds() const { return ds_; }
    vellum::TVellumTable* tbl() const { return tbl_; }
    platform::ui::TLocateDialog* wwLocateDialog1() const { return wwLocateDialog1_; }

    void done(int result) override;

protected:
    void SpeedButton1Click();
    void FormClose();

    void showEvent(QShowEvent* event) override;

private:
    // The form's non-visual components (ds, tbl); destroyed after the controls let go.
    std::unique_ptr<platform::db::TComponent> components_;
    QWidget* panel1_ = nullptr;
    platform::ui::TDataNavigator* dbNavigator1_ = nullptr;
    QToolButton* speedButton1_ = nullptr;
    platform::ui::TDataGrid* wwDBGrid1_ = nullptr;
    platform::db::TDataSource* ds_ = nullptr;
    vellum::TVellumTable* tbl_ = nullptr;
    platform::ui::TLocateDialog* wwLocateDialog1_ = nullptr;
    bool centred_ = false;
};

}  // namespace qmrepair
