/*
 * Answers dialog requests from queues, one queue per kind of dialog. A request is recorded even
 * when its queue is empty, and then counts as closed or cancelled. Folder dialogs also drive the
 * caller's browse callback, whose messages come back through TRecordingWindow into the record of
 * that dialog.
 */
#include "platform/ui/ScriptedDialogService.h"

namespace platform::ui {

namespace {

// The open dialog as the callback sees it: records what the callback sets.
class TRecordingWindow : public TBrowseWindow {
public:
    explicit TRecordingWindow(TScriptedDialogService::TShownFolderDialog& shown) : shown_(shown) {}

    // Records a text only when wParam is 1 and lParam is not null. lParam is read as a narrow C
    // string and copied, so the callback's buffer need not last.
    std::intptr_t SendMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override
    {
        const char* text = reinterpret_cast<const char*>(lParam);
        if (wParam != 1 || text == nullptr) return 0;
        if (message == BFFM_SETSELECTIONA) shown_.selection = text;
        if (message == BFFM_SETSTATUSTEXTA) shown_.statusText = text;
        return 0;
    }

private:
    TScriptedDialogService::TShownFolderDialog& shown_;
};

}  // namespace

// Trailing separators are dropped for the name only: "/srv/qdata/" keeps its path and is named
// "qdata". A lone "/" is its own name, since nothing follows the separator.
TScriptedFolderAnswer TScriptedFolderAnswer::Folder(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
    const std::size_t slash = trimmed.find_last_of("/\\");
    const std::string name = slash == std::string::npos || slash + 1 == trimmed.size() ? trimmed : trimmed.substr(slash + 1);
    return {TKind::Choose, path, name};
}

TModalResult TScriptedDialogService::MessageDlg(const TMessageRequest& request)
{
    messages_.push_back({request.owner, request.caption, request.text, request.type, request.buttons});
    // The hook runs before the queue is looked at, so it can still queue the answer to this very
    // box.
    if (beforeMessage_) beforeMessage_(request);
    if (messageAnswers_.empty()) return ClosedAnswer(request.buttons);
    const TModalResult answer = messageAnswers_.front();
    messageAnswers_.pop_front();
    return answer;
}

std::unique_ptr<TItemIdList> TScriptedDialogService::BrowseForFolder(TBrowseInfo& info)
{
    TShownFolderDialog shown;
    shown.owner = info.hwndOwner;
    shown.title = info.lpszTitle;
    shown.root = info.pidlRoot != nullptr ? info.pidlRoot->path : std::string();
    shown.flags = info.ulFlags;
    TRecordingWindow window(shown);
    // The callback hears of the opening before any answer is taken, so the record has its initial
    // selection even if the dialog is then cancelled.
    if (info.lpfn != nullptr) info.lpfn(&window, BFFM_INITIALIZED, 0, info.lParam);

    std::unique_ptr<TItemIdList> chosen;
    // One dialog may use several answers. With a typed name and then a folder queued, a nonzero
    // callback result goes on to choose the folder; a result of 0 closes the dialog with nothing
    // chosen and leaves the folder for the next one.
    while (!folderAnswers_.empty()) {
        const TScriptedFolderAnswer answer = folderAnswers_.front();
        folderAnswers_.pop_front();
        if (answer.kind == TScriptedFolderAnswer::TKind::TypeName) {
            const int keep = info.lpfn != nullptr
                                 ? info.lpfn(&window, BFFM_VALIDATEFAILEDA,
                                             reinterpret_cast<std::intptr_t>(answer.path.c_str()), info.lParam)
                                 : 0;
            shown.validated.push_back(answer.path);
            shown.validateAnswers.push_back(keep);
            if (keep != 0) continue;
        } else if (answer.kind == TScriptedFolderAnswer::TKind::Choose) {
            chosen = std::make_unique<TItemIdList>(TItemIdList{answer.path, answer.displayName});
            // Cut to one character less than MAX_PATH, as a Win32 buffer of that size also holds
            // the terminator.
            if (info.pszDisplayName != nullptr) *info.pszDisplayName = answer.displayName.substr(0, MAX_PATH - 1);
        }
        break;
    }
    // The record is added last, so FolderDialogs() does not show a dialog while its callback is
    // still running.
    folderDialogs_.push_back(std::move(shown));
    return chosen;
}

// Goes through ChooseFiles, so both share one queue and one list of requests.
std::optional<QString> TScriptedDialogService::ChooseFile(const TFileRequest& request)
{
    const std::optional<QStringList> chosen = ChooseFiles(request);
    if (!chosen || chosen->isEmpty()) return std::nullopt;
    return chosen->front();
}

std::optional<QStringList> TScriptedDialogService::ChooseFiles(const TFileRequest& request)
{
    fileRequests_.push_back(request);
    if (fileAnswers_.empty()) return std::nullopt;
    // An empty list counts as a cancel, like nullopt, and is still taken off the queue.
    const bool chosen = fileAnswers_.front().has_value() && !fileAnswers_.front()->isEmpty();
    QStringList files = chosen ? *fileAnswers_.front() : QStringList();
    fileAnswers_.pop_front();
    if (!chosen) return std::nullopt;
    return files;
}

std::optional<QString> TScriptedDialogService::ChooseFolder(const TFolderRequest& request)
{
    folderRequests_.push_back(request);
    if (chosenFolders_.empty()) return std::nullopt;
    const std::optional<QString> answer = chosenFolders_.front();
    chosenFolders_.pop_front();
    return answer;
}

}  // namespace platform::ui
