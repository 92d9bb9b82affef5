/*
 * Keeps index definitions in a list searched from the front, and fills it on demand through a
 * callback.
 */
#include "platform/db/fields/IndexDefs.h"

#include "platform/db/base/FormatMessage.h"
#include "platform/win/Exceptions.h"

namespace platform::db {

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options)
{
    defs_.push_back(TIndexDef{name, fields, options});
    // The reference holds only until the list changes; a later Add can move the elements.
    return defs_.back();
}

int TIndexDefs::IndexOf(const std::string& name) const
{
    for (std::size_t i = 0; i < defs_.size(); ++i)
        if (SameName(defs_[i].Name, name)) return static_cast<int>(i);
    return -1;
}

const TIndexDef& TIndexDefs::Find(const std::string& name) const
{
    const int i = IndexOf(name);
    if (i < 0) throw platform::EDatabaseError(FormatMessage("Index '%s' not found", {name}));
    return defs_[static_cast<std::size_t>(i)];
}

void TIndexDefs::Update()
{
    // The flag is set after the callback, so if that throws, the next Update tries again.
    if (!updated_ && update_) update_();
    updated_ = true;
}

}  // namespace platform::db
