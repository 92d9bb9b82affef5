#pragma once
// Index definitions of a dataset that has indexes.

#include <functional>
#include <string>
#include <vector>

#include "platform/db/base/SameName.h"
#include "platform/db/fields/Options.h"

namespace platform::db {

struct TIndexDef {
    std::string Name;
    std::string Fields;  // names joined by ";"
    TIndexOptions Options;
};

class TIndexDefs {
public:
    // Called by Update() when not updated (the dataset's UpdateIndexDefs).
    explicit TIndexDefs(std::function<void()> update = {}) : update_(std::move(update)) {}

    TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options);
    void Clear() { defs_.clear(); }
    int Count() const { return static_cast<int>(defs_.size()); }
    const TIndexDef& operator[](int index) const { return defs_.at(static_cast<std::size_t>(index)); }
    // Without regard to case; Find raises EDatabaseError "Index '%s' not found".
    const TIndexDef& Find(const std::string& name) const;
    int IndexOf(const std::string& name) const;
    void Assign(const TIndexDefs& other) { defs_ = other.defs_; updated_ = other.updated_; }

    bool Updated() const { return updated_; }
    void SetUpdated(bool value) { updated_ = value; }
    void Update();

private:
    std::function<void()> update_;
    std::vector<TIndexDef> defs_;
    bool updated_ = false;
};

}  // namespace platform::db
