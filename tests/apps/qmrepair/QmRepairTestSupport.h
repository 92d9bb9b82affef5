#pragma once
// Support of the qmrepair form tests: a program folder with a stub qmconfig, qms.ini in its
// settings folder, data and schedule folders of real tables made by the engine, the scripted
// dialog service, a recording help viewer, and a recording seam around the table component's
// maintenance calls.

#include <gtest/gtest.h>

#include <sys/stat.h>

// The engine's test helpers come before Qt, whose keyword macros they would meet otherwise.
#include "tests/apps/qmrepair/RepairTableMaker.h"
#include "tests/engine/core/table/TableTestSupport.h"
#include "tests/engine/storage/tables/RepairFixture.h"
#include "tests/support/PeerProcess.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apps/qmrepair/VellumMaintenanceTable.h"
#include "apps/qmrepair/MainForm.h"
#include "apps/qmrepair/ProgramFolder.h"
#include "apps/qmrepair/RepairMessages.h"
#include "engine/components/session/SessionList.h"
#include "engine/components/session/VellumSession.h"
#include "engine/core/session/DataDirectory.h"
#include "platform/ui/AnimatedIcon.h"
#include "platform/ui/HelpService.h"
#include "platform/ui/ProgressBar.h"
#include "platform/ui/ScriptedDialogService.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TempFolder.h"

namespace qmrepairtest {

using namespace platform::ui;
using qmrepair::TMainForm;

// One maintenance call as the seam saw it.
struct TCall {
    std::string op;     // "open", "repair", "indexes", "optimize"
    std::string table;  // the table name as the component holds it
    bool flag = false;  // open: Exclusive; repair: ForceIndexRebuild; optimize: no backups
    std::string index;  // optimize: the index name
    bool operator==(const TCall&) const = default;
};

inline void PrintTo(const TCall& c, std::ostream* out)
{
    *out << c.op << "(" << c.table << "," << c.flag << "," << c.index << ")";
}

// The engine's table component with every maintenance call recorded.
class TRecordingTable : public qmrepair::TMaintenanceTable {
public:
    explicit TRecordingTable(std::vector<TCall>& calls) : calls_(calls) {}

    void SetSessionName(const std::string& name) override { real_.SetSessionName(name); }
    void SetTableName(const std::string& path) override { real_.SetTableName(path); }
    const std::string& TableName() const override { return real_.TableName(); }
    const std::string& DatabaseName() const override { return real_.DatabaseName(); }
    void SetExclusive(bool value) override { real_.SetExclusive(value); }
    bool Exclusive() const override { return real_.Exclusive(); }
    void SetActive(bool value) override
    {
        if (value && !real_.Active()) calls_.push_back({"open", TableName(), Exclusive(), {}});
        real_.SetActive(value);
    }
    bool Active() const override { return real_.Active(); }
    bool RepairTable(bool force) override
    {
        calls_.push_back({"repair", TableName(), force, {}});
        return real_.RepairTable(force);
    }
    void GetIndexNames(platform::db::TStringList& list) override
    {
        calls_.push_back({"indexes", TableName(), false, {}});
        real_.GetIndexNames(list);
    }
    void OptimizeTable(const std::string& index, bool noBackup) override
    {
        calls_.push_back({"optimize", TableName(), noBackup, index});
        real_.OptimizeTable(index, noBackup);
    }

private:
    std::vector<TCall>& calls_;
    qmrepair::TVellumMaintenanceTable real_;
};

class TRecordingHelp : public THelpViewer {
public:
    std::vector<THelpCall> calls;
    void Show(const THelpCall& call) override { calls.push_back(call); }
};

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// FNV hashes of every regular file of a folder, by name (empty for a missing folder).
inline std::map<std::string, std::uint64_t> FolderHashes(const std::string& folder)
{
    std::map<std::string, std::uint64_t> out;
    if (!std::filesystem::is_directory(folder)) return out;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        if (item.is_regular_file()) out[item.path().filename().string()] = tabletest::FileHash(item.path().string());
    return out;
}

inline void PrintTo(const TRecordValues& r, std::ostream* out) { *out << r.Id << ":" << r.Name << ":" << r.Count; }

class QmRepairTest : public ::testing::Test {
public:
    QmRepairTest()
    {
        for (const std::string& folder : {program, data, schedule, windows}) std::filesystem::create_directories(folder);
        env.Set("WINDIR", windows);
        WriteBytes(windows + "/qms.ini", "[Directories]\r\nData=" + data + "\r\nSchedule=" + schedule + "\r\n");
        qmrepair::SetProgramFolder(program);
        InstallQmConfigStub();
    }
    ~QmRepairTest() override
    {
        if (form) delete form.data();
        QApplication::processEvents();
    }

    // A qmconfig that leaves a marker file when it runs.
    void InstallQmConfigStub()
    {
        const std::string stub = program + "qmconfig";
        WriteBytes(stub, "#!/bin/sh\necho ran > '" + marker + "'\n");
        ::chmod(stub.c_str(), 0755);
    }
    // Waits for a detached qmconfig to leave its marker.
    bool QmConfigRan() const
    {
        for (int i = 0; i < 500; ++i) {
            if (std::filesystem::exists(marker)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    qmrepair::TRepairServices Services()
    {
        qmrepair::TRepairServices services;
        services.newTable = [this] { return std::make_unique<TRecordingTable>(calls); };
        services.terminate = [this] { ++quits; };
        services.pump = [this] {
            if (onPump) onPump();
            QCoreApplication::processEvents();
        };
        if (canCreate) services.canCreateFileIn = canCreate;
        return services;
    }

    TMainForm& Form()
    {
        if (!form) {
            form = new TMainForm(Services());
            form->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(form.data()));
        }
        return *form;
    }

    // The standard folders: SYSTEM plus the tables named in the data folder; the schedule
    // folder gets its own SYSTEM and a table with two indexes.
    void MakeData(const std::vector<std::string>& indexed = {"POLICY"}, const std::vector<std::string>& plain = {"CLIENT"})
    {
        TTableMaker maker(data);
        maker.Make("SYSTEM", TTableKind::PrimaryOnly, 3, {});
        for (const std::string& name : plain) maker.Make(name, TTableKind::PrimaryOnly, 6, {2, 4});
        for (const std::string& name : indexed) maker.Make(name, TTableKind::TwoIndexes, 8, {3, 6});
    }
    void MakeSchedule()
    {
        TTableMaker maker(schedule);
        maker.Make("SCHEDULE", TTableKind::TwoIndexes, 5, {2});
    }

    std::vector<std::pair<std::string, TMsgDlgType>> Boxes() const
    {
        std::vector<std::pair<std::string, TMsgDlgType>> out;
        for (const auto& shown : dialogs.Messages()) out.emplace_back(shown.text.toStdString(), shown.type);
        return out;
    }
    std::vector<TCall> CallsOf(const std::string& op) const
    {
        std::vector<TCall> out;
        for (const TCall& c : calls)
            if (c.op == op) out.push_back(c);
        return out;
    }
    // Idle: panel enabled, normal cursor, animation stopped, progress 0.
    void ExpectIdle()
    {
        EXPECT_FALSE(Form().Busy());
        EXPECT_TRUE(Form().AdvPanel1()->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(Form().AniIcon1()->Animate());
        EXPECT_EQ(Form().AdvProgressBar1()->Position(), 0);
    }

    vellum::TComponentsScope components;
    testsupport::TempFolder temp;
    testsupport::EnvironmentScope env;
    TScriptedDialogService dialogs;
    TDialogServiceScope scope{dialogs};
    TRecordingHelp help;
    THelpViewerScope helpScope{help};
    const std::string program = temp / "Program Files/";
    const std::string data = temp / "Data/";
    const std::string schedule = temp / "SchData/";
    const std::string windows = temp / "Windows";
    const std::string marker = temp / "qmconfig.ran";
    std::vector<TCall> calls;
    int quits = 0;
    std::function<void()> onPump;
    qmrepair::TCanCreateFileIn canCreate;
    QPointer<TMainForm> form;
};

}  // namespace qmrepairtest
