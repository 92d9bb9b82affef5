#pragma once
// Whether a table is held by another program or workstation: an exclusive open of the
// table that is closed again at once.

#include <string>

namespace qmzip {

class TTablesInUseCheck {
public:
    virtual ~TTablesInUseCheck() = default;
    // True when the exclusive open of the table file (an engine path ending in ".dat") fails
    // because someone else has it open (engine codes 11013, 10031, 10241). Any other
    // failure of the open is raised as it comes. Called on the GUI thread only.
    virtual bool InUse(const std::string& tablePath) = 0;
};

// The check through the table component: an exclusive open of the table by its path, on the
// default session (the program holds the components started).
class TEngineTablesInUseCheck : public TTablesInUseCheck {
public:
    bool InUse(const std::string& tablePath) override;
};

}  // namespace qmzip
