#pragma once
// The remote branches of the cursor's table, index, record and lock operations: each is the
// branch of the TDataCursor routine of its name, run instead of the local one when the
// cursor's session is remote. Requests carry the handle, and those that depend on where the
// cursor stands the position items; replies that move the cursor end with a position reply.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/cursor/DataCursor.h"

namespace vellum {

struct TCursorRemote {
    static void SetSuppressAutoInc(TDataCursor& c, bool value);
    static void Refresh(TDataCursor& c);
    // From 30400: the server's stop words and character sets; older servers keep the empty ones.
    static void LoadTextIndexParams(TDataCursor& c);
    static void EmptyTable(TDataCursor& c);
    static void SetIndexName(TDataCursor& c, const ShortString& name);
    static void ResetRange(TDataCursor& c);
    static EngineCode GetCurrentRecord(TDataCursor& c, std::uint8_t* buffer, bool lock);
    static void DeleteRecord(TDataCursor& c, const std::uint8_t* buffer, bool reposition);
    static void UnlockRecord(TDataCursor& c, std::uint32_t n);
    static void FlushBuffers(TDataCursor& c, const TDataCursor::TFlushFlags& flags);
    static void GetBookmark(const TDataCursor& c, std::uint8_t* bookmark);
    static std::unique_ptr<TDataCursor> Clone(TDataCursor& c);

    // Filters (CursorRemoteFilters.cpp).
    // Adds the built filter on the server: its RemoteHandle and OptimizeLevel from the reply.
    static void AddFilter(TDataCursor& c, TFilter& filter);
    static void ActivateFilter(TDataCursor& c, TFilter* filter);
    static void DeactivateFilter(TDataCursor& c, TFilter* filter);
    static void DropFilter(TDataCursor& c, TFilter* filter);
    static bool SendFilterRequest(TDataCursor& c, std::uint16_t code, TFilter* filter);
    static void SetFiltersActive(TDataCursor& c, TFilter* filter, bool active);

    // ---- records and BLOBs (CursorRemoteRecords.cpp, CursorRemoteBlobs.cpp) ----
    // From LocalBlobVersion on a BLOB lives in a local buffer: one open request whose reply
    // carries the value, a free request at the last close, the modified values carried by
    // append and modify. Older servers take a request for every BLOB operation and keep the
    // value themselves (the field then holds the server's handle).
    static constexpr std::int64_t CancelRequestVersion = 30900;
    static constexpr std::int64_t LocalBlobVersion = 31100;
    static bool UsesLocalBlobs(const TDataCursor& c);
    static EngineCode CloneCurrentRecord(TDataCursor& c, std::uint8_t* buffer);
    static void AppendRecord(TDataCursor& c, std::uint8_t* buffer, bool reposition);
    static void ModifyRecord(TDataCursor& c, std::uint8_t* buffer, bool release, bool reposition);
    static void CancelRecord(TDataCursor& c);
    static EngineCode OpenBlob(TDataCursor& c, int n, std::uint8_t* buffer, bool tableList, bool noServerOpen,
                               std::uint32_t& size, bool temporary, std::uint8_t mode);
    static EngineCode CloseBlob(TDataCursor& c, int n, std::uint8_t* buffer, bool tableList, bool noServerClose);
    // The requests of servers before LocalBlobVersion.
    static EngineCode ReadBlob(TDataCursor& c, int n, std::uint8_t* buffer, bool tableList, std::uint32_t& countRead,
                               std::uint32_t count, std::uint8_t* destination, std::uint32_t offset);
    static EngineCode WriteBlob(TDataCursor& c, int n, std::uint8_t* buffer, bool tableList, std::uint32_t count,
                                const std::uint8_t* source, std::uint32_t offset);
    static EngineCode TruncateBlob(TDataCursor& c, int n, std::uint8_t* buffer, bool tableList, std::uint32_t length);
    static EngineCode GetBlobSize(TDataCursor& c, int n, std::uint8_t* buffer, bool tableList, std::uint32_t& size);
    static void FreeBlobBuffers(TDataCursor& c, bool all, bool serverDone);
    // Append and modify from LocalBlobVersion: the count of the modified buffers, then each
    // one's server handle, size and bytes (8963 when they belong to different records).
    static void AddModifiedBlobs(TDataCursor& c, remote::TRemoteRequest& request);
    // The request's copy of a record: every field holding one of the cursor's handles carries
    // the server's handle of that buffer instead.
    static std::vector<std::uint8_t> RecordForServer(const TDataCursor& c, const std::uint8_t* buffer);
    // After a post the server has stored the modified values and freed its temporary buffers.
    static void AfterPost(TDataCursor& c);

    // Search: key search, ranges, record blocks and positioning on a cursor or a bookmark.
    static bool FindKey(TDataCursor& c, bool keyGiven, const std::uint8_t* source, std::uint8_t* recordOut,
                        std::uint8_t partialLength, bool nearest, std::int32_t fieldCount);
    static void SetRange(TDataCursor& c, bool keysGiven, const std::uint8_t* start, std::int32_t startFieldCount,
                         const std::uint8_t* end, std::int32_t endFieldCount);
    static EngineCode ReadRecordBlock(TDataCursor& c, std::int32_t& count, std::uint8_t* buffers);
    static EngineCode SetToCursor(TDataCursor& c, TDataCursor& other);
    static bool SetToBookmark(TDataCursor& c, const std::uint8_t* bookmark, bool keepFlags, bool insideRead);

    // Definitions: create and restructure a table, add and delete an index.
    struct TDefinition {
        std::uint16_t LocaleId = 0;
        std::uint16_t SortOrderId = 0;
        std::uint16_t UserMajorVersion = 0;
        std::uint16_t UserMinorVersion = 0;
        bool Encrypted = false;
        std::string_view Password;  // as the table stores it; wiped from the request after the call
        std::string_view Description;
        std::uint16_t BlobBlockSize = 0;
        int FieldCount = 0;
        const TFieldDescriptor* Fields = nullptr;
        int SecondaryIndexCount = 0;
        const TIndexDescriptor* Indexes = nullptr;  // slots 0 to 32
        const TLanguageStringList* StopWords = nullptr;  // none: the server's choice
        const TCharSet* SpaceChars = nullptr;
        const TCharSet* IncludeChars = nullptr;
    };
    static void CreateTable(TDataCursor& c, const TDefinition& d, bool allowInternalPrimaryIndex, bool overwrite);
    static void RestructureTable(TDataCursor& c, const TDefinition& d, bool allowInternalPrimaryIndex,
                                 std::int32_t lastAutoIncValue, bool noBackup, bool hasProgressHandler,
                                 bool hasQuestionHandler);
    static void AddSecondaryIndex(TDataCursor& c, const TIndexDescriptor& descriptor, bool hasProgressHandler);
    static void DeleteIndex(TDataCursor& c, int slot, const ShortString& indexName, bool removeDescriptor);
};

}  // namespace vellum
