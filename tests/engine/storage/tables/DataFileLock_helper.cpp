// Second process of the data file lock tests: opens the data file named by the first
// argument shared and tries one lock: a record number, or "write" for the write semaphore.
// Exit code 0 when the lock was taken, 1 when it was refused, 2 on any failure.

#include <cstdlib>
#include <exception>
#include <string>

#include "engine/storage/base/LockRetry.h"
#include "tests/engine/storage/tables/DataFileTestSupport.h"

int main(int argc, char** argv)
{
    using namespace vellum;
    using namespace vellum::test;
    if (argc != 3) return 2;
    try {
        TEngineGlobalsScope globals;
        SetLockRetryPolicy(CappedLockRetryPolicy(2, 0));
        TTableUnderTest t(argv[1]);
        t.File->Open();
        std::string what = argv[2];
        bool locked = what == "write" ? t.File->LockWrite()
                                      : t.File->LockRecord(static_cast<std::uint32_t>(std::stoul(what)));
        t.File->Close();
        return locked ? 0 : 1;
    } catch (const std::exception&) {
        return 2;
    }
}
