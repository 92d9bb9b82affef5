/*
 * Translates a help command into an HTML Help call and hands it to the viewer installed at that
 * moment, held in one global pointer that scopes set and restore.
 */
#include "platform/ui/HelpService.h"

namespace platform::ui {

namespace {

class TNoHelpViewer : public THelpViewer {
public:
    void Show(const THelpCall&) override {}
};

THelpViewer* g_installed = nullptr;

}  // namespace

THelpCall RouteHelp(const std::string& helpFile, int command, std::intptr_t data)
{
    switch (command) {
    case HELP_CONTEXT:
    case HELP_CONTEXTPOPUP: return {helpFile, HH_HELP_CONTEXT, data};
    case HELP_QUIT: return {std::string(), HH_CLOSE_ALL, 0};
    case HELP_KEY: return {helpFile, HH_DISPLAY_INDEX, data};
    default: return {helpFile, HH_DISPLAY_TOPIC, 0};
    }
}

THelpViewer& HelpViewer()
{
    if (g_installed != nullptr) return *g_installed;
    // Built on first use and kept for the process, so the returned reference stays valid.
    static TNoHelpViewer none;
    return none;
}

THelpViewerScope::THelpViewerScope(THelpViewer& viewer) : previous_(g_installed) { g_installed = &viewer; }

// With scope B inside scope A, ending B brings back A's viewer.
THelpViewerScope::~THelpViewerScope() { g_installed = previous_; }

bool ShowHelp(const std::string& helpFile, int command, std::intptr_t data)
{
    HelpViewer().Show(RouteHelp(helpFile, command, data));
    return true;
}

}  // namespace platform::ui
