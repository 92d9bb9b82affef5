#pragma once
// The folder choice of the programs (the platform's SelectDirectory): a chooser through the
// dialog service that opens at a folder and may create the folder that was named.

#include <QString>
#include <cstdint>

class QWidget;

namespace platform::ui {

using TSelectDirOpts = std::uint32_t;
constexpr TSelectDirOpts sdAllowCreate = 1u << 0;    // a folder that does not exist may be named
constexpr TSelectDirOpts sdPerformCreate = 1u << 1;  // such a folder is created
constexpr TSelectDirOpts sdPrompt = 1u << 2;         // after a Yes to "does not exist. Create it?"

// The text of the sdPrompt question.
extern const char* const kCreateFolderQuestion;

// Shows the chooser at `directory` (an operating-system path) and puts the chosen folder
// there. Answers false when cancelled, or when the prompt is answered No. Throws
// platform::Exception "Unable to create directory" when the folder cannot be created.
bool SelectDirectory(QString& directory, TSelectDirOpts options, int helpContext, QWidget* owner = nullptr);

}  // namespace platform::ui
