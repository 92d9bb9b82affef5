#pragma once
// TFields: a dataset's fields in definition order; owns them.

#include <memory>
#include <string>
#include <vector>

#include "platform/db/fields/Field.h"

namespace platform::db {

class TFields {
public:
    int Count() const { return static_cast<int>(fields_.size()); }
    TField& operator[](int index) const { return *fields_.at(static_cast<std::size_t>(index)); }
    // Without regard to case; nullptr when none.
    TField* FindField(const std::string& name) const;
    // "Field '%s' not found" when none.
    TField& FieldByName(const std::string& name) const;
    // The field of that dataset field number, nullptr when none.
    TField* FieldByNumber(int fieldNo) const;

    void Add(std::unique_ptr<TField> field);
    void Clear() { fields_.clear(); }

private:
    std::vector<std::unique_ptr<TField>> fields_;
};

}  // namespace platform::db
