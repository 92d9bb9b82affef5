#pragma once
// Field definitions: what a dataset's fields are made from at open.

#include <memory>
#include <string>
#include <vector>

#include "platform/db/fields/Field.h"

namespace platform::db {

class TDataSet;

class TFieldDef {
public:
    std::string Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    int Precision = 0;
    bool Required = false;
    int FieldNo = 0;

    // The field of its class, nullptr for a type without one.
    std::unique_ptr<TField> CreateField(TDataSet& dataSet) const;
};

// Owned by a dataset; every change tells the dataset (DefChanged).
class TFieldDefs {
public:
    explicit TFieldDefs(TDataSet& dataSet) : dataSet_(dataSet) {}

    // Field numbers run 1, 2, ... in order of adding.
    TFieldDef& Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
    void Clear();
    int Count() const { return static_cast<int>(defs_.size()); }
    const TFieldDef& operator[](int index) const { return defs_.at(static_cast<std::size_t>(index)); }
    TFieldDef& operator[](int index) { return defs_.at(static_cast<std::size_t>(index)); }
    // Both without regard to case; Find raises "Field '%s' not found".
    const TFieldDef& Find(const std::string& name) const;
    int IndexOf(const std::string& name) const;
    void Assign(const TFieldDefs& other);

    bool Updated() const { return updated_; }
    void SetUpdated(bool value) { updated_ = value; }
    // Calls the dataset's InitFieldDefs when not updated.
    void Update();

private:
    void Changed();

    TDataSet& dataSet_;
    std::vector<TFieldDef> defs_;
    bool updated_ = false;
};

// The trimmed names of a ";" list; empty names are left out.
std::vector<std::string> SplitFieldNames(const std::string& text);

}  // namespace platform::db
