// The long run of the several-users model: cursors of one session, of two sessions and of
// two processes on one folder, each mode over several seeds, every reply checked against
// the model of the USERS table, the files verified and compared at the end of each run.
// Prints one line per run and every disagreement.
//   cursor_users_bench [STEPS [SEEDS [FIRST_SEED]]]
// The same program serves the second process's actors:
//   cursor_users_bench --actors FOLDER COUNT

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/engine/core/cursor/UsersRun.h"

namespace {

std::string SelfProgram()
{
    char path[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace cursortest;
    if (argc == 4 && std::string(argv[1]) == "--actors") return ServeUserActors(argv[2], std::atoi(argv[3]));
    const long steps = argc > 1 ? std::atol(argv[1]) : 20000;
    const int seeds = argc > 2 ? std::atoi(argv[2]) : 5;
    const unsigned first = argc > 3 ? static_cast<unsigned>(std::atol(argv[3])) : 1;
    const std::string self = SelfProgram();
    auto peer = [&](const std::string& folder, int count) {
        return std::make_unique<testsupport::PeerProcess>(self,
                                                          std::vector<std::string>{"--actors", folder, std::to_string(count)});
    };
    long total = 0;
    std::printf("%-14s %6s %5s %8s %9s %9s %7s %9s %5s %4s\n", "mode", "actors", "seed", "steps", "checks",
                "conflicts", "commits", "rollbacks", "sound", "bad");
    for (TUsersMode mode : {TUsersMode::OneSession, TUsersMode::TwoSessions, TUsersMode::TwoProcesses}) {
        for (int s = 0; s < seeds; ++s) {
            const unsigned seed = first + static_cast<unsigned>(s);
            const int actors = 2 + static_cast<int>(seed % 3);
            const TUsersRunResult r = RunUsers(mode, actors, seed, steps, peer, [](const std::string& line) {
                std::printf("  disagreement: %s\n", line.c_str());
            });
            const long bad = r.Stats.Disagreements + r.EndDisagreements + (r.Sound ? 0 : 1);
            total += bad;
            std::printf("%-14s %6d %5u %8ld %9ld %9ld %7ld %9ld %5s %4ld\n", UsersModeName(mode), actors, seed,
                        r.Stats.Steps, r.Stats.Checks, r.Stats.Conflicts, r.Stats.Commits, r.Stats.Rollbacks,
                        r.Sound ? "yes" : "NO", bad);
            std::fflush(stdout);
        }
    }
    std::printf("disagreements in all: %ld\n", total);
    return total == 0 ? 0 : 1;
}
