#pragma once
// The remote branches of the cursor's table, index, record and lock operations: each is the
// branch of the TDataCursor routine of its name, run instead of the local one when the
// cursor's session is remote. Requests carry the handle, and those that depend on where the
// cursor stands the position items; replies that move the cursor end with a position reply.

#include <cstdint>
#include <memory>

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
