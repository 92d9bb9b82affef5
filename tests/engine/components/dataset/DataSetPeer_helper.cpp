// The other user of the dataset tests: a process of its own with one cursor on a table of a
// folder, driven one command line at a time (replies "ok" or "error CODE"):
//   open TABLE [exclusive]   opens the cursor (record-number order)
//   lock N                   reads record N with a record lock and keeps it
//   insert NUMBER NAME       appends a record (ID, Name, Number, Code) to the open table
//   delete NUMBER            deletes the record whose Number field holds NUMBER
//   close                    closes the cursor
//   exit                     ends at once
// End of input closes everything and ends.

#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "tests/support/CursorTableFixture.h"
#include "tests/support/EngineGlobalsScope.h"

namespace {

using namespace vellum;

// Steps through the table in record-number order to the record whose Number is n.
bool FindNumber(TDataCursor& cursor, const TFieldDescriptor& number, std::int32_t n, std::vector<std::uint8_t>& buffer)
{
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0)
        if (buffer[number.Offset] != 0 && GetI32(&buffer[number.Offset + 1u]) == n) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    testsupport::EngineGlobalsScope globals;
    auto session = std::make_unique<TDataSession>();
    // A refused lock is answered after a few short waits.
    session->SetLockRetryCount(2);
    session->SetLockWaitTime(10);
    TDataDirectory* directory = session->OpenDataDirectory("Agency", argv[1]);
    std::unique_ptr<TDataCursor> cursor;
    const std::vector<TFieldDescriptor> fields = cursortest::PolicyFields();
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "exit") {
            std::cout << "ok" << std::endl;
            std::_Exit(0);
        }
        try {
            if (command == "open") {
                std::string table, mode;
                in >> table >> mode;
                cursor = std::make_unique<TDataCursor>(directory);
                cursor->SetTableName(table);
                cursor->SetExclusive(mode == "exclusive");
                cursor->Open();
                cursor->SelectIndex(RecordNumberOrder);
            } else if (command == "lock") {
                std::uint32_t n = 0;
                in >> n;
                std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize(), 0);
                cursor->Refresh();
                if (!cursor->SetToRecordNumber(static_cast<std::int32_t>(n))) throw std::runtime_error("no record");
                EngineCode code = cursor->GetCurrentRecord(buffer.data(), false);
                if (code == 0) code = cursor->GetCurrentRecord(buffer.data(), true);
                if (code != 0) RaiseEngineError(code);
            } else if (command == "insert") {
                std::int32_t number = 0;
                std::string name;
                in >> number >> name;
                cursortest::TRecordImage image(fields, cursor->GetRecordBufferSize());
                image.SetString(2, name).SetInteger(3, number).SetString(4, "P");
                std::vector<std::uint8_t> buffer(image.Data(), image.Data() + cursor->GetRecordBufferSize());
                cursor->AppendRecord(buffer.data(), false);
            } else if (command == "delete") {
                std::int32_t number = 0;
                in >> number;
                std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize(), 0);
                if (!FindNumber(*cursor, fields[2], number, buffer)) throw std::runtime_error("no record");
                cursor->DeleteRecord(buffer.data(), false);
            } else if (command == "close") {
                cursor.reset();
            } else {
                throw std::runtime_error("unknown command");
            }
            std::cout << "ok" << std::endl;
        } catch (const EVellumEngineError& e) {
            std::cout << "error " << e.ErrorCode << std::endl;
        } catch (const std::exception& e) {
            std::cout << "error " << e.what() << std::endl;
        }
    }
    cursor.reset();
    session->CloseDataDirectory(directory);
    return 0;
}
