/*
 * Keeps a dataset's column definitions and turns each into a field object. Definitions arrive one
 * by one through Add, as a copy through Assign, or from the dataset when Update runs on a list not
 * yet marked current. Add, Clear and Assign end in Changed, which marks the list current and
 * notifies the dataset, so Update leaves them alone while the mark stands. SplitFieldNames is a
 * separate helper for semicolon-separated name lists.
 */
#include "platform/db/fields/FieldDefs.h"

#include "platform/db/base/DbErrors.h"
#include "platform/db/base/FormatMessage.h"
#include "platform/db/dataset/DataSet.h"
#include "platform/db/fields/FieldClasses.h"
#include "platform/db/fields/IndexDefs.h"
#include "platform/db/values/TextScan.h"

namespace platform::db {

// The caller owns the new field and must allow for nullptr, which a type without a case gives. The
// field's Index stays -1 until SetIndex is called.
std::unique_ptr<TField> TFieldDef::CreateField(TDataSet& dataSet) const
{
    switch (DataType) {
    case ftString:
    case ftFixedChar: return std::make_unique<TStringField>(dataSet, DataType, Name, Size, FieldNo, Required);
    case ftSmallint: return std::make_unique<TSmallintField>(dataSet, Name, FieldNo, Required);
    case ftInteger: return std::make_unique<TIntegerField>(dataSet, Name, FieldNo, Required);
    case ftAutoInc: return std::make_unique<TAutoIncField>(dataSet, Name, FieldNo, Required);
    case ftWord: return std::make_unique<TWordField>(dataSet, Name, FieldNo, Required);
    case ftLargeint: return std::make_unique<TLargeintField>(dataSet, Name, FieldNo, Required);
    case ftBoolean: return std::make_unique<TBooleanField>(dataSet, DataType, Name, 0, FieldNo, Required);
    case ftFloat: return std::make_unique<TFloatField>(dataSet, DataType, Name, 0, FieldNo, Required);
    case ftCurrency: return std::make_unique<TCurrencyField>(dataSet, DataType, Name, 0, FieldNo, Required);
    case ftBCD: return std::make_unique<TBCDField>(dataSet, DataType, Name, Size, FieldNo, Required);
    case ftDate: return std::make_unique<TDateField>(dataSet, Name, FieldNo, Required);
    case ftTime: return std::make_unique<TTimeField>(dataSet, Name, FieldNo, Required);
    case ftDateTime: return std::make_unique<TDateTimeField>(dataSet, Name, FieldNo, Required);
    case ftBytes: return std::make_unique<TBytesField>(dataSet, DataType, Name, Size, FieldNo, Required);
    case ftVarBytes: return std::make_unique<TVarBytesField>(dataSet, DataType, Name, Size, FieldNo, Required);
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary: return std::make_unique<TBlobField>(dataSet, DataType, Name, Size, FieldNo, Required);
    case ftMemo:
    case ftFmtMemo: return std::make_unique<TMemoField>(dataSet, DataType, Name, Size, FieldNo, Required);
    default: return nullptr;
    }
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required)
{
    TFieldDef def;
    def.Name = name;
    def.DataType = type;
    def.Size = size;
    def.Required = required;
    // Numbers start at 1 and follow insertion order: Count is read before the definition goes in,
    // so the third one gets 2 + 1 = 3.
    def.FieldNo = Count() + 1;
    if (type == ftBCD) def.Precision = 32;
    defs_.push_back(def);
    Changed();
    return defs_.back();
}

void TFieldDefs::Clear()
{
    defs_.clear();
    Changed();
}

int TFieldDefs::IndexOf(const std::string& name) const
{
    // The first match wins. Add accepts a name that is already there, and the later definition is
    // then not reachable by name.
    for (std::size_t i = 0; i < defs_.size(); ++i)
        if (SameName(defs_[i].Name, name)) return static_cast<int>(i);
    return -1;
}

const TFieldDef& TFieldDefs::Find(const std::string& name) const
{
    const int i = IndexOf(name);
    if (i < 0) throw platform::EDatabaseError(FormatMessage(SFieldNotFound, {name}));
    return defs_[static_cast<std::size_t>(i)];
}

void TFieldDefs::Assign(const TFieldDefs& other)
{
    if (&other == this) return;
    defs_ = other.defs_;
    Changed();
}

void TFieldDefs::Update()
{
    if (!updated_) {
        dataSet_.InitFieldDefs();
        // Set after InitFieldDefs returns, so a load that throws is tried again on the next
        // Update.
        updated_ = true;
    }
}

void TFieldDefs::Changed()
{
    updated_ = true;
    dataSet_.DefChanged(*this);
}

std::vector<std::string> SplitFieldNames(const std::string& text)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    // The last piece ends at the end of the text, and start then becomes size + 1, which stops the
    // loop. "A; B;;C" gives A, B and C, as blanks are trimmed and empty pieces dropped; "" gives
    // an empty list.
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view name = Trim(std::string_view(text).substr(start, end - start));
        if (!name.empty()) names.emplace_back(name);
        start = end + 1;
    }
    return names;
}

}  // namespace platform::db
