// The other user of the shared-table tests: a session of its own that opens tables and
// takes table and record locks on command. One command per line on stdin, one reply line:
//   open DIR NAME [exclusive]     -> "ok" | "err CODE"   (directory DIR, table NAME)
//   close NAME                    -> "ok" | "err CODE"
//   lockread NAME                 -> "ok DROPPED IDXSLOT BLBSLOT" | "err CODE"
//   unlockread NAME, lockwrite NAME, unlockwrite NAME      -> "ok" | "err CODE"
//   lockrecord NAME N, unlockrecord NAME N                 -> "ok" | "err CODE"
//   read NAME N                   -> "ok VALUE" | "err CODE"  (Count of record N, under a read lock)
//   write NAME N VALUE            -> "ok" | "err CODE"  (write lock, change, flush, release)
//   start | commit | interval | rollback                   -> "ok" | "err CODE"  (directory transaction)
//   retry TRIES PAUSE             -> "ok"  (caps the file-lock retries)
//   retrycount N | waittime MS    -> "ok"  (session's record-lock parameters)
//   random S                      -> "ok"  (every read slot drawn is S)
//   probe PATH OFFSET LENGTH      -> "locked" | "free"  (raw OFD query from a new descriptor)
//   pid                           -> "ok PID"
//   exit                          -> ends at once, without closing anything
// End of input closes everything and ends.

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LockRetry.h"
#include "engine/storage/base/PathHelpers.h"
#include "engine/storage/tables/EngineGlobals.h"
#include "platform/win/Clock.h"
#include "tests/engine/core/table/TableTestSupport.h"

namespace {

using namespace vellum;

TDataSession* g_session = nullptr;
TDataDirectory* g_directory = nullptr;
std::map<std::string, TDataTable*> g_tables;

TDataTable* Table(const std::string& name)
{
    auto it = g_tables.find(name);
    if (it == g_tables.end()) RaiseEngineError(VELLUM_OSENOENT);
    return it->second;
}

std::string Run(const std::string& line)
{
    std::istringstream in(line);
    std::string command, name;
    in >> command;
    try {
        if (command == "open") {
            std::string dir, mode;
            in >> dir >> name >> mode;
            if (g_directory == nullptr) g_directory = g_session->OpenDataDirectory("DB", dir);
            TDataTable* table = nullptr;
            const int result = g_directory->OpenTable(name, table, false, false, false, false, false, mode == "exclusive");
            if (result != 0) return "err " + std::to_string(-result);
            g_tables[name] = table;
            return "ok";
        }
        if (command == "close") {
            in >> name;
            g_directory->CloseTable(Table(name), false, false, false);
            g_tables.erase(name);
            return "ok";
        }
        if (command == "lockread") {
            in >> name;
            TDataTable* t = Table(name);
            const bool dropped = t->LockRead();
            return "ok " + std::to_string(dropped ? 1 : 0) + " " + std::to_string(t->OperationReadLock().IndexSlot) +
                   " " + std::to_string(t->OperationReadLock().BlobSlot);
        }
        if (command == "unlockread") {
            in >> name;
            Table(name)->UnlockRead();
            return "ok";
        }
        if (command == "lockwrite") {
            in >> name;
            Table(name)->LockWrite();
            return "ok";
        }
        if (command == "unlockwrite") {
            in >> name;
            Table(name)->UnlockWrite();
            return "ok";
        }
        if (command == "lockrecord" || command == "unlockrecord") {
            std::uint32_t n = 0;
            in >> name >> n;
            // As a cursor operation, which ends by giving back the read lock it took.
            if (command == "lockrecord") {
                TDataTable* t = Table(name);
                const bool held = t->OperationReadLock().Held;
                t->LockRecord(n);
                if (!held) t->UnlockRead();
            } else {
                Table(name)->UnlockRecord(n);
            }
            return "ok";
        }
        if (command == "read") {
            std::uint32_t n = 0;
            in >> name >> n;
            TDataTable* t = Table(name);
            t->LockRead();
            std::int32_t value = 0;
            try {
                value = tabletest::ReadCount(*t, n);
            } catch (...) {
                t->UnlockRead();
                throw;
            }
            t->UnlockRead();
            return "ok " + std::to_string(value);
        }
        if (command == "write") {
            std::uint32_t n = 0;
            std::int32_t value = 0;
            in >> name >> n >> value;
            tabletest::WriteCount(*Table(name), n, value);
            return "ok";
        }
        if (command == "start") {
            g_directory->StartTransaction(false);
            return "ok";
        }
        if (command == "commit" || command == "interval") {
            g_directory->CommitTransaction(command == "commit", false, false);
            return "ok";
        }
        if (command == "rollback") {
            g_directory->RollbackTransaction(false);
            return "ok";
        }
        if (command == "retry") {
            int tries = 1, pause = 0;
            in >> tries >> pause;
            SetLockRetryPolicy(CappedLockRetryPolicy(tries, pause));
            return "ok";
        }
        if (command == "retrycount") {
            int n = 0;
            in >> n;
            g_session->SetLockRetryCount(static_cast<std::uint8_t>(n));
            return "ok";
        }
        if (command == "waittime") {
            int ms = 0;
            in >> ms;
            g_session->SetLockWaitTime(static_cast<std::uint16_t>(ms));
            return "ok";
        }
        if (command == "random") {
            std::int32_t slot = 1;
            in >> slot;
            platform::win::SetRandomFunction([slot](std::int32_t) { return slot; });
            return "ok";
        }
        if (command == "probe") {
            std::string path;
            std::int64_t offset = 0, length = 0;
            in >> path >> offset >> length;
            return tabletest::RangeLocked(path, offset, length) ? "locked" : "free";
        }
        if (command == "pid") return "ok " + std::to_string(::getpid());
        if (command == "exit") std::_Exit(0);
    } catch (const EVellumEngineError& e) {
        return "err " + std::to_string(e.ErrorCode);
    }
    return "unknown";
}

}  // namespace

int main()
{
    InitializeLibraryGlobals();
    g_session = new TDataSession(false);
    // The peer may be killed or leave through "exit": its own private folder goes now, as
    // it needs none (no temporary index, no sort).
    std::error_code ec;
    std::filesystem::remove(StripTrailingBackslashes(g_session->GetOwnPrivateDir().View()).Str(), ec);
    std::string line;
    while (std::getline(std::cin, line)) std::cout << Run(line) << std::endl;
    delete g_session;
    FinalizeLibraryGlobals();
    return 0;
}
