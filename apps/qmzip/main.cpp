// qmzip: dated backups and restores of the Quillmark folders, and a zip archive manager.
#include "apps/qmzip/ProgramBody.h"
#include "platform/ui/Application.h"

int main(int argc, char** argv)
{
    platform::ui::TApplication application(argc, argv);
    return qmzip::RunQmZip(application);
}
