// qmrepair: repairs, and on request compacts, every table of the Quillmark data or schedule
// folder.
#include "apps/qmrepair/ProgramBody.h"
#include "platform/ui/Application.h"

int main(int argc, char** argv)
{
    platform::ui::TApplication application(argc, argv);
    return qmrepair::RunQmRepair(application);
}
