/*
 * Reads and writes blob and memo values through the dataset, since the record buffer holds only
 * eight opaque bytes per field. Writing a value goes through a blob stream that must be closed
 * before the value counts as stored, and each writer then sets modified_. Reading fetches the
 * complete value into memory, and SaveToStream, BlobSize and the variant all build on GetAsString.
 */
#include <cctype>

#include "platform/db/dataset/DataSet.h"
#include "platform/db/fields/FieldClasses.h"

namespace platform::db {

bool TBlobField::IsNull() const
{
    std::uint8_t scratch[8] = {};
    return !GetData(scratch);
}

void TBlobField::Clear()
{
    SetData(nullptr);
    modified_ = true;
}

std::string TBlobField::GetAsString() const
{
    std::vector<std::uint8_t> bytes;
    // The smaller of the reported size and the delivered byte count limits the text; a size of
    // zero or less reads as empty.
    const std::int64_t size = DataSet().GetBlobFieldData(FieldNo(), bytes);
    if (size <= 0) return std::string();
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::int64_t>(size, static_cast<std::int64_t>(bytes.size()))));
}

void TBlobField::SetAsString(const std::string& value)
{
    if (value.empty()) {
        Clear();
        return;
    }
    auto stream = DataSet().CreateBlobStream(*this, bmWrite);
    stream->WriteBuffer(value.data(), static_cast<std::int64_t>(value.size()));
    stream.reset();  // the value is stored as the stream closes
    modified_ = true;
}

void TBlobField::LoadFromStream(TStream& stream)
{
    auto blob = DataSet().CreateBlobStream(*this, bmWrite);
    blob->CopyFrom(stream, 0);
    blob.reset();
    modified_ = true;
}

void TBlobField::SaveToStream(TStream& stream) const
{
    const std::string value = GetAsString();
    stream.WriteBuffer(value.data(), static_cast<std::int64_t>(value.size()));
}

std::int64_t TBlobField::BlobSize() const
{
    if (IsNull()) return 0;
    return static_cast<std::int64_t>(GetAsString().size());
}

std::string TBlobField::GetText(bool display) const
{
    // Display text never shows the content: a memo with a value shows "(MEMO)", while a NULL one
    // shows "(Memo)" from GetNullDisplayText.
    if (!display) return GetAsString();
    std::string text = GetNullDisplayText();
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string TBlobField::GetNullDisplayText() const
{
    switch (DataType()) {
    case ftGraphic: return "(Graphic)";
    case ftMemo:
    case ftFmtMemo: return "(Memo)";
    default: return "(Blob)";
    }
}

Variant TBlobField::GetAsVariant() const
{
    std::string value = GetAsString();
    if (DataType() == ftMemo || DataType() == ftFmtMemo) return Variant(std::move(value));
    return Variant::FromBytes(std::move(value));
}

}  // namespace platform::db
