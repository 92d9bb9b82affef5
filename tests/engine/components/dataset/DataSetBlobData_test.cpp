// Whole BLOB values through the dataset over the real cursor: values of every size read back
// as written, no BLOB left open, and a value rewritten by another user read after one re-read.

#include "tests/engine/components/dataset/BlobTestSupport.h"

namespace datasettest {
namespace {

class DataSetBlobData : public BlobTest {};

TEST_F(DataSetBlobData, ValuesOfEverySizeAreReadWholeAndNoBlobStaysOpen)
{
    std::unique_ptr<TDataCursor> probe = OpenReader("NOTES");
    const std::size_t block = probe->GetBlobBlockDataSize();
    probe->Close(false);
    const std::vector<std::string> values{"",           "x",         Pattern(block - 1), Pattern(block),
                                          Pattern(block + 1), Pattern(3 * 1024 * 1024 + 17)};
    for (const std::string& value : values) AppendNote(value);
    TTestDataSet* dataSet = OpenNotes();
    TGrid grid(root.get(), *dataSet, 3);
    platform::db::TField& memo = dataSet->FieldByName("Memo");
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_FALSE(dataSet->Eof());
        EXPECT_EQ(values[i].size(), memo.AsString().size()) << i;
        EXPECT_TRUE(values[i] == memo.AsString()) << i;
        EXPECT_EQ(values[i].empty(), memo.IsNull()) << i;
        EXPECT_EQ(0u, dataSet->Handle()->GetOpenBlobCount()) << i;
        dataSet->Next();
    }
}

TEST_F(DataSetBlobData, AValueRewrittenByAnotherUserIsReadAfterOneReread)
{
    AppendNote("first", "one");
    AppendNote("second", "two");
    TTestDataSet* dataSet = OpenNotes();
    TGrid grid(root.get(), *dataSet, 2);
    platform::db::TField& memo = dataSet->FieldByName("Memo");
    EXPECT_EQ("first", memo.AsString());
    RewriteNote(1, Pattern(5000));
    EXPECT_TRUE(Pattern(5000) == StoredNote(1));
    EXPECT_TRUE(Pattern(5000) == memo.AsString());
    EXPECT_EQ("one", dataSet->FieldByName("Title").AsString());
    // The re-read is of the active record, and the cursor reads on from where it was.
    dataSet->Next();
    EXPECT_EQ("second", memo.AsString());
    EXPECT_EQ("two", dataSet->FieldByName("Title").AsString());
    EXPECT_EQ(0u, dataSet->Handle()->GetOpenBlobCount());
}

}  // namespace
}  // namespace datasettest
