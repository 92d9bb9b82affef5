// TDataTable: flushing, header marks, cache drops and change detection.

#include "engine/core/table/DataTable.h"

namespace vellum {

void TDataTable::FlushBuffers(bool trim, bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader,
                              bool forceOSFlush)
{
    FlushFiles(trim, forceDataHeader, forceIndexHeader, forceBlobHeader, forceOSFlush, false);
}

void TDataTable::FlushFiles(bool trim, bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader,
                            bool forceOSFlush, bool deferHeaders)
{
    if (readOnly_) return;
    if (inTransaction_) {
        // Nothing reaches the files before the commit.
        MarkHeadersChanged(forceDataHeader, forceIndexHeader, forceBlobHeader);
        return;
    }
    // A failed commit's previous images first: the caches were read through them.
    WriteBackWaitingImages();
    const bool osFlush = forceOSFlush || GetForceBufferFlush();
    // The BLOB blocks first: a record never reaches the file before the chain it names.
    if (BlobTakesPart()) {
        bool wrote = blobFile_->FlushBlocks();
        wrote = blobFile_->WriteHeader(forceBlobHeader) || wrote;
        if (wrote && osFlush) blobFile_->Flush();
        if (trim) blobFile_->TrimBlockCache();
    }
    if (dataFile_->IsOpen()) {
        bool wrote = dataFile_->FlushRecords();
        if (deferHeaders && !forceDataHeader)
            dataFile_->DeferHeaderWrite();
        else
            wrote = dataFile_->WriteHeader(forceDataHeader) || wrote;
        wrote = dataFile_->WriteFieldDescriptors() || wrote;
        if (wrote && osFlush) dataFile_->Flush();
        if (trim) dataFile_->TrimRecordCache();
    }
    if (indexFile_->IsOpen()) {
        bool wrote = indexFile_->FlushPages(false);
        if (deferHeaders && !forceIndexHeader)
            indexFile_->DeferHeaderWrite();
        else
            wrote = indexFile_->WriteHeader(forceIndexHeader) || wrote;
        if (wrote && osFlush) indexFile_->Flush();
        if (trim) indexFile_->TrimPageCaches();
    }
    // Whatever a failed take-back left in the caches is written now.
    unwrittenChange_ = false;
}

void TDataTable::HoldUnwrittenChange()
{
    if (!writeLockHeld_ || inTransaction_) return;
    unwrittenChange_ = true;
}

void TDataTable::MarkHeadersChanged(bool data, bool index, bool blob)
{
    if (data && dataFile_->IsOpen()) dataFile_->MarkHeaderChanged();
    if (index && indexFile_->IsOpen()) indexFile_->MarkHeaderChanged();
    if (blob && BlobTakesPart()) blobFile_->MarkHeaderChanged();
}

void TDataTable::DropCaches(bool trim, bool rereadHeaders)
{
    if (unwrittenChange_) return;
    if (dataFile_->IsOpen()) {
        dataFile_->DropCachedRecords();
        if (trim) dataFile_->TrimRecordCache();
        if (rereadHeaders) dataFile_->ReadHeader();
    }
    if (indexFile_->IsOpen()) {
        indexFile_->DropCachedPages(false);
        if (trim) indexFile_->TrimPageCaches();
        if (rereadHeaders) indexFile_->ReadHeader();
    }
    if (blobFile_->IsOpen()) {
        blobFile_->DropCachedBlocks();
        if (trim) blobFile_->TrimBlockCache();
        if (rereadHeaders) blobFile_->ReadHeader();
    }
}

bool TDataTable::DetectChanges()
{
    bool dropped = false;
    if (unwrittenChange_) return false;
    // The 4096-byte index header first; the 127-byte data header only when it is unchanged.
    if (indexFile_->IsOpen() && indexFile_->HeaderChanged()) {
        indexFile_->DropCachedPages(false);
        dataFile_->ReadHeader();
        dataFile_->DropCachedRecords();
        dropped = true;
    } else if (dataFile_->IsOpen() && dataFile_->HeaderChanged()) {
        dataFile_->DropCachedRecords();
        dropped = true;
    }
    if (BlobTakesPart() && blobFile_->HeaderChanged()) {
        blobFile_->DropCachedBlocks();
        dropped = true;
    }
    return dropped;
}

}  // namespace vellum
