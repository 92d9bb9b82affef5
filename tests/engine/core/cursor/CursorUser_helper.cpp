// The second process of the several-users model: actors on the USERS table of a folder.
//   core_CursorUser_helper FOLDER COUNT
// One command a line ("K command", K the actor), one reply a line (UserActor.h).

#include <cstdlib>

#include "tests/engine/core/cursor/UsersRun.h"

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    return cursortest::ServeUserActors(argv[1], std::atoi(argv[2]));
}
