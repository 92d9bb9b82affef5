#pragma once
// Shared pieces of the dataset framework tests: an in-memory table with an Id column whose
// window can be read slot by slot, and a collector for the error display.

#include <string>
#include <vector>

#include "platform/db/base/ErrorDisplay.h"
#include "platform/db/memory/MemTable.h"

namespace dbtest {

using namespace platform::db;

class TWindowTable : public TMemTable {
public:
    explicit TWindowTable(TComponent* owner = nullptr) : TMemTable(owner) {}

    // The Id of every window slot, slot 0 first.
    std::vector<int> WindowIds()
    {
        std::vector<int> ids;
        for (int i = 0; i < WindowCount(); ++i) {
            const int old = SwapActiveRecord(i);
            ids.push_back(FieldByName("Id").AsInteger());
            SwapActiveRecord(old);
        }
        return ids;
    }
};

// Defines Id (integer) and Name (string 20), opens, and appends rows with Ids 1..count.
inline void OpenWithRows(TMemTable& table, int count)
{
    table.FieldDefs().Add("Id", ftInteger);
    table.FieldDefs().Add("Name", ftString, 20);
    table.Open();
    for (int i = 1; i <= count; ++i) {
        table.Append();
        table.FieldByName("Id").SetAsInteger(i);
        table.Post();
    }
    table.First();
}

// Collects what reaches the error display while alive.
class TErrorCollector {
public:
    TErrorCollector()
    {
        old_ = SetExceptionHandler([this](const std::exception& e) { messages.push_back(e.what()); });
    }
    ~TErrorCollector() { SetExceptionHandler(old_); }
    std::vector<std::string> messages;

private:
    TExceptionHandler old_;
};

}  // namespace dbtest
