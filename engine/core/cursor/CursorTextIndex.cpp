// The full-text index's maintenance: the text-indexed fields, word splitting, the keys of
// one text (add, remove, update, verify) and of one record (append, modify, delete, and the
// repair's verify and rebuild).
//
// A record's text keys change under the same table write lock as the record.

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/values/Collation.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/values/WordSplitter.h"

namespace vellum {

namespace {

// Makes slot 32 the current index for a scope (when it is not) and puts the previous one back.
class TTextSlotScope {
public:
    // Nested scopes are cheap: the record-level methods open one scope around all fields, and the
    // scope that ChangeTextKeys or VerifyTextIndexKeys opens inside it finds slot 32 already
    // current and does nothing, neither on entry nor on exit.
    TTextSlotScope(TDataCursor& cursor, TCurrentIndex& index, bool& bitmapMode)
        : index_(index), bitmapMode_(bitmapMode), switched_(index.Slot != SysTextSlot)
    {
        if (!switched_) return;
        // The whole index state is copied, not just its slot number, and this has to happen before
        // SetCurrentIndex replaces it.
        saved_ = index_;
        savedMode_ = bitmapMode_;
        cursor.SetCurrentIndex(SysTextSlot);
    }
    ~TTextSlotScope()
    {
        if (!switched_) return;
        // Restoring by plain assignment makes no cursor call, so it also works while an exception
        // unwinds the stack.
        index_ = saved_;
        bitmapMode_ = savedMode_;
    }
    TTextSlotScope(const TTextSlotScope&) = delete;
    TTextSlotScope& operator=(const TTextSlotScope&) = delete;

private:
    // References to the cursor's own members, so the destructor writes straight back into the
    // cursor, which must outlive the scope.
    TCurrentIndex& index_;
    bool& bitmapMode_;
    bool switched_;
    TCurrentIndex saved_;
    bool savedMode_ = false;
};

bool IsMemo(const TFieldDescriptor& d) { return d.FieldType == fldBlob && d.SubType == fldstMemo; }

// The blob's present content, including edits. LoadedText gives the content kept from when it was
// loaded, which is the text to use for keys that existed before the edit.
const char* DataText(const TBlobBuffer& blob) { return reinterpret_cast<const char*>(blob.GetData()); }

const char* LoadedText(const TBlobBuffer& blob)
{
    return reinterpret_cast<const char*>(blob.GetOriginalData().data());
}

// Text lengths travel as int32, so a larger size is clamped to INT32_MAX instead of turning
// negative, which SplitTextWords would treat as no text.
std::int32_t Length(std::size_t size) { return static_cast<std::int32_t>(std::min<std::size_t>(size, INT32_MAX)); }

}  // namespace

// ---- fields and words -----------------------------------------------------------------

std::vector<const TFieldDescriptor*> TDataCursor::TextIndexedFields() const
{
    std::vector<const TFieldDescriptor*> fields;
    if (table_ == nullptr) return fields;
    const TIndexDescriptor& d = table_->GetIndexDescriptor(SysTextSlot);
    // A zero field number ends the list early; otherwise it runs to MaxIndexFields entries.
    for (int i = 0; i < MaxIndexFields && d.FieldNumbers[i] != 0; ++i) {
        for (std::uint16_t p = 1; p <= table_->GetFieldCount(); ++p) {
            const TFieldDescriptor* f = table_->GetFieldDescriptor(p);
            // The index stores field numbers, not positions, so each one is searched for among the
            // descriptors, whose positions start at 1.
            if (f == nullptr || f->FieldNumber != d.FieldNumbers[i]) continue;
            // Only strings and memos that are not computed qualify. The size test counts one
            // leading flag byte plus the value (8 bytes in the record for a memo): a string at
            // offset 10 with physical size 20 needs a record of at least 31 bytes. A field
            // reaching past the record is left out, so the methods that walk this list do not read
            // beyond the buffer for it.
            if ((f->FieldType == fldString || IsMemo(*f)) && !f->Computed &&
                static_cast<std::size_t>(f->Offset) + 1 + (IsMemo(*f) ? 8u : f->PhysicalSize) <= table_->GetRecordSize())
                fields.push_back(f);
            // The field number has been matched, so the search ends here whether or not the field
            // qualified.
            break;
        }
    }
    return fields;
}

bool TDataCursor::IsTextIndexedField(std::uint16_t fieldNumber) const
{
    const std::vector<const TFieldDescriptor*> fields = TextIndexedFields();
    return std::any_of(fields.begin(), fields.end(),
                       [fieldNumber](const TFieldDescriptor* f) { return f->FieldNumber == fieldNumber; });
}

void TDataCursor::SplitTextWords(const char* text, std::int32_t length, bool searchMode, TLanguageStringList& words)
{
    // The space and include sets used by the split below come from the stored parameters, so these
    // must be loaded first.
    LoadTextIndexParams();
    words.SetLanguage(localeId_, sortOrderId_);
    words.Clear();
    words.SetSorted(true);
    // The list is already cleared at this point, so null or empty text yields no words rather than
    // the caller's old ones.
    if (text == nullptr || length <= 0) return;
    TLanguageStringList split(localeId_, sortOrderId_);
    // The words are collected in a separate list first, because they are upper-cased before they
    // go into the result and may then coincide.
    SplitTextIntoWords(text, static_cast<std::size_t>(length), split, searchMode, true, includeChars_, spaceChars_);
    std::string upper;
    for (int i = 0; i < split.Count(); ++i) {
        upper = split.Strings(i);
        // Converts in place, so the byte length of the word stays the same.
        UpperCaseLocale(localeId_, sortOrderId_, upper.data(), upper.size());
        int at = 0;
        // Words that become equal in upper case are merged and their counts added: counts of 2 and
        // 3 give one entry with 5, capped at MaxWordCount. Each resulting word therefore yields
        // one key at most.
        if (words.Find(upper, at))
            words.SetObject(at, std::min(words.Objects(at) + split.Objects(i), MaxWordCount));
        else
            words.AddObject(upper, split.Objects(i));
    }
}

bool TDataCursor::IsStopWord(std::string_view word)
{
    LoadTextIndexParams();
    return stopWords_.IndexOf(word) >= 0;
}

std::string_view TDataCursor::StringFieldText(const std::uint8_t* buffer, const TFieldDescriptor& field) const
{
    // A zero flag byte means the field has no value. The view returned then has a null data
    // pointer and length 0, which SplitTextWords accepts.
    if (buffer[field.Offset] == 0) return {};
    const char* text = reinterpret_cast<const char*>(buffer + field.Offset + 1);
    // A value that fills the field has no terminator, so the scan is bounded by the physical size.
    return {text, strnlen(text, field.PhysicalSize)};
}

// ---- the keys of one text -------------------------------------------------------------

bool TDataCursor::ChangeTextKeys(std::uint16_t fieldNumber, const TLanguageStringList& words,
                                 std::int32_t recordNumber, std::int32_t recordId, bool insert)
{
    // InsertKey and DeleteKey are given no slot and work on the current index, so slot 32 must be
    // in place for the whole loop.
    TTextSlotScope slot(*this, index_, bitmapMode_);
    bool changed = false;
    std::uint8_t key[KeyBufferSize] = {};
    for (int i = 0; i < words.Count(); ++i) {
        // Stop words get no key. Removal skips them as well, so it relies on the stop-word list
        // being the one in force when the keys were added.
        if (IsStopWord(words.Strings(i))) continue;
        // The key combines field number, word and record identifier, so the same word in two
        // fields or two records has separate keys.
        BuildTextKey(fieldNumber, words.Strings(i), recordId, key);
        if (insert)
            InsertKey(key, recordNumber);
        else
            DeleteKey(key);
        // Set once a word that is not a stop word was handled; a text made up of stop words alone
        // reports no change.
        changed = true;
    }
    return changed;
}

void TDataCursor::AddTextIndexKeys(std::uint16_t fieldNumber, const char* text, std::int32_t recordNumber,
                                   std::int32_t recordId, std::int32_t length)
{
    TLanguageStringList words;
    SplitTextWords(text, length, false, words);
    ChangeTextKeys(fieldNumber, words, recordNumber, recordId, true);
}

void TDataCursor::RemoveTextIndexKeys(std::uint16_t fieldNumber, const char* text, std::int32_t recordId,
                                      std::int32_t length)
{
    TLanguageStringList words;
    SplitTextWords(text, length, false, words);
    // The record number is passed as 0 because the delete path of ChangeTextKeys does not use it.
    ChangeTextKeys(fieldNumber, words, 0, recordId, false);
}

bool TDataCursor::UpdateTextIndexKeys(std::uint16_t fieldNumber, const char* newText, std::int32_t recordNumber,
                                      std::int32_t oldId, std::int32_t newId, std::int32_t oldLength,
                                      const char* oldText, std::int32_t newLength)
{
    TLanguageStringList oldWords;
    TLanguageStringList newWords;
    SplitTextWords(oldText, oldLength, false, oldWords);
    SplitTextWords(newText, newLength, false, newWords);
    // The identifier is part of the key, so only with an unchanged identifier can a key stay. With
    // a new one, all old words are removed and all new ones inserted.
    if (oldId == newId) {
        // A word in both keeps its key.
        for (int i = oldWords.Count(); i-- > 0;) {
            // Going backwards lets Delete(i) leave the entries still to be visited in place. With
            // old words A, B, C and new words B, C, D, what remains is A to delete and D to
            // insert.
            int at = 0;
            if (!newWords.Find(oldWords.Strings(i), at)) continue;
            newWords.Delete(at);
            oldWords.Delete(i);
        }
    }
    // Both results are stored before they are combined; calling the two inside the || would skip
    // the inserts whenever a key had been removed.
    const bool removed = ChangeTextKeys(fieldNumber, oldWords, recordNumber, oldId, false);
    const bool inserted = ChangeTextKeys(fieldNumber, newWords, recordNumber, newId, true);
    return removed || inserted;
}

bool TDataCursor::VerifyTextIndexKeys(std::uint16_t fieldNumber, const char* text, std::int32_t recordNumber,
                                      std::int32_t recordId, std::int32_t length, TTextKeySet* keys)
{
    TLanguageStringList words;
    SplitTextWords(text, length, false, words);
    TTextSlotScope slot(*this, index_, bitmapMode_);
    std::uint8_t key[KeyBufferSize] = {};
    for (int i = 0; i < words.Count(); ++i) {
        if (IsStopWord(words.Strings(i))) continue;
        BuildTextKey(fieldNumber, words.Strings(i), recordId, key);
        // The key is noted before it is looked up, so the set also holds the one that turns out to
        // be missing. The explicit length keeps zero bytes inside the key.
        if (keys != nullptr) keys->emplace(reinterpret_cast<const char*>(key), TextKeySize);
        // Stops at the first missing key, so after a false result the set lacks the keys of the
        // remaining words.
        if (!FindKeyForRecord(key, recordNumber)) return false;
    }
    return true;
}

// ---- the keys of one record -----------------------------------------------------------

void TDataCursor::ChangeRecordTextKeys(const std::uint8_t* buffer, bool insert, bool loadedData)
{
    const std::vector<const TFieldDescriptor*> fields = TextIndexedFields();
    if (fields.empty()) return;
    // Held across all fields, so the slot is switched once for the record and not again for each
    // text.
    TTextSlotScope slot(*this, index_, bitmapMode_);
    const std::int32_t n = GetRecordPrefixNumber(buffer);
    const std::int32_t id = GetRecordIdentifier(buffer);
    for (const TFieldDescriptor* f : fields) {
        if (f->FieldType == fldString) {
            const std::string_view text = StringFieldText(buffer, *f);
            if (text.empty()) continue;
            if (insert)
                AddTextIndexKeys(f->FieldNumber, text.data(), n, id, Length(text.size()));
            else
                RemoveTextIndexKeys(f->FieldNumber, text.data(), id, Length(text.size()));
            continue;
        }
        for (const TOpenBlob& open : openBlobs_) {
            const TBlobBuffer& blob = *open.Buffer;
            // Memo text is taken from the open blobs, and only from modified ones: a memo that was
            // not opened or not changed has its keys left alone here. ChangeStoredRecordTextKeys
            // opens the memos itself instead.
            if (!blob.IsModified() || blob.GetFieldNumber() != f->FieldNumber) continue;
            const char* text = loadedData ? LoadedText(blob) : DataText(blob);
            const std::size_t size = loadedData ? blob.GetOriginalData().size() : blob.GetSize();
            if (insert)
                AddTextIndexKeys(f->FieldNumber, text, n, id, Length(size));
            else
                RemoveTextIndexKeys(f->FieldNumber, text, id, Length(size));
        }
    }
}

// An append indexes the present memo content.
void TDataCursor::AddRecordTextKeys(const std::uint8_t* buffer) { ChangeRecordTextKeys(buffer, true, false); }

// The keys to delete were made from the memo text as it was loaded, not from later edits, hence
// the loaded data.
void TDataCursor::RemoveRecordTextKeys(const std::uint8_t* buffer) { ChangeRecordTextKeys(buffer, false, true); }

bool TDataCursor::UpdateRecordTextKeys(const std::uint8_t* newBuffer, const std::uint8_t* oldBuffer)
{
    return UpdateRecordTextKeysFor(newBuffer, oldBuffer, false);
}

bool TDataCursor::UpdateRecordTextKeysFor(const std::uint8_t* newBuffer, const std::uint8_t* oldBuffer, bool undo)
{
    const std::vector<const TFieldDescriptor*> fields = TextIndexedFields();
    if (fields.empty()) return false;
    TTextSlotScope slot(*this, index_, bitmapMode_);
    // The record number is the stored record's; undo takes back a change (new and old swapped).
    const std::int32_t n = GetRecordPrefixNumber(undo ? newBuffer : oldBuffer);
    // The two identifiers are read separately because UpdateTextIndexKeys keeps shared keys only
    // when they are equal.
    const std::int32_t oldId = GetRecordIdentifier(oldBuffer);
    const std::int32_t newId = GetRecordIdentifier(newBuffer);
    bool changed = false;
    for (const TFieldDescriptor* f : fields) {
        if (f->FieldType == fldString) {
            const std::string_view now = StringFieldText(newBuffer, *f);
            const std::string_view before = StringFieldText(oldBuffer, *f);
            // If just one side is empty the call is still needed: the empty side splits into no
            // words, so the other side's keys are all removed or all inserted.
            if (now.empty() && before.empty()) continue;
            // The |= evaluates the call for every field, even when an earlier one has already
            // reported a change.
            changed |= UpdateTextIndexKeys(f->FieldNumber, now.data(), n, oldId, newId, Length(before.size()),
                                           before.data(), Length(now.size()));
            continue;
        }
        for (const TOpenBlob& open : openBlobs_) {
            const TBlobBuffer& blob = *open.Buffer;
            if (!blob.IsModified() || blob.GetFieldNumber() != f->FieldNumber) continue;
            // The blob itself is not swapped for an undo as the record buffers are, so the choice
            // is made here: undoing goes from the edited content back to the loaded one.
            const char* now = undo ? LoadedText(blob) : DataText(blob);
            const std::size_t nowSize = undo ? blob.GetOriginalData().size() : blob.GetSize();
            const char* before = undo ? DataText(blob) : LoadedText(blob);
            const std::size_t beforeSize = undo ? blob.GetSize() : blob.GetOriginalData().size();
            changed |= UpdateTextIndexKeys(f->FieldNumber, now, n, oldId, newId, Length(beforeSize), before,
                                           Length(nowSize));
        }
    }
    return changed;
}

bool TDataCursor::VerifyRecordTextKeys(std::uint8_t* buffer, TTextKeySet* keys)
{
    const std::vector<const TFieldDescriptor*> fields = TextIndexedFields();
    // Without text-indexed fields there is nothing that could be missing, so the record counts as
    // verified.
    if (fields.empty()) return true;
    TTextSlotScope slot(*this, index_, bitmapMode_);
    const std::int32_t n = GetRecordPrefixNumber(buffer);
    const std::int32_t id = GetRecordIdentifier(buffer);
    for (const TFieldDescriptor* f : fields) {
        if (f->FieldType == fldString) {
            const std::string_view text = StringFieldText(buffer, *f);
            if (!text.empty() && !VerifyTextIndexKeys(f->FieldNumber, text.data(), n, id, Length(text.size()), keys))
                return false;
            continue;
        }
        // OpenBlob and CloseBlob take a field position, while the descriptor is known here by its
        // field number, so the position is looked up by name.
        const int position = table_->FieldIndexByName(f->FieldName.View());
        std::uint32_t size = 0;
        EngineCode code = OpenBlob(position, buffer, true, false, size, true, 2);
        if (code != 0) RaiseTableCode(code);
        // Starts as true so that a memo without an open buffer counts as having no keys to check.
        bool found = true;
        if (const TBlobBuffer* blob = OpenBlobBuffer(buffer, *f))
            found = VerifyTextIndexKeys(f->FieldNumber, DataText(*blob), n, id, Length(blob->GetSize()), keys);
        // The blob is closed before the result is looked at, so a missing key does not leave it
        // open.
        code = CloseBlob(position, buffer, true, false);
        if (code != 0) RaiseTableCode(code);
        if (!found) return false;
    }
    return true;
}

// Inserts only: keys the record already has are not taken out first.
void TDataCursor::RebuildRecordTextKeys(std::uint8_t* buffer) { ChangeStoredRecordTextKeys(buffer, true); }

void TDataCursor::RemoveStoredRecordTextKeys(std::uint8_t* buffer) { ChangeStoredRecordTextKeys(buffer, false); }

void TDataCursor::ChangeStoredRecordTextKeys(std::uint8_t* buffer, bool insert)
{
    const std::vector<const TFieldDescriptor*> fields = TextIndexedFields();
    if (fields.empty()) return;
    TTextSlotScope slot(*this, index_, bitmapMode_);
    const std::int32_t n = GetRecordPrefixNumber(buffer);
    const std::int32_t id = GetRecordIdentifier(buffer);
    // Binds the record's number and identifier and the direction, so the string and memo branches
    // below share one call.
    auto change = [&](std::uint16_t fieldNumber, const char* text, std::int32_t length) {
        if (insert)
            AddTextIndexKeys(fieldNumber, text, n, id, length);
        else
            RemoveTextIndexKeys(fieldNumber, text, id, length);
    };
    for (const TFieldDescriptor* f : fields) {
        if (f->FieldType == fldString) {
            const std::string_view text = StringFieldText(buffer, *f);
            if (!text.empty()) change(f->FieldNumber, text.data(), Length(text.size()));
            continue;
        }
        const int position = table_->FieldIndexByName(f->FieldName.View());
        std::uint32_t size = 0;
        EngineCode code = OpenBlob(position, buffer, true, false, size, true, 2);
        if (code != 0) RaiseTableCode(code);
        // An error while changing keys must not leave the memo open. The close code is ignored in
        // the handler so that the first error is the one that reaches the caller.
        try {
            if (const TBlobBuffer* blob = OpenBlobBuffer(buffer, *f))
                change(f->FieldNumber, DataText(*blob), Length(blob->GetSize()));
        } catch (...) {
            CloseBlob(position, buffer, true, false);
            throw;
        }
        // On the normal path a failed close is an error of its own and is raised.
        code = CloseBlob(position, buffer, true, false);
        if (code != 0) RaiseTableCode(code);
    }
}

}  // namespace vellum
