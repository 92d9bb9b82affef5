// The data header of a cursor's table without opening the table, and the header values a
// cursor answers open or closed.

#include <cstring>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/PathHelpers.h"
#include "engine/storage/base/Scrambler.h"
#include "engine/storage/files/FileHandler.h"
#include "engine/storage/tables/Block.h"
#include "engine/storage/tables/DataFile.h"

namespace vellum {

// Fills a caller's buffer of DataHeaderSize bytes with the table's header, taken from the open
// table, from the server, or from the data file opened just for this read. An encrypted local
// table then needs its password known to the session before the call returns. The getters below
// answer from the table object when there is one, or when the cursor is open, and otherwise decode
// a fresh header through HeaderValues. Nothing is kept between calls, so each getter on a closed
// cursor reads the header again.
void TDataCursor::GetDataHeader(std::uint8_t* header)
{
    if (open_) {
        table_->GetHeader(header);
    } else if (IsRemote()) {
        RemoteGetDataHeader(header);
    } else {
        ShortString name = directory_->GetPath();
        name += tableName_.View();
        TFileHandler file;
        file.SetFileName(ReplaceFileExt(name.View(), ".DAT", ".DAT"));
        file.SetInMemory(inMemory_);
        file.Open();
        file.ReadAt(0, header, static_cast<std::int32_t>(DataHeaderSize));
        file.Close();
    }
    const std::uint8_t version = header[data_header_offset::Version];
    // Only the version survives, so a caller can still tell which format it met. Returning here
    // also skips the password check, as the other bytes cannot be read as this format's fields.
    if (version != TableFileVersion) {
        // Another format: every value reads as 0.
        std::memset(header, 0, DataHeaderSize);
        header[data_header_offset::Version] = version;
        return;
    }
    TDataHeader values;
    values.Decode(header);
    // The server asks a remote session for a password (callback kind 0).
    if (!values.Encrypted || IsRemote()) return;
    // Works on a copy, since unscrambling happens in place.
    ShortString password = values.Password;
    UnscrambleBuffer(password.data(), static_cast<std::uint32_t>(password.size()), HeaderTextSeed.Low,
                     HeaderTextSeed.High);
    TDataSession* session = GetSession();
    // A true answer from AskPassword is not enough by itself: the session is asked again whether
    // it now holds this table's password. Only a refused prompt raises, and by then the header
    // buffer is already filled.
    while (session == nullptr || !session->HasPassword(password.View())) {
        if (!AskPassword()) RaiseTableCode(VELLUM_NOTSUFFTABLERIGHTS);
    }
}

namespace {

// The values of a header image as GetDataHeader gives it.
TDataHeader HeaderValues(TDataCursor& cursor)
{
    std::uint8_t image[DataHeaderSize];
    // A getter on a closed, encrypted local table can therefore prompt for a password, and raise
    // when it is refused.
    cursor.GetDataHeader(image);
    TDataHeader values;
    values.Decode(image);
    return values;
}

// A header text as stored: through the scrambler in an encrypted table.
ShortString HeaderText(const TDataHeader& values, const ShortString& text)
{
    if (!values.Encrypted) return text;
    ShortString plain = text;
    UnscrambleBuffer(plain.data(), static_cast<std::uint32_t>(plain.size()), HeaderTextSeed.Low, HeaderTextSeed.High);
    return plain;
}

}  // namespace

ShortString TDataCursor::GetTableDescription()
{
    // Goes by the table object and not by open_, so a table that is already there answers without
    // a header read.
    if (table_ != nullptr) return table_->GetDescription();
    const TDataHeader values = HeaderValues(*this);
    return HeaderText(values, values.Description);
}

bool TDataCursor::IsTableEncrypted()
{
    if (table_ != nullptr) return table_->IsEncrypted();
    return HeaderValues(*this).Encrypted;
}

ShortString TDataCursor::GetTablePassword()
{
    if (table_ != nullptr) return table_->IsEncrypted() ? table_->GetPassword() : ShortString();
    const TDataHeader values = HeaderValues(*this);
    // An unencrypted table gives an empty password on both paths.
    return values.Encrypted ? HeaderText(values, values.Password) : ShortString();
}

std::int32_t TDataCursor::GetLastAutoIncValue()
{
    return open_ ? table_->GetLastAutoIncValue() : HeaderValues(*this).LastAutoIncValue;
}

std::uint32_t TDataCursor::GetBlobBlockSize()
{
    if (open_) return table_->GetBlobBlockSize();
    const TDataHeader values = HeaderValues(*this);
    // A header of another format was zeroed, and a block size of 0 would pass below for the
    // default size.
    if (values.Version != TableFileVersion) return 0;
    // As the data file reads it: 16 bits, 0 standing for the default.
    const std::uint32_t size = values.BlobBlockSize & 0xFFFFu;
    // A stored 0x10200 counts as 0x0200, that is 512 bytes.
    return size == 0 ? DefaultDataBlobBlockSize : size;
}

std::uint32_t TDataCursor::GetBlobBlockDataSize()
{
    const std::uint32_t size = GetBlobBlockSize();
    // The room for data in one block. A size no larger than the block header, including the 0 of
    // another format, gives 0 instead of wrapping round.
    return size > BlobBlockHeaderSize ? size - static_cast<std::uint32_t>(BlobBlockHeaderSize) : 0;
}

// Closed, this and the getters around it give 0 for a table of another format, since its header
// image was zeroed.
std::uint16_t TDataCursor::GetLocaleId() { return open_ ? localeId_ : HeaderValues(*this).LocaleId; }

std::uint16_t TDataCursor::GetSortOrderId() { return open_ ? sortOrderId_ : HeaderValues(*this).SortOrderId; }

std::uint16_t TDataCursor::GetUserMajorVersion()
{
    return open_ ? table_->GetUserMajorVersion() : HeaderValues(*this).UserMajorVersion;
}

std::uint16_t TDataCursor::GetUserMinorVersion()
{
    return open_ ? table_->GetUserMinorVersion() : HeaderValues(*this).UserMinorVersion;
}

}  // namespace vellum
