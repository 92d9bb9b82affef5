#pragma once
// The help routing of qmzip: each help request of the application (command, data) becomes
// one HTML Help call on the help file. No HTML Help viewer exists here, so the call is
// handed to a viewer hook (none by default) and remembered.

#include <cstdint>
#include <functional>
#include <string>

namespace qmzip {

// Help commands of the application.
constexpr int HELP_CONTEXT = 1;
constexpr int HELP_QUIT = 2;
constexpr int HELP_CONTENTS = 3;
constexpr int HELP_CONTEXTPOPUP = 8;
constexpr int HELP_KEY = 257;

// HTML Help commands.
constexpr int HH_DISPLAY_TOPIC = 0;
constexpr int HH_DISPLAY_INDEX = 2;
constexpr int HH_HELP_CONTEXT = 15;
constexpr int HH_CLOSE_ALL = 18;

struct THtmlHelpCall {
    std::string file;  // empty for HH_CLOSE_ALL
    int command = HH_DISPLAY_TOPIC;
    std::intptr_t data = 0;
    bool operator==(const THtmlHelpCall&) const = default;
};

// The HTML Help call of one help request.
THtmlHelpCall RouteHelp(const std::string& helpFile, int command, std::intptr_t data);

class TUseHTMLHelp {
public:
    // The one instance of the process (GUI thread only).
    static TUseHTMLHelp& Instance();

    void SetHelpFile(std::string file) { helpFile_ = std::move(file); }
    const std::string& HelpFile() const { return helpFile_; }
    // Routes the request; answers true (handled, the platform's own help is never called).
    bool Help(int command, std::intptr_t data);
    const THtmlHelpCall& LastCall() const { return lastCall_; }
    std::function<void(const THtmlHelpCall&)> Viewer;

private:
    std::string helpFile_;
    THtmlHelpCall lastCall_;
};

}  // namespace qmzip
