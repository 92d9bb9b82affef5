/*
 * Checks the data file against exact bytes on disk, then against damaged files, competing opens,
 * remote replies and late destruction. Many tests take the same path: a helper creates a closed
 * table file, the test reads its bytes and may patch them, and a fresh TTableUnderTest opens the
 * result. The fixture holds the process-wide engine objects and a temporary folder, and it pins
 * the clock because the header stores the time of its last update. The write calls return whether
 * anything was stored, and several tests use that result to see whether the header counts as
 * changed.
 */
#include "engine/storage/tables/DataFile.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "engine/storage/base/LockRetry.h"
#include "engine/storage/base/Scrambler.h"
#include "engine/storage/tables/BlobFile.h"
#include "engine/storage/tables/IndexFile.h"
#include "platform/win/Clock.h"
#include "tests/engine/storage/tables/DataFileTestSupport.h"

using namespace vellum;
using namespace vellum::test;

namespace {

// Descriptors of 768 bytes follow the 127-byte header and positions count from 1, so Desc(1) is
// 127 and Desc(2) is 895. One more than the field count gives the start of the records: Desc(5) is
// 3199 for four fields.
constexpr std::size_t Desc(std::size_t position) { return 127 + 768 * (position - 1); }

class DataFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::win::SetLocalTimeFunction([] {
            platform::win::SYSTEMTIME t;
            t.wYear = 2026;
            t.wMonth = 12;
            t.wDay = 16;
            t.wHour = 12;
            return t;
        });
        // Some tests expect a lock to be refused, so a capped policy replaces the default. It is
        // process-wide, like the clock, and TearDown therefore puts both back for the tests that
        // follow.
        SetLockRetryPolicy(CappedLockRetryPolicy(2, 0));
    }
    void TearDown() override
    {
        platform::win::RestoreDefaultLocalTime();
        RestoreDefaultLockRetryPolicy();
    }

    // Name (string 20, required, upper case, limits and default), ID (auto-increment),
    // Amount (float), Notes (BLOB).
    static std::vector<TFieldDescriptor> GoldenFields()
    {
        std::vector<TFieldDescriptor> fields{
            MakeField(1, "Name", fldString, 20),
            MakeField(2, "ID", fldInteger, 0, fldstAutoInc),
            MakeField(3, "Amount", fldFloat),
            MakeField(4, "Notes", fldBlob, 0, fldstMemo),
        };
        // Name fills each text slot of its descriptor, with different values, so the layout test
        // can tell neighbouring slots apart.
        fields[0].Description = "Customer name";
        fields[0].Required = true;
        fields[0].CharCase = 2;
        fields[0].MinValue = "A";
        fields[0].MaxValue = "Z";
        fields[0].DefaultValue = "N/A";
        fields[2].Decimals = 0;
        LayOutFields(fields);
        return fields;
    }

    std::string CreateGolden(bool encrypted)
    {
        std::string path = folder_.File(encrypted ? "GOLDENX.DAT" : "GOLDEN.DAT");
        TTableUnderTest t(path, true);
        std::vector<TFieldDescriptor> fields = GoldenFields();
        t.File->CreateHeader(0, 0, 2, 3, encrypted, ShortString("Secret"), ShortString("Customers"), 1024, 4,
                             fields.data());
        EXPECT_TRUE(t.File->WriteHeader(false));
        EXPECT_TRUE(t.File->WriteFieldDescriptors());
        t.File->Close();
        return path;
    }

    TEngineGlobalsScope globals_;
    TTempFolder folder_;
};

struct ByteField {
    std::size_t offset;
    std::size_t width;
    std::uint64_t value;
};

void ExpectFields(const std::vector<std::uint8_t>& bytes, std::size_t base, std::initializer_list<ByteField> fields)
{
    for (const ByteField& f : fields)
        EXPECT_EQ(ReadLE(bytes, base + f.offset, f.width), f.value) << "offset " << f.offset << " of " << base;
}

void ExpectText(const std::vector<std::uint8_t>& bytes, std::size_t offset, const std::string& text)
{
    // A text is a length byte followed by its characters. A wrong length ends this helper, though
    // not the calling test, before a range of the expected length is read.
    ASSERT_EQ(bytes.at(offset), text.size()) << "length at " << offset;
    EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset) + 1,
                          bytes.begin() + static_cast<std::ptrdiff_t>(offset + 1 + text.size())),
              text)
        << "text at " << offset;
}

// Works in place on its own copy, so the length stays the same; that is why a scrambled text can
// go to ExpectText, which compares the length byte as stored in plain.
std::string Scrambled(std::string text, TScrambleSeed seed)
{
    ScrambleBuffer(text.data(), static_cast<std::uint32_t>(text.size()), seed.Low, seed.High);
    return text;
}

}  // namespace

TEST_F(DataFileTest, CreatedHeaderMatchesTheStoredLayout)
{
    std::vector<std::uint8_t> bytes = ReadFileBytes(CreateGolden(false));
    ASSERT_EQ(bytes.size(), 127u + 4 * 768);
    double lastUpdate = 46372.5 - 693594.0;  // 2026-12-16 12:00 as a day count, less the offset
    // The change counter 1 at offset 0 and the flag 1 at 111 come from the single WriteHeader, and
    // 13 holds 1 because an empty table's next record is number 1. The record size at 21 adds up
    // to 49. The update time is compared by the bits of its double.
    ExpectFields(bytes, 0,
                 {{0, 4, 1},
                  {4, 4, 1024},
                  {8, 1, 5},
                  {9, 4, 0},
                  {13, 4, 1},
                  {17, 4, 0},
                  {21, 2, 9 + 22 + 9 + 9},
                  {23, 2, 4},
                  {25, 2, 1},
                  {27, 8, std::bit_cast<std::uint64_t>(lastUpdate)},
                  {86, 1, 0},
                  {87, 1, 0},
                  {103, 2, 0},
                  {105, 2, 0},
                  {107, 2, 2},
                  {109, 2, 3},
                  {111, 1, 1},
                  {112, 4, 0},
                  {116, 8, 33000},
                  {124, 3, 0}});
    ExpectText(bytes, 35, "Customers");

    // Name: a string of 20 at offset 9 with every text of the descriptor filled.
    ExpectFields(bytes, Desc(1),
                 {{0, 2, 1},
                  {84, 1, 1},
                  {85, 1, 0},
                  {86, 1, 20},
                  {87, 1, 0},
                  {88, 1, 21},
                  {89, 1, 0},
                  {90, 2, 9},
                  {92, 1, 1},
                  {93, 1, 2},
                  {247, 1, 0},
                  {248, 4, 0},
                  {252, 1, 0},
                  {253, 1, 0},
                  {254, 1, 0},
                  {355, 2, 0},
                  {357, 2, 0},
                  {359, 1, 0}});
    // The longer text slots are a length byte plus 50 characters, which gives steps of 51: 33 + 51
    // = 84, 94 + 51 = 145 and 145 + 51 = 196. The name slot is shorter, 1 + 30 bytes from 2 to 32.
    ExpectText(bytes, Desc(1) + 2, "Name");
    ExpectText(bytes, Desc(1) + 33, "Customer name");
    ExpectText(bytes, Desc(1) + 94, "A");
    ExpectText(bytes, Desc(1) + 145, "Z");
    ExpectText(bytes, Desc(1) + 196, "N/A");
    for (std::size_t i = 460; i < 768; ++i) ASSERT_EQ(bytes[Desc(1) + i], 0) << "reserved byte " << i;

    // ID: the auto-increment field lives at 5 and takes no place of its own.
    ExpectFields(bytes, Desc(2), {{0, 2, 2}, {84, 1, 6}, {85, 1, 29}, {86, 1, 0}, {88, 1, 4}, {90, 2, 5}});
    // Each field's data gets one has-value byte in front: 9 + 1 + 21 = 31 for Amount and 31 + 1 +
    // 8 = 40 for Notes. ID, which sits between Name and Amount in the list, adds nothing.
    ExpectFields(bytes, Desc(3), {{0, 2, 3}, {84, 1, 7}, {88, 1, 8}, {90, 2, 31}});
    ExpectFields(bytes, Desc(4), {{0, 2, 4}, {84, 1, 3}, {85, 1, 22}, {88, 1, 8}, {90, 2, 40}});
}

TEST_F(DataFileTest, EncryptedHeaderScramblesTextsAndDescriptors)
{
    std::vector<std::uint8_t> plain = ReadFileBytes(CreateGolden(false));
    std::vector<std::uint8_t> bytes = ReadFileBytes(CreateGolden(true));
    ASSERT_EQ(bytes.size(), plain.size());
    EXPECT_EQ(bytes[86], 1);
    ExpectText(bytes, 35, Scrambled("Customers", HeaderTextSeed));
    ExpectText(bytes, 87, Scrambled("Secret", HeaderTextSeed));
    // Guards the two checks above: if scrambling left the text alone, they would pass on a plain
    // header too.
    EXPECT_NE(Scrambled("Customers", HeaderTextSeed), "Customers");

    // Outside the two texts and the flag the header is plain.
    for (std::size_t i : {0u, 4u, 8u, 13u, 21u, 23u, 25u, 103u, 107u, 116u})
        EXPECT_EQ(bytes[i], plain[i]) << "header byte " << i;

    std::vector<std::uint8_t> block(bytes.begin() + 127, bytes.end());
    std::vector<std::uint8_t> plainBlock(plain.begin() + 127, plain.end());
    EXPECT_NE(block, plainBlock);
    // The descriptors are scrambled as one run of 4 * 768 = 3072 bytes with TableFileSeed, while
    // the header texts use HeaderTextSeed. Undoing it in one call has to give the plain file's
    // block back exactly.
    UnscrambleBuffer(block.data(), static_cast<std::uint32_t>(block.size()), TableFileSeed.Low, TableFileSeed.High);
    EXPECT_EQ(block, plainBlock);
}

TEST_F(DataFileTest, EncryptedTableKeepsItsTextsAndRecords)
{
    std::string path = folder_.File("SECRET.DAT");
    CreateTableFile(path, CustomerFields(), 3, true);

    std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    std::size_t start = 127 + 4 * 768;
    ASSERT_EQ(bytes.size(), start + 3 * 45);
    std::vector<std::uint8_t> image(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(start + 45));
    // Record 1 has Count 1, so a stored value other than 1 shows that the field is scrambled on
    // disk. Unscrambling the 45 bytes by themselves, from the start of the seed, brings it back.
    EXPECT_NE(ReadLE(image, 41, 4), 1u);
    UnscrambleBuffer(image.data(), 45, TableFileSeed.Low, TableFileSeed.High);
    EXPECT_EQ(image[0], RecordActive);
    EXPECT_EQ(ReadLE(image, 1, 4), 1u);
    EXPECT_EQ(ReadLE(image, 41, 4), 1u);

    TTableUnderTest t(path);
    t.File->Open();
    EXPECT_TRUE(t.File->IsEncrypted());
    EXPECT_EQ(t.File->GetPassword(), ShortString("Secret"));
    EXPECT_EQ(t.File->GetDescription(), ShortString("Test table"));
    EXPECT_EQ(t.File->GetFieldDescriptor(2)->FieldName, ShortString("Name"));
    TTestCursor cursor(*t.File);
    TRecord* record = nullptr;
    ASSERT_TRUE(t.File->GetRecord(&cursor, 3, record, TReadDirection::Forward, false, false));
    EXPECT_EQ(CountOf(*record), 3);
    t.File->UnpinRecord(record);

    t.File->SetTableInfo(ShortString("NewPass"), ShortString("Renamed"), 7, 1, 2);
    EXPECT_EQ(t.File->GetPassword(), ShortString("NewPass"));
    EXPECT_EQ(t.File->GetDescription(), ShortString("Renamed"));
    EXPECT_EQ(t.File->GetLastAutoIncValue(), 7);
}

TEST_F(DataFileTest, PlainTableHasNoPassword)
{
    std::string path = folder_.File("PLAIN.DAT");
    TTableUnderTest t(path, true);
    std::vector<TFieldDescriptor> fields = CustomerFields();
    // A password passed with encryption off is dropped, here and in SetTableInfo, while the
    // description is kept.
    t.File->CreateHeader(0, 0, 0, 0, false, ShortString("Secret"), ShortString("Plain"), 0, 4, fields.data());
    EXPECT_TRUE(t.File->GetPassword().empty());
    t.File->SetTableInfo(ShortString("Other"), ShortString("Still plain"), 0, 0, 0);
    EXPECT_TRUE(t.File->GetPassword().empty());
    EXPECT_EQ(t.File->GetDescription(), ShortString("Still plain"));
    EXPECT_EQ(t.File->GetBlobBlockSize(), 512u);
}

TEST_F(DataFileTest, RecordSizeAndFieldLimits)
{
    // Takes the fields by value because LayOutFields rewrites their offsets. Each call creates its
    // table at the same path, so the close matters for the next one.
    auto create = [this](std::vector<TFieldDescriptor> fields) {
        LayOutFields(fields);
        TTableUnderTest t(folder_.File("LIMITS.DAT"), true);
        t.File->CreateHeader(0, 0, 0, 0, false, {}, {}, 0, static_cast<std::uint16_t>(fields.size()), fields.data());
        std::uint16_t size = t.File->GetRecordSize();
        t.File->Close();
        return size;
    };
    EXPECT_EQ(create({MakeField(1, "ID", fldInteger, 0, fldstAutoInc)}), 9);

    // 260 strings of 250 take 65520 bytes; a bytes field of k takes k + 1 more.
    auto wide = [](std::uint8_t k) {
        std::vector<TFieldDescriptor> fields;
        for (std::uint16_t i = 1; i <= 260; ++i)
            fields.push_back(MakeField(i, ("F" + std::to_string(i)).c_str(), fldString, 250));
        fields.push_back(MakeField(261, "Tail", fldBytes, k));
        return fields;
    };
    // 9 + 260 * 252 + 5 + 1 = 65535, the largest value the 16-bit record size can hold; one byte
    // more is refused.
    EXPECT_EQ(create(wide(5)), 65535);
    EXPECT_EQ(CodeOf([&] { create(wide(6)); }), VELLUM_RECTOOBIG);

    auto blobs = [](std::uint16_t count) {
        std::vector<TFieldDescriptor> fields;
        for (std::uint16_t i = 1; i <= count; ++i)
            fields.push_back(MakeField(i, ("B" + std::to_string(i)).c_str(), fldBlob));
        return fields;
    };
    // Each BLOB field takes 1 + 8 bytes. With 129 of them the record would be just 1170 bytes, so
    // the refusal below comes from the number of BLOB fields and not from the record size.
    EXPECT_EQ(create(blobs(128)), 9 + 128 * 9);
    EXPECT_EQ(CodeOf([&] { create(blobs(129)); }), VELLUM_BLOBLIMIT);
}

TEST_F(DataFileTest, DamagedHeaderIsRefusedAtOpen)
{
    std::string path = folder_.File("DAMAGED.DAT");
    CreateTableFile(path, CustomerFields(), 2);
    const std::vector<std::uint8_t> good = ReadFileBytes(path);
    const struct {
        const char* what;
        std::size_t offset;
        std::size_t width;
        std::uint64_t value;
        EngineCode code;
    } cases[] = {
        {"version 4", 8, 1, 4, VELLUM_OLDVERSION},
        {"1025 fields", 23, 2, 1025, VELLUM_HEADERCORRUPT},
        {"record size 0", 21, 2, 0, VELLUM_HEADERCORRUPT},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes = good;
        WriteLE(bytes, c.offset, c.width, c.value);
        WriteFileBytes(path, bytes);
        TTableUnderTest t(path);
        EXPECT_EQ(CodeOf([&] { t.File->Open(); }), c.code) << c.what;
        EXPECT_FALSE(t.File->IsOpen()) << c.what;
    }
}

TEST_F(DataFileTest, CheckHeaderFindsEachKindOfDamage)
{
    std::string path = folder_.File("CHECK.DAT");
    CreateTableFile(path, CustomerFields(), 3);
    const std::vector<std::uint8_t> good = ReadFileBytes(path);
    // Desc(5) is the end of the four descriptors, so this is the size of the record area; 3 * 45 =
    // 135 confirms that the undamaged file holds whole records before the cases start.
    const std::size_t body = good.size() - Desc(5);
    ASSERT_EQ(body, 3u * 45);

    using Patch = std::function<void(std::vector<std::uint8_t>&)>;
    // The returned patch captures by value since it runs later, in the loop, when the helper's
    // arguments are gone.
    auto put = [](std::size_t offset, std::size_t width, std::uint64_t value) -> Patch {
        return [=](std::vector<std::uint8_t>& b) { WriteLE(b, offset, width, value); };
    };
    // Writes the length at +2 and the characters from +3. A name of 30 ends at +32, right before
    // the description's length byte at +33, which makes 30 the longest that fits.
    auto name = [](std::size_t position, const std::string& text) -> Patch {
        return [=](std::vector<std::uint8_t>& b) {
            b.at(Desc(position) + 2) = static_cast<std::uint8_t>(text.size());
            std::memcpy(b.data() + Desc(position) + 3, text.data(), text.size());
        };
    };
    auto text = [](std::size_t position, std::size_t offset, const std::string& value) -> Patch {
        return [=](std::vector<std::uint8_t>& b) {
            b.at(Desc(position) + offset) = static_cast<std::uint8_t>(value.size());
            std::memcpy(b.data() + Desc(position) + offset + 1, value.data(), value.size());
        };
    };
    // Some refused cases have an accepted neighbour that marks the limit. With 3 records the next
    // record number must be 4, so 3 and 5 fail, and a chain head may be 3 but not 4. Names compare
    // trimmed and without case, so "NAME " collides with Name. Declared sizes are checked against
    // the stored physical size: a string of 19 needs 20 bytes, yet the descriptor still says 21.
    const struct {
        const char* what;
        Patch patch;
        EngineCode code;
    } cases[] = {
        {"undamaged", [](std::vector<std::uint8_t>&) {}, VELLUM_NONE},
        {"locale not installed", put(103, 2, 0x7F7F), VELLUM_CANNOTLOADLDDRV},
        {"empty name", name(2, ""), VELLUM_HEADERCORRUPT},
        {"blank name", name(2, "   "), VELLUM_HEADERCORRUPT},
        {"name starts with a digit", name(2, "1Name"), VELLUM_HEADERCORRUPT},
        {"name of 31 characters", name(2, std::string(31, 'N')), VELLUM_HEADERCORRUPT},
        {"name of 30 characters", name(2, std::string(30, 'N')), VELLUM_NONE},
        {"name with a leading blank", name(2, " Name"), VELLUM_HEADERCORRUPT},
        {"name with a trailing blank", name(2, "Name "), VELLUM_NONE},
        {"duplicate trimmed name", name(3, "NAME "), VELLUM_HEADERCORRUPT},
        {"duplicate name in other case", name(3, "nAME"), VELLUM_HEADERCORRUPT},
        {"duplicate field number", put(Desc(3), 2, 2), VELLUM_HEADERCORRUPT},
        {"field number not its position", put(Desc(4), 2, 9), VELLUM_HEADERCORRUPT},
        {"type 0", put(Desc(3) + 84, 1, 0), VELLUM_HEADERCORRUPT},
        {"string of 251", put(Desc(2) + 86, 1, 251), VELLUM_HEADERCORRUPT},
        {"size on a float", put(Desc(3) + 86, 1, 8), VELLUM_HEADERCORRUPT},
        // Physical sizes of the Part's table: string size + 1, 4 for an integer.
        {"string of 19 in 21 bytes", put(Desc(2) + 86, 1, 19), VELLUM_HEADERCORRUPT},
        {"integer in the 8 bytes of a float", put(Desc(3) + 84, 1, 6), VELLUM_HEADERCORRUPT},
        {"minimum longer than 50", put(Desc(2) + 94, 1, 51), VELLUM_HEADERCORRUPT},
        {"description longer than 50", put(Desc(2) + 33, 1, 51), VELLUM_HEADERCORRUPT},
        {"minimum not an integer", text(4, 94, "abc"), VELLUM_HEADERCORRUPT},
        {"default not a float", text(3, 196, "1.2.3"), VELLUM_HEADERCORRUPT},
        {"valid maximum", text(4, 145, "100"), VELLUM_NONE},
        {"decimals on an integer", put(Desc(4) + 87, 1, 2), VELLUM_HEADERCORRUPT},
        {"offset out of step", put(Desc(3) + 90, 2, 32), VELLUM_HEADERCORRUPT},
        {"auto-increment not at 5", put(Desc(1) + 90, 2, 9), VELLUM_HEADERCORRUPT},
        {"record size not the sum", put(21, 2, 46), VELLUM_HEADERCORRUPT},
        {"partial record", [](std::vector<std::uint8_t>& b) { b.push_back(0); }, VELLUM_HEADERCORRUPT},
        {"file ends inside the descriptors",  // the descriptors cannot be read at open
         [](std::vector<std::uint8_t>& b) { b.resize(Desc(4)); }, VELLUM_READERR},
        {"chain head beyond the records", put(9, 4, 4), VELLUM_HEADERCORRUPT},
        {"chain head negative", put(9, 4, 0xFFFFFFFF), VELLUM_HEADERCORRUPT},
        {"chain head on the last record", put(9, 4, 3), VELLUM_NONE},
        {"next record number too high", put(13, 4, 5), VELLUM_HEADERCORRUPT},
        {"next record number too low", put(13, 4, 3), VELLUM_HEADERCORRUPT},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes = good;
        c.patch(bytes);
        WriteFileBytes(path, bytes);
        TTableUnderTest t(path);
        // Both calls share one action because damage can show at either step: a file cut inside
        // the descriptors already fails in Open, and what Open lets through is left to
        // CheckHeader.
        EngineCode code = CodeOf([&] {
            t.File->Open();
            t.File->CheckHeader();
        });
        EXPECT_EQ(code, c.code) << c.what;
    }
}

TEST_F(DataFileTest, CountersWrapAndMarkTheHeader)
{
    std::string path = folder_.File("COUNTERS.DAT");
    CreateTableFile(path, CustomerFields(), 0);
    TTableUnderTest t(path);
    t.File->Open();
    EXPECT_FALSE(t.File->WriteHeader(false));

    // An empty table's last value is already 0, so setting it again is no change and the header
    // stays unmarked.
    t.File->SetLastAutoIncValue(0);
    EXPECT_FALSE(t.File->WriteHeader(false));
    t.File->SetLastAutoIncValue(std::numeric_limits<std::int32_t>::max());
    // The value after 2147483647 is 1, so numbering skips 0 and the negative range.
    EXPECT_EQ(t.File->NextAutoIncValue(), 1);
    EXPECT_EQ(t.File->NextAutoIncValue(), 2);
    EXPECT_EQ(t.File->NextBlobId(), 1);

    std::int32_t before = t.File->GetChangeCount();
    // Several counters have changed since the open, yet one write raises the change counter by
    // exactly one. It also clears the mark, so the second write below has nothing to store.
    EXPECT_TRUE(t.File->WriteHeader(false));
    EXPECT_EQ(t.File->GetChangeCount(), before + 1);
    EXPECT_TRUE(t.Table.Modified);
    EXPECT_FALSE(t.File->WriteHeader(false));
}

TEST_F(DataFileTest, ChangeCounterWrapsAtItsLimit)
{
    std::string path = folder_.File("WRAP.DAT");
    CreateTableFile(path, CustomerFields(), 0);
    std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    WriteLE(bytes, 0, 4, 0x7FFFFFFF);
    WriteFileBytes(path, bytes);
    TTableUnderTest t(path);
    t.File->Open();
    t.File->MarkHeaderChanged();
    // MarkHeaderChanged itself moves the counter from 0x7FFFFFFF to 0x80000000, the lowest signed
    // value, and WriteHeader adds one more, which is why the file ends up with 0x80000001. The
    // step has to wrap on purpose, as plain signed overflow is undefined in C++.
    EXPECT_EQ(t.File->GetChangeCount(), std::numeric_limits<std::int32_t>::min());
    EXPECT_TRUE(t.File->WriteHeader(false));
    EXPECT_EQ(ReadLE(ReadFileBytes(path), 0, 4), 0x80000001u);
}

TEST_F(DataFileTest, HeaderChangedSeesAnotherWriterAndClearsTheFlag)
{
    std::string path = folder_.File("SHARED.DAT");
    CreateTableFile(path, CustomerFields(), 0);
    TTableUnderTest a(path);
    TTableUnderTest b(path);
    a.File->Open();
    b.File->Open();
    EXPECT_FALSE(a.File->HeaderChanged());

    b.File->SetLastAutoIncValue(41);
    ASSERT_TRUE(b.File->WriteHeader(false));  // stores the header-changed byte set
    ASSERT_EQ(ReadFileBytes(path).at(111), 1);

    // The stored change counter now differs from the one the first table read at Open, so that
    // table takes over the new header, last auto-increment value included. Asked again, it finds
    // the counters equal and returns false.
    EXPECT_TRUE(a.File->HeaderChanged());
    EXPECT_EQ(a.File->GetLastAutoIncValue(), 41);
    EXPECT_EQ(a.File->GetChangeCount(), b.File->GetChangeCount());
    EXPECT_FALSE(a.File->HeaderChanged());
    // The flag read with the image is cleared: the reader does not write it back.
    EXPECT_FALSE(a.File->WriteHeader(false));

    a.File->ReadHeader();
    EXPECT_FALSE(a.File->WriteHeader(false));
}

TEST_F(DataFileTest, HeaderReadUnderAnOpenTableKeepsItsLayout)
{
    std::string path = folder_.File("LAYOUT.DAT");
    CreateTableFile(path, CustomerFields(), 2);
    const std::vector<std::uint8_t> good = ReadFileBytes(path);
    const struct {
        const char* what;
        std::size_t offset;
        std::uint64_t value;
    } cases[] = {
        {"record size", 21, 9},
        {"field count", 23, 40},
    };
    for (const auto& c : cases) {
        WriteFileBytes(path, good);
        TTableUnderTest t(path);
        t.File->Open();
        std::vector<std::uint8_t> bytes = good;
        // The counter has to move along with the damaged field, since HeaderChanged goes by it
        // when deciding whether there is a new image to take over.
        WriteLE(bytes, 0, 4, ReadLE(bytes, 0, 4) + 1);  // another writer's change
        WriteLE(bytes, c.offset, 2, c.value);
        WriteFileBytes(path, bytes);
        EXPECT_EQ(CodeOf([&] { t.File->HeaderChanged(); }), VELLUM_HEADERCORRUPT) << c.what;
        EXPECT_EQ(CodeOf([&] { t.File->ReadHeader(); }), VELLUM_HEADERCORRUPT) << c.what;
        // A refused image must not replace part of the open table's layout: it keeps the 45 bytes
        // and 4 fields read at Open.
        EXPECT_EQ(t.File->GetRecordSize(), 45) << c.what;
        EXPECT_EQ(t.File->GetFieldCount(), 4) << c.what;
        t.File->Close();
    }
}

TEST_F(DataFileTest, EmptyTruncatesAfterTheDescriptors)
{
    std::string path = folder_.File("EMPTY.DAT");
    CreateTableFile(path, CustomerFields(), 5);
    TTableUnderTest t(path, true);
    t.File->Open();
    // Sets a chain head that would point past the end of the emptied file if Empty kept it; the
    // CheckHeader call at the end would refuse such a head by raising.
    t.File->SetFirstFreeRecord(2);
    t.File->Empty();
    EXPECT_EQ(t.File->GetFileSize(), static_cast<std::int64_t>(Desc(5)));
    EXPECT_EQ(t.File->GetPhysicalRecordCount(), 0u);
    EXPECT_EQ(t.File->GetLastAutoIncValue(), 0);
    EXPECT_EQ(t.File->GetInsertRecordNumber(), 1u);
    EXPECT_EQ(t.File->GetChangeCount(), 0);
    EXPECT_TRUE(t.File->WriteHeader(false));
    t.File->CheckHeader();
}

TEST_F(DataFileTest, FieldDescriptorLookups)
{
    std::string path = folder_.File("FIELDS.DAT");
    CreateTableFile(path, CustomerFields(), 0);
    TTableUnderTest t(path, true);
    t.File->Open();

    TFieldDescriptor found;
    // The search trims the name and ignores case. Positions count from 1, which leaves 0 free as
    // FieldIndexByName's answer for a missing name.
    ASSERT_TRUE(t.File->FindFieldDescriptorByName("  amount ", found));
    EXPECT_EQ(found.Position, 3);
    EXPECT_EQ(found.FieldType, fldFloat);
    EXPECT_EQ(t.File->FieldIndexByName("COUNT"), 4);
    EXPECT_EQ(t.File->FieldIndexByName("Missing"), 0);
    EXPECT_FALSE(t.File->FindFieldDescriptorByNumber(9, found));
    ASSERT_TRUE(t.File->FindFieldDescriptorByNumber(2, found));
    EXPECT_EQ(found.FieldName, ShortString("Name"));
    EXPECT_EQ(found.Position, 2);
    EXPECT_EQ(t.File->GetFieldDescriptor(0), nullptr);
    EXPECT_EQ(t.File->GetFieldDescriptor(5), nullptr);

    TFieldDescriptor change = found;
    change.FieldName = "FullName";
    change.Description = "Full name";
    change.DefaultValue = "x";
    // Size and Offset get values that must be ignored, because changing them would no longer fit
    // the records already laid out; the reopened descriptor still has 20 and 9.
    change.Size = 99;
    change.Offset = 77;
    t.File->SetFieldDescriptor(2, change);
    EXPECT_TRUE(t.File->WriteFieldDescriptors());
    EXPECT_FALSE(t.File->WriteFieldDescriptors());
    t.File->Close();

    t.File->Open();
    const TFieldDescriptor* stored = t.File->GetFieldDescriptor(2);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->FieldName, ShortString("FullName"));
    EXPECT_EQ(stored->Description, ShortString("Full name"));
    EXPECT_EQ(stored->DefaultValue, ShortString("x"));
    EXPECT_EQ(stored->Size, 20);
    EXPECT_EQ(stored->Offset, 9);
}

TEST_F(DataFileTest, RecordLocksAndWriteSemaphoreExcludeAnotherOpen)
{
    std::string path = folder_.File("LOCKS.DAT");
    CreateTableFile(path, CustomerFields(), 0);
    TTableUnderTest a(path);
    TTableUnderTest b(path);
    a.File->Open();
    b.File->Open();

    EXPECT_TRUE(a.File->LockRecord(1));
    EXPECT_FALSE(b.File->LockRecord(1));
    EXPECT_TRUE(b.File->LockRecord(2));
    // Record n is locked as one byte at 0xFFFFFFFE - n: record 1 at 0xFFFFFFFD and record
    // 200000000 at 0xF4143DFE. Record 0 is not a valid number and is refused. The write semaphore
    // is the byte at 0xFFFFFFFF, above the record locks, so the two kinds cannot collide.
    EXPECT_FALSE(b.File->LockRegion(true, 0xFFFFFFFDLL, 1));
    EXPECT_TRUE(a.File->LockRecord(200000000));
    EXPECT_FALSE(b.File->LockRegion(true, 0xF4143DFELL, 1));
    EXPECT_FALSE(a.File->LockRecord(0));
    EXPECT_TRUE(a.File->UnlockRecord(1));
    EXPECT_FALSE(a.File->UnlockRecord(1));
    EXPECT_TRUE(b.File->LockRecord(1));

    EXPECT_TRUE(a.File->LockWrite());
    EXPECT_FALSE(b.File->LockWrite());
    EXPECT_FALSE(b.File->LockRegion(true, 0xFFFFFFFFLL, 1));
    EXPECT_TRUE(a.File->UnlockWrite());
    EXPECT_TRUE(b.File->LockWrite());
    EXPECT_TRUE(b.File->UnlockWrite());
}

TEST_F(DataFileTest, LocksExcludeAnotherProcess)
{
    std::string path = folder_.File("PROCLOCK.DAT");
    CreateTableFile(path, CustomerFields(), 0);
    TTableUnderTest a(path);
    a.File->Open();
    auto other = [&](const char* what) {
        std::string command = std::string(QM_TEST_BIN_DIR) + "/storage_DataFileLock_helper " + path + " " + what;
        int status = std::system(command.c_str());
        // On this platform std::system gives a wait status with the exit code in its second byte:
        // a refused lock, exit 1, arrives as 256, and 256 >> 8 is 1. A helper that fails returns
        // 2, which matches neither expected result.
        return (status >> 8) & 0xFF;
    };
    ASSERT_TRUE(a.File->LockRecord(5));
    EXPECT_EQ(other("5"), 1);
    EXPECT_EQ(other("6"), 0);
    ASSERT_TRUE(a.File->LockWrite());
    EXPECT_EQ(other("write"), 1);
    ASSERT_TRUE(a.File->UnlockWrite());
    ASSERT_TRUE(a.File->UnlockRecord(5));
    EXPECT_EQ(other("write"), 0);
    EXPECT_EQ(other("5"), 0);
}

TEST_F(DataFileTest, RemoteHeaderComesFromReplyItems)
{
    TTestTable table;
    TDataFile file(&table);
    table.File = &file;

    TDataHeader header;
    // Two integer fields, one after the other.
    header.RecordSize = 19;
    header.FieldCount = 2;
    header.NextRecordNumber = 11;
    header.LocaleId = 0;
    header.HeaderChangedFlag = true;
    std::string image(DataHeaderSize, '\0');
    header.Encode(reinterpret_cast<std::uint8_t*>(image.data()));
    table.ReplyItems.push_back(image);
    auto descriptor = [](std::uint16_t number, const char* name, std::uint16_t offset) {
        TFieldDescriptor d = MakeField(number, name, fldInteger);
        d.Offset = offset;
        std::string item(FieldDescriptorSize, '\0');
        d.Encode(reinterpret_cast<std::uint8_t*>(item.data()));
        return item;
    };
    table.ReplyItems.push_back(descriptor(1, "First", 9));
    table.ReplyItems.push_back(descriptor(2, "Second", 14));
    // Reading takes items off the queue, so copies are kept to build the damaged reply further
    // down.
    const std::vector<std::string> sound(table.ReplyItems.begin(), table.ReplyItems.end());
    file.ReadRemoteHeader();
    EXPECT_EQ(file.GetFieldCount(), 2);
    EXPECT_EQ(file.GetRecordSize(), 19);
    EXPECT_EQ(file.GetPhysicalRecordCount(), 10u);
    EXPECT_EQ(file.GetFieldDescriptor(2)->FieldName, ShortString("Second"));
    EXPECT_FALSE(file.Header().HeaderChangedFlag);

    // The explicit length matters: without it the string would end at the first zero byte and hold
    // one byte instead of four.
    std::string count("\x07\x00\x00\x00", 4);
    std::string autoInc("\x09\x00\x00\x00", 4);
    std::string update(8, '\0');
    table.ReplyItems = {count, autoInc, update};
    file.ReadRemoteCounters();
    EXPECT_EQ(file.GetPhysicalRecordCount(), 7u);
    EXPECT_EQ(file.GetLastAutoIncValue(), 9);

    // A header item of another length is a malformed reply.
    table.ReplyItems = {std::string(100, '\0')};
    EXPECT_EQ(CodeOf([&] { file.ReadRemoteHeader(); }), VELLUM_UNCOMPRESS);
    EXPECT_EQ(file.GetFieldCount(), 2);
    // A layout a local open refuses (a field past the record) is a malformed reply too.
    table.ReplyItems = {sound[0], sound[1], descriptor(2, "Second", 40)};
    // The record size is still 19, and a field at 40 lies beyond it. The offset is still 14
    // afterwards, so a refused reply leaves the earlier descriptors in place.
    EXPECT_EQ(CodeOf([&] { file.ReadRemoteHeader(); }), VELLUM_UNCOMPRESS);
    EXPECT_EQ(file.GetFieldDescriptor(2)->Offset, 14);
}

TEST_F(DataFileTest, RandomlyDamagedFilesRaiseEngineErrorsOnly)
{
    std::string path = folder_.File("FUZZ.DAT");
    CreateTableFile(path, CustomerFields(), 6);
    const std::vector<std::uint8_t> good = ReadFileBytes(path);
    // A fixed start value makes the 400 rounds the same on each run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Drops the low bits, which repeat with short periods in this kind of generator and would
        // skew the small remainders taken below.
        return seed >> 8;
    };
    int opened = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<std::uint8_t> bytes = good;
        int flips = 1 + static_cast<int>(next() % 4);
        for (int i = 0; i < flips; ++i) {
            // Mostly the header and the descriptors' numeric fields, sometimes anywhere.
            std::size_t at = next() % 4 == 0 ? next() % bytes.size() : next() % (Desc(1) + 100);
            // About three times in four the position is below Desc(1) + 100 = 227, which covers
            // the header and the start of the first descriptor. The new value can equal the old
            // one, so a round may leave the bytes as they were.
            bytes[at] = static_cast<std::uint8_t>(next());
        }
        if (next() % 8 == 0) bytes.resize(next() % bytes.size());
        WriteFileBytes(path, bytes);
        TTableUnderTest t(path);
        try {
            t.File->Open();
            t.File->CheckHeader();
            ++opened;
            TTestCursor cursor(*t.File);
            // The bound comes from a header that may be damaged, but CheckHeader has matched it
            // against the file size by now, which keeps the loop short.
            for (std::uint32_t n = 1; n <= t.File->GetPhysicalRecordCount(); ++n) {
                TRecord* record = nullptr;
                if (t.File->GetRecord(&cursor, n, record, TReadDirection::Forward, false, true))
                    t.File->UnpinRecord(record);
            }
            TRecord* placed = nullptr;
            if (t.File->AllocRecord(&cursor, placed)) t.File->UnpinRecord(placed);
        } catch (const EVellumEngineError&) {
        }
    }
    // If no round got past Open and CheckHeader, the record reads and the allocation would not
    // have run and the test would prove little.
    EXPECT_GT(opened, 0);
}

// Table files still open when the engine's file registry goes (objects freed late at
// shutdown) are destroyed without raising.
TEST(TableFileShutdown, FilesDestroyedAfterTheRegistryIsGoneRaiseNothing)
{
    // Declared outside the inner block, these objects outlive the engine's process-wide ones. The
    // fixture is not used here because its own engine objects would live through the whole test.
    TTempFolder folder;
    TTestTable table;
    auto data = std::make_unique<TDataFile>(&table);
    auto index = std::make_unique<TIndexFile>(&table);
    auto blob = std::make_unique<TBlobFile>(&table);
    {
        TEngineGlobalsScope globals;
        table.File = data.get();
        std::vector<TFieldDescriptor> fields = CustomerFields();
        data->SetFileName(ShortString(folder.File("LATE.DAT")));
        data->CreateHeader(0, 0, 0, 0, false, {}, {}, 0, static_cast<std::uint16_t>(fields.size()), fields.data());
        FlushAll(*data);
        index->SetFileName(ShortString(folder.File("LATE.IDX")));
        index->CreateFile();
        blob->SetFileName(ShortString(folder.File("LATE.BLB")));
        blob->CreateFile();
        // The files have to be open when the block ends, or the test would miss the case it is
        // for.
        ASSERT_TRUE(data->IsOpen() && index->IsOpen() && blob->IsOpen());
    }
    // Destroyed explicitly while the table they were given still exists. Destructors are noexcept
    // by default, so an exception leaving one would end the process before SUCCEED is reached.
    blob.reset();
    index.reset();
    data.reset();
    SUCCEED();
}
