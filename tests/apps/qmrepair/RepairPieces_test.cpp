// The small rules of the run: the progress position, the private folder, the help routing.
#include <gtest/gtest.h>

#include "apps/qmrepair/PrivateFolder.h"
#include "apps/qmrepair/RepairProgress.h"
#include "apps/qmrepair/RepairSettings.h"
#include "platform/ui/HelpService.h"

namespace {

TEST(RepairProgress, HalvesRoundUpwardAndTheLastTableGivesOneHundred)
{
    struct TCase {
        int done, count, position;
    };
    // 1 of 8 is 12.5 and gives 13, and 1 of 200 is 0.5 and gives 1, while 1 of 201 falls just
    // under a half and gives 0. 199 of 200 is 99.5, so 100 can appear before the last table.
    const TCase cases[] = {{1, 3, 33}, {2, 3, 67}, {3, 3, 100}, {1, 1, 100}, {1, 8, 13}, {3, 8, 38},
                           {1, 200, 1}, {1, 201, 0}, {199, 200, 100}, {7, 10, 70}, {1, 2, 50}};
    for (const TCase& c : cases) EXPECT_EQ(qmrepair::RepairProgressPosition(c.done, c.count), c.position) << c.done << "/" << c.count;
}

TEST(PrivateFolder, TheProgramFolderOnlyWhenWritableAndShortEnough)
{
    const auto yes = [](const std::string&) { return true; };
    const auto no = [](const std::string&) { return false; };
    EXPECT_EQ(qmrepair::ChoosePrivateDir("/opt/qms/", yes), "/opt/qms/");
    EXPECT_EQ(qmrepair::ChoosePrivateDir("/opt/qms/", no), "");
    EXPECT_EQ(qmrepair::ChoosePrivateDir("", yes), "");
    // 1 + 253 + 1 makes 255 characters, the longest folder accepted. The next line has 256 and
    // gets the empty answer even though the folder is writable.
    const std::string fits = "/" + std::string(253, 'a') + "/";
    EXPECT_EQ(qmrepair::ChoosePrivateDir(fits, yes), fits);
    EXPECT_EQ(qmrepair::ChoosePrivateDir("/" + std::string(254, 'a') + "/", yes), "");
}

TEST(RepairSettings, FoldersGetTheirDelimiter)
{
    EXPECT_EQ(qmrepair::WithDelimiter("/q/Data"), "/q/Data/");
    EXPECT_EQ(qmrepair::WithDelimiter("/q/Data/"), "/q/Data/");
    // A closing backslash counts as a delimiter too, so no slash is added after it.
    EXPECT_EQ(qmrepair::WithDelimiter("c:\\q\\Data\\"), "c:\\q\\Data\\");
}

TEST(HelpService, CommandsBecomeTheirHtmlHelpCalls)
{
    using namespace platform::ui;
    struct TCase {
        int command;
        std::intptr_t data;
        THelpCall call;
    };
    const std::string file = "/opt/qms/qmhelp.chm";
    // HELP_QUIT drops both file and data, HELP_CONTEXTPOPUP is routed like HELP_CONTEXT, and the
    // unlisted command 3 falls back to the topic call with its data 44 replaced by 0.
    const TCase cases[] = {
        {HELP_CONTEXT, 163, {file, HH_HELP_CONTEXT, 163}}, {HELP_CONTEXTPOPUP, 7, {file, HH_HELP_CONTEXT, 7}},
        {HELP_QUIT, 5, {"", HH_CLOSE_ALL, 0}},            {HELP_KEY, 99, {file, HH_DISPLAY_INDEX, 99}},
        {3, 44, {file, HH_DISPLAY_TOPIC, 0}},
    };
    for (const TCase& c : cases) EXPECT_EQ(RouteHelp(file, c.command, c.data), c.call) << c.command;

    class TRecording : public THelpViewer {
    public:
        std::vector<THelpCall> calls;
        void Show(const THelpCall& call) override { calls.push_back(call); }
    } viewer;
    {
        // The viewer is installed for this block alone; the call after it must succeed without
        // being recorded.
        THelpViewerScope scope(viewer);
        EXPECT_TRUE(ShowHelp(file, HELP_CONTEXT, 163));
    }
    EXPECT_TRUE(ShowHelp(file, HELP_CONTEXT, 1));  // the default viewer shows nothing
    EXPECT_EQ(viewer.calls, (std::vector<THelpCall>{{file, HH_HELP_CONTEXT, 163}}));
}

}  // namespace
