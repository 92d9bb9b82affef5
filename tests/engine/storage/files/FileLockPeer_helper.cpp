// The other user of the cross-process file tests: holds files and locks on command.
// Reads one command per line from stdin and answers one line on stdout:
//   open NAME shared|exclusive  -> "ok SLOT" | "err CODE"
//   create NAME                 -> "ok SLOT" | "err CODE"
//   lock SLOT OFFSET LENGTH     -> "ok" | "refused"
//   unlock SLOT OFFSET LENGTH   -> "ok" | "refused"
//   close SLOT                  -> "ok"
//   probe NAME                  -> opens and closes a second descriptor of the file: "ok" | "err CODE"
//   exit                        -> ends at once, without closing anything
// End of input closes everything and ends.

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/tables/EngineGlobals.h"
#include "engine/storage/files/FileHandler.h"
#include "platform/win/FileApi.h"
#include "platform/win/LastError.h"

namespace {

using vellum::TFileHandler;

std::vector<std::unique_ptr<TFileHandler>> g_handlers;

TFileHandler* Slot(std::size_t slot) { return slot < g_handlers.size() ? g_handlers[slot].get() : nullptr; }

std::string OpenOrCreate(const std::string& name, bool create, bool exclusive)
{
    auto handler = std::make_unique<TFileHandler>();
    handler->SetFileName(name);
    handler->SetExclusive(exclusive);
    try {
        if (create) handler->CreateFile();
        else handler->Open();
    } catch (const vellum::EVellumEngineError& e) {
        return "err " + std::to_string(e.ErrorCode);
    }
    g_handlers.push_back(std::move(handler));
    return "ok " + std::to_string(g_handlers.size() - 1);
}

std::string Run(const std::string& line)
{
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "open" || command == "create") {
        std::string name, mode;
        in >> name >> mode;
        return OpenOrCreate(name, command == "create", mode == "exclusive");
    }
    if (command == "lock" || command == "unlock") {
        std::size_t slot = 0;
        std::int64_t offset = 0, length = 0;
        in >> slot >> offset >> length;
        TFileHandler* handler = Slot(slot);
        if (handler == nullptr) return "refused";
        return handler->LockRegion(command == "lock", offset, length) ? "ok" : "refused";
    }
    if (command == "close") {
        std::size_t slot = 0;
        in >> slot;
        if (TFileHandler* handler = Slot(slot)) handler->Close();
        return "ok";
    }
    if (command == "probe") {
        std::string name;
        in >> name;
        namespace pw = platform::win;
        pw::HANDLE h = pw::CreateFile(name, pw::GENERIC_READ, pw::FILE_SHARE_READ | pw::FILE_SHARE_WRITE,
                                      pw::OPEN_EXISTING, 0);
        if (h == pw::INVALID_HANDLE_VALUE) return "err " + std::to_string(pw::GetLastError());
        pw::CloseHandle(h);
        return "ok";
    }
    if (command == "exit") std::_Exit(0);
    return "unknown";
}

}  // namespace

int main()
{
    vellum::InitializeLibraryGlobals();
    std::string line;
    while (std::getline(std::cin, line)) {
        std::cout << Run(line) << std::endl;
    }
    g_handlers.clear();
    vellum::FinalizeLibraryGlobals();
    return 0;
}
