#pragma once
// A run of the several-users model on a USERS table of a temporary folder: the actors are
// cursors of one session, of two sessions, or of this process and a second one (which
// serves its actors with ServeUserActors). At the end every cursor is closed, the table's
// files must verify sound and every order must hold exactly the model's records.

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/base/LockRetry.h"
#include "tests/engine/core/cursor/UserActor.h"
#include "tests/engine/core/cursor/UsersModel.h"
#include "tests/support/PeerProcess.h"

namespace cursortest {

enum class TUsersMode { OneSession, TwoSessions, TwoProcesses };

inline const char* UsersModeName(TUsersMode mode)
{
    switch (mode) {
    case TUsersMode::OneSession:
        return "one session";
    case TUsersMode::TwoSessions:
        return "two sessions";
    default:
        return "two processes";
    }
}

// Lock waits of the runs: a refused record lock is answered after a try or two. With other
// sessions on the table every read checks for their changes: only then is every answer exact
// (by default another session's change is noticed at the next fetch from the file).
inline void SetUserSession(TDataSession& session, bool otherSessions)
{
    session.SetLockRetryCount(1);
    session.SetLockWaitTime(1);
    session.SetStrictChangeDetection(otherSessions);
}

// The second process: actors on the folder's USERS table, one command a line ("K command"),
// one reply a line. End of input ends it.
inline int ServeUserActors(const std::string& folder, int count)
{
    testsupport::EngineGlobalsScope globals;
    SetLockRetryPolicy(CappedLockRetryPolicy(2, 1));
    TDataSession session;
    SetUserSession(session, true);
    TDataDirectory* directory = session.OpenDataDirectory("Agency", folder);
    std::vector<std::unique_ptr<TUserActor>> actors;
    for (int i = 0; i < count; ++i) actors.push_back(std::make_unique<TUserActor>(session, *directory));
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::size_t space = line.find(' ');
        const int k = std::atoi(line.substr(0, space).c_str());
        if (k < 0 || k >= count || space == std::string::npos) {
            std::cout << "err 0" << std::endl;
            continue;
        }
        std::cout << actors[static_cast<std::size_t>(k)]->Run(line.substr(space + 1)) << std::endl;
    }
    return 0;
}

struct TUsersRunResult {
    TUserRunStats Stats;
    bool Sound = false;        // the files verified sound
    long EndDisagreements = 0;  // records of an order that differ from the model at the end
};

using TPeerFactory = std::function<std::unique_ptr<testsupport::PeerProcess>(const std::string& folder, int count)>;

inline TUsersRunResult RunUsers(TUsersMode mode, int actorCount, unsigned seed, long steps, const TPeerFactory& peer,
                                const TUsersModel::TReport& report)
{
    SetLockRetryPolicy(CappedLockRetryPolicy(2, 1));
    TUsersRunResult result;
    {
        TCursorEnv env;
        CreateUsersTable(env);
        SetUserSession(*env.Session, mode != TUsersMode::OneSession);
        TDataSession second;
        SetUserSession(second, true);
        TDataDirectory* secondDirectory = second.OpenDataDirectory("Agency", env.Folder.Dir());
        std::unique_ptr<testsupport::PeerProcess> process;
        std::vector<int> sessions;
        std::vector<std::unique_ptr<TUserActor>> local;
        std::vector<int> remoteIndex(static_cast<std::size_t>(actorCount), -1);
        int remotes = 0;
        for (int i = 0; i < actorCount; ++i) {
            const int session = mode == TUsersMode::OneSession ? 0 : i % 2;
            sessions.push_back(session);
            if (mode == TUsersMode::TwoProcesses && session == 1) {
                remoteIndex[static_cast<std::size_t>(i)] = remotes++;
                local.push_back(nullptr);
            } else if (session == 1) {
                local.push_back(std::make_unique<TUserActor>(second, *secondDirectory));
            } else {
                local.push_back(std::make_unique<TUserActor>(*env.Session, *env.Directory));
            }
        }
        if (remotes > 0) process = peer(env.Folder.Dir(), remotes);
        auto send = [&](int actor, const std::string& command) {
            const int r = remoteIndex[static_cast<std::size_t>(actor)];
            if (r >= 0) return process->Ask(std::to_string(r) + " " + command);
            return local[static_cast<std::size_t>(actor)]->Run(command);
        };
        TUsersModel model(sessions, send, report, seed);
        model.SetTrace(std::getenv("QM_USERS_TRACE") != nullptr);
        model.OpenAll();
        model.Run(steps);
        model.Finish();
        result.Stats = model.Stats();
        process.reset();
        local.clear();

        // The files as the model has them.
        TDataCursor verify(env.Directory);
        verify.SetTableName("USERS");
        verify.SetExclusive(true);
        try {
            result.Sound = verify.VerifyRepairTable(true, false, false, false, false);
        } catch (const EVellumEngineError& e) {
            report("verify raised " + std::to_string(e.ErrorCode));
        }
        TUserActor reader(*env.Session, *env.Directory);
        reader.Run("open");
        for (int order = 0; order < UserOrderCount; ++order) {
            reader.Run(std::string("index ") + UserOrderName(order));
            std::vector<std::string> got;
            for (std::string line = reader.Run("first"); line.rfind("rec", 0) == 0; line = reader.Run("next"))
                got.push_back(line);
            std::vector<std::string> wanted;
            for (const TUserRow& r : model.Sorted(order))
                wanted.push_back("rec " + std::to_string(r.RecordNumber) + " " + std::to_string(r.Id) + " " + r.Name +
                                 " " + std::to_string(r.Number) + " " + r.Code);
            if (got != wanted) {
                ++result.EndDisagreements;
                report(std::string("order ") + UserOrderName(order) + " at the end: " + std::to_string(got.size()) +
                       " records, the model has " + std::to_string(wanted.size()));
            }
        }
        reader.Run("close");
    }
    RestoreDefaultLockRetryPolicy();
    return result;
}

}  // namespace cursortest
