/*
 * Finds a dataset's fields by linear search, by name or by number, and appends new ones to the
 * list.
 */
#include "platform/db/fields/Fields.h"

#include "platform/db/base/DbErrors.h"
#include "platform/db/base/FormatMessage.h"
#include "platform/db/fields/IndexDefs.h"

namespace platform::db {

TField* TFields::FindField(const std::string& name) const
{
    // With duplicate names the field added first wins.
    for (const auto& f : fields_)
        if (SameName(f->FieldName(), name)) return f.get();
    return nullptr;
}

TField& TFields::FieldByName(const std::string& name) const
{
    TField* f = FindField(name);
    if (!f) throw platform::EDatabaseError(FormatMessage(SFieldNotFound, {name}));
    return *f;
}

TField* TFields::FieldByNumber(int fieldNo) const
{
    for (const auto& f : fields_)
        if (f->FieldNo() == fieldNo) return f.get();
    return nullptr;
}

void TFields::Add(std::unique_ptr<TField> field)
{
    // The index is the count before the push, so the first field gets 0 and each index equals its
    // position.
    field->SetIndex(Count());
    fields_.push_back(std::move(field));
}

}  // namespace platform::db
