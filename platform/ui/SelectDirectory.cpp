/*
 * Lets the dialog service choose the folder, then deals with one that does not exist by refusing
 * it, asking or creating it, in that order. `directory` gives the starting folder and is
 * overwritten only on success, so a cancel, a No or an exception leaves it as it was.
 */
#include "platform/ui/SelectDirectory.h"

#include <QDir>
#include <QFileInfo>

#include "platform/ui/DialogService.h"
#include "platform/win/Exceptions.h"

namespace platform::ui {

const char* const kCreateFolderQuestion = "The specified directory does not exist. Create it?";

bool SelectDirectory(QString& directory, TSelectDirOpts options, int helpContext, QWidget* owner)
{
    TFolderRequest request;
    request.owner = owner;
    request.folder = directory;
    request.allowCreate = (options & sdAllowCreate) != 0;
    request.helpContext = helpContext;
    const std::optional<QString> chosen = Dialogs().ChooseFolder(request);
    if (!chosen || chosen->isEmpty()) return false;
    if (!QFileInfo(*chosen).isDir()) {
        if (!request.allowCreate) return false;
        if ((options & sdPrompt) != 0) {
            TMessageRequest ask{owner, {}, QString::fromLatin1(kCreateFolderQuestion), TMsgDlgType::mtConfirmation,
                                mbYes | mbNo};
            if (Dialogs().MessageDlg(ask) != mrYes) return false;
        }
        // mkpath makes missing parent folders as well. Without sdPerformCreate the answer is still
        // true, and the caller gets the path of a folder that does not exist yet.
        if ((options & sdPerformCreate) != 0 && !QDir().mkpath(*chosen))
            throw platform::Exception("Unable to create directory");
    }
    directory = *chosen;
    return true;
}

}  // namespace platform::ui
