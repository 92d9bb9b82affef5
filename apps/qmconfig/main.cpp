// qmconfig: records the data and schedule folders in qms.ini.
#include "apps/qmconfig/ProgramBody.h"
#include "platform/ui/Application.h"

int main(int argc, char** argv)
{
    platform::ui::TApplication application(argc, argv);
    return qmconfig::RunQmConfig(application);
}
