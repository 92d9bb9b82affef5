// Search plumbing: Find*, Locate, Lookup; the dataset does the work.

#include "platform/db/dataset/DataSet.h"

namespace platform::db {

bool TDataSet::FindAndMark(bool restart, bool forward)
{
    found_ = FindRecord(restart, forward);
    return found_;
}

bool TDataSet::Locate(const std::string&, const Variant&, TLocateOptions) { return false; }

Variant TDataSet::Lookup(const std::string&, const Variant&, const std::string&) { return Variant::Null(); }

}  // namespace platform::db
