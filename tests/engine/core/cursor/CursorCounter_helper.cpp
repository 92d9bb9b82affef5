// A user of the several-users tests: a process of its own that increments the counters of
// the COUNTERS table of a folder.
//   core_CursorCounter_helper FOLDER PROTOCOL COUNT SEED
// PROTOCOL 0 pessimistic, 1 optimistic. Exit code 0 on success, 2 on an engine error.

#include <cstdlib>
#include <iostream>
#include <random>

#include "engine/storage/base/EngineErrors.h"
#include "tests/engine/core/cursor/CounterSupport.h"

int main(int argc, char** argv)
{
    using namespace cursortest;
    if (argc != 5) return 2;
    try {
        testsupport::EngineGlobalsScope globals;
        TDataSession session;
        session.SetLockProtocol(static_cast<std::uint8_t>(std::atoi(argv[2])));
        session.SetLockWaitTime(2);
        session.SetLockRetryCount(50);
        TDataDirectory* directory = session.OpenDataDirectory("Agency", argv[1]);
        TDataCursor cursor(directory);
        cursor.SetTableName("COUNTERS");
        cursor.Open();
        std::mt19937 random(static_cast<unsigned>(std::atoi(argv[4])));
        const int count = std::atoi(argv[3]);
        for (int i = 0; i < count; ++i) IncrementCounter(cursor, 1 + static_cast<int>(random() % CounterRecords));
        cursor.Close(false);
    } catch (const vellum::EVellumEngineError& e) {
        std::cerr << "engine error " << e.ErrorCode << "\n";
        return 2;
    }
    return 0;
}
