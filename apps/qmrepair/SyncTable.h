#pragma once
// TSyncTable: the table component with the next key of a table whose first field numbers its
// records (the ACORD log's AcordID). KeyField is kept for the forms that set it; NextKey does
// not read it.

#include <cstdint>
#include <string>

#include "engine/components/table/VellumTable.h"

namespace qmrepair {

class TSyncTable : public vellum::TVellumTable {
public:
    explicit TSyncTable(platform::db::TComponent* owner) : TVellumTable(owner) {}

    const std::string& KeyField() const { return keyField_; }
    void SetKeyField(const std::string& value) { keyField_ = value; }

    // The first field of the last record in primary-index order, plus 1; 1 for an empty
    // table. Read through a table of its own, so a record pending here is not counted.
    virtual std::int32_t NextKey();

private:
    std::string keyField_;
};

}  // namespace qmrepair
