// The long run of the differential test against SQLite: many seeds, larger tables and more
// statements than the test's fixed slice. Prints every seed that differs (with the statement
// and both results) and a summary; exits 1 when one did.
//   sql_differential_bench [first seed] [seeds] [rows per table] [statements per seed] [changes]
//   (defaults 1, 500, 60, 60, 1; changes 0 leaves out INSERT ... SELECT, UPDATE and DELETE)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/expr/ExpressionGlobals.h"
#include "engine/storage/tables/EngineGlobals.h"
#include "tests/engine/sql/SqliteDifferential.h"
#include "tests/support/TempFolder.h"

int main(int argc, char** argv)
{
    auto arg = [&](int i, long long normal) { return argc > i ? std::atoll(argv[i]) : normal; };
    const auto first = static_cast<std::uint64_t>(arg(1, 1));
    const long long seeds = arg(2, 500);
    sqldiff::TRunOptions options;
    options.MaxRows = static_cast<int>(arg(3, 60));
    options.Statements = static_cast<int>(arg(4, 60));
    if (arg(5, 1) == 0) options.Kinds.InsertSelect = options.Kinds.Update = options.Kinds.Delete = 0;
    vellum::InitializeExpressionGlobals();
    vellum::InitializeLibraryGlobals();
    const auto start = std::chrono::steady_clock::now();
    int failed = 0, statements = 0;
    for (long long n = 0; n < seeds; ++n) {
        testsupport::TempFolder folder;
        const std::string difference =
            sqldiff::RunSeed(first + static_cast<std::uint64_t>(n), folder.Path(), options, &statements);
        if (!difference.empty()) {
            ++failed;
            std::printf("%s\n", difference.c_str());
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%lld seeds from %llu, %d statements, %d seeds differ, %.1f s\n", seeds,
                static_cast<unsigned long long>(first), statements, failed, seconds);
    vellum::FinalizeLibraryGlobals();
    vellum::FinalizeExpressionGlobals();
    return failed == 0 ? 0 : 1;
}
