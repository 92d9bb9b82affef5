#pragma once
// Support of the dataset tests: a dataset over one named table of its database (it stands in
// for the table component), tables made by the engine core in the test's folder, and a
// second cursor that reads what the dataset wrote.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database/VellumDatabase.h"
#include "engine/components/dataset/VellumDBDataSet.h"
#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "platform/db/base/ErrorDisplay.h"
#include "platform/db/links/DataLink.h"
#include "platform/db/links/DataSource.h"
#include "tests/engine/components/ComponentTestSupport.h"
#include "tests/support/CursorTableFixture.h"

namespace datasettest {

using namespace vellum;
using cursortest::MakeIndex;
using cursortest::TRecordImage;
using platform::db::CreateComponent;
using platform::db::TComponent;

// A dataset whose cursor opens a named table of its database in an index order.
class TTestDataSet : public TVellumDBDataSet {
public:
    explicit TTestDataSet(TComponent* owner) : TVellumDBDataSet(owner) {}
    ~TTestDataSet() override { platform::db::GuardedCall([this] { Close(); }); }

    std::string TableName;
    bool Exclusive = false;
    bool ReadOnly = false;
    // Primary index, a secondary slot, or RecordNumberOrder.
    std::uint8_t IndexSlot = PrimaryIndexSlot;

    using TVellumDataSet::KeyBufferRecord;
    using TVellumDataSet::StateRecordBuffer;
    using platform::db::TDataSet::RestoreState;
    using platform::db::TDataSet::SetTempState;

protected:
    std::unique_ptr<TDataCursor> CreateCursor() override
    {
        if (Database() == nullptr) return nullptr;
        auto cursor = std::make_unique<TDataCursor>(Database()->Handle());
        cursor->SetTableName(TableName);
        cursor->SetExclusive(Exclusive);
        cursor->SetReadOnly(ReadOnly);
        cursor->Open();
        if (IndexSlot != PrimaryIndexSlot) cursor->SelectIndex(IndexSlot);
        return cursor;
    }
};

// A control that shows n rows of a dataset: the dataset keeps n buffers.
struct TGrid {
    TGrid(TComponent* owner, platform::db::TDataSet& dataSet, int rows)
        : Source(CreateComponent<platform::db::TDataSource>(owner))
    {
        Source->SetDataSet(&dataSet);
        Link.SetDataSource(Source);
        Link.SetBufferCount(rows);
    }
    platform::db::TDataSource* Source;
    platform::db::TDataLink Link;
};

class DataSetTest : public componenttest::ComponentTest {
protected:
    DataSetTest()
    {
        DefaultSession()->SetActive(true);
        engine_ = DefaultSession()->EngineSession();
        directory_ = engine_->OpenDataDirectory("", folder.Path());
        database_ = CreateComponent<TVellumDatabase>(root.get());
        database_->SetDatabaseName("Agency");
        database_->SetDirectory(folder.Path());
    }
    ~DataSetTest() override { engine_->CloseDataDirectory(directory_); }

    void CreateTable(const std::string& name, const std::vector<TFieldDescriptor>& fields,
                     const TIndexDescriptor* primary, const std::vector<TIndexDescriptor>& secondaries = {})
    {
        std::vector<TIndexDescriptor> indexes(IndexSlotCount);
        if (primary != nullptr) indexes[PrimaryIndexSlot] = *primary;
        for (std::size_t i = 0; i < secondaries.size(); ++i) indexes[i + 1] = secondaries[i];
        if (directory_->CreateTable(name, false, false, 0, 0, fields.data(), static_cast<std::uint16_t>(fields.size()),
                                    0, ShortString("Test"), ShortString(), false, 1, 0, indexes.data(),
                                    static_cast<int>(secondaries.size())) != 0)
            throw std::runtime_error("create failed");
        TDataTable* table = directory_->FindTable(name, false);
        table->FlushBuffers(false, true, true, false, false);
        directory_->CloseTable(table, false, false, false);
    }

    // A cursor of this process on the table, beside the dataset's own.
    std::unique_ptr<TDataCursor> OpenReader(const std::string& name, std::uint8_t slot = RecordNumberOrder)
    {
        auto cursor = std::make_unique<TDataCursor>(directory_);
        cursor->SetTableName(name);
        cursor->Open();
        cursor->SelectIndex(slot);
        return cursor;
    }

    // Appends one record image through a cursor's record operation.
    void Append(const std::string& name, const TRecordImage& image)
    {
        std::unique_ptr<TDataCursor> writer = OpenReader(name);
        std::vector<std::uint8_t> buffer(writer->GetRecordBufferSize(), 0);
        std::memcpy(buffer.data(), image.Data(), writer->GetTable()->GetRecordSize());
        writer->AppendRecord(buffer.data(), false);
        writer->Close(false);
    }

    TTestDataSet* MakeDataSet(const std::string& table, std::uint8_t slot = PrimaryIndexSlot)
    {
        auto* dataSet = CreateComponent<TTestDataSet>(root.get());
        dataSet->SetDatabaseName("Agency");
        dataSet->TableName = table;
        dataSet->IndexSlot = slot;
        return dataSet;
    }

    std::string TablePath(const std::string& table, const char* extension) const
    {
        return folder.Path() + "/" + table + extension;
    }

    TDataSession* engine_ = nullptr;
    TDataDirectory* directory_ = nullptr;
    TVellumDatabase* database_ = nullptr;
};

// The helper program of the second-process tests.
inline std::string PeerProgram() { return std::string(QM_TEST_BIN_DIR) + "/components_DataSetPeer_helper"; }

}  // namespace datasettest
