#pragma once
// Support of the component tests: the components' start and end around each test, tables made
// by the engine core in a temporary folder, and a minimal dataset that holds a database through
// its use count and dataset link and reads one table of its directory.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/components/database/DatabaseDataSetLink.h"
#include "engine/components/database/VellumDatabase.h"
#include "engine/components/session/EngineException.h"
#include "engine/components/session/SessionList.h"
#include "engine/components/session/VellumSession.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/core/session/EngineStartup.h"
#include "tests/engine/core/table/TableTestSupport.h"
#include "tests/support/TempFolder.h"

namespace componenttest {

using namespace vellum;
using platform::db::CreateComponent;
using platform::db::TComponent;

// A dataset as the database sees it: it opens its database through the session, joins the
// database's dataset list and keeps one table of the directory open while open.
class TTestDataSet : public TComponent {
public:
    explicit TTestDataSet(TComponent* owner) : TComponent(owner), link_(*this) {}
    ~TTestDataSet() override { Close(); }

    std::string DatabaseName;
    std::string SessionName;
    std::string TableName = "CUSTOMER";
    int CloseCount = 0;

    void Open()
    {
        TVellumSession* session = Sessions()->GetSession(SessionName);
        database_ = session->OpenDatabase(DatabaseName, Owner());
        database_->AddDataSet(&link_);
        directory_ = database_->Handle();
        if (directory_->OpenTable(TableName, table_, false, false, false, false, false, false) != 0)
            throw std::runtime_error("open table failed");
    }
    void Close()
    {
        if (database_ == nullptr) return;
        directory_->CloseTable(table_, false, false, false);
        table_ = nullptr;
        TVellumDatabase* database = database_;
        database_ = nullptr;
        database->RemoveDataSet(&link_);
        database->Session()->CloseDatabase(database);
        ++CloseCount;
    }
    bool IsOpen() const { return database_ != nullptr; }
    TVellumDatabase* Database() const { return database_; }
    std::int32_t ReadCount(std::uint32_t record) { return tabletest::ReadCount(*table_, record); }

private:
    class TLink : public TDatabaseDataSetLink {
    public:
        explicit TLink(TTestDataSet& dataSet) : dataSet_(dataSet) {}
        void CloseDataSet() override { dataSet_.Close(); }

    private:
        TTestDataSet& dataSet_;
    };

    TLink link_;
    TVellumDatabase* database_ = nullptr;
    TDataDirectory* directory_ = nullptr;
    TDataTable* table_ = nullptr;
};

// The components started for each test; a root component owns what a test places.
class ComponentTest : public ::testing::Test {
protected:
    ComponentTest() : root(std::make_unique<TComponent>(nullptr)) {}
    ~ComponentTest() override { root.reset(); }

    // Tables made through DefaultSession's engine session (which activates it).
    void CreateTables(std::initializer_list<const char*> names, std::uint32_t records = 10)
    {
        DefaultSession()->SetActive(true);
        TDataSession* engine = DefaultSession()->EngineSession();
        TDataDirectory* directory = engine->OpenDataDirectory("", folder.Path());
        for (const char* name : names) tabletest::CreateCustomerTable(*directory, name, records);
        engine->CloseDataDirectory(directory);
    }

    // The message of the database error the call raises, "" when none.
    static std::string ErrorOf(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const platform::EDatabaseError& e) {
            return e.what();
        }
        return "";
    }

    testsupport::TempFolder folder;
    TComponentsScope components;
    std::unique_ptr<TComponent> root;
};

}  // namespace componenttest
