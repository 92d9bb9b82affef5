/*
 * Plays scripted sessions against the qmconfig window. A Case gives the starting qms.ini, the
 * answers for folder dialogs and the person's steps, and then the expected edit texts, message
 * boxes, dialog start folders and file content. The fixture points WINDIR at a temporary folder,
 * Expand fills in paths known only at run time, and Perform turns a step into key or mouse events.
 * Behaves prepares file and answers, builds the form, runs the steps and then compares what the
 * scripted dialog service recorded. The check of window and components is shared with a separate
 * test.
 */
#include "apps/qmconfig/MainForm.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFontInfo>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Edit.h"
#include "platform/ui/FolderBrowse.h"
#include "platform/ui/ScriptedDialogService.h"
#include "platform/win/ProgramFolder.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TempFolder.h"

using namespace platform::ui;
using qmconfig::TForm1;

namespace {

// The carriage return and the double blank are part of the expected text, because Behaves compares
// box texts exactly.
const std::string kDataBox = "Invalid directory.  Use Browse to locate\ryour Data directory or click Cancel to abort.";
const std::string kScheduleBox =
    "Invalid directory.  Use Browse to locate\ryour Schedule directory or click Cancel to abort.";

std::string Lower(std::string text)
{
    // std::tolower needs a value in the unsigned char range; a negative char from a non-ASCII path
    // would be undefined behaviour.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A path as a Windows user writes it: drive prefix and "\".
std::string WindowsForm(const std::string& path)
{
    // For example, /tmp/ab becomes C:\tmp\ab.
    std::string out = "C:" + path;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// Binary mode keeps the \r\n pairs that the expected texts spell out; a missing file reads as an
// empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Folders of the program folder that a case needs and that did not exist before it.
class ProgramFolders {
public:
    explicit ProgramFolders(bool make)
    {
        if (!make) return;
        for (const char* name : {"data", "schdata"}) {
            const std::string path = platform::win::GetProgramFolder() + name;
            // create_directory answers true only when it made the folder, so one that was already
            // there is not listed and the destructor leaves it alone.
            if (std::filesystem::create_directory(path)) made_.push_back(path);
        }
    }
    ~ProgramFolders()
    {
        for (const std::string& path : made_) std::filesystem::remove(path);
    }

private:
    std::vector<std::string> made_;
};

// One thing the person does.
struct Step {
    enum class TKind { Type, Click, Key };
    TKind kind;
    const char* target;  // Type: edit box; Click: button; Key: unused
    std::string text;    // Type: the text; Key: "Enter" or "Escape"
};
Step Type(const char* edit, std::string text) { return {Step::TKind::Type, edit, std::move(text)}; }
Step Click(const char* button) { return {Step::TKind::Click, button, {}}; }
Step Key(std::string key) { return {Step::TKind::Key, nullptr, std::move(key)}; }

// In every text: {T} is the temporary folder in Windows form, {t} the same lower-cased,
// {O} the temporary folder as the system names it, {o} the same lower-cased, {P} the
// program folder lower-cased, {W} the settings folder.
struct Case {
    // Becomes the test's name and part of the picture's name, so it must be unique among the cases
    // and hold only letters, digits or underscores.
    const char* name;
    std::optional<std::string> iniBefore;  // nullopt: no qms.ini
    // Behaves fails if an answer is left over, so list exactly as many as the steps use up.
    std::vector<TScriptedFolderAnswer> folderAnswers;
    std::vector<Step> steps;
    std::string shownData, shownSchedule;   // the edit boxes after FormCreate
    std::vector<std::string> boxes;         // message texts in order
    std::optional<std::string> iniAfter;    // nullopt: no qms.ini
    bool open;                              // the window is still open at the end
    std::vector<std::string> browsedFrom = {};  // where each folder dialog opened
    std::string endData = {};                   // the edit boxes at the end (open windows)
    std::string endSchedule = {};
    // Takes effect only together with iniBefore, as there is otherwise no file to protect.
    bool readOnlyIni = false;
    bool programFolders = false;            // make data and schdata in the program folder
};

// The folder names are in mixed case so that a case can tell the text the form shows from the text
// in the file: QData is shown as qdata.
const std::string kIni = "[Directories]\r\nData={T}\\QData\r\nSchedule={T}\\Sched\r\n";

std::vector<Case> Cases()
{
    using A = TScriptedFolderAnswer;
    // A case that ends closed can leave endData and endSchedule empty, since they are compared
    // only while the window is open. The two directories are judged separately: with a valid Data
    // and an invalid Schedule, Data is written, Schedule raises its box and the window stays.
    // Missing, Missing2 and Gone name folders the fixture does not make.
    return {
        {"ReadValuesShowLowerCaseAndOkWritesThemBack", kIni, {}, {Click("BitBtn1")},
         "{t}\\qdata", "{t}\\sched", {}, "[Directories]\r\nData={t}\\qdata\r\nSchedule={t}\\sched\r\n", false},
        {"TypedMixedCaseIsWrittenAsTyped", kIni, {}, {Type("PathEdit", "{T}\\QData"), Type("SchEdit", "{T}\\SCHED\\"), Key("Enter")},
         "{t}\\qdata", "{t}\\sched", {}, "[Directories]\r\nData={T}\\QData\r\nSchedule={T}\\SCHED\\\r\n", false},
        {"ValidDataInvalidScheduleWritesDataAndStaysOpen", std::nullopt, {},
         {Type("PathEdit", "{T}\\QData"), Type("SchEdit", "{T}\\Missing"), Click("BitBtn1")},
         "{P}data", "{P}schdata", {kScheduleBox}, "[Directories]\r\nData={T}\\QData\r\n", true, {},
         "{T}\\QData", "{T}\\Missing"},
        {"BothInvalidShowBothBoxesInOrder", kIni, {}, {Type("PathEdit", "{T}\\Gone"), Type("SchEdit", ""), Click("BitBtn1")},
         "{t}\\qdata", "{t}\\sched", {kDataBox, kScheduleBox}, kIni, true, {}, "{T}\\Gone", ""},
        {"CancelWritesNothing", kIni, {}, {Type("PathEdit", "{T}\\Sched"), Click("BitBtn2")},
         "{t}\\qdata", "{t}\\sched", {}, kIni, false},
        {"EscapeWritesNothing", std::nullopt, {}, {Type("PathEdit", "{T}\\QData"), Key("Escape")},
         "{P}data", "{P}schdata", {}, std::nullopt, false},
        {"MissingFileShowsDefaultsAndOkCreatesIt", std::nullopt, {}, {Click("BitBtn1")},
         "{P}data", "{P}schdata", {}, "[Directories]\r\nData={P}data\r\nSchedule={P}schdata\r\n", false, {}, "", "",
         false, true},
        {"MissingFileAndFoldersWriteNothing", std::nullopt, {}, {Click("BitBtn1")},
         "{P}data", "{P}schdata", {kDataBox, kScheduleBox}, std::nullopt, true, {}, "{P}data", "{P}schdata"},
        {"BrowseFromAMissingFolderOpensAtTheRootThenAtTheLastChoice", kIni, {A::Folder("{O}/QData"), A::Cancel()},
         {Type("PathEdit", "{T}\\Missing"), Click("SpeedButton1"), Type("PathEdit", "{T}\\Missing2"), Click("SpeedButton1")},
         "{t}\\qdata", "{t}\\sched", {}, kIni, true, {"C:\\", "{O}/QData"}, "{T}\\Missing2", "{t}\\sched"},
        {"BrowseFromAnExistingFolderOpensThereAndPutsTheChoiceLowerCased", kIni, {A::Folder("{O}/QData")},
         {Click("SpeedButton2"), Click("BitBtn1")},
         "{t}\\qdata", "{t}\\sched", {}, "[Directories]\r\nData={t}\\qdata\r\nSchedule={o}/qdata\r\n", false,
         {"{t}\\sched"}},
        {"CancelledOrNonFolderChoicesChangeNothing", kIni,
         {A::Cancel(), A::NonFolder("Printer"), A::Folder("{O}/Gone"), A::TypeName("zz")},
         {Click("SpeedButton1"), Click("SpeedButton1"), Click("SpeedButton1"), Click("SpeedButton1")},
         "{t}\\qdata", "{t}\\sched", {}, kIni, true, {"{t}\\qdata", "{t}\\qdata", "{t}\\qdata", "{t}\\qdata"},
         "{t}\\qdata", "{t}\\sched"},
        {"ASettingsFileThatCannotBeWrittenIsReported", kIni, {}, {Click("BitBtn1")},
         "{t}\\qdata", "{t}\\sched", {"Unable to write to {W}/qms.ini"}, kIni, true, {}, "{t}\\qdata", "{t}\\sched",
         true},
    };
}

class MainFormTest : public ::testing::TestWithParam<Case> {
protected:
    // WINDIR has to point at the temporary folder before a form is built, because the settings
    // file is looked for there. QData and Sched are the folders the cases treat as valid.
    MainFormTest()
    {
        std::filesystem::create_directory(temp / "QData");
        std::filesystem::create_directory(temp / "Sched");
        std::filesystem::create_directory(temp / "Windows");
        env.Set("WINDIR", temp / "Windows");
    }

    std::string Expand(std::string text) const
    {
        const std::pair<std::string, std::string> marks[] = {
            {"{T}", WindowsForm(temp.Path())}, {"{t}", Lower(WindowsForm(temp.Path()))},
            {"{O}", temp.Path()},              {"{o}", Lower(temp.Path())},
            {"{P}", Lower(platform::win::GetProgramFolder())}, {"{W}", temp / "Windows"},
        };
        // The search resumes behind the inserted value, so a value containing its own mark could
        // not loop. Marks are case-sensitive: with the temporary folder /tmp/Ab, {T}\QData becomes
        // C:\tmp\Ab\QData and {t}\qdata becomes c:\tmp\ab\qdata.
        for (const auto& [mark, value] : marks)
            for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
                text.replace(at, mark.size(), value);
        return text;
    }
    QString ExpandQ(const std::string& text) const { return QString::fromStdString(Expand(text)); }

    testsupport::TempFolder temp;
    testsupport::EnvironmentScope env;
    TScriptedDialogService dialogs;
    // Declared after dialogs so that it is destroyed first, while the service it was given still
    // exists.
    TDialogServiceScope scope{dialogs};
};

// Plays one step as synthetic Qt input. A failed ASSERT leaves only this function, so the caller
// goes on to its next step.
void Perform(TForm1& form, const Step& step)
{
    switch (step.kind) {
    case Step::TKind::Type: {
        auto* edit = form.findChild<TEdit*>(step.target);
        ASSERT_NE(edit, nullptr) << step.target;
        // The page holding the box must be the current one, or the box is hidden and cannot take
        // the focus.
        form.PageControl1()->setCurrentWidget(edit->parentWidget());
        edit->setFocus();
        edit->selectAll();
        // Deleting first matters for an empty text: keyClicks then sends nothing, and the box
        // still has to end up empty, as in BothInvalidShowBothBoxesInOrder.
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromStdString(step.text));
        break;
    }
    case Step::TKind::Click: {
        auto* button = form.findChild<QPushButton*>(step.target);
        ASSERT_NE(button, nullptr) << step.target;
        // OK and Cancel sit directly on the form and need no page change; the Browse buttons lie
        // on a tab sheet.
        if (button->parentWidget() != &form) form.PageControl1()->setCurrentWidget(button->parentWidget());
        QTest::mouseClick(button, Qt::LeftButton);
        break;
    }
    case Step::TKind::Key:
        // The key goes to the widget with the focus, as typing would, and to the form when none
        // has it. A text other than Enter is sent as Escape.
        QTest::keyClick(form.focusWidget() != nullptr ? form.focusWidget() : &form,
                        step.text == "Enter" ? Qt::Key_Return : Qt::Key_Escape);
        break;
    }
}

// The window and every component: object names, texts, settings.
void ExpectWindowAndComponents(TForm1& form)
{
    EXPECT_EQ(form.windowTitle(), QString("Quillmark Database Location Utility 2009"));
    EXPECT_EQ(form.size(), QSize(502, 151));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());  // fixed size
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(form.font().bold());
    EXPECT_TRUE(QFontInfo(form.font()).bold());
    EXPECT_FALSE(QFontInfo(form.font()).family().isEmpty());

    auto* pages = form.findChild<QTabWidget*>("PageControl1");
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(pages->width(), 502);
    // Fatal, because the checks below dereference both pages.
    ASSERT_EQ(pages->count(), 2);
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(pages->widget(0)->objectName(), QString("TabSheet1"));
    EXPECT_EQ(pages->tabText(0), QString("Data Directory"));
    EXPECT_EQ(pages->widget(1)->objectName(), QString("TabSheet2"));
    EXPECT_EQ(pages->tabText(1), QString("Schedule Data Directory"));

    struct Placed {
        const char* name;
        const char* page;
        const char* text;  // buttons
    } placed[] = {
        {"PathEdit", "TabSheet1", nullptr}, {"SpeedButton1", "TabSheet1", "Browse"},
        {"SchEdit", "TabSheet2", nullptr},  {"SpeedButton2", "TabSheet2", "Browse"},
        {"BitBtn1", "Form1", "OK"},         {"BitBtn2", "Form1", "Cancel"},
    };
    for (const Placed& p : placed) {
        auto* widget = form.findChild<QWidget*>(p.name);
        ASSERT_NE(widget, nullptr) << p.name;
        EXPECT_EQ(widget->parentWidget()->objectName(), QString(p.page)) << p.name;
        // A null text marks an edit box, so one table covers both kinds of control.
        if (p.text != nullptr) {
            auto* button = qobject_cast<QPushButton*>(widget);
            ASSERT_NE(button, nullptr) << p.name;
            EXPECT_EQ(button->text(), QString(p.text));
        } else {
            auto* edit = qobject_cast<TEdit*>(widget);
            ASSERT_NE(edit, nullptr) << p.name;
            EXPECT_FALSE(edit->AutoSelect());
            EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(Qt::white));
        }
    }
    EXPECT_TRUE(form.findChild<QPushButton*>("BitBtn1")->isDefault());
    EXPECT_FALSE(form.findChild<QPushButton*>("BitBtn2")->isDefault());

    auto* browser = form.findChild<TBrowseForFolder*>("BrowseForFolder1");
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->StatusText(), "Plase select folder");
    EXPECT_EQ(browser->FolderName(), "C:\\");
    EXPECT_TRUE(browser->Flags().Empty());
    EXPECT_EQ(browser->Root(), TBrowseLocation::bl_STANDART);
    EXPECT_EQ(browser->Caption(), "Select Folder");
}

}  // namespace

// The order matters: settings file, folder answers and program folders must be ready before the
// form is created, since it shows the settings as it opens and the steps rely on the rest. The
// recorded dialogs are compared after the last step.
TEST_P(MainFormTest, Behaves)
{
    const Case& c = GetParam();
    const std::string iniPath = temp / "Windows/qms.ini";
    if (c.iniBefore) {
        // The temporary stream is closed at the end of this statement, so the text is written out
        // before the file is made read-only and before the form reads it.
        std::ofstream(iniPath, std::ios::binary) << Expand(*c.iniBefore);
        if (c.readOnlyIni) ::chmod(iniPath.c_str(), 0444);
    }
    for (TScriptedFolderAnswer answer : c.folderAnswers) {
        answer.path = Expand(answer.path);
        dialogs.QueueFolderAnswer(answer);
    }
    ProgramFolders programFolders(c.programFolders);

    // QPointer turns null when the form is destroyed, which is how the test learns that the window
    // closed.
    QPointer<TForm1> form = new TForm1;
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.data()));
    EXPECT_EQ(form->PathEdit()->text(), ExpandQ(c.shownData));
    EXPECT_EQ(form->SchEdit()->text(), ExpandQ(c.shownSchedule));
    EXPECT_FALSE(testsupport::SaveWindowPicture(*form, c.name).isEmpty());
    // Has to run before the steps, as it expects the first page to be current.
    ExpectWindowAndComponents(*form);

    for (const Step& step : c.steps) {
        ASSERT_FALSE(form.isNull()) << "the window closed early";
        Step expanded = step;
        expanded.text = Expand(step.text);
        Perform(*form, expanded);
    }
    // No event loop runs here, so a deletion that the closing form has put off happens only when
    // these events are sent; without this a closed window would still count as open.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    std::vector<std::string> boxes;
    for (const auto& shown : dialogs.Messages()) {
        boxes.push_back(shown.text.toStdString());
        EXPECT_EQ(shown.type, TMsgDlgType::mtError);
        EXPECT_EQ(shown.buttons, mbOK);
    }
    std::vector<std::string> expectedBoxes;
    for (const std::string& box : c.boxes) expectedBoxes.push_back(Expand(box));
    // Comparing whole lists checks the number and order of the boxes as well as their texts.
    EXPECT_EQ(boxes, expectedBoxes);

    if (c.iniAfter) EXPECT_EQ(ReadFile(iniPath), Expand(*c.iniAfter));
    else EXPECT_FALSE(std::filesystem::exists(iniPath));

    std::vector<std::string> browsedFrom, expectedBrowsedFrom;
    for (const auto& shown : dialogs.FolderDialogs()) browsedFrom.push_back(shown.selection);
    for (const std::string& from : c.browsedFrom) expectedBrowsedFrom.push_back(Expand(from));
    EXPECT_EQ(browsedFrom, expectedBrowsedFrom);
    EXPECT_EQ(dialogs.UnusedAnswers(), 0u);

    EXPECT_EQ(!form.isNull(), c.open);  // a closed form frees itself
    if (form) {
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->PathEdit()->text(), ExpandQ(c.endData));
        EXPECT_EQ(form->SchEdit()->text(), ExpandQ(c.endSchedule));
        EXPECT_FALSE(testsupport::SaveWindowPicture(*form, QString(c.name) + "-end").isEmpty());
        // An open window has not freed itself, so the test deletes it.
        delete form.data();
    }
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, MainFormTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Checks the window without a qms.ini. The form lives on the stack, so nothing may close it here:
// a closed form frees itself.
TEST(MainForm, ComponentsNamesTextsAndWindow)
{
    testsupport::TempFolder temp;
    testsupport::EnvironmentScope env;
    env.Set("WINDIR", temp.Path());
    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_FALSE(testsupport::SaveWindowPicture(form, "MainForm").isEmpty());
    ExpectWindowAndComponents(form);
}
