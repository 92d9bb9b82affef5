/*
 * Maps help commands to HTML Help calls with a plain switch, behind one process-wide object.
 */
#include "apps/qmzip/UseHTMLHelp.h"

namespace qmzip {

THtmlHelpCall RouteHelp(const std::string& helpFile, int command, std::intptr_t data)
{
    switch (command) {
    case HELP_CONTEXT:
    case HELP_CONTEXTPOPUP: return {helpFile, HH_HELP_CONTEXT, data};
    case HELP_QUIT: return {std::string(), HH_CLOSE_ALL, 0};
    case HELP_KEY: return {helpFile, HH_DISPLAY_INDEX, data};
    // HELP_CONTENTS lands here, as does an unknown command; the data is dropped.
    default: return {helpFile, HH_DISPLAY_TOPIC, 0};
    }
}

TUseHTMLHelp& TUseHTMLHelp::Instance()
{
    static TUseHTMLHelp instance;
    return instance;
}

bool TUseHTMLHelp::Help(int command, std::intptr_t data)
{
    // Stored before the hook runs, so LastCall already shows this request inside Viewer.
    lastCall_ = RouteHelp(helpFile_, command, data);
    if (Viewer) Viewer(lastCall_);
    return true;
}

}  // namespace qmzip
