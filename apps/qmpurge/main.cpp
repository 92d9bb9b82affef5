// qmpurge: takes the obsolete forms the user ticks out of a Quillmark installation.
#include "apps/qmpurge/ProgramBody.h"
#include "platform/ui/Application.h"

int main(int argc, char** argv)
{
    platform::ui::TApplication application(argc, argv);
    return qmpurge::RunQmPurge(application);
}
