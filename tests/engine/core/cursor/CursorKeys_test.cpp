// Keys of the current index: CompareKeys against a model of the values for language 0 and a
// collated language (descending fields and indexes), the key layouts of slots 31 and 32,
// padding of a prefix (a NULL second field is still found), and key stepping.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/values/Collation.h"
#include "engine/storage/values/KeyEncoding.h"
#include "tests/support/CursorTableFixture.h"

namespace {

using namespace cursortest;

struct TValue {
    std::string Name;  // empty: NULL
    std::int32_t Number;
};

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

class CursorKeys : public ::testing::Test {
protected:
    // A fresh folder and table each time.
    void Open(std::uint16_t localeId)
    {
        cursor_.reset();
        env_.reset();
        env_ = std::make_unique<TCursorEnv>();
        fields_ = PolicyFields(20);
        localeId_ = localeId;
        env_->CreateTable("POLICY", fields_, nullptr,
                         {
                             MakeIndex(fields_, "NameNumber", {{2}, {3}}, true),
                             MakeIndex(fields_, "NameDownNumber", {{2, true}, {3}}, true),
                             MakeIndex(fields_, "Descending", {{2}, {3, true}}, false, true),
                             MakeIndex(fields_, "CodeName", {{4}, {2}}, false),
                         },
                         localeId);
        cursor_ = env_->OpenCursor("POLICY");
    }

    std::vector<std::uint8_t> Record(const TValue& v, std::int32_t id = 1)
    {
        TRecordImage image(fields_, cursor_->GetTable()->GetRecordSize());
        if (v.Name.empty())
            image.SetNull(2);
        else
            image.SetString(2, v.Name);
        image.SetInteger(3, v.Number).SetString(4, "K");
        std::vector<std::uint8_t> bytes(image.Data(), image.Data() + cursor_->GetTable()->GetRecordSize());
        PutI32(bytes.data() + RecordIdOffset, id);
        return bytes;
    }

    // Model: NULL below every value, strings by the language's comparison. Under language 0
    // a descending field inverts the bytes of its values only, so its NULLs stay first; a
    // collated comparison inverts the whole field.
    int CompareValues(const TValue& a, const TValue& b, bool nameDown, bool numberDown, bool indexDown) const
    {
        // The per-field flags do not count under a descending index.
        if (indexDown) nameDown = numberDown = false;
        int c;
        if (a.Name.empty() || b.Name.empty()) {
            c = a.Name.empty() == b.Name.empty() ? 0 : (a.Name.empty() ? -1 : 1);
            if (nameDown && localeId_ != 0) c = -c;
        } else {
            c = CompareLocaleText(localeId_, 0, a.Name.c_str(), false, 0, b.Name.c_str());
            if (nameDown) c = -c;
        }
        if (c == 0) {
            c = a.Number < b.Number ? -1 : (a.Number > b.Number ? 1 : 0);
            if (numberDown) c = -c;
        }
        return indexDown ? -c : c;
    }

    std::unique_ptr<TCursorEnv> env_;
    std::vector<TFieldDescriptor> fields_;
    std::uint16_t localeId_ = 0;
    std::unique_ptr<TDataCursor> cursor_;
};

TEST_F(CursorKeys, CompareKeysAgreesWithTheModelForBothLanguageKinds)
{
    for (std::uint16_t locale : {std::uint16_t{0}, std::uint16_t{0x0409}}) {
        Open(locale);
        std::mt19937 random(locale + 1u);
        const char* names[] = {"", "apple", "Apple", "APPLE", "apples", "banana", "Banana", "b", "zebra", "Zulu",
                               "mueller", "muller", "a", "ab", "abc"};
        std::vector<TValue> values;
        for (int i = 0; i < 50; ++i)
            values.push_back({names[random() % 15], static_cast<std::int32_t>(random() % 9) - 4});
        struct Slot {
            std::uint8_t Slot;
            bool NameDown, NumberDown, IndexDown;
        };
        for (const Slot& s : {Slot{1, false, false, false}, Slot{2, true, false, false}, Slot{3, false, true, true}}) {
            SCOPED_TRACE("locale " + std::to_string(locale) + " slot " + std::to_string(s.Slot));
            cursor_->SetCurrentIndex(s.Slot);
            const int k = cursor_->CurrentIndexInfo().KeySize;
            for (const TValue& a : values) {
                for (const TValue& b : values) {
                    std::uint8_t ka[KeyBufferSize];
                    std::uint8_t kb[KeyBufferSize];
                    // Equal identifiers: the suffix of the non-unique index does not decide.
                    cursor_->BuildIndexKey(Record(a).data(), ka);
                    cursor_->BuildIndexKey(Record(b).data(), kb);
                    ASSERT_EQ(CompareValues(a, b, s.NameDown, s.NumberDown, s.IndexDown),
                              Sign(cursor_->CompareKeys(ka, kb, k)))
                        << "'" << a.Name << "' " << a.Number << " vs '" << b.Name << "' " << b.Number;
                }
            }
        }
    }
}

TEST_F(CursorKeys, SystemKeyLayoutsAndExtremes)
{
    Open(0x0409);
    // "Sys Deleted": state byte, identifier in key form.
    cursor_->SetCurrentIndex(SysDeletedSlot);
    std::vector<std::uint8_t> record = Record({"x", 1}, 0x01020304);
    record[RecordStateOffset] = RecordDeleted;
    std::uint8_t key[KeyBufferSize] = {};
    cursor_->BuildIndexKey(record.data(), key);
    const std::uint8_t deletedKey[] = {1, 0x81, 0x02, 0x03, 0x04};
    EXPECT_EQ(0, std::memcmp(deletedKey, key, 5));
    EXPECT_EQ(RecordIdKeySize, cursor_->GetPositionKeySize());

    // "Sys Text": not-null, field number, upper-cased word, identifier at 64.
    cursor_->SetCurrentIndex(SysTextSlot);
    EXPECT_EQ(TextKeySize, cursor_->CurrentIndexInfo().KeySize);
    cursor_->BuildTextKey(2, "policy", 7, key);
    EXPECT_EQ(1, key[0]);
    EXPECT_EQ(0, key[1]);
    EXPECT_EQ(2, key[2]);
    EXPECT_EQ(0, std::memcmp("POLICY", key + 3, 6));
    EXPECT_EQ(0, key[9]);
    const std::uint8_t id7[] = {0x80, 0, 0, 7};
    EXPECT_EQ(0, std::memcmp(id7, key + 64, 4));
    std::uint8_t low[KeyBufferSize];
    std::uint8_t high[KeyBufferSize];
    cursor_->LowestKey(low);
    cursor_->HighestKey(high);
    EXPECT_LT(cursor_->CompareKeys(low, key, TextKeySize), 0);
    EXPECT_GT(cursor_->CompareKeys(high, key, TextKeySize), 0);
    for (int i : {0, 1, 2, 64, 67}) {
        EXPECT_EQ(0x00, low[i]) << i;
        EXPECT_EQ(0xFF, high[i]) << i;
    }
    // Word keys of one field compare by the language, whatever their case.
    std::uint8_t other[KeyBufferSize];
    cursor_->BuildTextKey(2, "POLICY", 7, other);
    EXPECT_EQ(0, cursor_->CompareKeys(key, other, TextKeySize));

    cursor_->SelectIndex(RecordNumberOrder);
    EXPECT_EQ(4, cursor_->GetPositionKeySize());
}

TEST_F(CursorKeys, PrefixSearchFindsANullSecondFieldUnderBothLanguageKinds)
{
    for (std::uint16_t locale : {std::uint16_t{0}, std::uint16_t{0x0409}}) {
        SCOPED_TRACE(locale);
        Open(locale);
        TRecordImage image(fields_, cursor_->GetTable()->GetRecordSize());
        image.SetString(4, "K").SetNull(2).SetInteger(3, 1);
        AppendRecord(*cursor_, image);
        image.SetString(4, "K").SetString(2, "zz").SetInteger(3, 2);
        AppendRecord(*cursor_, image);
        image.SetString(4, "L").SetString(2, "aa").SetInteger(3, 3);
        AppendRecord(*cursor_, image);
        cursor_->SetIndexName(ShortString("CodeName"));
        TRecordImage search(fields_, cursor_->GetTable()->GetRecordSize());
        search.SetString(4, "K");
        std::vector<std::uint8_t> found(cursor_->GetRecordBufferSize());
        ASSERT_TRUE(cursor_->FindKey(false, search.Data(), found.data(), 0, false, 1));
        EXPECT_EQ(1, IntegerField(found.data(), fields_[2]));
        cursor_->SetRange(false, search.Data(), 1, search.Data(), 1);
        EXPECT_EQ(2, cursor_->GetRecordCount());
    }
}

TEST_F(CursorKeys, IncrementAndDecrementStepBytesAndCollatedCharacters)
{
    Open(0);
    cursor_->SetCurrentIndex(1);
    std::uint8_t key[KeyBufferSize] = {};
    key[0] = 0x00;
    key[1] = 0xFF;
    cursor_->IncrementKey(key, 2);
    EXPECT_EQ(0x01, key[0]);
    EXPECT_EQ(0x00, key[1]);
    cursor_->DecrementKey(key, 2);
    EXPECT_EQ(0x00, key[0]);
    EXPECT_EQ(0xFF, key[1]);
    std::memset(key, 0xFF, 3);
    cursor_->IncrementKey(key, 3);
    EXPECT_EQ(0xFF, key[0]);  // a carry out of the first byte keeps the highest key
    std::memset(key, 0x00, 3);
    cursor_->DecrementKey(key, 3);
    EXPECT_EQ(0x00, key[2]);

    Open(0x0409);
    cursor_->SetCurrentIndex(1);
    // Byte 1 is the first character of the name: it steps to the next character that the
    // collation orders after it, with nothing in between.
    for (std::uint8_t c : {std::uint8_t{'a'}, std::uint8_t{'m'}, std::uint8_t{'Y'}}) {
        std::uint8_t k[KeyBufferSize] = {1, c};
        cursor_->IncrementKey(k, 2);
        EXPECT_GT(CompareLocaleChar(0x0409, 0, static_cast<char>(k[1]), static_cast<char>(c)), 0) << c;
        for (int x = 1; x < 256; ++x) {
            const char between = static_cast<char>(x);
            EXPECT_FALSE(CompareLocaleChar(0x0409, 0, between, static_cast<char>(c)) > 0 &&
                         CompareLocaleChar(0x0409, 0, between, static_cast<char>(k[1])) < 0)
                << "character " << x << " lies between " << c << " and " << int(k[1]);
        }
        std::uint8_t back[KeyBufferSize] = {1, k[1]};
        cursor_->DecrementKey(back, 2);
        EXPECT_EQ(0, CompareLocaleChar(0x0409, 0, static_cast<char>(back[1]), static_cast<char>(c))) << c;
    }
}

}  // namespace

namespace {

using namespace cursortest;

// Under a collated language a range takes in the strings that the collation treats as equal
// to its ends (accents are not compared).
TEST(CursorCollatedRange, IncludesStringsTheCollationTreatsAsEqual)
{
    TCursorEnv env;
    const std::vector<TFieldDescriptor> fields = PolicyFields(20);
    env.CreateTable("POLICY", fields, nullptr, {MakeIndex(fields, "ByName", {{2}}, false)}, 0x0409);
    auto cursor = env.OpenCursor("POLICY");
    for (const char* name : {"Muller", "M\xFCller", "Mullers", "Mulder", "Nuller"}) {
        TRecordImage image(fields, cursor->GetTable()->GetRecordSize());
        image.SetString(2, name).SetInteger(3, 1);
        AppendRecord(*cursor, image);
    }
    cursor->SetIndexName(ShortString("ByName"));
    TRecordImage muller(fields, cursor->GetTable()->GetRecordSize());
    muller.SetString(2, "Muller");
    cursor->SetRange(false, muller.Data(), 1, muller.Data(), 1);
    EXPECT_EQ(2, cursor->GetRecordCount());
    std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
    std::vector<std::string> seen;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == 0) seen.push_back(StringField(buffer.data(), fields[1]));
    EXPECT_EQ((std::vector<std::string>{"Muller", "M\xFCller"}), seen);
    // A partial search over the first four characters finds the first of them.
    cursor->ResetRange();
    TRecordImage prefix(fields, cursor->GetTable()->GetRecordSize());
    prefix.SetString(2, "M\xFCll");
    ASSERT_TRUE(cursor->FindKey(false, prefix.Data(), buffer.data(), 4, false, 0));
    EXPECT_EQ("Muller", StringField(buffer.data(), fields[1]));
}

}  // namespace
