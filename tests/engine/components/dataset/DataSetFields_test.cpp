// Fields of every engine type through the dataset: set, post, reopen, compare the values and
// the bytes another cursor reads; NULLs; dates that cannot be read; field definitions made
// from the descriptors (hidden ones); the type mapping both ways.

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

#include "engine/components/dataset/DataSetFieldTypes.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/tables/DataFile.h"
#include "platform/db/fields/Field.h"
#include "platform/db/values/Bcd.h"
#include "platform/db/values/StoredDateTime.h"
#include "tests/engine/components/dataset/DataSetTestSupport.h"

namespace datasettest {
namespace {

using platform::db::TField;
using platform::db::TFieldType;
using test::LayOutFields;
using test::MakeField;

// Builds one descriptor per field type with numbers running from 1 without a gap, so field n sits
// at index n - 1. StoredBytes and the Bcd lines below index the vector that way, so a field added
// in the middle shifts them.
std::vector<TFieldDescriptor> AllTypeFields()
{
    std::vector<TFieldDescriptor> fields{
        MakeField(1, "ID", fldInteger, 0, fldstAutoInc), MakeField(2, "Str", fldString, 250),
        MakeField(3, "Small", fldSmallInt),               MakeField(4, "Int", fldInteger),
        MakeField(5, "Word", fldWord),                    MakeField(6, "Large", fldLargeInt),
        MakeField(7, "Bool", fldBoolean),                 MakeField(8, "Flt", fldFloat),
        MakeField(9, "Money", fldFloat, 0, fldstMoney),   MakeField(10, "Bcd", fldBcd),
        MakeField(11, "Dt", fldDate),                     MakeField(12, "Tm", fldTime),
        MakeField(13, "Ts", fldTimestamp),                MakeField(14, "Byt", fldBytes, 8),
        MakeField(15, "VarB", fldVarBytes, 8),            MakeField(16, "Memo", fldBlob, 0, fldstMemo),
    };
    // Index 9 is field 10, Bcd. Its two decimals are set before the scale and the layout are
    // worked out, and the test later sees them as Size() 2 and in the expected bytes of 12.34.
    fields[9].Decimals = 2;
    SetFieldPhysicalScale(fields[9]);
    LayOutFields(fields);
    return fields;
}

// Gives the in-memory bytes of a value, and the type argument decides how many there are:
// Bytes<std::int16_t>(-32768) is two bytes, Bytes(1.5) is eight. T must be trivially copyable
// because of the memcpy.
template <class T>
std::vector<std::uint8_t> Bytes(T value)
{
    std::vector<std::uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// GoogleTest constructs the fixture anew for each test, so each one starts from its own TYPES
// table, with field 1 as the key of its index.
class DataSetFields : public DataSetTest {
protected:
    DataSetFields()
    {
        fields_ = AllTypeFields();
        const TIndexDescriptor primary = MakeIndex(fields_, "", {{1}}, true);
        CreateTable("TYPES", fields_, &primary);
    }

    // The stored value bytes of field n of the first record, as another cursor reads them.
    std::vector<std::uint8_t> StoredBytes(int n, bool& blank)
    {
        // A new reader is opened on each call, so the bytes come from the table and not from the
        // record buffer of the dataset under test.
        std::unique_ptr<TDataCursor> reader = OpenReader("TYPES");
        std::vector<std::uint8_t> record(reader->GetRecordBufferSize(), 0);
        reader->SetToBegin();
        // EXPECT is used here because the fatal ASSERT macros need a function returning void.
        EXPECT_EQ(0, reader->GetNextRecord(record.data()));
        // The scratch buffer must hold the widest value asked for, which is Str with 250
        // characters and a closing zero, 251 bytes. It is cut to the field's physical size
        // afterwards so that it compares equal to the expected vector.
        std::vector<std::uint8_t> value(256, 0);
        reader->GetFieldValue(n, record.data(), blank, value.data());
        value.resize(fields_[static_cast<std::size_t>(n - 1)].PhysicalSize);
        return value;
    }

    std::vector<TFieldDescriptor> fields_;
};

TEST_F(DataSetFields, EveryTypeIsWrittenReadBackAndStoredInTheEngineForm)
{
    std::int32_t day = 0;
    ASSERT_TRUE(platform::db::values::TryEncodeDate(2004, 3, 5, day));
    // The expected BCD comes from a currency integer with four implied decimals: 123400 stands for
    // 12.34, kept at two decimals.
    std::vector<std::uint8_t> bcd(platform::db::values::BcdRecordSize);
    platform::db::values::StoreBcd(platform::db::values::CurrencyToBcd(2, 123400), bcd.data());
    std::vector<std::uint8_t> text250(250, 'x');
    text250.push_back(0);
    // Set writes the field, Text is what AsString must give after reopening, and Stored is what
    // the second cursor must find in the record.
    struct Case {
        const char* Field;
        TFieldType Type;
        std::function<void(TField&)> Set;
        std::string Text;
        std::vector<std::uint8_t> Stored;
    };
    // The integer cases use limits of their ranges. Times are stored as milliseconds since
    // midnight: 1:02:03 PM is ((13 * 60 + 2) * 60 + 3) * 1000 = 46923000. A true boolean takes two
    // bytes.
    const Case cases[] = {
        {"Str", platform::db::ftString, [](TField& f) { f.SetAsString(std::string(250, 'x')); }, std::string(250, 'x'), text250},
        {"Small", platform::db::ftSmallint, [](TField& f) { f.SetAsInteger(-32768); }, "-32768", Bytes<std::int16_t>(-32768)},
        {"Int", platform::db::ftInteger, [](TField& f) { f.SetAsInteger(2147483647); }, "2147483647", Bytes<std::int32_t>(2147483647)},
        {"Word", platform::db::ftWord, [](TField& f) { f.SetAsInteger(65535); }, "65535", Bytes<std::uint16_t>(65535)},
        {"Large", platform::db::ftLargeint, [](TField& f) { f.SetAsLargeInt(std::numeric_limits<std::int64_t>::min()); },
         "-9223372036854775808", Bytes(std::numeric_limits<std::int64_t>::min())},
        {"Bool", platform::db::ftBoolean, [](TField& f) { f.SetAsBoolean(true); }, "True", Bytes<std::uint16_t>(1)},
        {"Flt", platform::db::ftFloat, [](TField& f) { f.SetAsFloat(1.5); }, "1.5", Bytes(1.5)},
        {"Money", platform::db::ftCurrency, [](TField& f) { f.SetAsFloat(1234.5); }, "1234.5", Bytes(1234.5)},
        {"Bcd", platform::db::ftBCD, [](TField& f) { f.SetAsString("12.34"); }, "12.34", bcd},
        {"Dt", platform::db::ftDate, [](TField& f) { f.SetAsString("3/5/2004"); }, "3/5/2004", Bytes(day)},
        {"Tm", platform::db::ftTime, [](TField& f) { f.SetAsString("1:02:03 PM"); }, "1:02:03 PM",
         Bytes<std::int32_t>(((13 * 60 + 2) * 60 + 3) * 1000)},
        {"Ts", platform::db::ftDateTime, [](TField& f) { f.SetAsString("3/5/2004 1:02:03 PM"); }, "3/5/2004 1:02:03 PM",
         Bytes(platform::db::values::MakeStoredTimestamp(day, ((13 * 60 + 2) * 60 + 3) * 1000))},
        {"Byt", platform::db::ftBytes, [](TField& f) { f.SetAsString("abcdefgh"); }, "abcdefgh",
         {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
        {"VarB", platform::db::ftVarBytes, [](TField& f) { f.SetAsString("12345678"); }, "12345678",
         {'1', '2', '3', '4', '5', '6', '7', '8'}},
    };
    TTestDataSet* dataSet = MakeDataSet("TYPES");
    dataSet->Open();
    EXPECT_TRUE(dataSet->IsEmpty());
    // ID and Memo have no entry in cases, since nothing is assigned to them, so their types are
    // checked here.
    EXPECT_EQ(platform::db::ftAutoInc, dataSet->FieldByName("ID").DataType());
    EXPECT_EQ(platform::db::ftMemo, dataSet->FieldByName("Memo").DataType());
    dataSet->Append();
    for (const Case& c : cases) {
        ASSERT_EQ(c.Type, dataSet->FieldByName(c.Field).DataType()) << c.Field;
        c.Set(dataSet->FieldByName(c.Field));
    }
    dataSet->Post();
    // Closing and reopening makes the comparisons below run on values read back from the table,
    // not on what the edit left in memory.
    dataSet->Close();
    dataSet->Open();
    EXPECT_EQ(1, dataSet->RecordCount());
    // ID was never assigned; the first record gets 1 from the auto-increment field.
    EXPECT_EQ(1, dataSet->FieldByName("ID").AsInteger());
    // The display text pads to two decimals, while AsString gives 1234.5 for the same value in the
    // loop below.
    EXPECT_EQ("1234.50", dataSet->FieldByName("Money").DisplayText());
    EXPECT_EQ(2, dataSet->FieldByName("Bcd").Size());
    EXPECT_TRUE(dataSet->FieldByName("Memo").IsNull());
    for (const Case& c : cases) {
        const TField& field = dataSet->FieldByName(c.Field);
        EXPECT_EQ(c.Text, field.AsString()) << c.Field;
        // The flag starts at the opposite of the expected answer, so a read that leaves it
        // untouched fails the test.
        bool blank = true;
        EXPECT_EQ(c.Stored, StoredBytes(field.FieldNo(), blank)) << c.Field;
        EXPECT_FALSE(blank) << c.Field;
    }

    // Every field cleared: NULL in the dataset and blank in the stored record.
    dataSet->Edit();
    // ID is not among the cases, so the record keeps its key while the other fields are cleared.
    for (const Case& c : cases) dataSet->FieldByName(c.Field).Clear();
    dataSet->Post();
    for (const Case& c : cases) {
        const TField& field = dataSet->FieldByName(c.Field);
        EXPECT_TRUE(field.IsNull()) << c.Field;
        EXPECT_EQ("", field.Text()) << c.Field;
        bool blank = false;
        // Only the flag matters here; the value bytes of a blank field are not compared.
        StoredBytes(field.FieldNo(), blank);
        EXPECT_TRUE(blank) << c.Field;
    }
}

TEST_F(DataSetFields, StoredDatesThatCannotBeReadRaiseAConversionErrorOnly)
{
    struct Row {
        bool Null;
        std::int32_t Day;
        bool Valid;
    };
    // Both edges of the readable range are tried: 1 and 3652059 convert, while 0, -1 and 3652060
    // do not. In the last row Day is ignored, because the field is left NULL.
    const Row rows[] = {{false, 0, false}, {false, -1, false}, {false, 3652060, false}, {false, 1, true},
                        {false, 3652059, true}, {true, 0, true}};
    for (const Row& row : rows) {
        TRecordImage image(fields_, 512);
        // Field 11 is Dt. The day number goes straight into a record image, so the dataset's own
        // setters get no chance to refuse it.
        if (!row.Null) image.SetInteger(11, row.Day);
        Append("TYPES", image);
    }
    TTestDataSet* dataSet = MakeDataSet("TYPES");
    dataSet->Open();
    // The records must come back in the order they were appended, because row and record advance
    // together through the Next at the end of the loop.
    for (const Row& row : rows) {
        const TField& date = dataSet->FieldByName("Dt");
        const std::string where = "day " + std::to_string(row.Day);
        EXPECT_EQ(row.Null, date.IsNull()) << where;
        if (row.Valid) {
            EXPECT_NO_THROW((void)date.Text()) << where;
            if (!row.Null) {
                std::int32_t stored = 0;
                // GetData yields the raw day number, while AsDateTime yields the converted value,
                // so both are compared.
                ASSERT_TRUE(date.GetData(&stored));
                EXPECT_EQ(row.Day, stored) << where;
                EXPECT_EQ(platform::db::values::StoredDateToDateTime(row.Day), date.AsDateTime()) << where;
            }
        } else {
            // An unreadable date is not NULL, and neither Open nor Next fails on it; the error
            // comes only when the value is converted.
            EXPECT_THROW((void)date.Text(), platform::EConvertError) << where;
            EXPECT_THROW((void)date.AsDateTime(), platform::EConvertError) << where;
            // A handler for database errors lets it pass.
            bool passed = false;
            // The inner handler would swallow the exception if EConvertError were a kind of
            // EDatabaseError. In that case, or if nothing were thrown, passed would stay false.
            try {
                try {
                    (void)date.Text();
                } catch (const platform::EDatabaseError&) {
                }
            } catch (const platform::EConvertError&) {
                passed = true;
            }
            EXPECT_TRUE(passed) << where;
        }
        dataSet->Next();
    }
}

TEST_F(DataSetFields, AHiddenDescriptorIsSkippedAndTheFieldNumbersAreKept)
{
    // Field 3 hidden, written into the data file's header.
    {
        // Opening for both input and output keeps the existing contents. The enclosing block
        // closes the stream, so the byte is written out before the dataset opens the table.
        std::fstream file(TablePath("TYPES", ".DAT"), std::ios::in | std::ios::out | std::ios::binary);
        // Descriptors follow the header one after another, so skipping two of them, ID and Str,
        // lands on field 3, Small.
        file.seekp(static_cast<std::streamoff>(DataHeaderSize + FieldDescriptorSize * 2 + field_descriptor_offset::Hidden));
        file.put(1);
    }
    TTestDataSet* dataSet = MakeDataSet("TYPES");
    dataSet->Open();
    EXPECT_EQ(nullptr, dataSet->FindField("Small"));
    EXPECT_EQ(2, dataSet->FieldByName("Str").FieldNo());
    // Int is now third in the dataset's list but keeps number 4, its place in the table.
    EXPECT_EQ(4, dataSet->FieldByName("Int").FieldNo());
    // Sixteen descriptors less the hidden one.
    EXPECT_EQ(15, dataSet->Fields().Count());
}

// The two directions are not inverses, so each has its own table. For example, ftGuid goes to 1/0,
// which comes back as ftString, and ftCursor goes to 17/0, which comes back as ftUnknown.
TEST(DataSetFieldTypes, TheMappingBothWays)
{
    using namespace platform::db;
    struct Case {
        TFieldType Type;
        std::uint8_t Engine, SubType;
    };
    // Several dataset types share one engine pair: ftBlob, ftParadoxOle, ftDBaseOle, ftOraBlob and
    // ftOraClob all give 3/0. Types without an engine counterpart give 0/0.
    const Case toEngine[] = {
        {ftString, 1, 0},     {ftSmallint, 5, 0},  {ftInteger, 6, 0},      {ftWord, 12, 0},     {ftBoolean, 4, 0},
        {ftFloat, 7, 0},      {ftCurrency, 7, 21}, {ftBCD, 8, 0},          {ftDate, 2, 0},      {ftTime, 10, 0},
        {ftDateTime, 11, 0},  {ftBytes, 9, 0},     {ftVarBytes, 15, 0},    {ftAutoInc, 6, 29},  {ftBlob, 3, 0},
        {ftMemo, 3, 22},      {ftGraphic, 3, 26},  {ftFmtMemo, 3, 24},     {ftParadoxOle, 3, 0}, {ftDBaseOle, 3, 0},
        {ftTypedBinary, 3, 28}, {ftCursor, 17, 0}, {ftFixedChar, 1, 31},   {ftWideString, 1, 32}, {ftLargeint, 18, 0},
        {ftADT, 20, 0},       {ftArray, 21, 0},    {ftReference, 22, 0},   {ftDataSet, 23, 0},  {ftOraBlob, 3, 0},
        {ftOraClob, 3, 0},    {ftGuid, 1, 0},      {ftUnknown, 0, 0},      {ftVariant, 0, 0},   {ftInterface, 0, 0},
        {ftIDispatch, 0, 0},  {ftTimeStamp, 0, 0}, {ftFMTBcd, 0, 0},
    };
    for (const Case& c : toEngine) {
        const TEngineFieldType e = EngineFieldType(c.Type);
        EXPECT_EQ(c.Engine, e.Type) << FieldTypeName(c.Type);
        EXPECT_EQ(c.SubType, e.SubType) << FieldTypeName(c.Type);
    }
    // Blob subtypes without a type of their own, 23, 25 and 27, fall back to ftBlob. Subtype 29
    // makes ftAutoInc only with type 6; with 13 it stays ftInteger. Unmapped codes, up to 255,
    // give ftUnknown.
    const Case fromEngine[] = {
        {ftString, 1, 0},     {ftFixedChar, 1, 31}, {ftDate, 2, 0},     {ftBlob, 3, 0},       {ftMemo, 3, 22},
        {ftBlob, 3, 23},      {ftFmtMemo, 3, 24},   {ftBlob, 3, 25},    {ftGraphic, 3, 26},   {ftBlob, 3, 27},
        {ftTypedBinary, 3, 28}, {ftBoolean, 4, 0},  {ftSmallint, 5, 0}, {ftInteger, 6, 0},    {ftAutoInc, 6, 29},
        {ftFloat, 7, 0},      {ftCurrency, 7, 21},  {ftBCD, 8, 0},      {ftBytes, 9, 0},      {ftTime, 10, 0},
        {ftDateTime, 11, 0},  {ftWord, 12, 0},      {ftInteger, 13, 0}, {ftInteger, 13, 29},  {ftUnknown, 14, 0},
        {ftVarBytes, 15, 0},  {ftUnknown, 16, 0},   {ftUnknown, 17, 0}, {ftLargeint, 18, 0},  {ftLargeint, 19, 0},
        {ftADT, 20, 0},       {ftArray, 21, 0},     {ftReference, 22, 0}, {ftDataSet, 23, 0}, {ftUnknown, 24, 0},
        {ftUnknown, 0, 0},    {ftUnknown, 255, 0},
    };
    // The casts to int make a failure print numbers, since a std::uint8_t would be streamed as a
    // character.
    for (const Case& c : fromEngine)
        EXPECT_EQ(c.Type, DataSetFieldType(c.Engine, c.SubType)) << int(c.Engine) << "/" << int(c.SubType);
}

}  // namespace
}  // namespace datasettest
