// The binding of a dataset to its session and database by name: the database component left
// in DefaultSession's list, the auto-session's name, and what the open takes from the
// descriptors (display labels, origins, the code page, the sequenced flag).

#include "engine/components/dataset/DataSetMessages.h"
#include "platform/db/fields/Field.h"
#include "tests/engine/components/dataset/DataSetTestSupport.h"

namespace datasettest {
namespace {

// Checks what a dataset resolves when it opens: the session and database components it reaches by
// name, and the field and table facts it copies from the cursor's descriptors. The fixture stores
// one POLICY record behind a unique index on field 3, so an open has something real to bind to.
// Components are created under root and linked by matching names, which makes the order of
// creation and naming part of each scenario. Use counts and the dataset's flags then show whether
// an open or a refused open gave the database back.
class DataSetBinding : public DataSetTest {
protected:
    DataSetBinding()
    {
        std::vector<TFieldDescriptor> fields = cursortest::PolicyFields();
        // Field numbers start at 1 but the vector at 0, so this is field 2, the Name field. The
        // label test expects this description as its display label.
        fields[1].Description = ShortString("Policy holder");
        const TIndexDescriptor primary = MakeIndex(fields, "", {{3}}, true);
        CreateTable("POLICY", fields, &primary);
        TRecordImage image(fields, 128);
        image.SetString(2, "Ann").SetInteger(3, 1);
        Append("POLICY", image);
    }
};

TEST_F(DataSetBinding, ADatabaseLeftInDefaultSessionsListMovesToTheSessionItNames)
{
    auto* database = CreateComponent<TVellumDatabase>(root.get());
    database->SetDatabaseName("SalesData");
    database->SetDirectory(folder.Path());
    // No session is called Sales yet, so the database stays with DefaultSession. The assertion
    // below fixes that starting point; otherwise the later move would prove nothing.
    database->SetSessionName("Sales");
    auto* sales = CreateComponent<TVellumSession>(root.get());
    sales->SetSessionName("Sales");
    ASSERT_EQ(DefaultSession(), database->Session());

    TTestDataSet* dataSet = MakeDataSet("POLICY");
    dataSet->SetDatabaseName("SalesData");
    dataSet->SetSessionName("Sales");
    dataSet->Open();
    EXPECT_EQ(database, dataSet->Database());
    EXPECT_EQ(sales, database->Session());
    EXPECT_EQ(1, database->UseCount());
    dataSet->Close();
    EXPECT_EQ(0, database->UseCount());
    // Closing the last dataset returns its use, yet the database stays connected.
    EXPECT_TRUE(database->Connected());

    // A database component that names another session stays where it is.
    auto* other = CreateComponent<TVellumDatabase>(root.get());
    other->SetDatabaseName("OtherData");
    other->SetDirectory(folder.Path());
    other->SetSessionName("Purchases");
    TTestDataSet* second = MakeDataSet("POLICY");
    second->SetDatabaseName("OtherData");
    second->SetSessionName("Sales");
    EXPECT_THROW(second->Open(), platform::EDatabaseError);
    EXPECT_EQ(DefaultSession(), other->Session());
    EXPECT_FALSE(second->AnyDBFlag());
}

TEST_F(DataSetBinding, AnAutoSessionGivesItsNameToTheDataSetsOfItsOwner)
{
    auto* form = CreateComponent<TComponent>(root.get());
    auto* dataSet = CreateComponent<TTestDataSet>(form);
    dataSet->SetDatabaseName("Agency");
    dataSet->TableName = "POLICY";
    // Created after the dataset, so the generated name has to reach a component that already
    // exists under the same owner.
    auto* session = CreateComponent<TVellumSession>(form);
    session->SetAutoSessionName(true);
    EXPECT_FALSE(session->SessionName().empty());
    EXPECT_EQ(session->SessionName(), dataSet->SessionName());
}

TEST_F(DataSetBinding, TheOpenTakesLabelsOriginsAndTheCodePageFromTheTable)
{
    TTestDataSet* dataSet = MakeDataSet("POLICY");
    EXPECT_FALSE(dataSet->IsSequenced());
    // The base makes no cursor: the open is refused and the database given back.
    auto* base = CreateComponent<TVellumDBDataSet>(root.get());
    base->SetDatabaseName("Agency");
    EXPECT_EQ(SErrorCreatingTableHandle, ErrorOf([&] { base->Open(); }));
    EXPECT_FALSE(base->AnyDBFlag());
    // Zero can be expected because dataSet has not been opened yet.
    EXPECT_EQ(0, database_->UseCount());
    dataSet->Open();
    EXPECT_TRUE(dataSet->IsSequenced());
    EXPECT_TRUE(dataSet->CanModify());
    EXPECT_EQ(1252, dataSet->CodePage());
    EXPECT_EQ(1, dataSet->IndexInfo().FieldCount);
    EXPECT_EQ(3, dataSet->IndexInfo().FieldNumbers[0]);
    platform::db::TField& name = dataSet->FieldByName("Name");
    EXPECT_EQ("Name", name.DisplayLabel());
    // Takes effect on the open dataset, and line by line below the label also survives a close and
    // reopen.
    dataSet->SetAutoDisplayLabels(true);
    EXPECT_EQ("Policy holder", name.DisplayLabel());
    TFieldDescriptor d;
    dataSet->Handle()->GetFieldDescriptor(2, d);
    EXPECT_FALSE(d.OriginName.empty());
    EXPECT_EQ(std::string(d.OriginName.View()), name.Origin());
    dataSet->Close();
    dataSet->ReadOnly = true;
    dataSet->Open();
    EXPECT_FALSE(dataSet->CanModify());
    EXPECT_EQ("Policy holder", dataSet->FieldByName("Name").DisplayLabel());
}

}  // namespace
}  // namespace datasettest
