#pragma once
// TMainFormFm, the one window of qmzip: a small zip archive manager (File, Edit, Options and
// Help menus over the zip kit MainXz) with the dated backups and restores of the data and
// schedule folders. Every component carries its component name as its object name; menu
// items are QActions named after their handlers' items.

#include <QAction>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apps/qmzip/TablesInUseCheck.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/Form.h"
#include "platform/zip/ZipKit.h"

class QLabel;
class QPainter;
class QStyleOptionViewItem;
class QMenu;
class QMenuBar;
class QProgressBar;
class QToolButton;

namespace platform::ui {
class TFileDialog;
class THeaderBar;
class TOwnerDrawListBox;
}  // namespace platform::ui

namespace qmzip {

class TMainFormFm : public platform::ui::TForm {
    Q_OBJECT
public:
    // Builds the components and runs FormCreate. `inUse` answers the data tables in use test
    // (the engine's exclusive open when none is given). The form frees itself when it closes.
    explicit TMainFormFm(std::unique_ptr<TTablesInUseCheck> inUse = nullptr, QWidget* parent = nullptr);
    ~TMainFormFm() override;

    static constexpr int kClientWidth = 616;
    static constexpr int kClientHeight = 430;
    static constexpr int kHelpContext = 375;

    // Component access for the tests.
    platform::zip::TZipKit& MainXz() { return mainXz_; }
    platform::ui::TOwnerDrawListBox* FilesLb() const { return filesLb_; }
    platform::ui::THeaderBar* FilesHd() const { return filesHd_; }
    QLabel* StatusLb() const { return statusLb_; }
    QLabel* HintLb() const { return hintLb_; }
    QProgressBar* ProgressGa() const { return progressGa_; }
    QToolButton* AbortSb() const { return abortSb_; }
    QMenuBar* MainMn() const { return mainMn_; }
    int BusyCount() const { return busy_; }
    std::uint64_t TotalSize() const { return totalSize_; }
    std::uint64_t TotalPacked() const { return totalPacked_; }
    // The area below the menu bar, as the original form's client area.
    QWidget* ClientArea() const { return client_; }

    // Operations the backups and restores share with the manager.
    void SetBusy(bool enter);
    void RefreshArchiveList();
    int ZipResultMessage(int code, const std::string& op);
    void CollectSelectedFiles();
    bool FileOpenMnClick();
    void EditExtractMnClick();

    // Sets the enabled and ticked state of each menu's items (run when a menu opens).
    void FileMnPopup();
    void EditMnPopup();
    void OptionsMnPopup();

    // The hint of the application changed: "" shows StatusLb, any other text HintLb.
    void ApplicationHint(const QString& hint);

protected:
    void FormCreate();
    void FormClose(platform::ui::TCloseAction& action) override;
    bool event(QEvent* event) override;

private:
    // Leaves the busy state on every path.
    class TBusyScope {
    public:
        explicit TBusyScope(TMainFormFm& form) : form_(form) { form_.SetBusy(true); }
        ~TBusyScope() { Leave(); }
        void Leave()
        {
            if (!left_) form_.SetBusy(false);
            left_ = true;
        }
        TBusyScope(const TBusyScope&) = delete;
        TBusyScope& operator=(const TBusyScope&) = delete;

    private:
        TMainFormFm& form_;
        bool left_ = false;
    };

    void BuildMenus();
    void BuildComponents();
    void ConnectKitEvents();
    QAction* AddItem(QMenu* menu, const char* name, const char* caption, void (TMainFormFm::*handler)());

    // File menu.
    void FileNewMnClick();
    void FileOpenMnClickHandler() { FileOpenMnClick(); }
    void FileCloseMnClick();
    void FileTestMnClick();
    void FixNormal1Click();
    void FixAgressive1Click();
    void FixZipFile(bool aggressive);
    void FileDeleteMnClick();
    void BackupQuillmarkData1Click();
    void RestoreBackup1Click();
    void BackupQuillmarkScheduleData1Click();
    void RestoreQuillmarkScheduleData1Click();
    void FileExitMnClick();
    // Edit menu.
    void EditAddMnClick();
    void EditDeleteMnClick();
    void EditUpdateMnClick();
    void EditUpdateZIPDateMnClick();
    void EditSelectAllMnClick();
    void EditExtractMnClickHandler() { EditExtractMnClick(); }
    // Options menu.
    void OptionsUseTempFileMnClick();
    void MultidiskmodeMnClick();
    void NoCompressionClick() { SetCompression(0); }
    void FastestcompressionClick() { SetCompression(1); }
    void NormalcompressionClick() { SetCompression(6); }
    void BestcompressionClick() { SetCompression(9); }
    void ClearDisksMnClick() {}
    void SetCompression(int level);
    // Help menu.
    void HelpAboutMnClick();
    void HelpAboutItemClick();
    void AbortSbClick();

    // Backups and restores.
    void BackupFolder(const std::string& source, const std::string& prefix);
    // True (after the box) when the folder's system.dat is held by another.
    bool DataTablesInUse(const std::string& folder);
    // Runs an open dialog with the title; answers the chosen file as an engine path.
    bool ChooseArchive(const char* title, std::string& archive);
    void SetCurrentArchive(const std::string& archive);
    void ClearList();
    QString TotalsText() const;
    void DrawListLine(QPainter& painter, const QStyleOptionViewItem& option, int row);
    platform::ui::TModalResult Ask(const std::string& text, platform::ui::TMsgDlgType type,
                                   platform::ui::TMsgDlgButtons buttons);
    void SetStatus(const std::string& text);

    std::unique_ptr<TTablesInUseCheck> inUse_;
    platform::zip::TZipKit mainXz_;
    int busy_ = 0;
    std::uint64_t totalSize_ = 0;
    std::uint64_t totalPacked_ = 0;
    std::uint64_t entryCount_ = 0;
    bool testing_ = false;
    int minimumWidth_ = 0;

    QMenuBar* mainMn_ = nullptr;
    QMenu* fileMn_ = nullptr;
    QMenu* editMn_ = nullptr;
    QMenu* optionsMn_ = nullptr;
    QMenu* helpMn_ = nullptr;
    QMenu* fileFixMn_ = nullptr;
    QAction* fileCloseMn_ = nullptr;
    QAction* fileTestMn_ = nullptr;
    QAction* fileDeleteMn_ = nullptr;
    QAction* editAddMn_ = nullptr;
    QAction* editDeleteMn_ = nullptr;
    QAction* editExtractMn_ = nullptr;
    QAction* editUpdateMn_ = nullptr;
    QAction* editUpdateZIPDateMn_ = nullptr;
    QAction* editSelectAllMn_ = nullptr;
    QAction* optionsUseTempFileMn_ = nullptr;
    QAction* multidiskmodeMn_ = nullptr;
    QAction* noCompression_ = nullptr;
    QAction* fastestcompression_ = nullptr;
    QAction* normalcompression_ = nullptr;
    QAction* bestcompression_ = nullptr;

    QWidget* client_ = nullptr;
    platform::ui::THeaderBar* filesHd_ = nullptr;
    platform::ui::TOwnerDrawListBox* filesLb_ = nullptr;
    QWidget* statusPn_ = nullptr;
    QLabel* statusLb_ = nullptr;
    QLabel* hintLb_ = nullptr;
    QProgressBar* progressGa_ = nullptr;
    QToolButton* abortSb_ = nullptr;
    platform::ui::TFileDialog* addFilesDg_ = nullptr;
    platform::ui::TFileDialog* newZipDg_ = nullptr;
    platform::ui::TFileDialog* openZipDg_ = nullptr;
};

}  // namespace qmzip
