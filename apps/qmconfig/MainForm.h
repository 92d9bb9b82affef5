#pragma once
// TForm1, the one window of qmconfig: the data folder and the schedule data folder, each on
// its own page with a Browse button, read from and written to [Directories] of qms.ini.
// Every component carries its component name as its object name.

#include "platform/ui/Form.h"

class QPushButton;
class QTabWidget;

namespace platform::ui {
class TBrowseForFolder;
class TEdit;
}  // namespace platform::ui
namespace platform::win {
class TIniFile;
}  // namespace platform::win

namespace qmconfig {

class TForm1 : public platform::ui::TForm {
    Q_OBJECT
public:
    // Builds the components and runs FormCreate. The form frees itself when it closes.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Client size of the window.
    static constexpr int kClientWidth = 502;
    static constexpr int kClientHeight = 151;

    // Component access for the program's tests.
    QTabWidget* PageControl1() const { return pageControl1_; }
    platform::ui::TEdit* PathEdit() const { return pathEdit_; }
    platform::ui::TEdit* SchEdit() const { return schEdit_; }
    platform::ui::TBrowseForFolder* BrowseForFolder1() const { return browseForFolder1_; }

protected:
    void FormCreate();
    void FormClose(platform::ui::TCloseAction& action) override;

private:
    void BitBtn1Click();
    void BitBtn2Click();
    void SpeedButton1Click();
    void SpeedButton2Click();
    // Writes the edit box's text to the key when it names a folder, else shows the box.
    bool WriteIfFolder(platform::win::TIniFile& ini, const char* key, platform::ui::TEdit* edit,
                       const char* invalidText);
    // Browse for the folder of one edit box.
    void BrowseInto(platform::ui::TEdit* edit);

    QTabWidget* pageControl1_;
    QWidget* tabSheet1_;
    QWidget* tabSheet2_;
    platform::ui::TEdit* pathEdit_;
    QPushButton* speedButton1_;
    platform::ui::TEdit* schEdit_;
    QPushButton* speedButton2_;
    QPushButton* bitBtn1_;
    QPushButton* bitBtn2_;
    platform::ui::TBrowseForFolder* browseForFolder1_;
};

}  // namespace qmconfig
