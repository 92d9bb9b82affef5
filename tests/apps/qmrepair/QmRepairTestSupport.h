#pragma once
// Support of the qmrepair form tests: a program folder with a stub qmconfig, qms.ini in its
// settings folder, data and schedule folders of real tables made by the engine, the scripted
// dialog service, a recording help viewer, and a recording seam around the table component's
// maintenance calls.

#include <gtest/gtest.h>

#include <sys/stat.h>

// The engine's test helpers come before Qt, whose keyword macros they would meet otherwise.
#include "tests/engine/core/maintenance/MaintenanceTestSupport.h"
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

#include "apps/qmrepair/EngineMaintenanceTable.h"
#include "apps/qmrepair/MainForm.h"
#include "apps/qmrepair/ProgramFolder.h"
#include "apps/qmrepair/RepairMessages.h"
#include "engine/components/session/SessionList.h"
#include "engine/components/session/VellumSession.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/storage/tables/BlobBuffer.h"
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
    qmrepair::TEngineMaintenanceTable real_;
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

// What a record holds as the tests compare it.
struct TRecordValues {
    std::int32_t Id = 0;
    std::string Name;
    std::int32_t Count = 0;
    std::string Notes;
    bool operator==(const TRecordValues&) const = default;
};

inline void PrintTo(const TRecordValues& r, std::ostream* out) { *out << r.Id << ":" << r.Name << ":" << r.Count; }

// Tables of the customer shape: ID (auto-increment, the primary index), Name (string 20),
// Count (integer), and for the indexed kind Notes (memo) with the secondary indexes "ByName"
// (unique) and "ByCount". Record n is "Customer n" with Count n mod 3; its memo n*37 bytes.
enum class TTableKind { PrimaryOnly, TwoIndexes };

constexpr std::uint16_t NameField = 2;
constexpr std::uint16_t CountField = 3;
constexpr std::uint16_t NotesField = 4;

inline std::string MemoText(std::int32_t n) { return std::string(static_cast<std::size_t>(n) * 37, static_cast<char>('a' + n % 26)); }

class TTableMaker {
public:
    // The default session of the components (activated when it is not).
    explicit TTableMaker(const std::string& folder)
    {
        vellum::DefaultSession()->SetActive(true);
        session_ = vellum::DefaultSession()->EngineSession();
        directory_ = session_->OpenDataDirectory("", folder);
    }
    ~TTableMaker() { session_->CloseDataDirectory(directory_); }
    TTableMaker(const TTableMaker&) = delete;
    TTableMaker& operator=(const TTableMaker&) = delete;

    vellum::TDataDirectory& Directory() { return *directory_; }

    void Make(const std::string& name, TTableKind kind, std::int32_t count, const std::set<std::int32_t>& deleted)
    {
        using namespace maintenancetest;
        TDefinition d;
        d.Fields = {MakeField(1, "ID", vellum::fldInteger, 0, vellum::fldstAutoInc),
                    MakeField(NameField, "Name", vellum::fldString, 20), MakeField(CountField, "Count", vellum::fldInteger)};
        d.Indexes[vellum::PrimaryIndexSlot].FieldNumbers[0] = 1;
        if (kind == TTableKind::TwoIndexes) {
            d.Fields.push_back(MakeField(NotesField, "Notes", vellum::fldBlob, 0, vellum::fldstMemo));
            d.AddSecondary("ByName", {NameField}, true);
            d.AddSecondary("ByCount", {CountField});
        }
        {
            vellum::TDataCursor creator(directory_);
            creator.SetTableName(name);
            creator.SetExclusive(true);
            CreateWith(creator, d);
        }
        vellum::TDataCursor cursor(directory_);
        cursor.SetTableName(name);
        cursor.SetExclusive(true);
        cursor.Open();
        std::vector<vellum::TFieldDescriptor> fields;
        for (std::uint16_t i = 1; i <= cursor.GetTable()->GetFieldCount(); ++i)
            fields.push_back(*cursor.GetTable()->GetFieldDescriptor(i));
        {
            std::unique_ptr<vellum::TDataCursor> writer = WriterCursor(cursor);
            for (std::int32_t n = 1; n <= count; ++n) Append(*writer, fields, n, kind == TTableKind::TwoIndexes);
        }
        for (std::int32_t n : deleted) DeleteRecord(cursor, n);
        cursor.Close(false);
    }

    // Every active record in physical order.
    std::vector<TRecordValues> Records(const std::string& name)
    {
        vellum::TDataCursor cursor(directory_);
        cursor.SetTableName(name);
        cursor.Open();
        std::vector<TRecordValues> out;
        vellum::TDataTable& table = *cursor.GetTable();
        const vellum::TFieldDescriptor& nameField = *table.GetFieldDescriptor(NameField);
        const vellum::TFieldDescriptor& countField = *table.GetFieldDescriptor(CountField);
        for (std::int32_t n = 1; n <= cursor.GetPhysicalRecordCount(); ++n) {
            vellum::TRecord* record = nullptr;
            while (!cursor.FetchRecord(n, record)) {
            }
            const std::uint8_t* b = record->GetBuffer();
            if (b[vellum::RecordStateOffset] == vellum::RecordActive) {
                TRecordValues v;
                v.Id = vellum::GetI32(b + vellum::RecordIdOffset);
                v.Name = cursortest::StringField(b, nameField);
                v.Count = cursortest::IntegerField(b, countField);
                out.push_back(v);
            }
            cursor.UnpinRecord(record);
        }
        cursor.Close(false);
        return out;
    }

    // True when a verification finds the table sound.
    bool Verify(const std::string& name)
    {
        vellum::TDataCursor cursor(directory_);
        cursor.SetTableName(name);
        cursor.SetExclusive(true);
        return cursor.VerifyRepairTable(true, false, false, false, false);
    }

private:
    void Append(vellum::TDataCursor& writer, const std::vector<vellum::TFieldDescriptor>& fields, std::int32_t n, bool memo)
    {
        vellum::TDataTable& table = *writer.GetTable();
        cursortest::TRecordImage image(fields, table.GetRecordSize());
        image.SetString(NameField, "Customer " + std::to_string(n));
        image.SetInteger(CountField, n % 3);
        std::vector<std::uint8_t> buffer(writer.GetRecordBufferSize(), 0);
        std::memcpy(buffer.data(), image.Data(), table.GetRecordSize());
        if (memo) {
            const std::string text = MemoText(n);
            vellum::TBlobBuffer blob(&writer, &table.GetBlobFile(), NotesField, n, 0, 0);
            blob.SetSize(text.size());
            std::memcpy(blob.GetData(), text.data(), text.size());
            const std::int32_t blobId = writer.NextBlobId();
            blob.SetBlobId(blobId);
            blob.Store();
            const vellum::TFieldDescriptor& notes = fields[NotesField - 1];
            buffer[notes.Offset] = 1;
            vellum::PutI32(&buffer[notes.Offset + 1u], blob.GetFirstBlock());
            vellum::PutI32(&buffer[notes.Offset + 5u], blobId);
            table.FlushBuffers(false, false, false, false, false);
        }
        writer.AppendRecord(buffer.data(), false);
    }

    vellum::TDataSession* session_ = nullptr;
    vellum::TDataDirectory* directory_ = nullptr;
};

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
