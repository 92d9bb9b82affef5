#pragma once
// Wording of the findings of a table verification and repair. Verification logs a finding
// as found; repair logs the same text followed by what it did with it (", error fixed" and
// the like). Lines go to the cursor's log callback, cut at 255 characters.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/tables/TableServices.h"

namespace vellum {

// What a repair appends to the text of a finding.
constexpr std::string_view RepairFixed = ", error fixed";
constexpr std::string_view RepairCannotBeFixed = ", error cannot be fixed";
constexpr std::string_view RepairFieldRemoved = ", error fixed and field removed from index";
constexpr std::string_view RepairIndexRemoved = ", error fixed and index removed";

// Longest line the log callback receives.
constexpr std::size_t MaxRepairLineLength = 255;

// Logs the finding in the wording of the mode: as it stands when verifying, followed by
// the repair suffix when repairing.
void LogRepairFinding(TCursorServices& cursor, bool verifyOnly, std::string_view finding,
                      std::string_view repairSuffix = RepairFixed);

// The findings of one check: each is logged in the wording of the mode, and any finding
// makes the check unsound.
class TRepairFindings {
public:
    TRepairFindings(TCursorServices& cursor, bool verifyOnly) : cursor_(cursor), verifyOnly_(verifyOnly) {}

    void Log(std::string_view finding, std::string_view repairSuffix = RepairFixed)
    {
        LogRepairFinding(cursor_, verifyOnly_, finding, repairSuffix);
        sound_ = false;
    }
    bool Sound() const { return sound_; }

private:
    TCursorServices& cursor_;
    bool verifyOnly_;
    bool sound_ = true;
};

// Text + " for physical record # " + n, the tail of every record-bound finding.
std::string RecordFinding(std::string_view text, std::uint32_t recordNumber);

}  // namespace vellum
