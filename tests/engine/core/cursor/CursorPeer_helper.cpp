// The other user of the cursor restart tests: a process of its own that changes the
// POLICY table of a folder once and ends.
//   core_CursorPeer_helper FOLDER insert NUMBER   appends the record of that number
//   core_CursorPeer_helper FOLDER delete NUMBER   deletes the record of that number
// Exit code 0 on success, 1 when no record has the number, 2 on an engine error.

#include <cstdlib>
#include <iostream>
#include <string>

#include "engine/storage/base/EngineErrors.h"
#include "tests/engine/core/cursor/CursorRestartSupport.h"

int main(int argc, char** argv)
{
    using namespace cursortest;
    if (argc != 4) return 2;
    try {
        testsupport::EngineGlobalsScope globals;
        TDataSession session;
        TDataDirectory* directory = session.OpenDataDirectory("Agency", argv[1]);
        TDataCursor cursor(directory);
        cursor.SetTableName("POLICY");
        cursor.Open();
        const std::int32_t number = std::atoi(argv[3]);
        const std::string op = argv[2];
        if (op == "insert") {
            InsertNumbered(cursor, number);
        } else if (op == "delete") {
            if (!DeleteNumbered(cursor, number)) return 1;
        } else {
            return 2;
        }
        cursor.Close(false);
    } catch (const vellum::EVellumEngineError& e) {
        std::cerr << "engine error " << e.ErrorCode << "\n";
        return 2;
    }
    return 0;
}
