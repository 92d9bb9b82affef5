// RestructureTable: a new definition for an existing table with the least work the change
// allows: a change of stored data copies every record into a new table that replaces the
// old one; a change of indexes only rebuilds them in place behind a ".IBK" copy of the index
// file; anything else only rewrites the definitions.
//
// Mapping an old field into the new auto-increment field: a mapped value that is 0, negative
// or already given to an earlier copied record is a failed conversion (question kind 4); the
// record then keeps its own identifier, and one that is taken too is refused as a key
// violation (question kind 1).

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/maintenance/CopyAppend.h"
#include "engine/core/maintenance/IdentifierSet.h"
#include "engine/core/maintenance/RecordCopy.h"
#include "engine/core/maintenance/SourceRecordReader.h"
#include "engine/core/maintenance/TableSwap.h"
#include "engine/core/session/DataSession.h"
#include "engine/core/table/DataTable.h"
#include "engine/expr/ExpToken.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/base/StringHelpers.h"
#include "engine/storage/tables/IndexBuilder.h"
#include "engine/storage/values/ValueConversion.h"

namespace vellum {

namespace {

// Decides how little of a table must be rewritten for a new definition, and does it in one method
// on a closed cursor. The method opens the table, compares old and new descriptors, then takes one
// of three branches: copy into a replacement table, rebuild indexes in place, or rewrite
// definitions. The two heavier branches judge duplicate keys in physical record order and share
// one question callback, whose refusal abandons the run and leaves the old data in use. The
// helpers ahead of the method compare stop word lists, position by position and ignoring case, and
// convert single field values during the copy.
bool SameStopWords(const TLanguageStringList& a, const TLanguageStringList& b)
{
    if (a.Count() != b.Count()) return false;
    for (int i = 0; i < a.Count(); ++i)
        if (!SameTextNoCase(a.Strings(i), b.Strings(i))) return false;
    return true;
}

// Converts the stored value of field `from` into `to`; false when the conversion failed or
// cut a text. value holds ValueBufferSize bytes.
bool ConvertValue(const TFieldDescriptor& from, const TFieldDescriptor& to, const std::uint8_t* place,
                  std::uint8_t* value)
{
    // The whole buffer is zeroed and at most ValueBufferSize - 1 bytes are copied behind a field's
    // flag byte, so a text that fills its field still ends in a zero. An auto-increment value has
    // no flag byte and is four bytes at place itself, which is why its branch does not skip one.
    std::memset(value, 0, ValueBufferSize);
    if (from.IsAutoInc())
        std::memcpy(value, place, 4);
    else
        std::memcpy(value, place + 1, std::min<std::size_t>(from.PhysicalSize, ValueBufferSize - 1));
    // Both ends treat auto-increment as a plain four-byte integer, so identifiers go through the
    // same conversion as other numbers.
    const auto fromType = static_cast<FieldType>(from.IsAutoInc() ? fldInteger : from.FieldType);
    const auto toType = static_cast<FieldType>(to.IsAutoInc() ? fldInteger : to.FieldType);
    // The length is taken before the call because the conversion works in place and overwrites the
    // source text.
    const std::size_t before = fromType == fldString ? strnlen(reinterpret_cast<const char*>(value), ValueBufferSize) : 0;
    if (!ConvertFieldValue(fromType, from.IsAutoInc() ? 4 : from.PhysicalSize, value, to.PhysicalScale,
                           to.IsAutoInc() ? 4 : to.PhysicalSize, toType))
        return false;
    // A text-to-text conversion can succeed and still lose characters. If 12 characters went in
    // and 8 came out, 8 < 12 reports the cut as a failure, so the caller can ask about it.
    if (fromType == fldString && toType == fldString &&
        strnlen(reinterpret_cast<const char*>(value), ValueBufferSize) < before)
        return false;
    return true;
}

}  // namespace

// The table must be closed, held exclusively and writable, and it is closed again on return.
// fields holds fieldCount entries; indexes is addressed by slot, so it must reach SysTextSlot even
// when there are few secondary indexes. A null stopWords or an empty character set keeps what the
// table has. A run stopped by the question callback returns normally, without an exception.
void TDataCursor::RestructureTable(std::uint16_t localeId, std::uint16_t sortOrderId, std::uint16_t userMajorVersion,
                                   std::uint16_t userMinorVersion, bool encrypted, const ShortString& password,
                                   const ShortString& description, std::uint16_t blobBlockSize, int fieldCount,
                                   TFieldDescriptor* fields, int secondaryIndexCount, TIndexDescriptor* indexes,
                                   bool allowInternalPrimaryIndex, std::int32_t lastAutoIncValue,
                                   const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                                   const TCharSet& includeChars, bool noBackup, bool hasProgressHandler,
                                   bool hasQuestionHandler)
{
    RequireClosed();
    RequireExclusive();
    RequireWritable();
    ValidateTableDefinition(localeId, sortOrderId, false, allowInternalPrimaryIndex, indexes, secondaryIndexCount,
                            fields, fieldCount, blobBlockSize, password, encrypted);
    // -1 passes this check and, being below any counter from 0 up, leaves the table's counter as
    // it is when the maximum is taken later.
    if (lastAutoIncValue < -1) RaiseTableCode(VELLUM_FLDLIMIT);
    if (remote_) {
        // The server runs it; progress and questions come through the reply loop.
        return TCursorRemote::RestructureTable(
            *this,
            {localeId, sortOrderId, userMajorVersion, userMinorVersion, encrypted,
             encrypted ? TrimBlanks(password.View()) : std::string_view(),
             description.View(), blobBlockSize, fieldCount, fields, secondaryIndexCount, indexes, stopWords,
             &spaceChars, &includeChars},
            allowInternalPrimaryIndex, lastAutoIncValue, noBackup, hasProgressHandler, hasQuestionHandler);
    }

    // Closing clears the callbacks: they are kept for the whole run.
    TPercentProgress progress(*this, callbacks_.RestructureProgress, hasProgressHandler);
    // Copied by value before Open and Close, since the member it comes from does not survive
    // closing. An unset entry stands for a caller without a question handler.
    const TCallbackEntry<TQuestionCallback> question =
        hasQuestionHandler ? callbacks_.RestructureQuestion : TCallbackEntry<TQuestionCallback>{};
    // Both flags outlive a single question: the callback gets them to change, and the last answer
    // stays in force.
    bool continueWork = true;
    bool stopAsking = false;
    auto ask = [&](int kind, std::string_view text) {
        // Without a callback the answer is yes. Once stopAsking is set, later problems get the
        // last answer given without another call, so one yes can cover the rest of the run.
        if (question.IsSet() && !stopAsking) question.Procedure(question.Owner, this, kind, text, continueWork, stopAsking);
        return continueWork;
    };
    // The trimmed form is used for the session's password list and the table information; without
    // encryption it is empty.
    const ShortString storedPassword(encrypted ? TrimBlanks(password.View()) : std::string_view());
    TDataSession* session = GetSession();
    bool passwordAdded = false;

    try {
        Open();
        // Never below the table's counter.
        const std::int32_t current = GetLastAutoIncValue();
        // If the table stands at 500 and the caller asks for 200, wanted is 500; asking for 800
        // gives 800. A lower counter could hand out identifiers that are already in use.
        const std::int32_t wanted = std::max(lastAutoIncValue, current);

        // The present text parameters must be loaded before the getters below are used, both to
        // fill in omitted arguments and to find out whether anything differs.
        LoadTextIndexParams();
        const TLanguageStringList newWords = stopWords != nullptr ? *stopWords : GetTextIndexStopWords();
        const TCharSet newSpace = spaceChars.Empty() ? GetTextIndexSpaceChars() : spaceChars;
        const TCharSet newInclude = includeChars.Empty() ? GetTextIndexIncludeChars() : includeChars;
        // The comparison of stop words depends on their order, so the same words in another order
        // count as a change and cause the text index to be rebuilt.
        const bool textParamsDiffer = !SameStopWords(newWords, GetTextIndexStopWords()) ||
                                      !(newSpace == GetTextIndexSpaceChars()) ||
                                      !(newInclude == GetTextIndexIncludeChars());

        // ---- what changed ----
        const int oldFieldCount = table_->GetFieldCount();
        // Any of these differences affects stored bytes, key order or record layout, so the copy
        // is chosen without looking further. Equal field counts are also what lets the loop below
        // pair old and new fields by position.
        bool dataChange = encrypted != IsTableEncrypted() || blobBlockSize != GetBlobBlockSize() ||
                          localeId != localeId_ || sortOrderId != sortOrderId_ || fieldCount != oldFieldCount;
        for (int p = 1; p <= fieldCount && !dataChange; ++p)
            dataChange = FieldDescriptorChanged(*table_->GetFieldDescriptor(static_cast<std::uint16_t>(p)), fields[p - 1]);
        const int oldCount = GetSecondaryIndexCount();
        // An internal primary index is one the user did not define; it has no user definition to
        // compare with.
        const bool userPrimary = !GetInternalPrimaryIndex();
        std::vector<std::uint8_t> rebuild;  // slots to build, 32 for the text index
        bool indexChange = false;
        // Skipped when the data changes, because the new table gets its indexes from CreateTable
        // and they are built from scratch there.
        if (!dataChange) {
            // Compared with rebuild, this also catches changes that leave no slot to build, such
            // as dropping the last secondary index.
            indexChange = secondaryIndexCount != oldCount || (!userPrimary && indexes[PrimaryIndexSlot].FieldCount > 0) ||
                          textParamsDiffer;
            if (userPrimary &&
                IndexDescriptorChanged(table_->GetIndexDescriptor(PrimaryIndexSlot), indexes[PrimaryIndexSlot], fields,
                                       fieldCount))
                rebuild.push_back(PrimaryIndexSlot);
            else if (!userPrimary && indexes[PrimaryIndexSlot].FieldCount > 0)
                rebuild.push_back(PrimaryIndexSlot);
            // Indexes are matched by slot, not by name, and just the slots present on both sides
            // are compared. With 2 old and 4 new indexes, slots 1 and 2 are compared here; 3 and 4
            // join rebuild when they are added.
            for (int s = 1; s <= std::min(oldCount, secondaryIndexCount); ++s)
                if (IndexDescriptorChanged(table_->GetIndexDescriptor(s), indexes[s], fields, fieldCount))
                    rebuild.push_back(static_cast<std::uint8_t>(s));
            // A local copy gets the fixed text key size, so the size stored in the table plays no
            // part in the comparison.
            TIndexDescriptor oldText = table_->GetIndexDescriptor(SysTextSlot);
            oldText.KeySize = static_cast<std::uint16_t>(TextKeySize);
            const bool textChanged =
                textParamsDiffer || IndexDescriptorChanged(oldText, indexes[SysTextSlot], fields, fieldCount);
            if (textChanged) rebuild.push_back(SysTextSlot);
            indexChange = indexChange || !rebuild.empty();
        }

        // The definitions that need no record: field names and texts, index names, table
        // information.
        auto storeDefinitions = [&] {
            // Used by both branches that keep the records in place. The write lock covers the
            // descriptors and the table information together.
            UnderWriteLock([&] {
                for (int p = 1; p <= fieldCount; ++p) {
                    TFieldDescriptor d = fields[p - 1];
                    // The caller's descriptor does not decide where the field lies in the record:
                    // the existing records stay as they are, so the offset must come from the
                    // table.
                    d.Offset = table_->GetFieldDescriptor(static_cast<std::uint16_t>(p))->Offset;
                    table_->SetFieldDescriptor(static_cast<std::uint16_t>(p), d);
                }
                // Runs over unchanged indexes too, since a new name alone does not put a slot into
                // rebuild.
                for (int s = 1; s <= secondaryIndexCount; ++s)
                    table_->SetIndexNameAndFields(s, indexes[s].Name, indexes[s].FieldCount,
                                                  indexes[s].FieldNumbers.data());
                table_->SetTableInfo(storedPassword, description, wanted, userMajorVersion, userMinorVersion);
            });
            // The cursor's own field list and index information are renewed after the descriptors
            // they describe have changed.
            BuildFieldList();
            LoadIndexInfo();
        };

        if (dataChange) {
            TRewriteTarget target(*this);
            TDataCursor& copy = target.Cursor();
            // The password is added for the run just when the session lacks it. passwordAdded
            // records that, so a password the session already had is not removed at the end.
            if (encrypted && session != nullptr && !session->HasPassword(storedPassword.View())) {
                session->AddPassword(storedPassword.View());
                passwordAdded = true;
            }
            target.TableCreated();
            copy.SetRestructure(true);
            copy.CreateTable(localeId, sortOrderId, userMajorVersion, userMinorVersion, encrypted, password, description,
                             blobBlockSize, fieldCount, fields, secondaryIndexCount, indexes, allowInternalPrimaryIndex,
                             &newWords, newSpace, newInclude, true);
            copy.Open();
            // Field numbers become positions before any record: the text keys and BLOB
            // values written by the copy carry the numbers the table keeps.
            copy.RenumberFieldsAndIndexes();
            copy.SetTextIndexParams(&newWords, newSpace, newInclude);
            // Identifiers are set explicitly by buildRecord and must survive the append; automatic
            // numbering is switched back on after the copy.
            copy.suppressAutoInc_ = true;
            copy.SelectIndex(RecordNumberOrder);
            // Later steps switch the copy's current index to build keys or to name an index in an
            // error, and use this slot to return.
            const std::uint8_t copyOrder = copy.GetCurrentIndex();
            // Every index of the copy is written bottom-up after it; what the key-by-key
            // inserts would refuse is judged before each append, in physical order.
            {
                std::vector<std::uint8_t> slots = copy.RecordKeySlots();
                slots.push_back(SysDeletedSlot);
                slots.push_back(SysTextSlot);
                copy.DeferIndexKeys(slots, true);
            }
            // A unique index of the old table with the same definition over fields copied
            // byte for byte held each key once already: its keys need no check.
            auto sourceHeldOnce = [&](std::uint8_t s) {
                // Another locale or sort order may treat as equal two keys that differed before,
                // so the old uniqueness proves nothing.
                if (localeId != localeId_ || sortOrderId != sortOrderId_) return false;
                // The index must have existed in the old table: as a user-defined primary index,
                // or as a secondary slot no higher than oldCount.
                if (s == PrimaryIndexSlot ? !userPrimary : s > oldCount) return false;
                const TIndexDescriptor& before = table_->GetIndexDescriptor(s);
                if (!before.Unique || IndexDescriptorChanged(before, indexes[s], fields, fieldCount)) return false;
                for (int i = 0; i < std::min<int>(indexes[s].FieldCount, MaxIndexFields); ++i) {
                    TFieldDescriptor old;
                    if (!table_->FindFieldDescriptorByNumber(indexes[s].FieldNumbers[i], old)) return false;
                    const TFieldDescriptor* now = nullptr;
                    for (int j = 0; j < fieldCount && now == nullptr; ++j)
                        if (fields[j].FieldNumber == old.FieldNumber) now = &fields[j];
                    // Computed and auto-increment fields, on either side, do not take the plain
                    // byte copy in buildRecord, so an index over one of them is always checked.
                    if (now == nullptr || old.Computed || now->Computed || old.IsAutoInc() || now->IsAutoInc())
                        return false;
                }
                return true;
            };
            std::vector<std::uint8_t> uniqueSlots;
            // Collects the unique indexes that need a check of their keys. IndexUnique describes
            // the current index, hence the switch to each slot before it is read.
            for (std::uint8_t s : copy.RecordKeySlots()) {
                copy.SetCurrentIndex(s);
                if (copy.index_.IndexUnique && !sourceHeldOnce(s)) uniqueSlots.push_back(s);
            }
            copy.SetCurrentIndex(copyOrder);

            // Fields new to the table take their defaults; copied ones start blank.
            std::vector<std::uint8_t> defaults(copy.GetRecordBufferSize(), 0);
            copy.InitRecordBuffer(defaults.data());
            // Old and new fields are paired by field number, whatever their positions. With old
            // numbers 1, 2, 3 and new fields carrying 3, an unknown number and 1, sourceOf becomes
            // {3, 0, 1}: the second field is new, and old field 2 has no successor.
            std::vector<int> sourceOf(static_cast<std::size_t>(fieldCount), 0);  // old position, 0 = new
            for (int j = 0; j < fieldCount; ++j)
                for (int p = 1; p <= oldFieldCount; ++p)
                    if (table_->GetFieldDescriptor(static_cast<std::uint16_t>(p))->FieldNumber == fields[j].FieldNumber)
                        sourceOf[static_cast<std::size_t>(j)] = p;
            // Per old position, the new field's index (fieldCount: dropped).
            std::vector<int> targetOf(static_cast<std::size_t>(oldFieldCount) + 1, fieldCount);
            // Inverts sourceOf. In the example above targetOf[1] is 2, targetOf[3] is 0, and
            // targetOf[2] keeps fieldCount, which marks it as dropped. Running downwards lets the
            // lowest new field win if two name the same source.
            for (int j = fieldCount - 1; j >= 0; --j)
                if (sourceOf[static_cast<std::size_t>(j)] != 0)
                    targetOf[static_cast<std::size_t>(sourceOf[static_cast<std::size_t>(j)])] = j;
            // An old field mapped into the new auto-increment field gives identifiers that
            // may repeat; the source's own are unique.
            bool idsMapped = false;
            for (int j = 0; j < fieldCount; ++j)
                idsMapped = idsMapped || (sourceOf[static_cast<std::size_t>(j)] != 0 &&
                                          copy.GetTable()->GetFieldDescriptor(static_cast<std::uint16_t>(j + 1))->IsAutoInc());

            // The two buffers are reused for each record: from in the old layout, to in the new
            // one.
            std::vector<std::uint8_t> from(table_->GetRecordSize(), 0);
            std::vector<std::uint8_t> to(copy.GetRecordBufferSize(), 0);
            // Physical numbers also cover records that are not active; those are read, skipped and
            // still counted for progress.
            const std::int32_t total = GetPhysicalRecordCount();
            const std::size_t count = static_cast<std::size_t>(std::max(total, 0));
            // Physical record n into `from`; true when it is active. The table is open
            // exclusively with no change yet: the records are read past its cache.
            std::unique_ptr<TSourceRecordReader> reader;
            auto readSource = [&](std::int32_t n) {
                // Created on first use, so an empty table never needs a reader; both passes share
                // it.
                if (!reader) reader = std::make_unique<TSourceRecordReader>(table_->GetDataFile(), count);
                const std::uint8_t* image = reader->Record(static_cast<std::uint32_t>(n));
                std::memcpy(from.data(), image, std::min<std::size_t>(from.size(), table_->GetRecordSize()));
                return image[RecordStateOffset] == RecordActive;
            };
            // The new record of `from` in `to`: values converted, new fields at their
            // defaults, BLOB values copied when blobs is given (no index holds them). A false
            // answer of question sets stopped.
            auto buildRecord = [&](std::int32_t n, TCopiedBlobs* blobs, TIdentifierSet& mappedIds, auto&& question,
                                   bool& stopped) {
                // Starts from a blank record, so a field skipped below stays blank and nothing of
                // the previous record shows through.
                copy.ClearRecordBuffer(to.data());
                for (int j = 0; j < fieldCount; ++j) {
                    const TFieldDescriptor& t = *copy.GetTable()->GetFieldDescriptor(static_cast<std::uint16_t>(j + 1));
                    // The extra byte is the flag byte in front of the value. Fields without a
                    // place in the record have no bytes to set.
                    if (sourceOf[static_cast<std::size_t>(j)] == 0 && t.HasRecordPlace())
                        std::memcpy(&to[t.Offset], &defaults[t.Offset], t.PhysicalSize + 1u);
                }
                bool idCopied = false;
                for (int p = 1; p <= oldFieldCount && !stopped; ++p) {
                    const TFieldDescriptor& f = *table_->GetFieldDescriptor(static_cast<std::uint16_t>(p));
                    const int j = targetOf[static_cast<std::size_t>(p)];
                    // Asked for each record until the callback sets stopAsking. On a yes the old
                    // value is simply not carried over.
                    if (j == fieldCount) {
                        if (!question(3, f.FieldName.View())) stopped = true;
                        continue;
                    }
                    if (f.Computed) continue;
                    // A zero flag byte means the field is blank, so the new field stays blank and
                    // no question is asked. An auto-increment field has no such byte and must not
                    // be tested this way.
                    if (!f.IsAutoInc() && from[f.Offset] == 0) continue;
                    const TFieldDescriptor& t = *copy.GetTable()->GetFieldDescriptor(static_cast<std::uint16_t>(j + 1));
                    if (f.FieldType == fldBlob) {
                        if (t.FieldType == fldBlob) {
                            // The first pass gives no blobs: it needs just the keys, and copying
                            // there would write the BLOB data twice.
                            if (blobs != nullptr) CopyBlobBetweenTables(*this, f, from.data(), n, copy, t, to.data(), *blobs);
                        } else if (!question(4, t.FieldName.View())) {
                            stopped = true;
                        }
                        continue;
                    }
                    if (t.FieldType == fldBlob) {
                        if (!question(4, t.FieldName.View())) stopped = true;
                        continue;
                    }
                    const bool same = f.FieldType == t.FieldType && f.SubType == t.SubType &&
                                      f.PhysicalSize == t.PhysicalSize && f.PhysicalScale == t.PhysicalScale;
                    // Auto-increment targets are kept out even when the descriptors match, since
                    // their value has no flag byte and must pass the identifier checks below.
                    if (same && !t.IsAutoInc()) {
                        // The stored bytes as they are: copying never changes a value.
                        std::memcpy(&to[t.Offset], &from[f.Offset], t.PhysicalSize + 1u);
                        continue;
                    }
                    std::uint8_t value[ValueBufferSize];
                    bool converted = ConvertValue(f, t, &from[f.Offset], value);
                    if (t.IsAutoInc()) {
                        const std::int32_t id = GetI32(value);
                        // If records 1 to 3 map 7, 7 and 0, record 1 gets 7 and the other two
                        // raise question kind 4, the second as a repeat and the third as not
                        // positive. After a yes they fall back to their own identifiers.
                        converted = converted && id > 0 && !mappedIds.Contains(id);
                        if (converted) {
                            mappedIds.Insert(id);
                            copy.SetRecordIdentifier(to.data(), id);
                            idCopied = true;
                        } else if (!question(4, t.FieldName.View())) {
                            stopped = true;
                        }
                        continue;
                    }
                    // After a yes the record is not refused: what the conversion left in value,
                    // such as a shortened text, is stored below.
                    if (!converted && !question(4, t.FieldName.View())) {
                        stopped = true;
                        continue;
                    }
                    copy.PutTableFieldValue(j + 1, to.data(), false, value);
                }
                // Reached with idCopied false when no field feeds the auto-increment field, or
                // when its value was blank or refused.
                if (!idCopied) copy.SetRecordIdentifier(to.data(), GetRecordIdentifier(from.data()));
            };

            // A first pass gathers the unique keys of the new records: per unique index and
            // source record, the first source record whose key is equal.
            std::vector<std::vector<std::int32_t>> firstEqual;
            // Needed because the indexes of the copy are not built until the end, so an append
            // cannot find a duplicate by itself.
            if (!uniqueSlots.empty() && total > 0) {
                std::vector<std::unique_ptr<TIndexBuilder>> keys;
                for (std::uint8_t s : uniqueSlots) {
                    copy.SetCurrentIndex(s);
                    keys.push_back(copy.NewIndexBuilder());
                }
                // A set of its own, empty at the start like the one in the copy pass. Both passes
                // build the records in the same order, so a record gets the same identifier in
                // each and the keys gathered here match the record copied later.
                TIdentifierSet mappedIds;
                bool never = false;
                // Questions belong to the copy pass. Answering yes here also keeps the build going
                // to the last field, so the keys are complete.
                auto silent = [](int, std::string_view) { return true; };
                std::uint8_t key[KeyBufferSize] = {};
                for (std::int32_t n = 1; n <= total; ++n) {
                    if (!readSource(n)) continue;
                    buildRecord(n, nullptr, mappedIds, silent, never);
                    for (std::size_t u = 0; u < uniqueSlots.size(); ++u) {
                        copy.SetCurrentIndex(uniqueSlots[u]);
                        copy.BuildIndexKey(to.data(), key);
                        keys[u]->Add(key, n);
                    }
                }
                for (std::size_t u = 0; u < uniqueSlots.size(); ++u) {
                    copy.SetCurrentIndex(uniqueSlots[u]);
                    // If records 2, 5 and 9 have equal keys, entries 2, 5 and 9 all hold 2. That
                    // number serves as the name of the group.
                    firstEqual.push_back(keys[u]->FirstOfEqualKeys(total));
                    // Each builder is released once its result is taken, before the next one is
                    // evaluated, to limit the memory in use.
                    keys[u].reset();
                }
                copy.SetCurrentIndex(copyOrder);
            }

            // Without BLOB values the records go out in runs past the copy's record cache.
            std::unique_ptr<TCopyAppender> appender;
            if (TCopyAppender::Serves(copy)) appender = std::make_unique<TCopyAppender>(copy);
            // Per unique index, the key groups a copied record holds; the identifiers given.
            std::vector<std::vector<bool>> taken(firstEqual.size(), std::vector<bool>(count + 1, false));
            // Unlike mappedIds, this holds identifiers of records really appended, including those
            // that kept their own. If record 1 was given 7 by mapping and a later record falls
            // back to its own 7, it is found here and refused.
            TIdentifierSet givenIds;
            TIdentifierSet mappedIds;
            bool stopped = false;
            for (std::int32_t n = 1; n <= total && !stopped; ++n) {
                if (readSource(n)) {
                    // Tied to one record: Keep follows a successful append, ReleaseAll a refused
                    // one, so BLOB values are not left behind without a record.
                    TCopiedBlobs blobs(copy);
                    buildRecord(n, &blobs, mappedIds, ask, stopped);
                    if (!stopped) {
                        const std::int32_t identifier = copy.GetRecordIdentifier(to.data());
                        const auto group = [&](std::size_t u) {
                            return static_cast<std::size_t>(firstEqual[u][static_cast<std::size_t>(n)]);
                        };
                        try {
                            // The append's checks, in its order.
                            copy.CheckFieldConstraints(to.data());
                            for (std::size_t u = 0; u < taken.size(); ++u) {
                                // For the group 2, 5, 9: if record 2 was refused for another
                                // reason, the group is still free and 5 is copied; 9 is then
                                // refused. Marking the group in the first pass would have lost 5
                                // as well.
                                if (!taken[u][group(u)]) continue;
                                // The violation is raised for the current index, whose name the
                                // handler below passes to the question.
                                copy.SetCurrentIndex(uniqueSlots[u]);
                                copy.RaiseKeyViolation();
                            }
                            if (idsMapped && givenIds.Contains(identifier)) {
                                copy.SetCurrentIndex(SysDeletedSlot);
                                copy.RaiseKeyViolation();
                            }
                            if (appender)
                                appender->Append(to.data());
                            else
                                copy.AppendRecord(to.data(), false);
                            blobs.Keep();
                            // Set after the append has succeeded, so a refused record blocks
                            // neither its keys nor its identifier for later ones.
                            for (std::size_t u = 0; u < taken.size(); ++u) taken[u][group(u)] = true;
                            if (idsMapped) givenIds.Insert(identifier);
                        } catch (const EVellumEngineError& e) {
                            blobs.ReleaseAll();
                            // A failed check may have left another index current; the next append
                            // expects the original order.
                            copy.SetCurrentIndex(copyOrder);
                            const EngineCode code = e.ErrorCode;
                            // Kind 1 is a key violation and comes with the index name, kind 2 a
                            // minimum, maximum or required-value failure with the field name, and
                            // kind 0 anything else, with an empty text.
                            const int kind = code == VELLUM_KEYVIOL ? 1
                                             : code == VELLUM_MINVALERR || code == VELLUM_MAXVALERR ||
                                                       code == VELLUM_REQDERR
                                                 ? 2
                                                 : 0;
                            // Without a question callback a failure of the files is no
                            // record-level problem: it must not drop the record silently.
                            if (kind == 0 && !question.IsSet()) throw;
                            const std::string text = kind == 1   ? e.ErrorContext[CtxIndex].Str()
                                                     : kind == 2 ? e.ErrorContext[CtxField].Str()
                                                                 : std::string();
                            if (!ask(kind, text)) stopped = true;
                        }
                    }
                }
                progress.Step(n, total);
            }
            // The records still held by the appender go out before the indexes are built. After a
            // stop neither step is worth doing, as the copy is discarded.
            if (appender && !stopped) appender->Finish();
            if (!stopped) copy.BuildDeferredIndexes();
            // With wanted at 100, a copy standing at 250 keeps 250, and one standing at 80 is
            // raised to 100.
            const std::int32_t last = std::max(wanted, copy.GetLastAutoIncValue());
            if (copy.GetLastAutoIncValue() < last) copy.UnderWriteLock([&] { copy.SetLastAutoIncValue(last); });
            copy.suppressAutoInc_ = false;
            // Both tables are closed before the files are exchanged or the copy is thrown away.
            copy.Close(false);
            Close(false);
            if (stopped)
                target.Discard();
            else
                target.SwapInto(*this, noBackup);
        } else if (indexChange) {
            table_->BackupIndexFile();
            bool stopped = false;
            try {
                // From the highest slot down, so each deletion takes the last index and the slots
                // that stay keep their numbers. Going from 5 indexes to 3 deletes 5, then 4.
                for (int s = oldCount; s > secondaryIndexCount; --s) DeleteIndexBySlot(static_cast<std::uint8_t>(s), true);
                UnderWriteLock([&] {
                    for (int s = oldCount + 1; s <= secondaryIndexCount; ++s) {
                        table_->AddSecondaryIndex(indexes[s]);
                        rebuild.push_back(static_cast<std::uint8_t>(s));
                    }
                    for (std::uint8_t s : rebuild) {
                        // Slots just added have no old pages and were stored with their new
                        // descriptor. The text slot is numbered above oldCount but existed before,
                        // so it must not be skipped.
                        if (s > oldCount && s != SysTextSlot) continue;
                        const std::int32_t root = table_->GetIndexDescriptor(s).RootPage;
                        if (root > 0) {
                            SetCurrentIndex(s);
                            FreeIndexPages(root);
                        }
                        TIndexDescriptor d = indexes[s];
                        // Zero roots make the index empty before its keys are written again.
                        // FreePage is read after FreeIndexPages has run, so the stored descriptor
                        // carries the current value and not the caller's.
                        d.RootPage = 0;
                        d.DataRootPage = 0;
                        d.FreePage = table_->GetIndexDescriptor(s).FreePage;
                        if (s == SysTextSlot) {
                            d.Name = table_->GetIndexDescriptor(s).Name;
                            d.KeySize = static_cast<std::uint16_t>(TextKeySize);
                        }
                        table_->SetIndexDescriptor(s, d);
                        // A primary index without fields is the internal one; the flag has to
                        // follow the new definition.
                        if (s == PrimaryIndexSlot) table_->SetInternalPrimaryIndex(indexes[s].FieldCount == 0);
                    }
                    table_->SetSecondaryIndexCount(secondaryIndexCount);
                    SetCurrentIndex(PrimaryIndexSlot);
                });
                if (std::find(rebuild.begin(), rebuild.end(), SysTextSlot) != rebuild.end())
                    SetTextIndexParams(&newWords, newSpace, newInclude);
                std::vector<std::uint8_t> keySlots;
                // The text index is handled on its own, and a primary index without fields has no
                // keys to build.
                for (std::uint8_t s : rebuild)
                    if (s != SysTextSlot && (s != PrimaryIndexSlot || indexes[s].FieldCount > 0)) keySlots.push_back(s);
                // Added slots were appended behind the text slot, so the order is restored here.
                // It also decides which index is named when a record violates several: the lowest
                // slot.
                std::sort(keySlots.begin(), keySlots.end());
                const bool textRebuilt = std::find(rebuild.begin(), rebuild.end(), SysTextSlot) != rebuild.end();
                // Without records the emptied descriptors are already the finished indexes.
                if (!rebuild.empty() && table_->GetRecordCount() > 0) {
                    std::vector<std::int32_t> takenBack;
                    // The rebuilt indexes are written bottom-up after the pass; their
                    // uniqueness is checked after it, in physical order.
                    std::vector<std::uint8_t> deferred = keySlots;
                    if (textRebuilt) deferred.push_back(SysTextSlot);
                    DeferIndexKeys(deferred, true);
                    // Indexed by record number and filled under the lock, but needed after it,
                    // when the deferred keys are filtered.
                    std::vector<bool> leftOut;
                    UnderWriteLock([&] {
                        const std::int32_t total = GetPhysicalRecordCount();
                        const std::size_t count = static_cast<std::size_t>(std::max(total, 0));
                        std::vector<bool> active(count + 1, false);
                        // A text key failure counts only for a record the checks keep.
                        std::vector<std::pair<std::int32_t, std::exception_ptr>> textFailures;
                        std::uint8_t key[KeyBufferSize] = {};
                        for (std::int32_t n = 1; n <= total; ++n) {
                            TRecord* record = nullptr;
                            while (!FetchRecord(n, record)) AfterRestart(false);
                            // The image is copied so the record can be unpinned at once and is not
                            // held while its keys are built.
                            std::vector<std::uint8_t> image(record->GetBuffer(),
                                                            record->GetBuffer() + record->GetRecordSize());
                            const bool isActive = record->GetRecordState() == RecordActive;
                            UnpinRecord(record);
                            if (isActive) {
                                active[static_cast<std::size_t>(n)] = true;
                                for (std::uint8_t s : keySlots) {
                                    SetCurrentIndex(s);
                                    BuildIndexKey(image.data(), key);
                                    // With the keys deferred, this gathers the key for the later
                                    // bottom-up build.
                                    InsertKey(key, n);
                                }
                                if (textRebuilt) {
                                    // The failure is kept with its record number, not raised,
                                    // because the uniqueness check may still leave that record
                                    // out.
                                    try {
                                        RebuildRecordTextKeys(image.data());
                                    } catch (...) {
                                        textFailures.emplace_back(n, std::current_exception());
                                    }
                                }
                            }
                            progress.Step(n, total);
                        }
                        // For each unique index, the number of the equal-key group of every
                        // record, used like firstEqual in the copy.
                        std::vector<std::pair<std::uint8_t, std::vector<std::int32_t>>> groups;
                        for (std::uint8_t s : keySlots) {
                            SetCurrentIndex(s);
                            if (index_.IndexUnique) groups.emplace_back(s, DeferredKeyGroups(s, total));
                        }
                        std::vector<std::vector<bool>> taken(groups.size(), std::vector<bool>(count + 1, false));
                        leftOut.assign(count + 1, false);
                        std::size_t t = 0;
                        for (std::size_t n = 1; n <= count && !stopped; ++n) {
                            if (!active[n]) continue;
                            std::size_t failed = groups.size();
                            // Stops at the first index whose group is already held, so a record is
                            // asked about once even when it violates several.
                            for (std::size_t u = 0; u < groups.size() && failed == groups.size(); ++u)
                                if (taken[u][static_cast<std::size_t>(groups[u].second[n])]) failed = u;
                            while (t < textFailures.size() && static_cast<std::size_t>(textFailures[t].first) < n) ++t;
                            if (failed < groups.size()) {
                                SetCurrentIndex(groups[failed].first);
                                const std::string name(ErrorIndexName());
                                if (!ask(1, name)) {
                                    stopped = true;
                                    break;
                                }
                                // Taken back once the rebuild is through: a stop until then
                                // leaves the records as they were.
                                takenBack.push_back(static_cast<std::int32_t>(n));
                                leftOut[n] = true;
                                // A record left out marks none of its groups. If record 3 repeats
                                // record 1 in one index but has a new key in another, record 4 may
                                // still use that new key.
                                continue;
                            }
                            for (std::size_t u = 0; u < groups.size(); ++u)
                                taken[u][static_cast<std::size_t>(groups[u].second[n])] = true;
                            // textFailures is in record order, so the single index t is enough to
                            // follow the loop. A failure on a record that stays ends the whole
                            // rebuild; one on a record left out was passed over above.
                            if (t < textFailures.size() && static_cast<std::size_t>(textFailures[t].first) == n)
                                std::rethrow_exception(textFailures[t].second);
                        }
                        // Records left out of the rebuilt indexes go the way of a refused insert.
                        for (std::int32_t n : stopped ? std::vector<std::int32_t>() : takenBack) {
                            TRecord* record = nullptr;
                            while (!FetchRecord(n, record)) AfterRestart(false);
                            try {
                                UndoInsert(*record, keySlots, !textRebuilt);
                            } catch (...) {
                                // The pin is released on failure too, before the error goes on.
                                UnpinRecord(record);
                                throw;
                            }
                            UnpinRecord(record);
                        }
                        SetCurrentIndex(PrimaryIndexSlot);
                    });
                    if (stopped) {
                        // The gathered keys are given up, since the old index file comes back
                        // below.
                        EndKeyDeferral();
                    } else {
                        // The keys of the left-out records must go before the build, or the new
                        // indexes would point to records that were taken back.
                        for (std::uint8_t s : deferred) LeaveOutDeferredKeys(s, &leftOut);
                        BuildDeferredIndexes();
                    }
                }
            } catch (...) {
                // Deferral ends first, so no gathered keys remain when the old index file is put
                // back. The caches are dropped after the restore because they may hold pages of
                // the abandoned rebuild.
                EndKeyDeferral();
                SetCurrentIndex(PrimaryIndexSlot);
                // An error while restoring is swallowed, so that the caller gets the one that made
                // the rebuild fail.
                try {
                    table_->RestoreIndexFile(false, true);
                    DropTableCaches(false, true);
                } catch (...) {
                }
                throw;
            }
            if (stopped) {
                table_->RestoreIndexFile(false, true);
                DropTableCaches(false, true);
                // The parameters set for the abandoned rebuild must not still count as changed
                // when the table closes.
                textParamsChanged_ = false;
            } else {
                table_->RestoreIndexFile(true, noBackup);
                // Also stores what the rebuild did not touch: field names and texts, names of
                // unchanged indexes and the table information.
                storeDefinitions();
            }
            Close(false);
        } else {
            // Neither records nor keys differ, so descriptors and table information are enough.
            storeDefinitions();
            Close(false);
        }
    } catch (...) {
        // Runs on failure as on success, so a password added for this run does not stay in the
        // session. passwordAdded also implies that session is not null.
        if (passwordAdded) session->RemovePassword(storedPassword.View());
        try {
            // A failing Close must not hide the error being passed on.
            Close(false);
        } catch (...) {
        }
        throw;
    }
    if (passwordAdded) session->RemovePassword(storedPassword.View());
    // Reached after a completed run and after a stopped one, but not after an error.
    progress.Finish();
}

}  // namespace vellum
