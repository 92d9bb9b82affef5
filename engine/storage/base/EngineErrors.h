#pragma once
// The engine's error road: the process-wide last-error record, the one raise routine and
// the lookups that turn a code into its message or name.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "engine/storage/base/EngineErrorCodes.h"
#include "engine/storage/base/ShortString.h"
#include "platform/win/Exceptions.h"

namespace vellum {

// Context items of the last-error record.
enum ErrorContextItem : int {
    CtxServer = 0,
    CtxUser = 1,
    CtxDatabase = 2,
    CtxTable = 3,
    CtxField = 4,
    CtxIndex = 5,
    CtxText = 6,
    CtxOSError = 7,
    CtxSocketError = 8,
};

// The exception every engine failure arrives as. Built from the last-error record while
// the raising thread still holds the error lock.
class EVellumEngineError : public platform::EDatabaseError {
public:
    explicit EVellumEngineError(EngineCode code);

    EngineCode ErrorCode;
    std::int32_t OSErrorCode;
    std::int32_t SubErrorCode;
    ShortString ErrorContext[7];
};

// Fills the last-error record and raises EVellumEngineError. Never returns.
[[noreturn]] void RaiseEngineError(EngineCode code, std::string_view server, std::string_view user,
                                   std::string_view database, std::string_view table,
                                   std::string_view field, std::string_view index,
                                   std::string_view text);

// Short forms that pass the names a table, field or index error knows; all go through
// RaiseEngineError.
[[noreturn]] void RaiseEngineError(EngineCode code);
[[noreturn]] void RaiseTableError(EngineCode code, std::string_view database, std::string_view table);
[[noreturn]] void RaiseFieldError(EngineCode code, std::string_view database, std::string_view table,
                                  std::string_view field);
[[noreturn]] void RaiseIndexError(EngineCode code, std::string_view database, std::string_view table,
                                  std::string_view index);
[[noreturn]] void RaiseTextError(EngineCode code, std::string_view database, std::string_view table,
                                 std::string_view text);

// Builds and raises the exception for the code from the last-error record.
[[noreturn]] void RaiseEngineException(EngineCode code);

// The code's message formatted with the record's context items (at most 254 characters).
std::string EngineErrorMessage(EngineCode code);
// Items 0..6 of the record; 7 and 8 the OS and socket errors as decimal text.
std::string EngineErrorContext(int item);
std::string ErrorCodeName(EngineCode code);
EngineCode GetLastEngineErrorCode();
EngineCode EngineErrorCodeOf(const std::exception& e);
// Engine code for the current OS last-error value.
EngineCode MapOSError();
EngineCode MapOSErrorValue(std::int32_t osError);

std::int32_t GetOSErrorCode();
std::int32_t GetSocketErrorCode();

void LockLastEngineError();
void UnlockLastEngineError();
void ClearLastEngineError();
void StoreLastEngineError(EngineCode code, std::int32_t osError, std::int32_t socketError,
                          std::string_view server, std::string_view user, std::string_view database,
                          std::string_view table, std::string_view field, std::string_view index,
                          std::string_view text);

}  // namespace vellum
