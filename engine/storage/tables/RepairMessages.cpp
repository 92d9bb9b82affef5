/*
 * Builds the text lines that a table check reports and hands each finished line to the cursor.
 */
#include "engine/storage/tables/RepairMessages.h"

namespace vellum {

void LogRepairFinding(TCursorServices& cursor, bool verifyOnly, std::string_view finding,
                      std::string_view repairSuffix)
{
    std::string line(finding);
    if (!verifyOnly) line += repairSuffix;
    // The cut comes after the suffix is added, so an overlong line loses the end of its suffix
    // first.
    if (line.size() > MaxRepairLineLength) line.resize(MaxRepairLineLength);
    cursor.LogRepairMessage(line);
}

std::string RecordFinding(std::string_view text, std::uint32_t recordNumber)
{
    std::string line(text);
    line += " for physical record # ";
    line += std::to_string(recordNumber);
    return line;
}

}  // namespace vellum
