/*
 * Keeps the header, field descriptors and byte locks of a table's data file, and works out where a
 * numbered record lies. Opening reads the header first, because its field count and encryption
 * flag steer the reading of the descriptors. Accessors change header_ and descriptors_ in memory
 * and raise flags; WriteHeader and WriteFieldDescriptors later store what is flagged. The change
 * count in the header shows whether the stored header differs from the copy held here. For remote
 * tables the same state is filled from reply items and must pass the layout test that CheckHeader
 * also uses.
 */
#include "engine/storage/tables/DataFile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "engine/storage/base/CharSet.h"
#include "engine/storage/values/Collation.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/values/LanguageDrivers.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/base/LockRetry.h"
#include "engine/storage/base/OSHelpers.h"
#include "engine/storage/base/Scrambler.h"
#include "engine/storage/base/StringHelpers.h"
#include "engine/storage/values/ValueText.h"
#include "platform/win/Clock.h"

namespace vellum {

namespace {

// Stores a length byte followed by the text, so a slot takes capacity + 1 bytes. Longer text is
// cut, and bytes after a shorter text are left alone; Encode has zeroed them beforehand.
void PutText(std::uint8_t* p, const ShortString& text, std::size_t capacity)
{
    std::size_t n = std::min(text.size(), capacity);
    p[0] = static_cast<std::uint8_t>(n);
    if (n > 0) std::memcpy(p + 1, text.data(), n);
}

// The length byte is limited to the capacity, so a damaged length cannot pull bytes of the
// following header fields into the text.
ShortString GetText(const std::uint8_t* p, std::size_t capacity)
{
    ShortString text;
    text.Assign(std::string_view(reinterpret_cast<const char*>(p + 1), std::min<std::size_t>(p[0], capacity)));
    return text;
}

// The header's texts are stored through the scrambler when the table is encrypted; the
// transformation undoes itself.
ShortString ScrambledText(const ShortString& text)
{
    ShortString result = text;
    ScrambleBuffer(result.data(), static_cast<std::uint32_t>(result.size()), HeaderTextSeed.Low, HeaderTextSeed.High);
    return result;
}

// Adding in unsigned arithmetic lets the counter wrap from 2147483647 to -2147483648 without
// signed overflow. HeaderChanged compares counts for equality only, so the wrap does no harm
// there.
std::int32_t IncrementCounter(std::int32_t value)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1u);
}

// Days from 0000-03-01 based civil calendar (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day at the very end of a year; January and
    // February therefore belong to the year before.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The factor 153 / 5 spreads the 31- and 30-day months from March on. For 2000-01-01 the year
    // becomes 1999 and the month index 10, so the day of the year is 1532 / 5 + 0 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe);
}

// The local date and time as days since 1899-12-30 with the time as fraction.
double NowAsDayCount()
{
    platform::win::SYSTEMTIME t = platform::win::GetLocalTime();
    // For 2000-01-01 this is 730425 - 693899 = 36526. The base date only matters as a difference,
    // so the starting point of DaysFromCivil cancels out.
    std::int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay) - DaysFromCivil(1899, 12, 30);
    double ms = ((t.wHour * 60.0 + t.wMinute) * 60.0 + t.wSecond) * 1000.0 + t.wMilliseconds;
    // The time of day becomes a part of one day: noon is 43200000 ms, which adds 0.5.
    return static_cast<double>(days) + ms / 86400000.0;
}

ShortString UpperName(std::string_view text)
{
    ShortString result(text);
    for (std::size_t i = 0; i < result.size(); ++i) result[i] = UpperCaseLocaleChar(0, 0, result[i]);
    return result;
}

// Readers take as many bytes of a value as its type holds, so a stored physical size that
// disagrees with the type would send them past the field's place. Types whose size is the
// declared one (bytes) and codes without a fixed size are not judged here.
bool PhysicalSizeFitsType(const TFieldDescriptor& d)
{
    switch (d.FieldType) {
    case fldString:
    case fldDate:
    case fldBlob:
    case fldBoolean:
    case fldSmallInt:
    case fldInteger:
    case fldFloat:
    case fldBcd:
    case fldTime:
    case fldTimestamp:
    case fldWord:
    case fldType13:
    case fldType14:
    case fldLargeInt: return d.PhysicalSize == FieldPhysicalSize(d.FieldType, d.Size);
    default: return true;
    }
}

// A stored text whose length byte exceeds its capacity is damage, not a value.
bool TextsWithinCapacity(const TFieldDescriptor& d)
{
    return d.FieldName.size() <= FieldNameCapacity && d.Description.size() <= FieldDescriptionCapacity &&
           d.MinValue.size() <= FieldValueTextCapacity && d.MaxValue.size() <= FieldValueTextCapacity &&
           d.DefaultValue.size() <= FieldValueTextCapacity;
}

}  // namespace

// Writes each field at a fixed little-endian offset, independent of how the compiler lays out the
// struct. Decode must use the same offsets. The image is zeroed first so that gaps and the unused
// ends of the texts have a defined content. Password and Description are stored as they are held,
// which in an encrypted table is the scrambled form.
void TDataHeader::Encode(std::uint8_t* image) const
{
    std::memset(image, 0, DataHeaderSize);
    PutU32(image + 0, static_cast<std::uint32_t>(ChangeCount));
    PutU32(image + 4, BlobBlockSize);
    image[8] = Version;
    PutU32(image + 9, static_cast<std::uint32_t>(FirstFreeRecord));
    PutU32(image + 13, static_cast<std::uint32_t>(NextRecordNumber));
    PutU32(image + 17, static_cast<std::uint32_t>(LastAutoIncValue));
    PutU16(image + 21, RecordSize);
    PutU16(image + 23, FieldCount);
    PutU16(image + 25, BlobFieldCount);
    PutU64(image + 27, std::bit_cast<std::uint64_t>(LastUpdate));
    PutText(image + 35, Description, TableDescriptionCapacity);
    image[86] = Encrypted ? 1 : 0;
    PutText(image + 87, Password, TablePasswordCapacity);
    PutU16(image + 103, LocaleId);
    PutU16(image + 105, SortOrderId);
    PutU16(image + 107, UserMajorVersion);
    PutU16(image + 109, UserMinorVersion);
    image[111] = HeaderChangedFlag ? 1 : 0;
    PutU32(image + 112, static_cast<std::uint32_t>(NextBlobId));
    PutU64(image + 116, static_cast<std::uint64_t>(EngineVersion));
}

void TDataHeader::Decode(const std::uint8_t* image)
{
    ChangeCount = static_cast<std::int32_t>(GetU32(image + 0));
    BlobBlockSize = GetU32(image + 4);
    Version = image[8];
    FirstFreeRecord = static_cast<std::int32_t>(GetU32(image + 9));
    NextRecordNumber = static_cast<std::int32_t>(GetU32(image + 13));
    LastAutoIncValue = static_cast<std::int32_t>(GetU32(image + 17));
    RecordSize = GetU16(image + 21);
    FieldCount = GetU16(image + 23);
    BlobFieldCount = GetU16(image + 25);
    LastUpdate = std::bit_cast<double>(GetU64(image + 27));
    Description = GetText(image + 35, TableDescriptionCapacity);
    Encrypted = image[86] != 0;
    Password = GetText(image + 87, TablePasswordCapacity);
    LocaleId = GetU16(image + 103);
    SortOrderId = GetU16(image + 105);
    UserMajorVersion = GetU16(image + 107);
    UserMinorVersion = GetU16(image + 109);
    HeaderChangedFlag = image[111] != 0;
    NextBlobId = static_cast<std::int32_t>(GetU32(image + 112));
    EngineVersion = static_cast<std::int64_t>(GetU64(image + 116));
}

TDataFile::TDataFile(TTableServices* table) : table_(table) {}

TDataFile::~TDataFile()
{
    try {
        if (IsOpen()) TDataFile::Close();
    } catch (...) {
        // A destructor never raises: once the file registry is gone nothing is left to close.
    }
    // Runs outside the try block so that cached records are also dropped when the file was not
    // open or Close raised.
    DropCachedRecords();
}

void TDataFile::RaiseError(EngineCode code) const
{
    RaiseTableError(code, table_->GetDatabaseName(), table_->GetTableName());
}

std::uint64_t TDataFile::RecordsStart() const
{
    return DataHeaderSize + static_cast<std::uint64_t>(FieldDescriptorSize) * header_.FieldCount;
}

// Record numbers start at 1, so record 1 lies directly at RecordsStart and, with a record size of
// 100, record 3 lies 200 bytes further on. The caller must not pass 0. The product is formed in 64
// bits because record number times record size can exceed 32 bits.
std::uint64_t TDataFile::RecordOffset(std::uint32_t n) const
{
    return RecordsStart() + (static_cast<std::uint64_t>(n) - 1) * header_.RecordSize;
}

// Header and descriptors.

void TDataFile::ReadHeader()
{
    std::uint8_t image[DataHeaderSize];
    ReadAt(0, image, static_cast<std::int32_t>(DataHeaderSize));
    TakeHeaderImage(image);
}

// Decodes into a local header first, so a refused image leaves header_ as it was. The layout
// comparison applies only while layoutLoaded_ is set; OpenFile, CreateHeader and Close clear it so
// that a different layout can be taken. An accepted image replaces unwritten header changes too,
// and imageGeneration_ rises with each one.
void TDataFile::TakeHeaderImage(const std::uint8_t* image)
{
    TDataHeader read;
    read.Decode(image);
    // Field count and record size cannot change under an open table (only an exclusive
    // rewrite changes them), and records and field places are sized by them.
    if (layoutLoaded_ && (read.FieldCount != descriptors_.size() || read.RecordSize != header_.RecordSize))
        RaiseError(VELLUM_HEADERCORRUPT);
    header_ = read;
    header_.HeaderChangedFlag = false;
    headerUnwritten_ = false;
    ++imageGeneration_;
}

// Compares only the change count, but reads the whole image, so the header taken over comes from
// the same read as the count that was compared. On a difference header_ is already renewed when
// true is returned; the descriptors are not read again.
bool TDataFile::HeaderChanged()
{
    std::uint8_t image[DataHeaderSize];
    ReadAt(0, image, static_cast<std::int32_t>(DataHeaderSize));
    if (static_cast<std::int32_t>(GetU32(image)) == header_.ChangeCount) return false;
    TakeHeaderImage(image);
    return true;
}

// Stores the header in one of two ways. With force or a set changed flag it counts a new change,
// encodes, writes and reports the table as modified. Without them it writes only a header left
// over from DeferHeaderWrite, whose count and time stamp were already set, and does not count
// again. Returns false when nothing was pending.
bool TDataFile::WriteHeader(bool force)
{
    // A header counted by DeferHeaderWrite is stored as it was then, its changed flag set.
    const bool asCounted = !force && !header_.HeaderChangedFlag;
    if (asCounted && !headerUnwritten_) return false;
    if (!asCounted) CountHeaderWrite();
    std::uint8_t image[DataHeaderSize];
    // The flag is raised just for encoding and taken back before the write, so header_ does not
    // claim a fresh change if WriteAt raises; headerUnwritten_ then still holds and a later call
    // tries again.
    if (asCounted) header_.HeaderChangedFlag = true;
    header_.Encode(image);
    if (asCounted) header_.HeaderChangedFlag = false;
    WriteAt(0, image, static_cast<std::int32_t>(DataHeaderSize));
    if (!asCounted) table_->SetModified();
    header_.HeaderChangedFlag = false;
    headerUnwritten_ = false;
    return true;
}

void TDataFile::CountHeaderWrite()
{
    header_.ChangeCount = IncrementCounter(header_.ChangeCount);
    header_.EngineVersion = StoredEngineVersion;
    header_.LastUpdate = NowAsDayCount() - LastUpdateDayOffset;
}

// Does the counting half of WriteHeader now and leaves the file write for later. Clearing the
// changed flag while setting headerUnwritten_ is what tells WriteHeader to store this state
// without a second count. A further change sets the flag again, and the next write is then counted
// anew.
void TDataFile::DeferHeaderWrite()
{
    if (!header_.HeaderChangedFlag) return;
    CountHeaderWrite();
    table_->SetModified();
    header_.HeaderChangedFlag = false;
    headerUnwritten_ = true;
}

// Unlike the accessors that only set the flag, this raises the change count at once and reports
// the table as modified, before any write takes place.
void TDataFile::MarkHeaderChanged()
{
    header_.ChangeCount = IncrementCounter(header_.ChangeCount);
    header_.HeaderChangedFlag = true;
    table_->SetModified();
}

void TDataFile::GetHeader(std::uint8_t* image) const
{
    header_.Encode(image);
}

// Needs a header already in place, since its field count gives the size of the block and its
// encryption flag decides on unscrambling. The descriptors are unscrambled as one run over the
// whole block, as WriteFieldDescriptors scrambles them, not one by one. Setting layoutLoaded_ at
// the end makes later header images subject to the layout comparison.
void TDataFile::ReadFieldDescriptors()
{
    std::size_t count = header_.FieldCount;
    std::vector<std::uint8_t> block(count * FieldDescriptorSize);
    if (!block.empty()) {
        ReadAt(static_cast<std::int64_t>(DataHeaderSize), block.data(), static_cast<std::int32_t>(block.size()));
    }
    if (header_.Encrypted)
        UnscrambleBuffer(block.data(), static_cast<std::uint32_t>(block.size()), TableFileSeed.Low, TableFileSeed.High);
    descriptors_.assign(count, TFieldDescriptor{});
    DecodeFieldDescriptors(block.data(), count, descriptors_.data());
    descriptorsChanged_ = false;
    layoutLoaded_ = true;
}

void TDataFile::SetLastBlobId(std::int32_t value)
{
    header_.NextBlobId = value;
    MarkHeaderChanged();
}

bool TDataFile::HasBlobDescriptors() const
{
    return std::any_of(descriptors_.begin(), descriptors_.end(),
                       [](const TFieldDescriptor& d) { return d.FieldType == BlobFieldType; });
}

// Encodes into a separate block, so scrambling does not touch descriptors_. The changed flag is
// cleared only after the write and the optional flush; if either raises, the next call writes
// again.
bool TDataFile::WriteFieldDescriptors()
{
    if (!descriptorsChanged_) return false;
    std::vector<std::uint8_t> block(descriptors_.size() * FieldDescriptorSize);
    EncodeFieldDescriptors(descriptors_.data(), descriptors_.size(), block.data());
    if (header_.Encrypted)
        ScrambleBuffer(block.data(), static_cast<std::uint32_t>(block.size()), TableFileSeed.Low, TableFileSeed.High);
    if (!block.empty()) {
        WriteAt(static_cast<std::int64_t>(DataHeaderSize), block.data(), static_cast<std::int32_t>(block.size()));
    }
    if (table_->GetForceBufferFlush()) Flush();
    descriptorsChanged_ = false;
    return true;
}

// Header accessors.

std::int32_t TDataFile::NextAutoIncValue()
{
    // The header holds the last value given out, so it is advanced before being returned. The new
    // value is only flagged here and reaches the file with a later WriteHeader.
    header_.LastAutoIncValue = IncrementWrapped(header_.LastAutoIncValue);
    header_.HeaderChangedFlag = true;
    return header_.LastAutoIncValue;
}

void TDataFile::SetLastAutoIncValue(std::int32_t value)
{
    // An unchanged value does not set the flag, which spares a header write.
    if (header_.LastAutoIncValue == value) return;
    header_.LastAutoIncValue = value;
    header_.HeaderChangedFlag = true;
}

std::int32_t TDataFile::NextBlobId()
{
    header_.NextBlobId = IncrementWrapped(header_.NextBlobId);
    header_.HeaderChangedFlag = true;
    return header_.NextBlobId;
}

// Only the low 16 bits of the stored size count: 0x00010200 yields 512. If those bits are all
// zero, as with 0 or 0x00010000, the default size is used.
std::uint32_t TDataFile::GetBlobBlockSize() const
{
    std::uint32_t size = header_.BlobBlockSize & 0xFFFFu;
    return size == 0 ? DefaultDataBlobBlockSize : size;
}

// NextRecordNumber is one past the last record place in the file, so 11 means 10 places and 1
// means none. Zero or a negative number from a damaged header also gives 0. Places on the free
// chain are included.
std::uint32_t TDataFile::GetPhysicalRecordCount() const
{
    return header_.NextRecordNumber > 0 ? static_cast<std::uint32_t>(header_.NextRecordNumber) - 1 : 0;
}

ShortString TDataFile::GetDescription() const
{
    return header_.Encrypted ? ScrambledText(header_.Description) : header_.Description;
}

// Without encryption the result is empty whatever the header holds, as SetTableInfo and
// CreateHeader keep a password for encrypted tables only.
ShortString TDataFile::GetPassword() const
{
    return header_.Encrypted ? ScrambledText(header_.Password) : ShortString();
}

void TDataFile::SetTableInfo(const ShortString& password, const ShortString& description,
                             std::int32_t lastAutoIncValue, std::uint16_t userMajorVersion,
                             std::uint16_t userMinorVersion)
{
    // Both texts are cut to their capacity before scrambling, so that Encode stores the scrambled
    // text whole and the getters can turn it back.
    ShortString pass(password.View().substr(0, TablePasswordCapacity));
    ShortString text(description.View().substr(0, TableDescriptionCapacity));
    if (header_.Encrypted) {
        header_.Password = ScrambledText(pass);
        header_.Description = ScrambledText(text);
    } else {
        header_.Password.Clear();
        header_.Description = text;
    }
    header_.LastAutoIncValue = lastAutoIncValue;
    header_.UserMajorVersion = userMajorVersion;
    header_.UserMinorVersion = userMinorVersion;
    header_.HeaderChangedFlag = true;
}

// Descriptor access.

const TFieldDescriptor* TDataFile::GetFieldDescriptor(std::uint16_t position) const
{
    if (position < 1 || position > descriptors_.size()) return nullptr;
    return &descriptors_[position - 1];
}

// Hands out a copy with Position set from the place where the descriptor was found. On a miss the
// caller's descriptor stays untouched.
bool TDataFile::FindFieldDescriptorByNumber(std::uint16_t number, TFieldDescriptor& descriptor) const
{
    std::uint16_t position = 0;
    const TFieldDescriptor* found = FieldDescriptorByNumber(number, position);
    if (found == nullptr) return false;
    descriptor = *found;
    descriptor.Position = position;
    return true;
}

const TFieldDescriptor* TDataFile::FieldDescriptorByNumber(std::uint16_t number, std::uint16_t& position) const
{
    for (std::size_t i = 0; i < descriptors_.size(); ++i) {
        if (descriptors_[i].FieldNumber != number) continue;
        position = static_cast<std::uint16_t>(i + 1);
        return &descriptors_[i];
    }
    return nullptr;
}

bool TDataFile::FindFieldDescriptorByName(std::string_view name, TFieldDescriptor& descriptor) const
{
    std::uint16_t position = FieldIndexByName(name);
    if (position == 0) return false;
    descriptor = descriptors_[position - 1];
    descriptor.Position = position;
    return true;
}

// Returns a position counted from 1, which leaves 0 free to mean that no name matches. Letter case
// is ignored.
std::uint16_t TDataFile::FieldIndexByName(std::string_view name) const
{
    for (std::size_t i = 0; i < descriptors_.size(); ++i)
        if (SameNameNoCase(descriptors_[i].FieldName.View(), name)) return static_cast<std::uint16_t>(i + 1);
    return 0;
}

// Copies only properties that leave the record layout alone. Type, size, physical size, decimals
// and offset keep their values, because stored records are read by them. A position outside the
// table's fields is ignored.
void TDataFile::SetFieldDescriptor(std::uint16_t position, const TFieldDescriptor& descriptor)
{
    if (position < 1 || position > descriptors_.size()) return;
    TFieldDescriptor& target = descriptors_[position - 1];
    target.FieldNumber = descriptor.FieldNumber;
    target.FieldName = descriptor.FieldName;
    target.SubType = descriptor.SubType;
    target.Description = descriptor.Description;
    target.Required = descriptor.Required;
    target.MinValue = descriptor.MinValue;
    target.MaxValue = descriptor.MaxValue;
    target.DefaultValue = descriptor.DefaultValue;
    descriptorsChanged_ = true;
}

// Creation, open and close.

void TDataFile::CreateHeader(std::uint16_t localeId, std::uint16_t sortOrderId, std::uint16_t userMajorVersion,
                             std::uint16_t userMinorVersion, bool encrypted, const ShortString& password,
                             const ShortString& description, std::uint32_t blobBlockSize, std::uint16_t fieldCount,
                             const TFieldDescriptor* descriptors)
{
    // The old layout stops being valid here; if a limit below raises, later header images are not
    // compared with it.
    layoutLoaded_ = false;
    header_ = TDataHeader{};
    headerUnwritten_ = false;
    header_.LocaleId = localeId;
    header_.SortOrderId = sortOrderId;
    header_.UserMajorVersion = userMajorVersion;
    header_.UserMinorVersion = userMinorVersion;
    header_.Encrypted = encrypted;
    ShortString pass(password.View().substr(0, TablePasswordCapacity));
    ShortString text(description.View().substr(0, TableDescriptionCapacity));
    header_.Password = encrypted ? ScrambledText(pass) : ShortString();
    header_.Description = encrypted ? ScrambledText(text) : text;
    header_.FieldCount = fieldCount;
    header_.BlobBlockSize = blobBlockSize;

    std::vector<TFieldDescriptor> copies(descriptors, descriptors + fieldCount);
    std::uint32_t blobFields = 0;
    // Each field with a place in the record takes its physical size plus one byte, so fields of 4,
    // 8 and 20 bytes add 5 + 9 + 21 = 35. The sum is kept in 64 bits and checked against the limit
    // before it is narrowed to 16 bits for the header.
    std::uint64_t recordSize = FirstFieldOffset;
    for (const TFieldDescriptor& d : copies) {
        if (d.FieldType == BlobFieldType && ++blobFields > MaxBlobFieldCount) RaiseError(VELLUM_BLOBLIMIT);
        if (d.HasRecordPlace()) recordSize += static_cast<std::uint64_t>(d.PhysicalSize) + 1;
    }
    if (recordSize > MaxRecordSize) RaiseError(VELLUM_RECTOOBIG);
    descriptors_ = std::move(copies);
    // With this flag and the header's changed flag set, the next WriteFieldDescriptors and
    // WriteHeader store the new state.
    descriptorsChanged_ = true;
    layoutLoaded_ = true;
    header_.BlobFieldCount = static_cast<std::uint16_t>(blobFields);
    header_.Version = TableFileVersion;
    header_.FirstFreeRecord = 0;
    header_.NextRecordNumber = 1;
    header_.LastAutoIncValue = 0;
    header_.ChangeCount = 0;
    header_.RecordSize = static_cast<std::uint16_t>(recordSize);
    header_.HeaderChangedFlag = true;

    DropCachedRecords();
    CreateFile();
    SizeRecordCache();
}

void TDataFile::Open() { OpenFile(false); }

void TDataFile::OpenForRepair() { OpenFile(true); }

// A second call on an open file does nothing. Repair accepts another file version and a record
// size of zero, but the field count limit holds for it as well, since that count sizes the
// descriptor read that follows. On a failure after the file was opened, it is closed and the error
// passed on, so no half-loaded table remains.
void TDataFile::OpenFile(bool forRepair)
{
    if (IsOpen()) return;
    TFileHandler::Open();
    layoutLoaded_ = false;  // the descriptors are read again below
    try {
        ReadHeader();
        if (header_.Version != TableFileVersion && !forRepair) RaiseError(VELLUM_OLDVERSION);
        if (header_.FieldCount > MaxFieldCount || (header_.RecordSize == 0 && !forRepair))
            RaiseError(VELLUM_HEADERCORRUPT);
        ReadFieldDescriptors();
        SizeRecordCache();
    } catch (...) {
        Close();
        throw;
    }
}

// Remembers whether the header and descriptors in memory have nothing left to write.
// ReopenKeepingCache relies on this to skip reading the header.
void TDataFile::CloseKeepingCache(const platform::win::FileStamp& stamp, bool opened)
{
    keptHeaderStored_ = opened && !header_.HeaderChangedFlag && !headerUnwritten_ && !descriptorsChanged_;
    CloseKeepingDescriptor(stamp);
}

// Returns true when the state held here still stands, either because the flag from
// CloseKeepingCache says so or because the change count in the file is the same. The flag is
// cleared as it is read, so it serves one reopening only. On false, HeaderChanged has already
// taken over the new header, while the descriptors and cached records are still the earlier ones.
bool TDataFile::ReopenKeepingCache()
{
    const bool stored = std::exchange(keptHeaderStored_, false);
    TFileHandler::Open();
    return stored || !HeaderChanged();
}

void TDataFile::Close()
{
    keptHeaderStored_ = false;
    descriptors_.clear();
    // Lets the next open take a header with a different field count or record size.
    layoutLoaded_ = false;
    DropCachedRecords();
    TFileHandler::Close();
}

namespace {

// The layout a header states: its descriptors (one per field, each sound for its type, at
// its place in the record) and the record size they add up to. Checked for a local header and
// for one a server sends alike.
bool LayoutIsSound(const TDataHeader& header, const std::vector<TFieldDescriptor>& descriptors)
{
    if (descriptors.size() != header.FieldCount) return false;

    // Duplicates are found by the trimmed names, case-blind.
    std::vector<ShortString> names(descriptors.size());
    for (std::size_t i = 0; i < descriptors.size(); ++i)
        names[i] = UpperName(TrimBlanks(descriptors[i].FieldName.View()));

    // The running offset is where the next field must start. A field with a physical size of 4
    // moves it on by 5, the same step CreateHeader uses for the record size.
    std::uint64_t offset = FirstFieldOffset;
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        const TFieldDescriptor& d = descriptors[i];
        const ShortString name = UpperName(d.FieldName.View());
        if (name.empty() || !IsIdentStartChar(name[0]) || !TextsWithinCapacity(d)) return false;
        for (std::size_t j = 0; j < descriptors.size(); ++j) {
            if (j == i) continue;
            if (names[j] == names[i] || descriptors[j].FieldNumber == d.FieldNumber) return false;
        }
        if (d.FieldType == 0) return false;
        bool declaredSize = d.FieldType == 1 || d.FieldType == 9 || d.FieldType == 15;
        // Types 1, 9 and 15 carry a declared size of up to 250; for the others it must be 0.
        if (declaredSize ? d.Size > 250 : d.Size != 0) return false;
        if (!PhysicalSizeFitsType(d)) return false;
        if (!IsValidFieldText(d.MinValue.View(), d.FieldType) || !IsValidFieldText(d.MaxValue.View(), d.FieldType) ||
            !IsValidFieldText(d.DefaultValue.View(), d.FieldType))
            return false;
        if (d.Decimals != 0 && d.FieldType != 8) return false;
        // An auto-increment field has its own fixed place ahead of the running offset's count, so
        // it does not move that offset on.
        if (d.IsAutoInc()) {
            if (d.Offset != AutoIncFieldOffset) return false;
        } else {
            if (d.Offset != offset) return false;
            offset += static_cast<std::uint64_t>(d.PhysicalSize) + 1;
        }
        // Field numbers must run 1, 2, 3 in descriptor order, so a field's number equals its
        // position.
        if (d.FieldNumber != i + 1) return false;
    }
    // After the last field the running offset must equal the stored record size, so neither a gap
    // nor an overlap at the end passes.
    return header.RecordSize == offset;
}

}  // namespace

// Checks go from the header alone to the layout and then to the file size, and the first failure
// raises. A locale of 0 skips the language test. The layout test comes before the division below,
// which relies on the record size.
void TDataFile::CheckHeader()
{
    if (header_.Version != TableFileVersion) RaiseError(VELLUM_OLDVERSION);
    if (header_.LocaleId != 0 && !IsLanguagePairUsable(header_.LocaleId, header_.SortOrderId))
        RaiseError(VELLUM_CANNOTLOADLDDRV);
    if (!LayoutIsSound(header_, descriptors_)) RaiseError(VELLUM_HEADERCORRUPT);

    std::int64_t body = GetFileSize() - static_cast<std::int64_t>(RecordsStart());
    if (body < 0) RaiseError(VELLUM_HEADERCORRUPT);
    std::int64_t recordSize = header_.RecordSize;
    if (body % recordSize != 0) RaiseError(VELLUM_HEADERCORRUPT);
    std::int64_t records = body / recordSize;
    // With records of 100 bytes and 1000 bytes after the descriptors there are 10 places: the next
    // record number must be 11 and the first free record from 0 to 10, where 0 means an empty free
    // chain.
    if (header_.NextRecordNumber != records + 1) RaiseError(VELLUM_HEADERCORRUPT);
    if (header_.FirstFreeRecord < 0 || header_.FirstFreeRecord > records) RaiseError(VELLUM_HEADERCORRUPT);
}

void TDataFile::Empty()
{
    WriteAt(static_cast<std::int64_t>(RecordsStart()), nullptr, 0);
    if (table_->GetForceBufferFlush()) Flush();
    // The counters return to the values CreateHeader gives them, while the descriptors, texts,
    // versions and NextBlobId stay. The set flag makes the next WriteHeader store this, which
    // raises the change count to 1.
    header_.ChangeCount = 0;
    header_.FirstFreeRecord = 0;
    header_.NextRecordNumber = 1;
    header_.LastAutoIncValue = 0;
    header_.HeaderChangedFlag = true;
}

// Remote tables.

void TDataFile::ReadRemoteHeader()
{
    std::uint8_t image[DataHeaderSize];
    if (table_->ReadReplyItem(image, DataHeaderSize) != DataHeaderSize) RaiseError(VELLUM_UNCOMPRESS);
    TDataHeader header;
    header.Decode(image);
    header.HeaderChangedFlag = false;
    // Checked before the vector is sized by this count and before that many items are read.
    if (header.FieldCount > MaxFieldCount) RaiseError(VELLUM_HEADERCORRUPT);
    std::vector<TFieldDescriptor> descriptors(header.FieldCount);
    std::uint8_t item[FieldDescriptorSize];
    for (TFieldDescriptor& d : descriptors) {
        if (table_->ReadReplyItem(item, FieldDescriptorSize) != FieldDescriptorSize) RaiseError(VELLUM_UNCOMPRESS);
        d.Decode(item);
    }
    // Offsets and sizes steer every field access: a layout a local open would refuse is a
    // malformed reply.
    if (!LayoutIsSound(header, descriptors)) RaiseError(VELLUM_UNCOMPRESS);
    header_ = header;
    headerUnwritten_ = false;
    descriptors_ = std::move(descriptors);
    descriptorsChanged_ = false;
}

void TDataFile::ReadRemoteCounters()
{
    std::uint8_t count[4];
    std::uint8_t lastAutoInc[4];
    std::uint8_t lastUpdate[8];
    // The items must be read in the order they were sent: record count, last auto-increment value,
    // last update. The chain stops at the first short item, and no header field has been changed
    // by then.
    if (table_->ReadReplyItem(count, sizeof count) != sizeof count ||
        table_->ReadReplyItem(lastAutoInc, sizeof lastAutoInc) != sizeof lastAutoInc ||
        table_->ReadReplyItem(lastUpdate, sizeof lastUpdate) != sizeof lastUpdate)
        RaiseError(VELLUM_UNCOMPRESS);
    auto records = static_cast<std::int32_t>(GetU32(count));
    // A count above 2147483647 turns negative in the conversion and is refused with those over the
    // limit; 10 records give a next record number of 11.
    if (records < 0 || static_cast<std::uint32_t>(records) > MaxRecordCount) RaiseError(VELLUM_HEADERCORRUPT);
    header_.NextRecordNumber = records + 1;
    header_.LastAutoIncValue = static_cast<std::int32_t>(GetU32(lastAutoInc));
    header_.LastUpdate = std::bit_cast<double>(GetU64(lastUpdate));
}

// Locks.

bool TDataFile::LockRecord(std::uint32_t n)
{
    if (n == 0 || n > MaxRecordCount) return false;
    return LockRegion(true, DataRecordLockBase - static_cast<std::int64_t>(n), 1);
}

bool TDataFile::UnlockRecord(std::uint32_t n)
{
    if (n == 0 || n > MaxRecordCount) return false;
    return LockRegion(false, DataRecordLockBase - static_cast<std::int64_t>(n), 1);
}

// The range starts at the byte of record MaxRecordCount and ends at the byte of record 1, so it
// covers exactly the bytes LockRecord can use.
bool TDataFile::LockAllRecordBytes(std::size_t ownLocks)
{
    return LockCover(DataRecordLockBase - static_cast<std::int64_t>(MaxRecordCount), MaxRecordCount, ownLocks);
}

bool TDataFile::UnlockAllRecordBytes(const std::vector<std::uint32_t>& keep)
{
    std::vector<std::int64_t> bytes;
    bytes.reserve(keep.size());
    // The record numbers to keep are turned into their lock bytes first; one invalid number
    // returns false before anything is unlocked.
    for (std::uint32_t n : keep) {
        if (n == 0 || n > MaxRecordCount) return false;
        bytes.push_back(DataRecordLockBase - static_cast<std::int64_t>(n));
    }
    return UnlockCover(DataRecordLockBase - static_cast<std::int64_t>(MaxRecordCount), MaxRecordCount, bytes);
}

// One byte stands for the right to write. The attempt is repeated under the file lock retry
// settings, whereas LockRecord calls LockRegion once and leaves repeating to its caller.
bool TDataFile::LockWrite()
{
    return RetryUntil([this] { return LockRegion(true, DataWriteLockOffset, 1); }, FileLockTries, FileLockPauseMs);
}

bool TDataFile::UnlockWrite()
{
    return LockRegion(false, DataWriteLockOffset, 1);
}

}  // namespace vellum
