#pragma once
// TMainForm, the one window of qmpurge: the removal list in a grid, OK runs the removal of
// the ticked forms, Cancel unticks everything and ends. Every component carries its
// component name as its object name.

#include <functional>
#include <memory>
#include <string>

#include "apps/qmpurge/RemovalQuery.h"
#include "platform/ui/Form.h"

class QLabel;
class QPushButton;

namespace platform::db {
class TComponent;
class TDataSource;
}  // namespace platform::db

namespace platform::ui {
class TDataGrid;
}

namespace vellum {
class TVellumTable;
}

namespace qmpurge {

// What the form reaches beyond itself; each has the program's own default.
struct TPurgeServices {
    // The query component (default: the engine's query component, owned by the form).
    std::function<std::unique_ptr<TRemovalQuery>(platform::db::TComponent* owner)> newQuery;
    // Deletes a file; the answer is not looked at (default: the platform's DeleteFile).
    std::function<bool(const std::string& path)> deleteFile;
    // "Ask the application to terminate" (default: a queued close of the form, then quit).
    std::function<void()> terminate;
};

class TMainForm : public platform::ui::TForm {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 453;
    static constexpr int kClientHeight = 473;

    // Builds the components and runs FormCreate. Services left empty get their defaults.
    explicit TMainForm(TPurgeServices services = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    // The removal list's field and index definitions and its active index, as the form's
    // table component holds them.
    static void DefineRemovalList(vellum::TVellumTable& table);

    // OK: the removal run.
    void BitBtn1Click();
    // Cancel: every row unticked, then the end.
    void BitBtn2Click();

    QLabel* Label1() const { return label1_; }
    QLabel* Label2() const { return label2_; }
    platform::ui::TDataGrid* WwDBGrid1() const { return wwDBGrid1_; }
    platform::db::TDataSource& WwDeleteTblDS() const { return *wwDeleteTblDS_; }
    vellum::TVellumTable& WwDeleteTbl() const { return *wwDeleteTbl_; }
    TRemovalQuery& WwDelQry() const { return *wwDelQry_; }
    QPushButton* BitBtn1() const { return bitBtn1_; }
    QPushButton* BitBtn2() const { return bitBtn2_; }

protected:
    void FormCreate();
    void FormClose(platform::ui::TCloseAction& action) override;

private:
    void BuildComponents();
    // Steps 2 and 3 of the run: every ticked row with an entry is removed.
    void RemoveTickedForms();
    // After the run, on every path: controls enabled (when the run has not done so already),
    // table and query closed.
    void ResetAfterRun(bool enableControls);
    // Every row's Del set to False, with the table's controls disabled meanwhile.
    void UntickAll();

    TPurgeServices services_;
    // Owner of the dataset components; freed before the widgets.
    std::unique_ptr<platform::db::TComponent> components_;
    vellum::TVellumTable* wwDeleteTbl_ = nullptr;
    platform::db::TDataSource* wwDeleteTblDS_ = nullptr;
    std::unique_ptr<TRemovalQuery> wwDelQry_;

    QLabel* label1_ = nullptr;
    QLabel* label2_ = nullptr;
    platform::ui::TDataGrid* wwDBGrid1_ = nullptr;
    QPushButton* bitBtn1_ = nullptr;
    QPushButton* bitBtn2_ = nullptr;
};

}  // namespace qmpurge
