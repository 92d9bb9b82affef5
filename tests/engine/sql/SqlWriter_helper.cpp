// A second process that writes while a statement runs, or between two statements:
//   sql_SqlWriter_helper FOLDER TABLE VALUE   appends a record whose first field is VALUE
//   sql_SqlWriter_helper FOLDER sql TEXT      runs the statement TEXT
//   sql_SqlWriter_helper FOLDER optimize TABLE   optimizes the table (no backup)
// Exit code 0 on success, 3 when the table was locked, 2 on any other engine error. The lock
// loops try a few times only.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/expr/ExpressionGlobals.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/base/LockRetry.h"
#include "engine/storage/tables/EngineGlobals.h"

int main(int argc, char** argv)
{
    using namespace vellum;
    if (argc != 4) return 2;
    InitializeExpressionGlobals();
    InitializeLibraryGlobals();
    SetLockRetryPolicy(CappedLockRetryPolicy(3, 1));
    int exitCode = 0;
    try {
        TDataSession session;
        session.SetLockRetryCount(1);
        TDataDirectory* directory = session.OpenDataDirectory("Agency", argv[1]);
        const std::string mode = argv[2];
        if (mode == "sql") {
            TQueryStatement statement(directory);
            statement.Prepare(argv[3]);
            TDataCursor* result = nullptr;
            statement.Execute(result, 0, false, nullptr, nullptr);
        } else if (mode == "optimize") {
            TDataCursor cursor(directory);
            cursor.SetTableName(argv[3]);
            cursor.SetExclusive(true);
            cursor.OptimizeTable(ShortString(), true, false);
        } else {
            TDataCursor cursor(directory);
            cursor.SetTableName(argv[2]);
            cursor.Open();
            std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize(), 0);
            cursor.InitRecordBuffer(buffer.data());
            std::uint8_t value[8] = {};
            PutI32(value, std::atoi(argv[3]));
            cursor.PutFieldValue(1, buffer.data(), false, true, value);
            cursor.AppendRecord(buffer.data(), false);
            cursor.Close(false);
        }
    } catch (const EVellumEngineError& e) {
        std::cerr << "engine error " << e.ErrorCode << "\n";
        exitCode = e.ErrorCode == VELLUM_LOCKTIMEOUT || e.ErrorCode == VELLUM_LOCKED ? 3 : 2;
    }
    FinalizeLibraryGlobals();
    FinalizeExpressionGlobals();
    return exitCode;
}
