// The full-text index against a model: random texts (stop words, include and dropped
// characters, mixed case, words longer than a key holds, duplicates) in a string and a memo
// field through appends, modifies and deletes; the "Sys Text" keys equal the model's after
// every batch and after a reopen, and the value search and the index search give the same
// records, under language 0 and a collated language. Then the word rules as tables of cases, and the repair's verify and rebuild.

#include <algorithm>
#include <functional>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/values/WordSplitter.h"
#include "platform/win/FileFaults.h"
#include "platform/win/LastError.h"
#include "tests/engine/core/maintenance/MaintenanceTestSupport.h"

namespace {

using namespace maintenancetest;

using TBytes = std::vector<std::uint8_t>;

// Field numbers count from 1 and follow the order of the Fields list in TextDefinition, so a
// change to that order must be repeated here; Field() subtracts one to reach the vector element.
constexpr int NameField = 2;
constexpr int TitleField = 3;
constexpr int NotesField = 4;

// Held in upper case because ModelWords looks a word up only after upper-casing it.
const std::set<std::string> StopWords = {"A",  "AN", "AND",  "BE",  "FOR", "HOW",  "IN",   "IS",    "IT",  "OF",   "ON",
                                         "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

// The words the index keeps for a text under the default parameters: split at the space
// characters, include characters kept (at most 60), others dropped, upper-cased, distinct,
// stop words left out; each with its count.
std::map<std::string, int> ModelWords(const std::string& text, bool keepStopWords = false)
{
    // The star is a separator here, so the vocabulary's "c*t" counts as the words C and T, while
    // the apostrophe is not listed and is simply dropped: "o'neil" becomes ONEIL, which the query
    // "oneil" relies on.
    const std::string spaces = "*+,-./:;<=>\\`";
    std::map<std::string, int> words;
    std::string word;
    // An empty word is skipped, so two separators in a row, as in ", ", count nothing. The count
    // goes up for each repeat: "Cat cat CAT" gives CAT with 3.
    auto emit = [&] {
        if (!word.empty() && (keepStopWords || StopWords.count(word) == 0)) ++words[word];
        word.clear();
    };
    // The loop variable is unsigned because std::isalnum and std::toupper are undefined for
    // negative values, and bytes from 128 up may be negative as plain char. Bytes 0 and 255 match
    // neither branch and vanish without ending the word.
    for (unsigned char c : text) {
        if ((c >= 1 && c <= 32) || spaces.find(static_cast<char>(c)) != std::string::npos) {
            emit();
        } else if ((std::isalnum(c) || c == '_' || (c >= 128 && c <= 254)) && word.size() < 60) {
            // Windows-1252 upper case.
            if (c < 128) c = static_cast<unsigned char>(std::toupper(c));
            else if (c >= 0xE0 && c != 0xF7) c = static_cast<unsigned char>(c - 0x20);
            else if (c == 0x9A || c == 0x9C || c == 0x9E) c = static_cast<unsigned char>(c - 0x10);
            // At 60 characters further letters are ignored but the word goes on until a separator.
            // LongWord('q') therefore yields one word of 60 Q, not a second word made from its
            // remainder.
            word += static_cast<char>(c);
        }
    }
    // The last word has no separator after it, so it must be flushed here.
    emit();
    return words;
}

// Gives 74 characters. The first 60 are one repeated letter, so a key that shows any part of
// "tail" proves that the cut was missed.
std::string LongWord(char c) { return std::string(70, c) + "tail"; }

// ID, Name (primary), Title (string 120), Notes (memo), Photo (BLOB); text index on Title and Notes.
TDefinition TextDefinition()
{
    TDefinition d;
    d.Fields = {
        MakeField(1, "ID", fldInteger, 0, fldstAutoInc),
        MakeField(2, "Name", fldString, 20),
        MakeField(3, "Title", fldString, 120),
        MakeField(4, "Notes", fldBlob, 0, fldstMemo),
        MakeField(5, "Photo", fldBlob),
    };
    // Name is the primary key, which lets Find locate a record by name and makes a second record
    // of the same name a refused change; one test uses that refusal on purpose.
    d.Indexes[PrimaryIndexSlot].FieldNumbers[0] = NameField;
    // Both fields share one index. The field number goes into the key through BuildTextKey, so the
    // same word in Title and in Notes of one record gives two separate keys.
    d.Indexes[SysTextSlot].FieldNumbers[0] = TitleField;
    d.Indexes[SysTextSlot].FieldNumbers[1] = NotesField;
    return d;
}

// What the model remembers of one record. The two numbers have different jobs: Id goes into the
// text key, Number is the physical record number the index entry points at and the bit the
// searches set.
struct TRow {
    std::int32_t Number = 0;
    std::int32_t Id = 0;
    std::string Title;
    std::string Notes;
};

// Under language 0 (bytes) and a collated language.
class TextIndex : public ::testing::TestWithParam<std::uint16_t> {
protected:
    void SetUp() override
    {
        TDefinition d = TextDefinition();
        d.LocaleId = GetParam();
        auto creator = MaintenanceCursor(env_, "NOTES");
        CreateWith(*creator, d);
        // Taken after CreateWith has run, since the helpers compute buffer positions from the
        // Offset and PhysicalSize found in this copy.
        fields_ = d.Fields;
        Reopen();
    }

    void Reopen()
    {
        // The old cursor is destroyed first; with the assignment alone the new one would be opened
        // while the old one still existed.
        cursor_.reset();
        cursor_ = env_.OpenCursor("NOTES");
    }

    const TFieldDescriptor& Field(int n) const { return fields_[static_cast<std::size_t>(n - 1)]; }

    // Writes a string field straight into a record buffer: one flag byte at Offset, 1 for a value
    // and 0 for null, then the characters.
    void SetString(TBytes& buffer, int n, const std::string& text) const
    {
        const TFieldDescriptor& d = Field(n);
        // Flag and text are cleared together, so a shorter text leaves no rest of a longer one
        // behind it and an empty text leaves the field null.
        std::memset(buffer.data() + d.Offset, 0, d.PhysicalSize + 1u);
        if (text.empty()) return;
        buffer[d.Offset] = 1;
        // At most PhysicalSize - 1 characters are copied, which keeps a zero after the text.
        // Append and Modify cut the model's Title with the same limit, otherwise long random
        // titles would have words in the model that the record lacks.
        std::memcpy(buffer.data() + d.Offset + 1, text.data(), std::min<std::size_t>(text.size(), d.PhysicalSize - 1u));
    }

    // Opens the memo for the record in the buffer, empties it and writes the new text. It does not
    // close the blob: that is left to the post that follows, and tests check that GetOpenBlobCount
    // is back at 0 afterwards. A failed ASSERT leaves this helper only, so the caller would still
    // go on to post.
    void WriteMemo(TBytes& buffer, const std::string& text)
    {
        std::uint32_t size = 0;
        ASSERT_EQ(cursor_->OpenBlob(NotesField, buffer.data(), false, false, size, true, 2), 0);
        // Without the cut to zero length, a shorter text would keep the end of the longer one, and
        // words from it would still be indexed.
        ASSERT_EQ(cursor_->TruncateBlob(NotesField, buffer.data(), false, 0), 0);
        ASSERT_EQ(cursor_->WriteBlob(NotesField, buffer.data(), false, static_cast<std::uint32_t>(text.size()),
                                     reinterpret_cast<const std::uint8_t*>(text.data()), 0),
                  0);
    }

    // Positions on the record of that name and answers it.
    TBytes Find(const std::string& name)
    {
        // The search key is a whole record buffer of zeros in which just the Name field is filled.
        TBytes key(cursor_->GetRecordBufferSize(), 0);
        SetString(key, NameField, name);
        // Failures are thrown because the ASSERT macros of gtest work only in functions that
        // return void.
        if (!cursor_->FindKey(false, key.data(), nullptr, 0, false, 1)) throw std::runtime_error("not found");
        TBytes buffer(cursor_->GetRecordBufferSize());
        if (cursor_->GetCurrentRecord(buffer.data(), false) != 0) throw std::runtime_error("no record");
        return buffer;
    }

    void Append(const std::string& name, const std::string& title, const std::string& notes)
    {
        TBytes buffer(cursor_->GetRecordBufferSize());
        cursor_->InitRecordBuffer(buffer.data());
        SetString(buffer, NameField, name);
        SetString(buffer, TitleField, title);
        // For empty notes no memo is opened at all, so the field stays as InitRecordBuffer left
        // it.
        if (!notes.empty()) WriteMemo(buffer, notes);
        cursor_->AppendRecord(buffer.data(), false);
        // The model is touched only after AppendRecord has returned. If the append throws, the
        // model still describes the table before it, which the write-fault test depends on.
        TRow& row = model_[name];
        row.Number = static_cast<std::int32_t>(cursor_->CurrentRecord()->GetRecordNumber());
        // The ID is an auto-increment field, so its value is read from the stored record after the
        // append rather than from the caller's buffer.
        row.Id = GetI32(cursor_->CurrentRecord()->GetBuffer() + RecordIdOffset);
        row.Title = title.substr(0, Field(TitleField).PhysicalSize - 1u);
        row.Notes = notes;
    }

    // null: the field keeps its value.
    void Modify(const std::string& name, const std::string* title, const std::string* notes)
    {
        // Find positions the cursor; the record is then read a second time with true as the last
        // argument, ahead of the post. The caller's Title and Notes replace only the fields
        // passed.
        TBytes buffer = Find(name);
        ASSERT_EQ(cursor_->GetCurrentRecord(buffer.data(), true), 0);
        if (title != nullptr) SetString(buffer, TitleField, *title);
        if (notes != nullptr) WriteMemo(buffer, *notes);
        cursor_->ModifyRecord(buffer.data(), true, false);
        // As in Append, the model follows only once the change has succeeded.
        TRow& row = model_[name];
        if (title != nullptr) row.Title = title->substr(0, Field(TitleField).PhysicalSize - 1u);
        if (notes != nullptr) row.Notes = *notes;
    }

    void Delete(const std::string& name)
    {
        // Called for its positioning, since DeleteRecord works on the current record; it throws
        // when the name does not exist, so a wrong name cannot delete another record.
        Find(name);
        cursor_->DeleteRecord(nullptr, false);
        model_.erase(name);
    }

    using TKeys = std::set<std::pair<TBytes, std::int32_t>>;

    // Builds the keys the index should hold. The engine's own BuildTextKey encodes them, so the
    // model is independent in which words belong to which record and field, not in how a key is
    // laid out. The count is ignored: "cat cat" in one title is one key.
    TKeys ModelKeys()
    {
        TKeys keys;
        for (const auto& [name, row] : model_) {
            for (int field : {TitleField, NotesField}) {
                for (const auto& [word, count] : ModelWords(field == TitleField ? row.Title : row.Notes)) {
                    TBytes key(TextKeySize);
                    cursor_->BuildTextKey(static_cast<std::uint16_t>(field), word, row.Id, key.data());
                    keys.insert({key, row.Number});
                }
            }
        }
        return keys;
    }

    // Every entry of "Sys Text": leftmost descent, then the leaf chain.
    TKeys StoredKeys()
    {
        TKeys keys;
        // The scan switches the cursor to the text index and puts the former index back at the
        // end, so a caller's position by Name is not left on the wrong index.
        const std::uint8_t previous = cursor_->GetCurrentIndex();
        cursor_->SetCurrentIndex(SysTextSlot);
        // A root page of 0 means an empty tree; both loops are then skipped and the result is an
        // empty set.
        std::int32_t n = cursor_->GetTable()->GetIndexDescriptor(SysTextSlot).RootPage;
        bool leaf = false;
        while (n != 0 && !leaf) {
            TPage* page = nullptr;
            if (!cursor_->GetPage(n, page)) throw std::runtime_error("restart");
            leaf = page->IsLeaf();
            // The first entry of an inner page leads to its leftmost child. The number is read
            // before the page is unpinned, because the pointer is to be used only while the page
            // is pinned.
            if (!leaf) n = page->GetEntryPointer(1);
            cursor_->UnpinPage(page);
        }
        while (n != 0) {
            TPage* page = nullptr;
            if (!cursor_->GetPage(n, page)) throw std::runtime_error("restart");
            for (int i = 1; i <= page->GetKeyCount(); ++i) {
                const std::uint8_t* key = page->GetKey(i);
                // A set would swallow a repeated entry silently, so the insert's result is
                // checked. A key stored twice with different record numbers passes this check but
                // shows in the comparison with the model.
                const bool added = keys.insert({TBytes(key, key + TextKeySize), page->GetEntryPointer(i)}).second;
                EXPECT_TRUE(added) << "a key twice";
            }
            n = page->GetNextPage();
            cursor_->UnpinPage(page);
        }
        cursor_->SetCurrentIndex(previous);
        return keys;
    }

    void ExpectKeysMatchModel()
    {
        const TKeys stored = StoredKeys();
        const TKeys expected = ModelKeys();
        // The sizes are compared on their own so that a failure prints both counts; the comparison
        // below says only that the sets differ.
        EXPECT_EQ(stored.size(), expected.size());
        EXPECT_TRUE(stored == expected);
    }

    // The active records as a candidate bitmap.
    void Candidates(TRecordsBitmap& bitmap)
    {
        // Sized by physical records, so numbers of deleted records are covered, but only records
        // in the model get a bit.
        bitmap.SetSize(cursor_->GetPhysicalRecordCount());
        bitmap.ClearAll();
        for (const auto& [name, row] : model_) bitmap.SetBit(row.Number);
    }

    // The index answer and a scan with the value search agree, and both agree with the model.
    void ExpectSearchesAgree(const std::string& query)
    {
        SCOPED_TRACE("query '" + query + "'");
        // True when something of the query is left after stop words are removed. "the cat" leaves
        // CAT; "the" and "" leave nothing.
        const bool lookedUp = !ModelWords(query).empty();
        const bool hasStar = query.find('*') != std::string::npos;
        for (int field : {TitleField, NotesField}) {
            TRecordsBitmap bitmap;
            // The search narrows the bitmap it is given, so the candidates are set afresh for each
            // field.
            Candidates(bitmap);
            cursor_->TextSearchToBitmap(static_cast<std::uint16_t>(field), query.data(),
                                        static_cast<std::int32_t>(query.size()), bitmap);
            std::set<std::int32_t> fromIndex;
            // Record numbers start at 1, and so does the loop over the bits.
            for (std::int32_t r = 1; r <= bitmap.RecordCount(); ++r)
                if (bitmap.GetBit(r)) fromIndex.insert(r);
            std::set<std::int32_t> fromScan;
            for (const auto& [name, row] : model_) {
                const std::string& text = field == TitleField ? row.Title : row.Notes;
                if (cursor_->TextSearch(query.data(), static_cast<std::int32_t>(query.size()), text.data(),
                                        static_cast<std::int32_t>(text.size())))
                    fromScan.insert(row.Number);
            }
            // For a query without a usable word or star the two paths differ by rule: the value
            // search answers true, the index search clears the bitmap. "the" and "" take the
            // second branch; "*" has no word either, but its star makes it comparable.
            if (lookedUp || hasStar)
                EXPECT_EQ(fromIndex, fromScan) << "field " << field;
            else
                EXPECT_TRUE(fromIndex.empty()) << "no word was looked up";
        }
    }

    // Members are destroyed in reverse order, so the cursor goes before the environment it was
    // opened from. Keep env_ declared above cursor_.
    TCursorEnv env_;
    std::vector<TFieldDescriptor> fields_;
    std::unique_ptr<TDataCursor> cursor_;
    std::map<std::string, TRow> model_;
};

std::string RandomText(std::mt19937& random, int maxWords)
{
    static const std::vector<std::string> vocabulary = {
        "cat", "Cat", "CAT", "cats", "category", "ca", "dog", "Dog", "the", "The", "and", "hat", "red", "blue",
        "green", "o'neil", "a-b", "x_1", "dog.cat", "B52", "\xE9t\xE9", "c*t", LongWord('q'), LongWord('r')};
    std::uniform_int_distribution<int> count(0, maxWords);
    // The vocabulary has 24 entries and the draw runs from 0 to 29, so 6 draws in 30 fall past the
    // end and make a short random word instead.
    std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() + 5);
    std::uniform_int_distribution<int> letter(0, 3);
    std::uniform_int_distribution<int> length(1, 4);
    const char* separators[] = {" ", "  ", ", ", "\n", "; ", "/"};
    std::uniform_int_distribution<std::size_t> separator(0, std::size(separators) - 1);
    std::string text;
    // Zero words is a possible draw, so empty titles and empty memos come up as well.
    const int n = count(random);
    for (int i = 0; i < n; ++i) {
        if (i > 0) text += separators[separator(random)];
        const std::size_t k = pick(random);
        if (k < vocabulary.size()) {
            text += vocabulary[k];
        } else {
            // Short words over a four-letter alphabet: many shared prefixes and repeats.
            const int l = length(random);
            for (int j = 0; j < l; ++j) text += static_cast<char>((letter(random) % 2 ? 'a' : 'A') + letter(random));
        }
    }
    return text;
}

TEST_P(TextIndex, KeysFollowAModelThroughAppendsModifiesAndDeletes)
{
    // A fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 random(20261216);
    // The queries cover whole words, several words, prefixes, stop words, no match and no text.
    // The 50 Q with a star is a long prefix of the 60 characters kept from LongWord('q'), and the
    // last one is the upper-case form of an accented vocabulary word.
    std::vector<std::string> queries = {"cat", "CAT dog", "ca*", "c*", "d*", "the", "the cat", "*", "", "zzz",
                                        "category*", "ab", "a* b*", "cat cats", "oneil", LongWord('q'),
                                        std::string(50, 'Q') + "*", "b52 x_1", "\xC9T\xC9"};
    // Runs on across the batches because Name is the primary key: 4 batches of 12 use N0 to N47.
    int next = 0;
    for (int batch = 0; batch < 4; ++batch) {
        for (int i = 0; i < 12; ++i) {
            const std::string name = "N" + std::to_string(next++);
            Append(name, RandomText(random, 8), RandomText(random, 40));
        }
        std::vector<std::string> names;
        for (const auto& [name, row] : model_) names.push_back(name);
        // After the shuffle, places 0 to 5 are modified and 6 and 7 deleted, so no record gets
        // both in one batch. The first batch already has 12 names, so these places exist.
        std::shuffle(names.begin(), names.end(), random);
        for (std::size_t i = 0; i < 6 && i < names.size(); ++i) {
            const std::string title = RandomText(random, 8);
            const std::string notes = RandomText(random, 40);
            // Six records give two changes of each kind: title alone, notes alone, and both.
            switch (i % 3) {
            case 0: Modify(names[i], &title, nullptr); break;
            case 1: Modify(names[i], nullptr, &notes); break;
            default: Modify(names[i], &title, &notes); break;
            }
        }
        Delete(names[6]);
        Delete(names[7]);
        ExpectKeysMatchModel();
        for (const std::string& q : queries) ExpectSearchesAgree(q);
    }
    // A memo emptied and a title blanked lose their keys.
    const std::string empty;
    Modify(model_.begin()->first, &empty, &empty);
    // The final comparison runs through a new cursor, so it does not rest on state kept by the one
    // that made the changes.
    Reopen();
    ExpectKeysMatchModel();
    for (const std::string& q : queries) ExpectSearchesAgree(q);
    EXPECT_EQ(cursor_->GetOpenBlobCount(), 0u);
}

TEST_P(TextIndex, WordRulesOfTheValueSearches)
{
    Append("A", "", "the cat and the hat");
    ExpectKeysMatchModel();
    EXPECT_EQ(StoredKeys().size(), 2u) << "CAT and HAT only";
    struct TCase {
        const char* Search;
        const char* Field;
        bool Found;
        std::int32_t Occurs;
    };
    // Found asks whether the search words are all there, Occurs counts matches, and the two treat
    // stop words differently. "cat dog" is not found yet counts 1 for cat. "*" on "the cat and the
    // hat" counts 5 words, stop words included, while "*" on "the and" counts 2 but is not found.
    // A search of stop words alone is found with 0. A star inside a word is no prefix: "c*t" does
    // not match "cat".
    const TCase cases[] = {
        {"ca*", "the cat and the hat", true, 1},
        {"cat dog", "the cat and the hat", false, 1},
        {"the", "the cat and the hat", true, 0},
        {"", "the cat and the hat", true, 0},
        {"*", "the cat and the hat", true, 5},
        {"th*", "the", false, 1},
        {"*", "the and", false, 2},
        {"*", "", false, 0},
        {"CAT Hat", "the cat and the hat", true, 2},
        {"ca*", "dog", false, 0},
        {"cat*", "cat cats category dog", true, 3},
        {"cat cat", "Cat cat CAT", true, 3},
        {"dog*", "cat", false, 0},
        {"c*t", "cat c*t", false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Search) + " in " + c.Field);
        const auto s = static_cast<std::int32_t>(std::strlen(c.Search));
        const auto f = static_cast<std::int32_t>(std::strlen(c.Field));
        EXPECT_EQ(cursor_->TextSearch(c.Search, s, c.Field, f), c.Found);
        EXPECT_EQ(cursor_->TextOccurs(c.Search, s, c.Field, f), c.Occurs);
    }
    // From the index: 'ca*' finds A, never the record that holds only 'dog'; stop words alone
    // look nothing up.
    Append("D", "", "dog");
    struct TIndexCase {
        const char* Search;
        std::set<std::string> Names;
    };
    // "c" without a star finds nothing although CAT begins with it, and "cat dog" finds nothing
    // because no single record holds both words.
    for (const TIndexCase& c : {TIndexCase{"ca*", {"A"}}, TIndexCase{"do*", {"D"}}, TIndexCase{"dog", {"D"}},
                                TIndexCase{"cat hat", {"A"}}, TIndexCase{"cat dog", {}}, TIndexCase{"the", {}},
                                TIndexCase{"*", {"A", "D"}}, TIndexCase{"c", {}}}) {
        SCOPED_TRACE(c.Search);
        TRecordsBitmap bitmap;
        Candidates(bitmap);
        cursor_->TextSearchToBitmap(NotesField, c.Search, static_cast<std::int32_t>(std::strlen(c.Search)), bitmap);
        std::set<std::string> names;
        for (const auto& [name, row] : model_)
            if (bitmap.GetBit(row.Number)) names.insert(name);
        EXPECT_EQ(names, c.Names);
    }
    // The evaluator reaches the same answers through the cursor's services.
    TEvaluationServices& services = cursor_->GetEvaluationServices();
    EXPECT_TRUE(services.TextSearch(cursor_.get(), NotesField, "hat", 3, "a hat", 5));
    // The same text that is found one line up is not found without a cursor.
    EXPECT_FALSE(services.TextSearch(nullptr, NotesField, "hat", 3, "a hat", 5));
    EXPECT_EQ(services.TextOccurs(cursor_.get(), NotesField, "hat", 3, "hat HAT", 7), 2);

    // Splitting: distinct upper-cased words with counts, at most 60 characters.
    TLanguageStringList words;
    // The long word has 74 characters and must come back as its first 60.
    const std::string text = "Cat cat, " + LongWord('z');
    cursor_->SplitTextWords(text.data(), static_cast<std::int32_t>(text.size()), false, words);
    ASSERT_EQ(words.Count(), 2);
    EXPECT_EQ(words.Strings(0), "CAT");
    EXPECT_EQ(words.Objects(0), 2);
    EXPECT_EQ(words.Strings(1), std::string(60, 'Z'));
}

TEST_P(TextIndex, ChangedWordsOnlyAndNullStringsCauseNoWork)
{
    Append("A", "red blue", "");
    TBytes record = Find("A");
    TBytes changed = record;
    // From "red blue" to "blue green": RED must lose its key, GREEN gain one, and BLUE stay as it
    // is. The new record is the first argument, the old one the second.
    SetString(changed, TitleField, "blue green");
    EXPECT_TRUE(cursor_->UpdateRecordTextKeys(changed.data(), record.data()));
    // Only the keys were moved; the stored record still says "red blue". The model is set to
    // follow the keys, as they are what is compared.
    model_["A"].Title = "blue green";
    ExpectKeysMatchModel();
    EXPECT_FALSE(cursor_->UpdateRecordTextKeys(changed.data(), changed.data())) << "nothing changed";
    Append("B", "", "");
    TBytes blank = Find("B");
    // Two null titles hold no words, so the result is false here too.
    EXPECT_FALSE(cursor_->UpdateRecordTextKeys(blank.data(), blank.data()));
    // A missing key to remove is the index's corruption.
    try {
        // Record A never held this word, so its key cannot exist and the removal has to fail
        // rather than pass quietly.
        cursor_->RemoveTextIndexKeys(TitleField, "purple", GetI32(record.data() + RecordIdOffset), 6);
        ADD_FAILURE() << "no error";
    } catch (const EVellumEngineError& e) {
        EXPECT_EQ(e.ErrorCode, VELLUM_INDEXCORRUPT);
        EXPECT_EQ(ContextOf(e, CtxIndex), "Sys Text");
    }
}

TEST_P(TextIndex, VerifyFindsARemovedAndAForeignKeyAndRebuildRestoresThem)
{
    Append("A", "alpha beta", "gamma delta");
    Append("B", "alpha", "gamma");
    TBytes a = Find("A");
    TBytes b = Find("B");
    // Both records must verify before anything is damaged, otherwise the failures expected below
    // would prove nothing.
    EXPECT_TRUE(cursor_->VerifyRecordTextKeys(a.data()));
    EXPECT_TRUE(cursor_->VerifyRecordTextKeys(b.data()));
    const std::int32_t idA = GetI32(a.data() + RecordIdOffset);
    std::uint8_t key[KeyBufferSize] = {};
    struct TCase {
        const char* What;
        int Field;
        const char* Word;
        bool Foreign;  // the key stays but points at record B
    };
    // The two kinds of damage differ: in the first the key is missing, in the second it exists
    // with A's Id inside but leads to B, so a check for the key's presence alone would not notice.
    for (const TCase& c : {TCase{"a removed title key", TitleField, "BETA", false},
                           TCase{"a foreign memo key", NotesField, "DELTA", true}}) {
        SCOPED_TRACE(c.What);
        {
            // The block ends the write lock before the verify calls. DeleteKey and InsertKey take
            // no index argument, so the text index is selected first.
            TWriteLock lock(*cursor_->GetTable());
            cursor_->SetCurrentIndex(SysTextSlot);
            cursor_->BuildTextKey(static_cast<std::uint16_t>(c.Field), c.Word, idA, key);
            cursor_->DeleteKey(key);
            if (c.Foreign) cursor_->InsertKey(key, model_["B"].Number);
        }
        EXPECT_FALSE(cursor_->VerifyRecordTextKeys(a.data()));
        // B's own keys are untouched, so damage to A must not be reported against B.
        EXPECT_TRUE(cursor_->VerifyRecordTextKeys(b.data()));
        {
            TWriteLock lock(*cursor_->GetTable());
            cursor_->SetCurrentIndex(SysTextSlot);
            // In the foreign case the key is still in the index and has to go before it is
            // inserted with A's number; in the other case there is nothing to delete.
            if (c.Foreign) cursor_->DeleteKey(key);
            cursor_->InsertKey(key, model_["A"].Number);
        }
        EXPECT_TRUE(cursor_->VerifyRecordTextKeys(a.data()));
    }
    // Verifying reads the memos, and must not leave them open.
    EXPECT_EQ(cursor_->GetOpenBlobCount(), 0u);
    // Rebuild: every key of a record whose keys are gone comes back.
    {
        TWriteLock lock(*cursor_->GetTable());
        // Removes the four keys of A in both fields. B's keys for ALPHA and GAMMA stay, since a
        // key also contains the record's Id.
        for (const auto& [field, words] : std::vector<std::pair<int, std::vector<const char*>>>{
                 {TitleField, {"ALPHA", "BETA"}}, {NotesField, {"GAMMA", "DELTA"}}}) {
            for (const char* w : words) {
                cursor_->SetCurrentIndex(SysTextSlot);
                cursor_->BuildTextKey(static_cast<std::uint16_t>(field), w, idA, key);
                cursor_->DeleteKey(key);
            }
        }
        EXPECT_FALSE(cursor_->VerifyRecordTextKeys(a.data()));
        cursor_->RebuildRecordTextKeys(a.data());
    }
    EXPECT_TRUE(cursor_->VerifyRecordTextKeys(a.data()));
    // Compares the whole index, so a rebuild that added a key too many or disturbed B would show
    // as well.
    ExpectKeysMatchModel();
}

}  // namespace

namespace {

TEST_P(TextIndex, ATakenBackInsertLosesItsTextKeysAndItsChains)
{
    Append("A", "alpha beta", "gamma delta epsilon");
    Append("B", "alpha", "gamma");
    const std::int32_t n = model_["A"].Number;
    {
        // A as an insert would leave it when its primary key was refused: that key missing.
        TWriteLock lock(*cursor_->GetTable());
        TRecord* record = nullptr;
        ASSERT_TRUE(cursor_->FetchRecord(n, record));
        std::uint8_t key[KeyBufferSize] = {};
        // With the primary key gone, A has its record, its text keys and its memo but no entry by
        // Name, which is the state UndoInsert is told to expect by the slot passed to it.
        cursor_->SetCurrentIndex(PrimaryIndexSlot);
        cursor_->BuildIndexKey(record->GetBuffer(), key);
        cursor_->DeleteKey(key);
        cursor_->UndoInsert(*record, PrimaryIndexSlot);
        // FetchRecord handed the record out pinned, so it is released after the undo has used it.
        cursor_->UnpinRecord(record);
    }
    model_.erase("A");
    EXPECT_EQ(cursor_->GetOpenBlobCount(), 0u);
    Reopen();
    ExpectKeysMatchModel();
    // A's memo blocks must be on the free list, which is empty only while the first free block is
    // 0.
    EXPECT_NE(cursor_->GetTable()->GetBlobFile().GetHeader().FirstFreeBlock, 0);
    TBytes b = Find("B");
    // B shares the words alpha and gamma with A, so this shows that the undo removed A's keys and
    // not B's.
    EXPECT_TRUE(cursor_->VerifyRecordTextKeys(b.data()));
}

TEST_P(TextIndex, AMemoPutToNullLosesItsWordsAndItsChain)
{
    // The run of 3000 letters makes the memo long enough for block reuse to be measured later; in
    // the index it is one word of 60 W.
    const std::string words = "gamma delta epsilon " + std::string(3000, 'w');
    Append("A", "alpha", words);
    Append("B", "beta", "gamma");
    // The test's cursor is closed before the maintenance cursor works on the table and reopened
    // afterwards, so references into the old cursor must not be kept across a call.
    const auto verify = [this] {
        cursor_.reset();
        const bool sound = MaintenanceCursor(env_, "NOTES")->VerifyRepairTable(true, false, false, false, false);
        Reopen();
        return sound;
    };
    // The dataset's clear: the memo field put to NULL, then the post.
    const auto clear = [this] {
        TBytes record = Find("A");
        ASSERT_EQ(cursor_->GetCurrentRecord(record.data(), true), 0);
        cursor_->PutFieldValue(NotesField, record.data(), false, false, nullptr);
        cursor_->ModifyRecord(record.data(), true, false);
    };
    {
        // Refused by the primary key: the value, its words and its chain stay, and the
        // caller's buffer keeps the reference it put.
        TBytes record = Find("A");
        ASSERT_EQ(cursor_->GetCurrentRecord(record.data(), true), 0);
        cursor_->PutFieldValue(NotesField, record.data(), false, false, nullptr);
        // Name B is already taken, so the post is refused by the primary key after the memo was
        // put to NULL in the buffer.
        SetString(record, NameField, "B");
        // A copy taken before the post, to show that the refused change altered nothing in the
        // caller's buffer.
        const TBytes put = record;
        EXPECT_THROW(cursor_->ModifyRecord(record.data(), true, false), EVellumEngineError);
        cursor_->CancelRecord();
        EXPECT_TRUE(record == put);
        EXPECT_EQ(cursor_->GetOpenBlobCount(), 0u);
        Reopen();
        ExpectKeysMatchModel();
        // Finds A by a memo word, which works only if the refused change left the old words in the
        // index.
        ExpectSearchesAgree("delta");
        EXPECT_TRUE(verify());
    }
    clear();
    model_["A"].Notes.clear();
    EXPECT_EQ(cursor_->GetOpenBlobCount(), 0u);
    Reopen();
    TBytes a = Find("A");
    // The flag byte is 0 for null, and the four bytes after it, the start of the memo's reference,
    // must be zero too so that the freed chain is no longer pointed at.
    EXPECT_EQ(a[Field(NotesField).Offset], 0);
    EXPECT_EQ(GetI32(a.data() + Field(NotesField).Offset + 1), 0);
    ExpectKeysMatchModel();
    ExpectSearchesAgree("delta");
    ExpectSearchesAgree("gamma");
    EXPECT_TRUE(verify());
    // The old chain is free: a value as long takes its blocks again.
    EXPECT_NE(cursor_->GetTable()->GetBlobFile().GetHeader().FirstFreeBlock, 0);
    // Writing a text of the same length must not enlarge the blob file. A growing count would mean
    // that the old chain was not given back.
    const std::int32_t blocks = cursor_->GetBlobBlockCount();
    Modify("A", nullptr, &words);
    EXPECT_EQ(cursor_->GetBlobBlockCount(), blocks);
    // Put to NULL again and deleted: no word and no chain is left behind.
    clear();
    model_["A"].Notes.clear();
    Delete("A");
    Reopen();
    ExpectKeysMatchModel();
    EXPECT_TRUE(verify());
    // The same count is expected a second time: C can fit into the existing blocks only if the
    // chain released by the second clear was free after A was deleted.
    Append("C", "", words);
    EXPECT_EQ(cursor_->GetBlobBlockCount(), blocks);
    ExpectKeysMatchModel();
}

// A change whose n-th write fails (once, or from there on as a full disk) leaves the
// keys as they were: its words are given back (memo words too, once the memo is stored),
// the table verifies sound, and the next changes find every index page usable.
TEST_P(TextIndex, AChangeWhoseWriteFailsGivesItsWordsBack)
{
    const std::string memo = "gamma delta epsilon " + std::string(1500, 'w');
    Append("A", "alpha", memo);
    Append("B", "beta", "gamma zeta");
    const std::string title = "kappa omega";
    const std::string notes = "lambda sigma tau " + std::string(2500, 'x');
    // Each change goes through the test's helpers, which update the model after the engine call,
    // so after a failed write the model still shows the state the table must have returned to.
    struct TCase {
        const char* Name;
        std::function<void()> Change;
    };
    const TCase cases[] = {
        {"modify", [&] { Modify("A", &title, &notes); }},
        {"delete", [&] { Delete("A"); }},
        {"append", [&] { Append("C", title, notes); }},
    };
    // Numbers the words written to B, so each follow-up change brings new words and really moves
    // keys.
    int later = 0;
    for (const TCase& c : cases) {
        for (bool persistent : {false, true}) {
            // Has no end condition of its own: the failing write moves on by one until the change
            // completes. If a change made 5 writes, attempts 1 to 5 would fail and attempt 6 would
            // go through.
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(std::string(c.Name) + " write " + std::to_string(nth) + (persistent ? " on" : " once"));
                // Stops the test if a change never gets through, for instance when the writes grow
                // with each attempt.
                ASSERT_LT(nth, 100);
                Reopen();
                EngineCode code = 0;
                {
                    // The scope covers the change alone. The reopen, the comparison and the
                    // verification below must run with working writes.
                    platform::win::FileFaultScope faults;
                    // The last argument is how often the fault strikes: 1 for a single failure, -1
                    // for every write from that one on.
                    platform::win::FileFaults::Arm(platform::win::TFileOperation::Write, nth,
                                                   platform::win::ERROR_DISK_FULL, {}, persistent ? -1 : 1);
                    try {
                        c.Change();
                    } catch (const EVellumEngineError& e) {
                        code = e.ErrorCode;
                    }
                    if (code == 0) {
                        // Success is accepted only if fewer than nth writes happened, so the fault
                        // was not reached. Otherwise a write error would have been swallowed and
                        // the change reported as done.
                        ASSERT_LT(platform::win::FileFaults::Calls(platform::win::TFileOperation::Write), nth);
                    }
                }
                if (code == 0) break;
                EXPECT_EQ(code, VELLUM_WRITEERR);
                // The failed change leaves the cursor in the middle of an edit with memo buffers
                // open; both are dropped before the reopen.
                cursor_->CancelRecord();
                cursor_->FreeBlobBuffers(true, true);
                Reopen();
                ExpectKeysMatchModel();
                // "delta" is in A's old memo and "lambda" in the new one, so the pair shows that
                // old words are back and new ones gone.
                ExpectSearchesAgree("delta");
                ExpectSearchesAgree("lambda");
                cursor_.reset();
                EXPECT_TRUE(MaintenanceCursor(env_, "NOTES")->VerifyRepairTable(true, false, false, false, false));
                Reopen();
                // Every page the failed change reached takes the next changes.
                const std::string word = "later" + std::to_string(++later);
                // Changes both fields of the other record, which writes to the index again after
                // the failure.
                Modify("B", &word, &word);
                ExpectKeysMatchModel();
            }
            // The persistent series is the last of its case, so its result may stay: the delete
            // case works on A whatever its text, and the append case does not need A.
            if (persistent) continue;
            // Done without a fault: the next series starts from the table before it.
            const std::string alpha = "alpha";
            // The persistent series must meet the same starting point as the first, so the
            // completed change is undone: A gets its old texts, or is appended again, or C is
            // deleted.
            if (std::string(c.Name) == "modify") Modify("A", &alpha, &memo);
            if (std::string(c.Name) == "delete") Append("A", "alpha", memo);
            if (std::string(c.Name) == "append") Delete("C");
        }
    }
    Reopen();
    ExpectKeysMatchModel();
}

}  // namespace

namespace {

// Runs each TEST_P above twice, once with byte order and once with locale 0x0409, US English.
// Tests get the value from GetParam() in SetUp.
INSTANTIATE_TEST_SUITE_P(Languages, TextIndex, ::testing::Values(std::uint16_t{0}, std::uint16_t{0x0409}));

}  // namespace

// One notion of "same word" and "begins with" on both paths under every collation: a
// search word finds the words whose keys equal its own key (upper-cased, compared by the
// table's collation), a prefix the words whose keys sort from the prefix up to the prefix
// followed by the collation's highest characters. Where the collation expands a character
// (sharp s as ss, umlauts as e under the phone book order), the prefix follows the expansion.
TEST(TextIndexCollations, TheIndexAndTheValueSearchFindTheSameWords)
{
    // Searches pairs a search text with the names of the records both paths must return.
    struct TLanguageCase {
        std::uint16_t Language;
        std::uint16_t Sort;
        std::vector<std::pair<std::string, std::set<std::string>>> Searches;
    };
    // Records: S1 "strasse", S2 "straße", A1 "Ärger", A2 "aerger", A3 "arger".
    const std::string sharp = "stra\xDF" "e";
    // The literal above is split before its last letter because e is a hex digit and would be read
    // as part of the escape; here r is none, so one literal is enough.
    const std::string umlaut = "\xC4rger";
    // Under language 0 bytes decide, after upper-casing: "ar*" finds A3 alone. Under the default
    // orders of the locales listed, accented and plain a are equal, so "ar*" finds A1 and A3. In
    // the phone book order the umlaut counts as ae, so "ae*" finds A1 and A2. Sharp s and ss stay
    // different as whole words throughout, yet share the prefix "stras*" in each collated case.
    const std::vector<TLanguageCase> cases = {
        {0, 0,
         {{"strasse", {"S1"}}, {sharp, {"S2"}}, {"stras*", {"S1"}}, {"stra\xDF*", {"S2"}}, {umlaut, {"A1"}},
          {"aerger", {"A2"}}, {"ae*", {"A2"}}, {"ar*", {"A3"}}, {"\xE4r*", {"A1"}}}},
        {0x0409, 0,
         {{"strasse", {"S1"}}, {sharp, {"S2"}}, {"stras*", {"S1", "S2"}}, {"stra\xDF*", {"S1", "S2"}},
          {umlaut, {"A1", "A3"}}, {"aerger", {"A2"}}, {"ae*", {"A2"}}, {"ar*", {"A1", "A3"}}}},
        {0x040C, 0,
         {{"strasse", {"S1"}}, {sharp, {"S2"}}, {"stras*", {"S1", "S2"}}, {"stra\xDF*", {"S1", "S2"}},
          {umlaut, {"A1", "A3"}}, {"aerger", {"A2"}}, {"ae*", {"A2"}}, {"ar*", {"A1", "A3"}}}},
        {0x0407, 0,
         {{"strasse", {"S1"}}, {sharp, {"S2"}}, {"stras*", {"S1", "S2"}}, {"stra\xDF*", {"S1", "S2"}},
          {umlaut, {"A1", "A3"}}, {"aerger", {"A2"}}, {"ae*", {"A2"}}, {"ar*", {"A1", "A3"}}}},
        {0x0407, 1,
         {{"strasse", {"S1"}}, {sharp, {"S2"}}, {"stras*", {"S1", "S2"}}, {"aerger", {"A2"}}, {umlaut, {"A1"}},
          {"ae*", {"A1", "A2"}}, {"\xE4r*", {"A1", "A2"}}, {"ar*", {"A3"}}}},
    };
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"S1", "strasse"}, {"S2", sharp}, {"A1", umlaut}, {"A2", "aerger"}, {"A3", "arger"}};
    for (const TLanguageCase& language : cases) {
        SCOPED_TRACE("language " + std::to_string(language.Language) + " sort " + std::to_string(language.Sort));
        // Each case gets an environment of its own, so the table name can be reused with another
        // collation.
        TCursorEnv env;
        TDefinition d = TextDefinition();
        d.LocaleId = language.Language;
        d.SortOrderId = language.Sort;
        {
            auto creator = MaintenanceCursor(env, "WORDS");
            CreateWith(*creator, d);
        }
        auto cursor = env.OpenCursor("WORDS");
        // Simpler than the fixture's SetString: it neither clears nor cuts, which is enough
        // because the buffer has just been initialised and the texts are short.
        auto setString = [&](TBytes& buffer, int n, const std::string& text) {
            const TFieldDescriptor& f = d.Fields[static_cast<std::size_t>(n - 1)];
            buffer[f.Offset] = 1;
            std::memcpy(buffer.data() + f.Offset + 1, text.data(), text.size());
        };
        std::map<std::string, std::int32_t> numbers;
        for (const auto& [name, title] : rows) {
            TBytes buffer(cursor->GetRecordBufferSize());
            cursor->InitRecordBuffer(buffer.data());
            setString(buffer, NameField, name);
            setString(buffer, TitleField, title);
            cursor->AppendRecord(buffer.data(), false);
            numbers[name] = static_cast<std::int32_t>(cursor->CurrentRecord()->GetRecordNumber());
        }
        for (const auto& [search, expected] : language.Searches) {
            SCOPED_TRACE("search '" + search + "'");
            const auto length = static_cast<std::int32_t>(search.size());
            TRecordsBitmap bitmap;
            bitmap.SetSize(cursor->GetPhysicalRecordCount());
            // No record is deleted in this test, so every record may start as a candidate.
            bitmap.SetAll();
            cursor->TextSearchToBitmap(TitleField, search.data(), length, bitmap);
            std::set<std::string> fromIndex;
            std::set<std::string> fromValues;
            for (const auto& [name, title] : rows) {
                if (bitmap.GetBit(numbers[name])) fromIndex.insert(name);
                const auto titleLength = static_cast<std::int32_t>(title.size());
                const bool found = cursor->TextSearch(search.data(), length, title.data(), titleLength);
                if (found) fromValues.insert(name);
                // Each title is a single word, so a match counts exactly 1. A search that is found
                // with another count would show that TextOccurs compares words differently from
                // TextSearch.
                EXPECT_EQ(cursor->TextOccurs(search.data(), length, title.data(), titleLength), found ? 1 : 0)
                    << name;
            }
            EXPECT_EQ(fromIndex, expected) << "from the index";
            EXPECT_EQ(fromValues, expected) << "record by record";
        }
    }
}
