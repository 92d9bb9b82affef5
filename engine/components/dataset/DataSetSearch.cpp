// FindRecord, Locate and Lookup: a search through an index that fits the key fields (the
// dataset's own or the lookup cursor's), otherwise through a temporary filter.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset/DataSetMessages.h"
#include "engine/components/dataset/VellumDataSet.h"
#include "engine/core/cursor/DataCursor.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionValues.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/values/ValueText.h"
#include "platform/db/fields/Field.h"

namespace vellum {

using namespace platform::db;

namespace {

bool IsStringType(TFieldType type) { return type == ftString || type == ftFixedChar || type == ftWideString; }

// One condition of a search: the field and its value as the search compares it.
struct TSearchTerm {
    TField* Field = nullptr;
    Variant Value;
    bool Partial = false;  // a string compared over its own length
};

// Keeps the temporary state and the record a search fills, restored on every path.
class TFilterStateScope {
public:
    // Only the filterRecord_ pointer is put back by this class. The dataset state needs its own
    // RestoreState on both the normal and the throwing path.
    TFilterStateScope(std::uint8_t*& filterRecord, std::uint8_t* record) : filterRecord_(filterRecord), saved_(filterRecord)
    {
        filterRecord_ = record;
    }
    ~TFilterStateScope() { filterRecord_ = saved_; }
    TFilterStateScope(const TFilterStateScope&) = delete;
    TFilterStateScope& operator=(const TFilterStateScope&) = delete;

private:
    std::uint8_t*& filterRecord_;
    std::uint8_t* saved_;
};

// Doubles each quote inside the text so that it cannot end the literal early: O'Brien becomes
// 'O''Brien'.
std::string QuoteText(const std::string& text, char quote)
{
    std::string out(1, quote);
    for (char c : text) {
        out += c;
        if (c == quote) out += c;
    }
    out += quote;
    return out;
}

// Frees a search's filter tree on every path.
struct TTreeDeleter {
    void operator()(TExpToken* tree) const { FreeExpTokenTree(tree); }
};
using TTree = std::unique_ptr<TExpToken, TTreeDeleter>;

// Every equality of a string column with a string value in the prepared tree compares the
// value's own length only: a prefix match, whatever characters the value holds.
void MakePrefixCompares(TExpToken* tree, bool caseInsensitive)
{
    // An explicit stack in place of recursion, so a long chain of AND nodes does not deepen the
    // call stack.
    std::vector<TExpToken*> pending{tree};
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        const bool equality = (node->Kind == ekBinary || node->Kind == ekPartialCompare) && node->Code == opEqual;
        const TExpToken* column = node->Left;
        const TExpToken* value = node->Right;
        // Only the column-on-the-left form is recognised, which is how LocateByFilter writes its
        // terms. A NULL constant keeps its ordinary comparison.
        if (equality && column != nullptr && column->Kind == ekColumn && column->DataType == fldString &&
            value != nullptr && value->Kind == ekConstant && value->IsNull == 0 && value->DataType == fldString) {
            node->Kind = ekPartialCompare;
            node->CaseInsensitive = caseInsensitive ? 1 : 0;
            // For the value Smi the length is 3, so Smith and Smiley both match.
            node->PartialLength = static_cast<std::int32_t>(TextValue(value).size());
            continue;
        }
        pending.push_back(node->Left);
        pending.push_back(node->Right);
    }
}

// Brackets the name for the filter text and doubles quote characters in it, so O'Name becomes
// [O''Name].
std::string ColumnText(const std::string& name)
{
    std::string out = "[";
    for (char c : name) {
        out += c;
        if (c == '\'' || c == '"') out += c;
    }
    return out + "]";
}

}  // namespace

// Steps to the next or prior record that passes the filters, from the active record or, with
// restart, from either end. Filters that were off are switched on for the search alone and go off
// again on every path.
bool TVellumDataSet::FindRecord(bool restart, bool forward)
{
    CheckBrowseMode();
    DoBeforeScroll();
    // The filters first: activating one re-finds the cursor's record, and putting the cursor
    // on a record that does not pass them puts it on the nearest one that does, which is then
    // the answer when it lies in the search's direction.
    const bool activate = !Filtered();
    if (activate) ActivateFilters();
    EngineCode code = 0;
    try {
        bool onAnswer = false;
        if (!restart && !IsEmpty()) {
            // The cursor is brought back to the active record first, since the comparison below
            // tells whether the filters moved it from there.
            CursorPosChanged();
            UpdateCursorPos();
            vellum::TBookmark at{};
            vellum::TBookmark active{};
            cursor_->GetBookmark(at.data());
            GetBookmarkData(ActiveBuffer(), active.data());
            const int order = cursor_->CompareBookmarks(at.data(), active.data());
            // If the active record is 5 and the filters put the cursor on 7, a forward search must
            // take 7 as it is, because another step would pass over it. A backward search steps
            // back from 7. Results 0 and 2 do not count as a move.
            onAnswer = order != 2 && order != 0 && (forward ? order > 0 : order < 0);
        }
        if (onAnswer) {
            code = cursor_->GetCurrentRecord(TempBuffer(), false);
        } else if (forward) {
            if (restart) cursor_->SetToBegin();
            code = cursor_->GetNextRecord(TempBuffer());
        } else {
            if (restart) cursor_->SetToEnd();
            code = cursor_->GetPriorRecord(TempBuffer());
        }
    } catch (...) {
        if (activate) DeactivateFilters();
        CursorPosChanged();
        throw;
    }
    // Switched off before Resync, so the rows around the hit are loaded under the dataset's own
    // filter setting.
    if (activate) DeactivateFilters();
    if (code != 0) {
        // The cursor has moved although nothing was found, so the dataset must not go on assuming
        // its old position.
        CursorPosChanged();
        return false;
    }
    Resync(true, true);
    DoAfterScroll();
    return true;
}

// Normalises the values, then searches by the dataset's own index, by a lookup cursor or by a
// temporary filter. The record found is left in TempBuffer(), where Lookup reads it. The
// synchronise flag matters only for a lookup cursor, since the other two ways move cursor_ itself.
bool TVellumDataSet::LocateRecord(const std::string& keyFields, const Variant& keyValues, TLocateOptions options,
                                  bool synchronise)
{
    CheckBrowseMode();
    CursorPosChanged();
    const std::vector<TField*> fields = GetFieldList(keyFields);
    if (fields.empty()) return false;
    std::vector<Variant> values;
    if (keyValues.IsArray())
        values = keyValues.Items();
    else
        values.push_back(keyValues);
    // Missing values become NULL and surplus ones are dropped: three fields with two values search
    // for NULL in the third.
    values.resize(fields.size(), Variant::Null());
    const bool partial = options.Has(loPartialKey);
    const bool caseInsensitive = options.Has(loCaseInsensitive);

    // One rule for every path: "" and NULL are NULL; with the partial option a trailing "*"
    // goes, and a partial value left empty matches every record.
    std::vector<TSearchTerm> terms;
    bool stringBeforeLast = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        TSearchTerm term;
        term.Field = fields[i];
        term.Value = values[i];
        if (IsStringType(fields[i]->DataType()) && !term.Value.IsNull() && !term.Value.IsEmpty()) {
            // The text as the field holds it: up to its first NUL.
            std::string text = term.Value.AsString();
            // Without a NUL, find returns npos and min keeps the full length.
            text.resize(std::min(text.size(), text.find('\0')));
            term.Value = Variant(text);
            if (text.empty()) {
                term.Value = Variant::Null();
            } else if (partial) {
                while (!text.empty() && text.back() == '*') text.pop_back();
                // No term is added, so this field places no condition on the record.
                if (text.empty()) continue;
                term.Value = Variant(text);
                term.Partial = true;
                // An index key can be cut short only in its last field, so a partial value further
                // forward forces the filter search.
                if (i + 1 < fields.size()) stringBeforeLast = true;
            }
        } else if (term.Value.IsEmpty()) {
            term.Value = Variant::Null();
        }
        terms.push_back(term);
    }
    std::uint8_t* record = TempBuffer();
    // Every value was an empty prefix, so the first record the cursor delivers is the answer.
    if (terms.empty()) {
        cursor_->SetToBegin();
        const bool found = cursor_->GetNextRecord(record) == 0;
        return found;
    }

    // The search cursor: the dataset's own when its index starts with the fields in order.
    bool hasString = false;
    for (const TSearchTerm& t : terms) hasString = hasString || IsStringType(t.Field->DataType());
    // The terms must match the leading index fields in order: an index on Country and City serves
    // a search on Country, or on both, but not on City alone. Case handling has to agree only when
    // a string takes part.
    bool ownFits = !stringBeforeLast && static_cast<int>(terms.size()) <= indexInfo_.FieldCount &&
                   (!hasString || indexInfo_.CaseInsensitive == caseInsensitive);
    for (std::size_t i = 0; ownFits && i < terms.size(); ++i)
        ownFits = indexInfo_.FieldNumbers[i] == terms[i].Field->FieldNo();
    TDataCursor* search = nullptr;
    if (ownFits) {
        search = cursor_.get();
    } else if (!stringBeforeLast && !CallbackFilterActive()) {
        std::string names;
        for (const TSearchTerm& t : terms) names += (names.empty() ? "" : ";") + t.Field->FieldName();
        search = GetLookupCursor(names, caseInsensitive);
    }
    if (search == nullptr) {
        std::vector<TField*> termFields;
        std::vector<Variant> termValues;
        for (const TSearchTerm& t : terms) {
            termFields.push_back(t.Field);
            termValues.push_back(t.Value);
        }
        return LocateByFilter(termFields, termValues, options);
    }

    int fieldCount = static_cast<int>(terms.size());
    int partialLength = 0;
    {
        // Points field writes at the temporary record, so the key is built with ordinary field
        // calls while the active record stays untouched. The inner block ends this before FindKey
        // runs.
        TFilterStateScope scope(filterRecord_, record);
        const TDataSetState old = SetTempState(dsFilter);
        try {
            cursor_->ClearRecordBuffer(record);
            for (const TSearchTerm& t : terms) {
                if (t.Value.IsNull())
                    t.Field->SetData(nullptr);
                else if (t.Field->DataType() == ftLargeint)
                    t.Field->SetAsLargeInt(t.Value.AsLargeInt());
                else
                    t.Field->SetValue(t.Value);
            }
        } catch (...) {
            RestoreState(old);
            throw;
        }
        RestoreState(old);
    }
    if (terms.back().Partial) {
        // For Country US and the partial City San, the key has one whole field and a partial
        // length of 3. The cap at 255 is needed because the length is passed as one byte, where
        // 256 would wrap to 0.
        partialLength = static_cast<int>(std::min<std::size_t>(terms.back().Value.AsString().size(), 255));
        --fieldCount;
    }
    const bool found =
        search->FindKey(false, record, record, static_cast<std::uint8_t>(partialLength), false, fieldCount);
    // The match was made on another cursor, so the dataset's own is moved to the same record.
    if (found && synchronise && search != cursor_.get()) cursor_->CheckResult(cursor_->SetToCursor(*search), "");
    return found;
}

// Turns the values into a filter text such as [City] = 'Oslo' AND [Zip] = NULL, activates it and
// takes the first record that passes. It expects values already normalised by LocateRecord, with
// NULL for empty strings and trailing stars removed.
bool TVellumDataSet::LocateByFilter(const std::vector<TField*>& fields, const std::vector<Variant>& values,
                                    TLocateOptions options)
{
    const bool partial = options.Has(loPartialKey);
    std::string text;
    std::uint8_t* record = TempBuffer();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        TField& field = *fields[i];
        std::string term = ColumnText(field.FieldName()) + " = ";
        if (values[i].IsNull()) {
            term += "NULL";
        } else if (IsStringType(field.DataType())) {
            term += QuoteText(values[i].AsString(), '\'');
        } else {
            // The value in the field's stored form, then as the engine's text.
            std::vector<std::uint8_t> stored(static_cast<std::size_t>(std::max(field.DataSize(), 8)) + 8, 0);
            bool hasValue = false;
            {
                TFilterStateScope scope(filterRecord_, record);
                const TDataSetState old = SetTempState(dsFilter);
                try {
                    cursor_->ClearRecordBuffer(record);
                    if (field.DataType() == ftLargeint)
                        field.SetAsLargeInt(values[i].AsLargeInt());
                    else
                        field.SetValue(values[i]);
                    // A round trip through the field converts the caller's variant to the column's
                    // own type; the switch then reads the stored bytes at that type's width.
                    hasValue = field.GetData(stored.data());
                } catch (...) {
                    RestoreState(old);
                    throw;
                }
                RestoreState(old);
            }
            const std::uint8_t* v = stored.data();
            switch (field.DataType()) {
            case ftSmallint: term += std::to_string(GetI16(v)); break;
            case ftWord: term += std::to_string(GetU16(v)); break;
            case ftInteger:
            case ftAutoInc: term += std::to_string(GetI32(v)); break;
            case ftLargeint: term += std::to_string(static_cast<long long>(GetI64(v))); break;
            case ftBoolean: term += GetU16(v) != 0 ? "True" : "False"; break;
            case ftFloat:
            case ftCurrency: {
                double d = 0;
                std::memcpy(&d, v, sizeof d);
                char buffer[40];
                // Seventeen significant digits are enough to bring a double back to exactly the
                // same value, which an equality needs.
                std::snprintf(buffer, sizeof buffer, "%.17g", d);
                term += buffer;
                break;
            }
            case ftBCD: term += std::string(AnsiCurrencyToStr(values[i].AsCurrency()).View()); break;
            case ftDate: term += QuoteText(std::string(AnsiDateToStr(GetI32(v)).View()), '\''); break;
            case ftTime: term += QuoteText(std::string(AnsiTimeToStr(GetI32(v)).View()), '\''); break;
            case ftDateTime: {
                double d = 0;
                std::memcpy(&d, v, sizeof d);
                term += QuoteText(std::string(AnsiDateTimeToStr(d).View()), '\'');
                break;
            }
            default: term += QuoteText(values[i].AsString(), '\''); break;
            }
            // The field reported no value after the assignment, so the text built from the zeroed
            // bytes is replaced by a test for NULL.
            if (!hasValue) term = ColumnText(field.FieldName()) + " = NULL";
        }
        text += (text.empty() ? "" : " AND ") + term;
    }
    // The equalities are compared whole (a "*" in a value is a character like any other); with
    // the partial option a string value is then compared over its own length.
    const bool caseInsensitive = options.Has(loCaseInsensitive);
    TTree prepared;
    {
        // The parsed tree is released at the end of this block; the prepared one is held outside
        // because the filter below is built from it.
        const TTree checked(cursor_->SetFilterExpression(text));
        prepared.reset(cursor_->PrepareFilterExpression(checked.get(), true, caseInsensitive));
    }
    // Must come before AddFilter, so that the filter is given the prefix comparisons.
    if (partial) MakePrefixCompares(prepared.get(), caseInsensitive);
    TFilter* filter = cursor_->AddFilter(this, nullptr, false, false, false, false, false, nullptr, false,
                                         prepared.get());
    bool found = false;
    try {
        cursor_->ActivateFilter(filter);
        cursor_->SetToBegin();
        found = cursor_->GetNextRecord(record) == 0;
    } catch (...) {
        // Dropped on failure too, or the temporary filter would go on restricting the dataset. The
        // prepared tree is freed only after the filter has gone.
        cursor_->DropFilter(filter);
        throw;
    }
    cursor_->DropFilter(filter);
    return found;
}

// Moves the dataset to the record found. The buffers are reloaded and DoAfterScroll runs only on
// success, while DoBeforeScroll has already run either way.
bool TVellumDataSet::Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options)
{
    DoBeforeScroll();
    const bool found = LocateRecord(keyFields, keyValues, options, true);
    if (found) {
        Resync(true, true);
        DoAfterScroll();
    }
    return found;
}

// Searches with no options, so strings are compared whole and with regard to case, and returns
// NULL when nothing matches. One result field gives its plain value; otherwise the values come
// back as an array in the order of resultFields.
Variant TVellumDataSet::Lookup(const std::string& keyFields, const Variant& keyValues, const std::string& resultFields)
{
    if (!LocateRecord(keyFields, keyValues, TLocateOptions(), false)) return Variant::Null();
    const std::vector<TField*> results = GetFieldList(resultFields);
    // The fields read the found record from TempBuffer() in the dsFilter state, so no Resync is
    // needed and the active record stays as it was.
    TFilterStateScope scope(filterRecord_, TempBuffer());
    const TDataSetState old = SetTempState(dsFilter);
    Variant result;
    try {
        if (results.size() == 1) {
            result = results[0]->Value();
        } else {
            std::vector<Variant> items;
            for (TField* f : results) items.push_back(f->Value());
            result = Variant(std::move(items));
        }
    } catch (...) {
        RestoreState(old);
        throw;
    }
    RestoreState(old);
    return result;
}

}  // namespace vellum
