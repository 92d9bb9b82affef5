#pragma once
// TMasterDataLink: a detail dataset's link to its master. Turning active resolves the
// fields and calls OnMasterChange; turning inactive clears them and calls OnMasterDisable; a
// record change of one of the fields (or of the whole record) calls OnMasterChange; a layout
// change counts as turning active again. TDetailDataLink adds GetDetailDataSet().

#include <functional>
#include <string>
#include <vector>

#include "platform/db/links/DataLink.h"
#include "platform/db/links/DataSource.h"

namespace platform::db {

class TMasterDataLink : public TDataLink {
public:
    std::function<void()> OnMasterChange;
    std::function<void()> OnMasterDisable;

    const std::string& FieldNames() const { return fieldNames_; }
    void SetFieldNames(const std::string& names);
    // Resolved through the master's GetFieldList while active, empty otherwise.
    const std::vector<TField*>& Fields() const { return fields_; }

protected:
    void ActiveChanged() override;
    void LayoutChanged() override;
    void RecordChanged(TField* field) override;

private:
    void ResolveFields();

    std::string fieldNames_;
    std::vector<TField*> fields_;
};

class TDetailDataLink : public TDataLink {
public:
    virtual TDataSet* GetDetailDataSet() { return nullptr; }
};

}  // namespace platform::db
