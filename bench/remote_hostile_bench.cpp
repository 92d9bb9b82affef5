// The remote client against a hostile loopback server, at length: sessions of connect,
// login, directory, table and cursor requests, each reply sound or one of the hostile kinds
// (every server version, compressed and not), and a table of what was sent and what ended
// how. Built under the sanitizers it reports the crashes and sanitizer findings by ending
// the program. Arguments: sessions (default 2000), seed (default 20261217).
#include <cstdio>
#include <cstdlib>

#include "tests/engine/core/remote/HostileCampaign.h"

int main(int argc, char** argv)
{
    using namespace hostiletest;
    const int sessions = argc > 1 ? std::atoi(argv[1]) : 2000;
    const auto seed = static_cast<std::uint32_t>(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20261217u);
    const TCampaignTotals totals = RunHostileCampaign(sessions, seed);
    int hostile = 0;
    for (int k = 1; k < KindCount; ++k) hostile += totals.ByKind[k];
    std::printf("%-30s %10s\n", "reply kind", "sent");
    for (int k = 0; k < KindCount; ++k) std::printf("%-30s %10d\n", KindName(static_cast<TReplyKind>(k)), totals.ByKind[k]);
    std::printf("\nsessions %d, replies %d (hostile %d), engine errors raised %d, other exceptions %d, hangs %d,"
                " longest session %.2f s, crashes 0\n",
                totals.Sessions, totals.Replies, hostile, totals.EngineErrors, totals.OtherExceptions, totals.Hangs,
                totals.LongestSessionSeconds);
    return totals.Hangs == 0 && totals.OtherExceptions == 0 ? 0 : 1;
}
