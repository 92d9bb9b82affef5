/*
 * Builds a small installation for each test and watches what the form does to it. The QmPurgeTest
 * constructor prepares folders, settings, image files and MENU.DAT; a test then adds a removal
 * list if it needs one and calls Form(), which creates the window on first use with the functions
 * from Services(). Those functions write to actions and quits, so statements and deletions share
 * one ordered record. Expected states are worked out from ProgramFiles and MenuObjectIds, and
 * actual ones are read back through fresh tables and from the folder itself.
 */
#pragma once
// Support of the qmpurge form tests: a program folder with form image files, qms.ini in its
// settings folder, a data folder with the removal list and MENU.DAT made by the engine, the
// scripted dialog service, and a recording seam that lists the statements run and the file
// deletions asked for, in order.

#include <gtest/gtest.h>

// The engine's test helpers come before Qt, whose keyword macros they would meet otherwise.
#include "tests/engine/core/table/TableTestSupport.h"
#include "tests/support/PeerProcess.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "apps/qmpurge/ExeFolder.h"
#include "apps/qmpurge/MainForm.h"
#include "apps/qmpurge/VellumRemovalQuery.h"
#include "engine/components/session/SessionList.h"
#include "engine/components/session/VellumSession.h"
#include "engine/components/table/VellumTable.h"
#include "engine/storage/base/LockRetry.h"
#include "platform/db/fields/Field.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/ScriptedDialogService.h"
#include "platform/win/FileApi.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TempFolder.h"

namespace qmpurgetest {

using namespace platform::ui;
using qmpurge::TMainForm;

// One action of the run as the seam saw it: "sql <text>" or "delete <name>".
using TActions = std::vector<std::string>;

// The engine's query component with every executed statement recorded (before it runs).
class TRecordingQuery : public qmpurge::TRemovalQuery {
public:
    // Keeps references to the caller's list and hook, so both must outlive the query; a hook set
    // after construction still takes effect.
    TRecordingQuery(platform::db::TComponent* owner, TActions& actions, std::function<void(int)>& beforeExec)
        : real_(qmpurge::NewVellumRemovalQuery(owner)), actions_(actions), beforeExec_(beforeExec)
    {
    }
    void SetDatabaseName(const std::string& name) override { real_->SetDatabaseName(name); }
    void SetMaxRowCount(int count) override { real_->SetMaxRowCount(count); }
    void Close() override { real_->Close(); }
    void ClearSQL() override
    {
        text_.clear();
        real_->ClearSQL();
    }
    void AddSQL(const std::string& line) override
    {
        // Lines are joined without a separator, so a statement added in several lines is recorded
        // run together.
        text_ += line;
        real_->AddSQL(line);
    }
    void ExecSQL() override
    {
        actions_.push_back("sql " + text_);
        // The statement is already recorded, so it shows up even if the hook or the engine throws.
        // The hook receives 1 for this query's first statement; the count advances only while a
        // hook is set.
        if (beforeExec_) beforeExec_(++executions_);
        real_->ExecSQL();
    }

private:
    std::unique_ptr<qmpurge::TRemovalQuery> real_;
    TActions& actions_;
    std::function<void(int)>& beforeExec_;
    std::string text_;
    int executions_ = 0;
};

// A row of the removal list.
struct TListRow {
    int id;
    std::string formName;
    bool del = false;
    bool operator==(const TListRow&) const = default;
};

// GoogleTest finds this function by its name and prints a row such as 6:b 160:0 when a comparison
// fails.
inline void PrintTo(const TListRow& r, std::ostream* out) { *out << r.id << ":" << r.formName << ":" << r.del; }

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The image files the tests put into the program folder: every file of the entries used,
// neighbours that must stay, and one name in another letter case.
inline const std::vector<std::string>& ProgramFiles()
{
    static const std::vector<std::string> files{
        "145.wmf",    "145p2.wmf",   "45.wmf",     "160.wmf",    "160p2.wmf",   "160p3.wmf",  "160p4.wmf",
        "160p5.wmf",  "137IL.wmf",   "137IL.cfm",  "137ilp2.wmf", "137AK.wmf",  "137AK.cfm",  "137AKp2.wmf",
        "90PR.wmf",   "90PR.cfm",    "90PRp2.wmf", "90VI.wmf",   "90VI.cfm",    "90VIp2.wmf", "133MT.wmf",
        "133MT.cfm",  "133MTP2.wmf", "2.wmf",      "2p2.wmf"};
    return files;
}

// The ObjectIDs of MENU.DAT's rows: those the entries used name, and others.
inline const std::vector<int>& MenuObjectIds()
{
    static const std::vector<int> ids{1, 2, 4, 5, 73, 74, 100};
    return ids;
}

class QmPurgeTest : public ::testing::Test {
public:
    QmPurgeTest()
    {
        for (const std::string& folder : {program, data, windows}) std::filesystem::create_directories(folder);
        env.Set("WINDIR", windows);
        WriteBytes(windows + "/qms.ini", "[Directories]\r\nData=" + data + "\r\n");
        qmpurge::SetExeFolder(program);
        // The content of an image file is just its name; what the helpers compare is which names
        // exist.
        for (const std::string& name : ProgramFiles()) WriteBytes(program + name, name);
        vellum::SetLockRetryPolicy(vellum::CappedLockRetryPolicy(3, 1));
        vellum::DefaultSession()->SetLockRetryCount(2);
        vellum::DefaultSession()->SetLockWaitTime(1);
        MakeMenu();
    }
    // The form goes first, while the members its services refer to still stand. The retry policy
    // and the exe folder are not members and would outlast the fixture, so they are put back for
    // the next test.
    ~QmPurgeTest() override
    {
        if (form) delete form.data();
        QApplication::processEvents();
        vellum::RestoreDefaultLockRetryPolicy();
        qmpurge::SetExeFolder({});
    }

    // The functions capture this, so the form must not outlive the fixture. terminate only counts,
    // which lets a test go on after the form has asked to quit.
    qmpurge::TPurgeServices Services()
    {
        qmpurge::TPurgeServices services;
        services.newQuery = [this](platform::db::TComponent* owner) {
            return std::make_unique<TRecordingQuery>(owner, actions, beforeExec);
        };
        services.deleteFile = [this](const std::string& path) {
            // rfind with start 0 is a prefix test: the path must lie in the program folder. The
            // prefix is then cut off, so a path ending in Program Files/160.wmf is recorded as
            // delete 160.wmf, whether or not the file exists.
            EXPECT_EQ(path.rfind(program, 0), 0u) << path;
            actions.push_back("delete " + path.substr(program.size()));
            return platform::win::DeleteFile(path);
        };
        services.terminate = [this] { ++quits; };
        return services;
    }

    // The window is built on the first call, so a test has to arrange list, settings and folders
    // before it. Once the form has been destroyed, the next call would build a new one.
    TMainForm& Form()
    {
        if (!form) {
            form = new TMainForm(Services());
            form->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(form.data()));
        }
        return *form;
    }
    // Closes the window as its title bar does; answers whether it closed.
    bool CloseForm()
    {
        const bool closed = Form().close();
        QApplication::processEvents();
        return closed;
    }

    // The removal list made by CreateTable from the form's own definitions, with these rows.
    void MakeList(const std::vector<TListRow>& rows)
    {
        vellum::TVellumTable table(nullptr);
        TMainForm::DefineRemovalList(table);
        table.SetTableName(data + "qmpurge.dat");
        table.CreateTable();
        table.Open();
        for (const TListRow& row : rows) {
            table.Append();
            table.FieldByName("ID").SetAsInteger(row.id);
            table.FieldByName("FormName").SetAsString(row.formName);
            table.FieldByName("Del").SetAsBoolean(row.del);
            table.Post();
        }
        table.Close();
    }
    // The list's rows in FormNameKey order.
    std::vector<TListRow> ListRows()
    {
        // A table separate from the form's sees what has been posted, not an edit still pending in
        // the grid.
        vellum::TVellumTable table(nullptr);
        TMainForm::DefineRemovalList(table);
        table.SetTableName(data + "qmpurge.dat");
        table.Open();
        std::vector<TListRow> rows;
        for (table.First(); !table.Eof(); table.Next())
            rows.push_back({table.FieldByName("ID").AsInteger(), table.FieldByName("FormName").AsString(),
                            table.FieldByName("Del").AsBoolean()});
        table.Close();
        return rows;
    }

    // The index on ObjectID is primary and unique, so MenuObjectIds must not repeat a value. The
    // other columns are derived from the ID: 73 gives category 73 % 3 = 1, T73, Form 73 and F73.
    void MakeMenu()
    {
        vellum::TVellumTable table(nullptr);
        table.SetTableName(data + "MENU.DAT");
        table.FieldDefs().Add("Category ID", platform::db::ftInteger);
        table.FieldDefs().Add("TName", platform::db::ftString, 30);
        table.FieldDefs().Add("ObjectDesc", platform::db::ftString, 60);
        table.FieldDefs().Add("ObjectID", platform::db::ftInteger);
        table.FieldDefs().Add("ObjectName", platform::db::ftString, 30);
        table.IndexDefs().Add("", "ObjectID", {platform::db::ixPrimary, platform::db::ixUnique});
        table.CreateTable();
        table.Open();
        for (const int id : MenuObjectIds()) {
            table.Append();
            table.FieldByName("Category ID").SetAsInteger(id % 3);
            table.FieldByName("TName").SetAsString("T" + std::to_string(id));
            table.FieldByName("ObjectDesc").SetAsString("Form " + std::to_string(id));
            table.FieldByName("ObjectID").SetAsInteger(id);
            table.FieldByName("ObjectName").SetAsString("F" + std::to_string(id));
            table.Post();
        }
        table.Close();
    }
    std::vector<int> MenuRows()
    {
        vellum::TVellumTable table(nullptr);
        table.SetTableName(data + "MENU.DAT");
        table.Open();
        std::vector<int> ids;
        for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName("ObjectID").AsInteger());
        table.Close();
        // MenuWithout keeps the ascending order of MenuObjectIds, so the IDs are sorted to compare
        // equal whatever order the table gives.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Gives the IDs expected after a removal: without 73 these are 1, 2, 4, 5, 74 and 100. An ID
    // that is not in the menu changes nothing.
    std::vector<int> MenuWithout(const std::vector<int>& removed)
    {
        std::vector<int> ids;
        for (const int id : MenuObjectIds())
            if (std::find(removed.begin(), removed.end(), id) == removed.end()) ids.push_back(id);
        return ids;
    }

    std::set<std::string> ProgramFolderFiles() const
    {
        std::set<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(program)) names.insert(item.path().filename().string());
        return names;
    }
    // Names are matched exactly, letter case included; one that is not among ProgramFiles has no
    // effect.
    std::set<std::string> ProgramFilesWithout(const std::set<std::string>& gone) const
    {
        std::set<std::string> names;
        for (const std::string& name : ProgramFiles())
            if (!gone.count(name)) names.insert(name);
        return names;
    }

    std::vector<std::pair<std::string, TMsgDlgType>> Boxes() const
    {
        std::vector<std::pair<std::string, TMsgDlgType>> out;
        for (const auto& shown : dialogs.Messages()) out.emplace_back(shown.text.toStdString(), shown.type);
        return out;
    }

    // Members are destroyed in reverse order, so components goes last and scope goes before the
    // dialogs it was given. temp has to precede the three paths built from it.
    vellum::TComponentsScope components;
    testsupport::TempFolder temp;
    testsupport::EnvironmentScope env;
    TScriptedDialogService dialogs;
    TDialogServiceScope scope{dialogs};
    // program and data end in a slash because file names are appended to them directly; windows
    // has none, so /qms.ini brings its own.
    const std::string program = temp / "Program Files/";
    const std::string data = temp / "Data/";
    const std::string windows = temp / "Windows";
    TActions actions;
    std::function<void(int)> beforeExec;
    int quits = 0;
    // QPointer turns null if the form is destroyed early, so the destructor does not delete it
    // twice.
    QPointer<TMainForm> form;
};

}  // namespace qmpurgetest
