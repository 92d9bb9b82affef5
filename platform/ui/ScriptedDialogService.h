#pragma once
// A dialog service for tests: it shows nothing, records every request in order and answers
// from queues the test fills beforehand. Install it with a TDialogServiceScope.
//
//   TScriptedDialogService dialogs;
//   TDialogServiceScope scope(dialogs);
//   dialogs.QueueFolderAnswer(TScriptedFolderAnswer::Folder("/srv/qdata"));
//   ... drive the form ...
//   EXPECT_EQ(dialogs.Messages().size(), 1u);

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/DialogService.h"

namespace platform::ui {

// What the person does in one folder dialog.
struct TScriptedFolderAnswer {
    enum class TKind { Cancel, Choose, TypeName };
    TKind kind = TKind::Cancel;
    std::string path;         // Choose: the item's path (empty: an item that is no file-system folder); TypeName: the typed name
    std::string displayName;  // Choose: the item's display name

    static TScriptedFolderAnswer Cancel() { return {}; }
    // A file-system folder (an engine path); its display name is its last component.
    static TScriptedFolderAnswer Folder(const std::string& path);
    // An item that is no file-system folder, such as a printer or a computer.
    static TScriptedFolderAnswer NonFolder(const std::string& displayName) { return {TKind::Choose, {}, displayName}; }
    // A typed name that names no item; the dialog asks its callback (BFFM_VALIDATEFAILEDA) and,
    // when the callback keeps it open, goes on with the next answer.
    static TScriptedFolderAnswer TypeName(const std::string& name) { return {TKind::TypeName, name, {}}; }
};

class TScriptedDialogService : public TDialogService {
public:
    struct TShownMessage {
        QWidget* owner;
        QString caption;
        QString text;
        TMsgDlgType type;
        TMsgDlgButtons buttons;
    };
    struct TShownFolderDialog {
        QWidget* owner = nullptr;
        std::string title;
        std::string root;  // the root item's path; empty: none
        std::uint32_t flags = 0;
        // What the callback set: the selection it opened at and the status text.
        std::string selection;
        std::string statusText;
        // Each typed name the callback was asked about, with its answers.
        std::vector<std::string> validated;
        std::vector<int> validateAnswers;
    };

    // Answers of the next boxes; a box with no queued answer is closed (ClosedAnswer).
    void QueueMessageAnswer(TModalResult answer) { messageAnswers_.push_back(answer); }
    // Answers of the next folder dialogs; with none left, a dialog is cancelled.
    void QueueFolderAnswer(const TScriptedFolderAnswer& answer) { folderAnswers_.push_back(answer); }
    // Answers of the next file choosers; with none left, a chooser is cancelled.
    void QueueFileAnswer(const std::optional<QString>& answer)
    {
        fileAnswers_.push_back(answer ? std::optional<QStringList>(QStringList{*answer}) : std::nullopt);
    }
    // Several files chosen at once (ChooseFiles); ChooseFile takes the first of them.
    void QueueFilesAnswer(const QStringList& answer) { fileAnswers_.push_back(answer); }
    // Answers of the next folder choosers of SelectDirectory; with none left, cancelled.
    void QueueChosenFolder(const std::optional<QString>& answer) { chosenFolders_.push_back(answer); }

    const std::vector<TShownMessage>& Messages() const { return messages_; }
    const std::vector<TShownFolderDialog>& FolderDialogs() const { return folderDialogs_; }
    const std::vector<TFileRequest>& FileRequests() const { return fileRequests_; }
    const std::vector<TFolderRequest>& FolderRequests() const { return folderRequests_; }
    // Queued answers no dialog has taken.
    std::size_t UnusedAnswers() const
    {
        return messageAnswers_.size() + folderAnswers_.size() + fileAnswers_.size() + chosenFolders_.size();
    }
    // Runs before each box is answered (a test can act while a box is up, as a person would
    // while an operation waits for the answer).
    void SetBeforeMessage(std::function<void(const TMessageRequest&)> hook) { beforeMessage_ = std::move(hook); }

    TModalResult MessageDlg(const TMessageRequest& request) override;
    std::unique_ptr<TItemIdList> BrowseForFolder(TBrowseInfo& info) override;
    std::optional<QString> ChooseFile(const TFileRequest& request) override;
    std::optional<QStringList> ChooseFiles(const TFileRequest& request) override;
    std::optional<QString> ChooseFolder(const TFolderRequest& request) override;

private:
    std::deque<TModalResult> messageAnswers_;
    std::deque<TScriptedFolderAnswer> folderAnswers_;
    std::deque<std::optional<QStringList>> fileAnswers_;
    std::deque<std::optional<QString>> chosenFolders_;
    std::vector<TFolderRequest> folderRequests_;
    std::function<void(const TMessageRequest&)> beforeMessage_;
    std::vector<TShownMessage> messages_;
    std::vector<TShownFolderDialog> folderDialogs_;
    std::vector<TFileRequest> fileRequests_;
};

}  // namespace platform::ui
