#pragma once
// FormRemovalTable: what the removal run deletes for a removal ID, built into the program.
// Nothing of it is read from a file: the ID of a removal list row only selects an entry. An
// entry names the MENU.DAT row to delete (by ObjectID), if any, and the form's image files in
// the program folder, in the order they are deleted. Every file name is a plain name (no
// delimiter, no ".."), and no two names are equal without regard to case.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qmpurge {

struct TFormRemovalEntry {
    std::int32_t id = 0;                    // the removal ID
    std::optional<std::int32_t> objectId;  // the MENU.DAT row to delete; none for the state groups
    std::vector<std::string> files;        // deleted from the program folder, in this order
};

// The entry of a removal ID, or nullptr when the table has none. The entry lives as long as
// the program.
const TFormRemovalEntry* FindFormRemoval(std::int32_t id);

// Every entry, in ID order.
const std::vector<TFormRemovalEntry>& FormRemovalTable();

// The state list of the form 137, 138 and 90 groups, in the order of their IDs.
extern const std::array<const char*, 51> RemovalStates;

// The files of the form 90 group for a two-letter code: "90" + code + ".wmf", ".cfm", "p2.wmf".
std::vector<std::string> StateFormFiles(const std::string& code);
// Asks deleteFile for each file of StateFormFiles(code) in order; the results are not looked at.
void RemoveStateFormFiles(const std::string& code, const std::function<void(const std::string&)>& deleteFile);

}  // namespace qmpurge
