// The main form: its components, F1, closing, and the busy state of a run.
#include "tests/apps/qmrepair/QmRepairTestSupport.h"

namespace qmrepairtest {
namespace {

TEST_F(QmRepairTest, ComponentsCarryTheirNamesTextsAndSettings)
{
    // The tables are made before the first use of the form, as in the other tests that prepare
    // folders or hooks.
    MakeData();
    TMainForm& f = Form();
    EXPECT_EQ(f.objectName(), "MainForm");
    EXPECT_EQ(f.windowTitle(), "Quillmark Repair 2009");
    EXPECT_EQ(f.size(), QSize(TMainForm::kClientWidth, TMainForm::kClientHeight));
    EXPECT_EQ(f.property("HelpContext").toInt(), 163);
    EXPECT_TRUE(f.windowFlags().testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(f.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(f.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

    struct TButton {
        const char* name;
        const char* text;
        const char* hint;
    };
    const TButton buttons[] = {
        {"RepairBtn", "Repair &Data", "Fixes Error #8961"},
        {"RepairSchBtn", "Repair &Schedule", "Fixes Error #8961"},
        {"RebuildAcordBtn", "Rebuild ACORD Log", "Deletes Invalid Entries in ACORDLOG"},
        {"FixDupeBtn", "Fix Duplicate Key Error", "Fixes Duplicate Key and Invalid Stamp Errors"},
    };
    for (const TButton& b : buttons) {
        // findChild searches at every depth, so the parent check below is what pins the button
        // directly onto the panel. The busy state relies on that: disabling the panel disables its
        // children.
        auto* button = f.findChild<QToolButton*>(b.name);
        ASSERT_NE(button, nullptr) << b.name;
        EXPECT_EQ(button->text(), b.text);
        EXPECT_EQ(button->toolTip(), b.hint);
        EXPECT_EQ(button->parentWidget(), f.AdvPanel1());
    }
    // std::pair deduces const char* for both texts, so literals of different lengths still give
    // one element type for the list.
    for (const auto& [name, text] : {std::pair{"OverwriteIdxChk", "Rebuild Indexes"}, std::pair{"CompactChk", "Compact"}}) {
        auto* box = f.findChild<QCheckBox*>(name);
        ASSERT_NE(box, nullptr) << name;
        EXPECT_EQ(box->text(), text);
        EXPECT_FALSE(box->isChecked());
    }
    // Looked up as plain QObject, so the check depends on the object names and not on the classes.
    for (const char* name : {"AdvPanel1", "AniIcon1", "AdvProgressBar1", "lblNotice", "OpenDialog1", "WinXP1"})
        EXPECT_NE(f.findChild<QObject*>(name), nullptr) << name;
    EXPECT_FALSE(f.AniIcon1()->Animate());
    EXPECT_EQ(f.AdvProgressBar1()->Position(), 0);
    EXPECT_EQ(f.AdvProgressBar1()->Steps(), 0);
    EXPECT_TRUE(f.LblNotice()->font().bold());
    EXPECT_EQ(f.LblNotice()->alignment(), Qt::AlignCenter);
    EXPECT_FALSE(testsupport::SaveWindowPicture(f, "qmrepair-idle").isEmpty());
}

TEST_F(QmRepairTest, FormCreateReadsTheFoldersAndActivatesTheDefaultSession)
{
    TMainForm& f = Form();
    EXPECT_EQ(f.DataFolder, data);
    EXPECT_EQ(f.ScheduleFolder, schedule);
    // The folder strings carry their trailing delimiter, so file names are appended directly.
    EXPECT_EQ(f.HelpFile(), program + "qmhelp.chm");
    EXPECT_EQ(f.LblNotice()->text().toStdString(), "Data Path: " + data);
    EXPECT_TRUE(vellum::DefaultSession()->Active());
    EXPECT_EQ(vellum::DefaultSession()->PrivateDir(), program);
}

TEST_F(QmRepairTest, WithoutSettingsTheFoldersLieInTheProgramFolder)
{
    std::filesystem::remove(windows + "/qms.ini");
    // The division binds tighter than the additions, so the path is joined first. Data lacks its
    // final slash and Schedule is absent: the form must add the slash to the first and fall back
    // to SchData in the program folder for the second.
    WriteBytes(windows + "/qms.ini", "[Directories]\r\nData=" + temp / "NoDelimiter" + "\r\n");
    TMainForm& f = Form();
    EXPECT_EQ(f.DataFolder, temp / "NoDelimiter/");
    EXPECT_EQ(f.ScheduleFolder, program + "SchData/");
    EXPECT_FALSE(std::filesystem::exists(windows + "/qms.ini.bak"));
}

TEST_F(QmRepairTest, AProgramFolderWithoutRoomLeavesTheEnginesPrivateFolder)
{
    // Replaced before the form exists, because the private folder is chosen while the form is
    // created. With the hook answering false, the program folder is not taken, unlike in the test
    // of the default session above.
    canCreate = [](const std::string&) { return false; };
    MakeData({"POLICY"}, {});
    Form().CompactChk()->setChecked(true);
    EXPECT_EQ(vellum::DefaultSession()->PrivateDir(), "");
    QTest::mouseClick(Form().RepairBtn(), Qt::LeftButton);
    EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, TMsgDlgType>>{{qmrepair::kFinished, TMsgDlgType::mtInformation}}));
    // The repair must still run to its end and compact without that private folder. One table name
    // passed to MakeData gives two calls here, just as three names give four repairs in the busy
    // test below.
    EXPECT_EQ(CallsOf("optimize").size(), 2u);
}

TEST_F(QmRepairTest, F1AsksTheHelpServiceForContext163)
{
    // F1 is pressed once on a child button and once on the form itself, and both must lead to the
    // same help call.
    Form().RepairBtn()->setFocus();
    QTest::keyClick(Form().RepairBtn(), Qt::Key_F1);
    QTest::keyClick(&Form(), Qt::Key_F1);
    const THelpCall expected{program + "qmhelp.chm", HH_HELP_CONTEXT, 163};
    EXPECT_EQ(help.calls, (std::vector<THelpCall>{expected, expected}));
}

TEST_F(QmRepairTest, DuringARunTheFormIsBusyAndCloseAndF2AreHarmless)
{
    MakeData({"POLICY"}, {"CLIENT", "AGENT"});
    TMainForm& f = Form();
    int pumps = 0;
    bool pictured = false;
    // Runs inside the repair, each time the program pumps events. It captures the locals by
    // reference, so they must outlive the run started below.
    onPump = [&] {
        ++pumps;
        EXPECT_TRUE(f.Busy());
        EXPECT_FALSE(f.AdvPanel1()->isEnabled());
        // The widgets are of different classes, and the casts give the list one element type.
        for (QWidget* w : {static_cast<QWidget*>(f.RepairBtn()), static_cast<QWidget*>(f.RepairSchBtn()),
                           static_cast<QWidget*>(f.RebuildAcordBtn()), static_cast<QWidget*>(f.FixDupeBtn()),
                           static_cast<QWidget*>(f.OverwriteIdxChk()), static_cast<QWidget*>(f.CompactChk())})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        // A failed ASSERT leaves just this call of the hook, not the test. It guards the
        // dereference in the next line.
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        EXPECT_TRUE(f.AniIcon1()->Animate());
        // One picture is enough; a failed attempt is repeated at the next pump.
        if (!pictured) pictured = !testsupport::SaveWindowPicture(f, "qmrepair-busy").isEmpty();
        // A person closes the window and presses F2 while the run goes on.
        QMetaObject::invokeMethod(&f, &QWidget::close, Qt::QueuedConnection);
        // The key is delivered at once, while the close queued above waits until events are
        // processed again.
        QTest::keyClick(&f, Qt::Key_F2);
        // A second click on a disabled button starts nothing.
        QTest::mouseClick(f.RepairBtn(), Qt::LeftButton);
    };
    // The click returns when the run has ended, so the counts below are final. Had the click
    // inside the hook started a second run, there would be more than four pumps and four repairs.
    QTest::mouseClick(f.RepairBtn(), Qt::LeftButton);
    EXPECT_EQ(pumps, 4);
    EXPECT_TRUE(pictured);
    EXPECT_EQ(CallsOf("repair").size(), 4u);
    EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, TMsgDlgType>>{{qmrepair::kFinished, TMsgDlgType::mtInformation}}));
    // Checked before f is used again, because f would dangle if the close during the run had freed
    // the form.
    ASSERT_TRUE(form);
    EXPECT_TRUE(f.isVisible());
    ExpectIdle();

    // Idle, the window closes and frees itself.
    f.close();
    QApplication::processEvents();
    // processEvents does not deliver deferred deletions posted at this loop level, so they are
    // sent explicitly. Afterwards f is dangling and just the guarded pointer form may be examined.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form);
    EXPECT_EQ(quits, 0);
}

}  // namespace
}  // namespace qmrepairtest
