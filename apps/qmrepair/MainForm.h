#pragma once
// TMainForm, the one window of qmrepair: the repair run over the data or the schedule folder
// (with index rebuild and compaction on request), the in-use check that precedes it, and the
// places of the date fix, the ACORD log rebuild and the F2 table editor. Every component
// carries its component name as its object name.

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "apps/qmrepair/MaintenanceTable.h"
#include "apps/qmrepair/PrivateFolder.h"
#include "platform/ui/Form.h"

class QCheckBox;
class QLabel;
class QToolButton;

namespace platform::db {
class TComponent;
class TStringList;
}  // namespace platform::db

namespace platform::ui {
class TAnimatedIcon;
class TFileDialog;
class TProgressBar;
}  // namespace platform::ui

namespace qmrepair {

class TSyncTable;

// What the form reaches beyond itself; each has the program's own default.
struct TRepairServices {
    // A new table component (default: the table component TVellumTable).
    std::function<std::unique_ptr<TMaintenanceTable>()> newTable;
    // "Ask the application to terminate" (default: a queued quit).
    std::function<void()> terminate;
    // Starts a program by its Windows name (default: the platform's shell start).
    std::function<void(const std::string& program)> startProgram;
    // "Process pending messages" between two tables (default: QCoreApplication::processEvents).
    std::function<void()> pump;
    // Whether the program folder can hold the private folder's files.
    TCanCreateFileIn canCreateFileIn;
    // A new TSyncTable of the ACORD log rebuild with its owner (default: the component itself).
    std::function<TSyncTable*(platform::db::TComponent* owner)> newSyncTable;
    // The login name the sign-in dialog starts with (default: the platform's).
    std::function<std::string()> loginName;
};

class TMainForm : public platform::ui::TForm {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 464;
    static constexpr int kClientHeight = 170;
    static constexpr int kHelpContext = 163;

    // Builds the components and runs FormCreate. Services left empty get their defaults.
    explicit TMainForm(TRepairServices services = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    std::string DataFolder;
    std::string ScheduleFolder;

    // The handlers of the two repair buttons.
    void RepairBtnClick();
    void RepairSchBtnClick();
    // The in-use check of the data folder's SYSTEM.DAT; true when the run may go on.
    bool CheckDatabaseFree();
    // The repair run over the folder (ending in a delimiter).
    void RepairTables(const std::string& folder, bool compact);

    // True from a repair button's click until its handler has reset the form.
    bool Busy() const { return busy_; }
    const std::string& HelpFile() const { return helpFile_; }

    QWidget* AdvPanel1() const { return advPanel1_; }
    QToolButton* RepairBtn() const { return repairBtn_; }
    QToolButton* RepairSchBtn() const { return repairSchBtn_; }
    QToolButton* RebuildAcordBtn() const { return rebuildAcordBtn_; }
    QToolButton* FixDupeBtn() const { return fixDupeBtn_; }
    QCheckBox* OverwriteIdxChk() const { return overwriteIdxChk_; }
    QCheckBox* CompactChk() const { return compactChk_; }
    platform::ui::TAnimatedIcon* AniIcon1() const { return aniIcon1_; }
    platform::ui::TProgressBar* AdvProgressBar1() const { return advProgressBar1_; }
    QLabel* LblNotice() const { return lblNotice_; }
    platform::ui::TFileDialog* OpenDialog1() const { return openDialog1_; }

protected:
    void FormCreate();
    void FormClose(platform::ui::TCloseAction& action) override;
    // Key preview: every key of the form and its controls comes here first; a key set to 0 is
    // consumed.
    virtual void FormKeyDown(int& key, Qt::KeyboardModifiers shift);
    // F2: the table editor on a chosen table, after the sign-in (TableEditorKey.cpp); ignored
    // while a run is busy.
    virtual void TableEditorKeyDown(int& key, Qt::KeyboardModifiers shift);
    // The date fix and the ACORD log rebuild: nothing yet.
    virtual void RebuildAcordBtnClick();
    virtual void FixDupeBtnClick();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class TDateFix;
    friend class TAcordLogRebuild;

    void BuildComponents();
    void RunRepair(const std::string& folder);
    // The sorted table names of the folder; with none, the "data files are missing" box, the
    // start of qmconfig and a quit, and false.
    bool ListTables(const std::string& folder, platform::db::TStringList& names);
    // True when the key was consumed.
    bool PreviewKey(QKeyEvent* event);
    void ShowBox(const char* text, int type);
    void SetNotice(const std::string& text);

    TRepairServices services_;
    bool busy_ = false;
    std::string helpFile_;

    QWidget* advPanel1_ = nullptr;
    QToolButton* repairBtn_ = nullptr;
    QToolButton* repairSchBtn_ = nullptr;
    QToolButton* rebuildAcordBtn_ = nullptr;
    QToolButton* fixDupeBtn_ = nullptr;
    QCheckBox* overwriteIdxChk_ = nullptr;
    QCheckBox* compactChk_ = nullptr;
    platform::ui::TAnimatedIcon* aniIcon1_ = nullptr;
    platform::ui::TProgressBar* advProgressBar1_ = nullptr;
    QLabel* lblNotice_ = nullptr;
    platform::ui::TFileDialog* openDialog1_ = nullptr;
    QObject* winXP1_ = nullptr;
};

}  // namespace qmrepair
