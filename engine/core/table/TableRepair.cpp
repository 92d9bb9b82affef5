// The table's part of a verification and repair: the three header checks in their order,
// and the chain check of one BLOB value.

#include "engine/core/table/DataTable.h"

namespace vellum {

TDataTable::TRepairHeaderResults TDataTable::RepairHeaders(TCursorServices& cursor, bool verifyOnly)
{
    TRepairHeaderResults results;
    results.Data = dataFile_->RepairHeader(cursor, verifyOnly);
    if (dataFile_->LayoutUntrusted()) {
        results.Stopped = true;
        return results;
    }
    results.Index = indexFile_->RepairHeader(cursor, verifyOnly);
    if (dataFile_->HasBlobDescriptors() && blobFile_->IsOpen()) results.Blob = blobFile_->RepairHeader(cursor, verifyOnly);
    return results;
}

bool TDataTable::RepairRecordBlobs(TCursorServices& cursor, bool verifyOnly, bool reassignOwners,
                                   std::uint32_t recordNumber, std::int32_t blobId, std::int32_t& firstBlock)
{
    // Whether BLOB fields exist is told by the type-3 descriptors, not the header's count.
    if (!dataFile_->HasBlobDescriptors() || !blobFile_->IsOpen()) return true;
    return blobFile_->RepairRecordBlobs(cursor, verifyOnly, reassignOwners, recordNumber, blobId, firstBlock);
}

}  // namespace vellum
