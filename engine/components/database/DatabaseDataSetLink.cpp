/*
 * Takes a destroyed link out of its database's list of raw pointers.
 */
#include "engine/components/database/DatabaseDataSetLink.h"

#include "engine/components/database/VellumDatabase.h"

namespace vellum {

TDatabaseDataSetLink::~TDatabaseDataSetLink()
{
    if (database_ != nullptr) database_->RemoveDataSet(this);
}

}  // namespace vellum
