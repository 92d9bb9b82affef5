// Optimize and restructure of a table whose string and memo fields are in the full-text
// index: the copied records carry the keys of their words (memos too), the in-place rebuild
// of the text index follows new stop words, verification finds the table sound afterwards,
// word searches give what they gave before (and what a scan gives), and the copied records
// can be modified and deleted.

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/base/LittleEndian.h"
#include "tests/engine/core/maintenance/MaintenanceTestSupport.h"

namespace {

using namespace maintenancetest;

constexpr std::uint16_t NameField = 2;
constexpr std::uint16_t NumberField = 3;
constexpr std::uint16_t NotesField = 4;

// The texts cover an empty memo, a word shared by several memos, a longer word that "ca*" matches
// besides "cat", and one word in two spellings of case ("dog", "Dog").
const char* const Notes[] = {"red cat on the mat", "", "blue dog", "cat and dog", "the", "category red", "Dog"};

// Answers, Verified, Definition, Restructure and ModifyAndDeleteEverything each take a cursor of
// their own, so none is left open when the next maintenance run wants the table for itself.
class TableRewriteTextIndex : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_.Session->SetPrivateDir(private_.Dir());
        TDefinition d = PolicyDefinition();
        CreateWith(*MaintenanceCursor(env_, "POLICY"), d);
        auto cursor = env_.OpenCursor("POLICY", true);
        for (int i = 0; i < 14; ++i) {
            const std::string name = (i % 2 ? "cat " : "dog ") + std::to_string(i);
            // Records 4 and 9 get no memo at all, which differs from the empty text that records 1
            // and 8 receive. Record 11, for example, is "cat 11" with Notes[4], "the".
            Append(*cursor, name, i, i % 5 == 4 ? nullptr : Notes[i % 7]);
        }
        // Deleted places for the optimize to squeeze out.
        cursor->SetToBegin();
        std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
        for (int i = 0; i < 3 && cursor->GetNextRecord(buffer.data()) == VELLUM_NONE; ++i)
            cursor->DeleteRecord(nullptr, false);
        cursor->Close(false);
    }

    static void WriteMemo(TDataCursor& cursor, std::uint8_t* buffer, const std::string& text)
    {
        std::uint32_t size = 0;
        ASSERT_EQ(0, cursor.OpenBlob(NotesField, buffer, true, false, size, false, 2));
        // Cutting to zero first matters when a longer memo is replaced: "dog mat" written over
        // "red cat on the mat" would otherwise leave the tail of the old text behind.
        ASSERT_EQ(0, cursor.TruncateBlob(NotesField, buffer, true, 0));
        ASSERT_EQ(0, cursor.WriteBlob(NotesField, buffer, true, static_cast<std::uint32_t>(text.size()),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), 0));
    }

    // Builds the record by hand: at a field's offset stands a flag byte, set to 1 when there is a
    // value, and the value itself begins one byte later. The name is copied without a length
    // check, so it has to fit the field.
    void Append(TDataCursor& cursor, const std::string& name, int number, const char* notes)
    {
        std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize(), 0);
        cursor.InitRecordBuffer(buffer.data());
        const TFieldDescriptor& n = *cursor.GetTable()->GetFieldDescriptor(NameField);
        buffer[n.Offset] = 1;
        std::memcpy(buffer.data() + n.Offset + 1, name.data(), name.size());
        const TFieldDescriptor& k = *cursor.GetTable()->GetFieldDescriptor(NumberField);
        buffer[k.Offset] = 1;
        PutI32(buffer.data() + k.Offset + 1, number);
        if (notes != nullptr) WriteMemo(cursor, buffer.data(), notes);
        cursor.AppendRecord(buffer.data(), false);
        cursor.CloseRecordBlobs(buffer.data());
    }

    // Collects the identifiers of the records that pass the filter. They are sorted, so that a
    // comparison between runs does not depend on the order in which a cursor walks the table.
    static std::vector<int> Shown(TDataCursor& cursor, const std::string& filter)
    {
        TFilter* f = cursor.AddFilter(nullptr, filter.c_str(), false, false, true, false, false, nullptr, true, nullptr);
        cursor.ActivateFilter(f);
        std::vector<int> ids;
        std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == VELLUM_NONE) ids.push_back(RecordId(buffer.data()));
        cursor.DropFilter(f);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // The records of each search from the index; each equal to the scan of the same search.
    std::map<std::string, std::vector<int>> Answers()
    {
        // Filled with 29 entries: two fields times seven searches times two forms make 28, and the
        // memo comparison is the last. The filter text itself is the key, such as
        // "TEXTSEARCH('cat' IN Notes) = FALSE".
        std::map<std::string, std::vector<int>> answers;
        auto cursor = env_.OpenCursor("POLICY", true);
        for (const char* field : {"Name", "Notes"}) {
            for (const char* search : {"cat", "dog", "ca*", "red cat", "mat", "zebra", "*"}) {
                const std::string call = std::string("TEXTSEARCH('") + search + "' IN " + field + ")";
                for (const std::string& form : {call, call + " = FALSE"}) {
                    answers[form] = Shown(*cursor, form);
                    // Wrapping the search in IF makes the engine scan the records instead of
                    // asking the text index, so a lost or surplus word key shows as a difference
                    // here.
                    EXPECT_EQ(Shown(*cursor, "IF(" + form + ", TRUE, FALSE)"), answers[form]) << form;
                }
            }
        }
        answers["memo compare"] = Shown(*cursor, "Notes = 'blue dog'");
        cursor->Close(false);
        return answers;
    }

    // The first argument asks for verification without repair, so a fault left by a rewrite is
    // reported and not quietly mended.
    bool Verified()
    {
        auto cursor = MaintenanceCursor(env_, "POLICY");
        return cursor->VerifyRepairTable(true, false, false, false, false);
    }

    // Reads the definition back from the table as it is now, so a case builds on what the case
    // before it left, such as the added field. Fields and indexes are taken over; the locale, the
    // password and the rest keep TDefinition's defaults.
    TDefinition Definition()
    {
        TDefinition d;
        auto cursor = env_.OpenCursor("POLICY", true);
        TDataTable& table = *cursor->GetTable();
        for (int p = 1; p <= table.GetFieldCount(); ++p)
            d.Fields.push_back(*table.GetFieldDescriptor(static_cast<std::uint16_t>(p)));
        d.SecondaryCount = table.GetSecondaryIndexCount();
        // Slot 0 is the primary index, hence the loop up to and including SecondaryCount. The text
        // index sits in a slot of its own and is copied separately.
        for (int s = 0; s <= d.SecondaryCount; ++s) d.Indexes[static_cast<std::size_t>(s)] = table.GetIndexDescriptor(s);
        d.Indexes[SysTextSlot] = table.GetIndexDescriptor(SysTextSlot);
        cursor->Close(false);
        return d;
    }

    void Restructure(TDefinition& d, const TLanguageStringList* stopWords)
    {
        auto cursor = MaintenanceCursor(env_, "POLICY");
        cursor->RestructureTable(d.LocaleId, d.SortOrderId, d.UserMajorVersion, d.UserMinorVersion, d.Encrypted,
                                 d.Password, d.Description, d.BlobBlockSize, d.FieldCount(), d.Fields.data(),
                                 d.SecondaryCount, d.Indexes.data(), true, -1, stopWords, TCharSet(), TCharSet(), true,
                                 false, false);
    }

    // Every record modified (a memo rewritten), then every other one deleted.
    void ModifyAndDeleteEverything()
    {
        auto cursor = env_.OpenCursor("POLICY", true);
        std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
        cursor->SetToBegin();
        int i = 0;
        while (cursor->GetNextRecord(buffer.data()) == VELLUM_NONE) {
            ASSERT_EQ(0, cursor->GetCurrentRecord(buffer.data(), true));
            // The first record read gets "dog mat" and the second "green hat", also where there
            // was no memo before.
            WriteMemo(*cursor, buffer.data(), i++ % 2 ? "green hat" : "dog mat");
            cursor->ModifyRecord(buffer.data(), true, false);
            cursor->CloseRecordBlobs(buffer.data());
        }
        EXPECT_EQ(Shown(*cursor, "IF(TEXTSEARCH('hat' IN Notes), TRUE, FALSE)"),
                  Shown(*cursor, "TEXTSEARCH('hat' IN Notes)"));
        cursor->SetToBegin();
        for (i = 0; cursor->GetNextRecord(buffer.data()) == VELLUM_NONE; ++i)
            if (i % 2 == 0) cursor->DeleteRecord(nullptr, false);
        cursor->Close(false);
    }

    // Declared before env_ and so destroyed after it: the session still has its private directory
    // while the environment shuts down.
    testsupport::TempFolder private_;
    TCursorEnv env_;
};

TEST_F(TableRewriteTextIndex, CopiesAndRebuildsKeepTheWordKeys)
{
    ASSERT_TRUE(Verified());
    const std::map<std::string, std::vector<int>> before = Answers();
    // Without a hit to begin with, the comparisons after the cases could pass on empty lists.
    ASSERT_FALSE(before.at("TEXTSEARCH('cat' IN Notes)").empty());
    ASSERT_FALSE(before.at("memo compare").empty());

    const struct {
        const char* Name;
        std::function<void()> Run;
        // False where the new stop words change what a search finds; the check against the scan
        // inside Answers still applies to that case.
        bool SameAnswers;
    } cases[] = {
        {"optimize",
         [&] { MaintenanceCursor(env_, "POLICY")->OptimizeTable(ShortString(), true, false); }, true},
        {"restructure adding a field",
         [&] {
             TDefinition d = Definition();
             d.Fields.push_back(MakeField(9, "Extra", fldInteger));
             Restructure(d, nullptr);
         },
         true},
        {"restructure with new stop words",
         [&] {
             TDefinition d = Definition();
             TLanguageStringList words;
             words.Add("MAT");
             words.Add("RED");
             Restructure(d, &words);
         },
         false},
    };
    // The cases run in this order on one table, so the stop words come last, where they can no
    // longer disturb a comparison with the first answers.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Run();
        EXPECT_TRUE(Verified());
        const std::map<std::string, std::vector<int>> after = Answers();
        if (c.SameAnswers) {
            EXPECT_TRUE(after == before);
        }
        if (HasFailure()) return;
    }
    // "mat" is a stop word now: it looks nothing up, and every record holds it.
    auto cursor = env_.OpenCursor("POLICY", true);
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<std::int32_t>(Shown(*cursor, "TEXTSEARCH('mat' IN Notes)").size()));
    cursor->Close(false);

    ModifyAndDeleteEverything();
    EXPECT_TRUE(Verified());
    Answers();
}

}  // namespace
