/*
 * Keeps an in-memory copy of the table keyed by name, predicts each reply from it, and compares
 * the prediction with what the actor answers through the send callback. A step picks a random
 * actor and action, works out the wanted reply from that actor's view, sends the command, then
 * moves the actor's place and updates the rows. A running transaction works on a second copy of
 * the rows, which replaces the first on commit and is dropped on rollback. Mismatches are counted
 * and reported, and the run goes on. Call OpenAll before Run, and Finish at the end.
 */
#pragma once
// The model of the several-users runs: the USERS table as the users should see it, and a
// driver that gives its actors (cursors of one session, of two sessions, or of two
// processes) a random mix of navigation in every order, key searches, ranges, edits under
// both lock protocols, appends, deletes, cancels, transactions, index switches and
// close/reopen, checking every reply against the model. A navigation answer must be the
// record the model puts next (no skip, no repeat), an edit or delete must fail exactly when
// another user changed, deleted or locked the record, and a post must never lose another
// user's change.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/storage/base/EngineErrors.h"

namespace cursortest {

// A row as the model knows it. The actor's reply carries the fields up to Code; Version exists in
// the model alone.
struct TUserRow {
    std::int32_t RecordNumber = 0;
    std::int32_t Id = 0;
    std::string Name;
    std::int32_t Number = 0;
    std::string Code;
    // Set from one run-wide counter at each append and post, so unequal versions mean the row
    // changed since it was read. If a reader holds version 7 and another actor posts, the row gets
    // a higher one and the reader's edit is expected to be refused.
    int Version = 0;
};

// One reply of an actor, parsed.
struct TUserReply {
    std::string Kind;  // rec, ok, bof, eof, none, err
    EngineCode Code = 0;
    TUserRow Row;
    std::vector<std::string> Names;
};

// Splits at white space, so names and codes must not contain blanks. "rec 3 7 U10002 41 BX" gives
// record number 3, Id 7, name U10002, Number 41 and code BX. An empty line or an unfamiliar first
// word leaves the other fields at their defaults, and the caller then sees a Kind it did not want.
inline TUserReply ParseUserReply(const std::string& line)
{
    TUserReply reply;
    std::istringstream in(line);
    in >> reply.Kind;
    if (reply.Kind == "rec") {
        in >> reply.Row.RecordNumber >> reply.Row.Id >> reply.Row.Name >> reply.Row.Number >> reply.Row.Code;
    } else if (reply.Kind == "err") {
        in >> reply.Code;
    } else if (reply.Kind == "ok") {
        std::string name;
        while (in >> name) reply.Names.push_back(name);
    }
    return reply;
}

// The orders the actors walk: the primary index, ByNumber, ByNumberDown, ByCode, record numbers.
constexpr int UserOrderCount = 5;
// The returned text is also the argument of the actor's "index" command, so this array, the cases
// of UserKey and UserOrderCount must stay in step. The order is not range-checked: it must be 0 to
// 4.
inline const char* UserOrderName(int order)
{
    static const char* names[] = {"=", "ByNumber", "ByNumberDown", "ByCode", "-"};
    return names[order];
}

using TUserKey = std::tuple<std::string, std::int64_t, std::int64_t>;

// Turns a row into a tuple whose ascending comparison gives the chosen order, so one sort and one
// pair of comparisons serve all orders. Rows with equal Number or Code are separated by Id. Keys
// must be unique within a view, because Next steps with strict comparisons and would jump over a
// row with an equal key.
inline TUserKey UserKey(int order, const TUserRow& row)
{
    switch (order) {
    case 0:
        return {row.Name, 0, 0};
    case 1:
        return {"", row.Number, row.Id};
    // Descending order by negation, Id included: rows with Number 5 and Ids 2 and 9 get (-5, -2)
    // and (-5, -9), so Id 9 comes first. Widening before negating keeps the smallest 32-bit value
    // from overflowing.
    case 2:
        return {"", -static_cast<std::int64_t>(row.Number), -static_cast<std::int64_t>(row.Id)};
    case 3:
        return {row.Code, row.Id, 0};
    default:
        return {"", row.RecordNumber, 0};
    }
}

struct TUserRunStats {
    long Steps = 0;
    // Counts the commands sent, whether or not the reply was right.
    long Checks = 0;
    long Disagreements = 0;
    long Conflicts = 0;  // refused edits and deletes the model asked for
    long Commits = 0;
    long Rollbacks = 0;
};

// Holds the expected table and, for each actor, where its cursor should stand and what it last
// read. The private methods share one pattern: return without sending when the outcome cannot be
// predicted or the action is not allowed now, otherwise send, compare and bring the state up to
// date.
class TUsersModel {
public:
    using TSend = std::function<std::string(int actor, const std::string& command)>;
    using TReport = std::function<void(const std::string& line)>;

    // Actor i belongs to group sessions[i] (a session, or the session of a process).
    TUsersModel(std::vector<int> sessions, TSend send, TReport report, unsigned seed)
        : send_(std::move(send)), report_(std::move(report)), random_(seed)
    {
        // Group numbers index protocols_, so the highest one plus 1 is the session count: {0, 0,
        // 1} gives two sessions. They must not be negative, since -1 in transactionSession_ means
        // no transaction.
        for (int s : sessions) {
            TActor a;
            a.Session = s;
            actors_.push_back(a);
            sessionCount_ = std::max(sessionCount_, s + 1);
        }
        // The model takes every session to start with the pessimistic protocol, until a "protocol"
        // command changes it.
        protocols_.assign(static_cast<std::size_t>(sessionCount_), 0);
    }

    const TUserRunStats& Stats() const { return stats_; }
    // Every command and reply goes to the report too.
    void SetTrace(bool on) { trace_ = on; }
    // A live reference that follows later steps. Changes made inside a running transaction are not
    // in it until the commit.
    const std::map<std::string, TUserRow>& Committed() const { return committed_; }

    // Needed before Run, because Step picks actors without looking at Open, and Cancel does
    // nothing for an actor that is not open.
    void OpenAll()
    {
        for (std::size_t i = 0; i < actors_.size(); ++i) Open(static_cast<int>(i));
    }

    void Run(long steps)
    {
        // Steps that send nothing count as well. Run can be called again and carries on from the
        // state reached.
        for (long s = 0; s < steps; ++s) {
            ++stats_.Steps;
            Step();
        }
    }

    // Every edit cancelled, the transaction committed, every cursor closed.
    void Finish()
    {
        // Edits go first, so that no cursor is closed and no transaction ended with an edit still
        // pending.
        for (std::size_t i = 0; i < actors_.size(); ++i) Cancel(static_cast<int>(i));
        if (transactionSession_ >= 0) EndTransaction(true);
        for (std::size_t i = 0; i < actors_.size(); ++i) {
            if (actors_[i].Open) Expect(static_cast<int>(i), "close", "ok");
            actors_[i].Open = false;
        }
    }

    // The model's rows in one order.
    std::vector<TUserRow> Sorted(int order) const { return SortedRows(committed_, order); }

private:
    // A cursor that found nothing visible stands at both ends at once; once records come,
    // it stands before the first of them, so the model has it at Bof.
    enum class TPlace { Bof, Eof, On, Unknown };
    // At and LastRead serve different checks: At gives the key from which navigation continues,
    // LastRead gives the version an edit or delete is judged by. At is meaningful only while Place
    // is On; otherwise it may hold an old row.
    struct TActor {
        int Session = 0;
        bool Open = false;
        int Order = 0;
        // Unknown means the model cannot tell where the cursor stands. The next "next" or "prior"
        // then goes through Settle, which accepts any correct record and takes the place from it.
        TPlace Place = TPlace::Unknown;
        TUserRow At;                      // the record the place refers to (maybe gone since)
        std::optional<TUserRow> LastRead;  // the record of the cursor's read buffer, as read
        std::optional<TUserRow> Editing;   // the edit in progress, as read for it
        bool EditLocked = false;
    };

    // ---- the table as an actor sees it -----------------------------------------------------

    std::map<std::string, TUserRow>& View(int actor)
    {
        // Every actor of the session that owns the transaction sees its copy; the others see the
        // committed rows. The reference is writable, and Append, Post and Delete change the table
        // through it. Fetch it again after a transaction starts or ends, as the actor may then
        // belong to the other map.
        return actors_[static_cast<std::size_t>(actor)].Session == transactionSession_ ? transaction_ : committed_;
    }
    bool MayWrite(int actor) const
    {
        // While a transaction runs, actors of other sessions send no edits, posts, appends or
        // deletes. The committed rows therefore stand still, which is what lets EndTransaction
        // replace them as a whole.
        return transactionSession_ < 0 || actors_[static_cast<std::size_t>(actor)].Session == transactionSession_;
    }

    // Sorts a fresh copy at each call, so the result stays valid when the view changes afterwards.
    // The sort need not be stable because keys are unique.
    static std::vector<TUserRow> SortedRows(const std::map<std::string, TUserRow>& rows, int order)
    {
        std::vector<TUserRow> sorted;
        for (const auto& [name, row] : rows) sorted.push_back(row);
        std::sort(sorted.begin(), sorted.end(),
                  [order](const TUserRow& a, const TUserRow& b) { return UserKey(order, a) < UserKey(order, b); });
        return sorted;
    }

    // The record another actor holds an edit lock on.
    bool LockedByOther(int actor, const std::string& name) const
    {
        // Actors of the same session count as others too: the lock is judged per cursor. Edits
        // begun under the optimistic protocol have EditLocked false and block nobody.
        for (std::size_t i = 0; i < actors_.size(); ++i) {
            if (static_cast<int>(i) == actor) continue;
            const TActor& a = actors_[i];
            if (a.Editing && a.EditLocked && a.Editing->Name == name) return true;
        }
        return false;
    }

    // ---- checking ----------------------------------------------------------------------------

    void Disagree(int actor, const std::string& command, const std::string& reply, const std::string& wanted)
    {
        // Does not stop the run. The caller decides which state to carry on with, so one mismatch
        // may lead to further ones.
        ++stats_.Disagreements;
        std::ostringstream out;
        out << "step " << stats_.Steps << " actor " << actor << " (session " << actors_[static_cast<std::size_t>(actor)].Session
            << ", order " << UserOrderName(actors_[static_cast<std::size_t>(actor)].Order) << "): " << command << " -> "
            << reply << ", the model wants " << wanted;
        report_(out.str());
    }

    // Every command passes through here, which keeps the check count and the trace complete.
    std::string Send(int actor, const std::string& command)
    {
        ++stats_.Checks;
        const std::string reply = send_(actor, command);
        if (trace_) std::cerr << "  " << stats_.Steps << " [" << actor << "] " << command << " -> " << reply << "\n";
        return reply;
    }

    // For replies known to the letter; the whole line is compared.
    void Expect(int actor, const std::string& command, const std::string& wanted)
    {
        const std::string reply = Send(actor, command);
        if (reply != wanted) Disagree(actor, command, reply, wanted);
    }

    // Leaves out the record number and the Id. A reported mismatch may therefore show the same
    // name, number and code on both sides, with the difference in those two.
    static std::string RowText(const TUserRow& row)
    {
        return row.Name + " " + std::to_string(row.Number) + " " + row.Code;
    }

    // A record reply must be the model's record of that name, with its values.
    bool Matches(const TUserReply& reply, const TUserRow& row) const
    {
        return reply.Kind == "rec" && reply.Row.Name == row.Name && reply.Row.Number == row.Number &&
               reply.Row.Code == row.Code && reply.Row.Id == row.Id && reply.Row.RecordNumber == row.RecordNumber;
    }

    // Navigation: the reply must be the wanted row (or the end code), and the place follows.
    void Navigate(int actor, const std::string& command, const std::optional<TUserRow>& wanted, TPlace end)
    {
        // After the comparison the place is taken from the model's wanted row, not from the reply,
        // even when they differ.
        TActor& a = actors_[static_cast<std::size_t>(actor)];
        const std::string line = Send(actor, command);
        const TUserReply reply = ParseUserReply(line);
        if (wanted) {
            if (!Matches(reply, *wanted)) Disagree(actor, command, line, "rec " + RowText(*wanted));
            a.Place = TPlace::On;
            a.At = *wanted;
            a.LastRead = *wanted;
        } else {
            const std::string code = end == TPlace::Bof ? "bof" : "eof";
            if (reply.Kind != code) Disagree(actor, command, line, code);
            // In an empty view the place becomes Bof even after "eof". If "first" answers "eof"
            // and another actor then appends U10000, a "next" is expected to return U10000, not
            // "eof" again.
            a.Place = View(actor).empty() ? TPlace::Bof : end;
            // With no record read, Edit and Delete stay away until a record is read again.
            a.LastRead.reset();
        }
    }

    // Any record of the view, then the place is on it.
    void Settle(int actor, const std::string& command)
    {
        TActor& a = actors_[static_cast<std::size_t>(actor)];
        const std::string line = Send(actor, command);
        const TUserReply reply = ParseUserReply(line);
        const auto& view = View(actor);
        if (reply.Kind == "rec") {
            // The place was unknown, so any row is acceptable, but it must exist in this actor's
            // view and agree in all its values.
            auto it = view.find(reply.Row.Name);
            if (it == view.end() || !Matches(reply, it->second)) {
                Disagree(actor, command, line, "a record of the table");
                a.Place = TPlace::Unknown;
                a.LastRead.reset();
                return;
            }
            a.Place = TPlace::On;
            a.At = it->second;
            a.LastRead = it->second;
        } else if (reply.Kind == "bof" || reply.Kind == "eof") {
            a.Place = view.empty() ? TPlace::Bof : reply.Kind == "bof" ? TPlace::Bof : TPlace::Eof;
            a.LastRead.reset();
        } else {
            Disagree(actor, command, line, "a record or an end");
            a.Place = TPlace::Unknown;
            a.LastRead.reset();
        }
    }

    // Looks for the nearest key beyond At's key instead of the neighbour of a stored row, so it
    // still works when the record has been deleted or moved by another user. In ByNumber order,
    // standing on Number 20 with Id 4 among 10, 20 (Id 7) and 35, "next" wants the 20 with Id 7.
    // Moving further past an end wants the same end code again.
    void Next(int actor, bool forward)
    {
        TActor& a = actors_[static_cast<std::size_t>(actor)];
        const std::string command = forward ? "next" : "prior";
        if (a.Place == TPlace::Unknown) return Settle(actor, command);
        const std::vector<TUserRow> rows = SortedRows(View(actor), a.Order);
        std::optional<TUserRow> wanted;
        if (forward) {
            if (a.Place == TPlace::Bof) {
                if (!rows.empty()) wanted = rows.front();
            } else if (a.Place == TPlace::On) {
                const TUserKey k = UserKey(a.Order, a.At);
                for (const TUserRow& r : rows)
                    if (UserKey(a.Order, r) > k) {
                        wanted = r;
                        break;
                    }
            }
        } else {
            if (a.Place == TPlace::Eof) {
                if (!rows.empty()) wanted = rows.back();
            } else if (a.Place == TPlace::On) {
                const TUserKey k = UserKey(a.Order, a.At);
                for (auto it = rows.rbegin(); it != rows.rend(); ++it)
                    if (UserKey(a.Order, *it) < k) {
                        wanted = *it;
                        break;
                    }
            }
        }
        Navigate(actor, command, wanted, forward ? TPlace::Eof : TPlace::Bof);
    }

    // With an empty view "first" wants "eof" and "last" wants "bof", because the actor goes to one
    // end and then reads towards the other.
    void Ends(int actor, bool first)
    {
        TActor& a = actors_[static_cast<std::size_t>(actor)];
        const std::vector<TUserRow> rows = SortedRows(View(actor), a.Order);
        std::optional<TUserRow> wanted;
        if (!rows.empty()) wanted = first ? rows.front() : rows.back();
        Navigate(actor, first ? "first" : "last", wanted, first ? TPlace::Eof : TPlace::Bof);
    }

    // Sends nothing when the record is gone or its key in this order has changed. A successful
    // read also renews LastRead, so an edit that was refused for an old version can succeed
    // afterwards.
    void Current(int actor)
    {
        TActor& a = actors_[static_cast<std::size_t>(actor)];
        if (a.Place != TPlace::On) return;
        const auto& view = View(actor);
        auto it = view.find(a.At.Name);
        // Only a record that is still where the cursor left it is certain.
        if (it == view.end() || UserKey(a.Order, it->second) != UserKey(a.Order, a.At)) return;
        const std::string line = Send(actor, "current");
        if (!Matches(ParseUserReply(line), it->second)) Disagree(actor, "current", line, "rec " + RowText(it->second));
        a.At = it->second;
        a.LastRead = it->second;
    }

    void Find(int actor)
    {
        TActor& a = actors_[static_cast<std::size_t>(actor)];
        const auto& view = View(actor);
        std::string name;
        // Three times in four an existing name is searched. Otherwise the name lies in U90000 to
        // U90999, far above the names Append starts with at U10000; the lookup in the view decides
        // what is wanted in either case.
        if (!view.empty() && random_() % 4 != 0) {
            auto it = view.begin();
            std::advance(it, static_cast<long>(random_() % view.size()));
            name = it->first;
        } else {
            name = "U" + std::to_string(90000 + random_() % 1000);
        }
        const std::string command = "find " + name;
        const std::string line = Send(actor, command);
        // The actor's "find" selects the primary index before searching, so the order changes even
        // when nothing is found.
        a.Order = 0;
        auto it = view.find(name);
        if (it == view.end()) {
            if (line != "none") Disagree(actor, command, line, "none");
            a.Place = TPlace::Unknown;
            a.LastRead.reset();
            return;
        }
        if (!Matches(ParseUserReply(line), it->second)) Disagree(actor, command, line, "rec " + RowText(it->second));
        a.Place = TPlace::On;
        a.At = it->second;
        a.LastRead = it->second;
    }

    void Range(int actor)
    {
        TActor& a = actors_[static_cast<std::size_t>(actor)];
        // low runs from -10 to 49 and high from low to low + 29, so ranges can be a single value
        // or reach below the numbers appended, which are 0 to 49.
        const std::int32_t low = static_cast<std::int32_t>(random_() % 60) - 10;
        const std::int32_t high = low + static_cast<std::int32_t>(random_() % 30);
        const std::string command = "range " + std::to_string(low) + " " + std::to_string(high);
        const std::string line = Send(actor, command);
        std::string wanted = "ok";
        // Both bounds are included, and the names must come in ByNumber order: for "range 12 20"
        // rows with 12 and with 20 are listed.
        for (const TUserRow& r : SortedRows(View(actor), 1))
            if (r.Number >= low && r.Number <= high) wanted += " " + r.Name;
        if (line != wanted) Disagree(actor, command, line, wanted);
        // The actor's "range" leaves the cursor in ByNumber order, with the range removed and set
        // to the beginning, so "next" wants the first row of the whole view.
        a.Order = 1;
        a.Place = TPlace::Bof;
        a.LastRead.reset();
    }

    void SwitchOrder(int actor)
    {
        TActor& a = actors_[static_cast<std::size_t>(actor)];
        const int order = static_cast<int>(random_() % UserOrderCount);
        Expect(actor, std::string("index ") + UserOrderName(order), "ok");
        // Selecting the order already in use is taken to leave the place as it was.
        if (order == a.Order) return;
        // The cursor keeps the record it stands on; the ends and a gone record are not kept.
        const auto& view = View(actor);
        auto it = a.Place == TPlace::On ? view.find(a.At.Name) : view.end();
        // Has to be worked out before a.Order changes, since it asks whether the record still has
        // its place in the old order.
        const bool kept = it != view.end() && UserKey(a.Order, it->second) == UserKey(a.Order, a.At);
        a.Order = order;
        if (!kept) {
            a.Place = TPlace::Unknown;
            return;
        }
        a.At = it->second;
        // Checks at once that the cursor really kept its record, and continues from the row's
        // present values.
        Current(actor);
    }

    // ---- changes -----------------------------------------------------------------------------

    static std::string CodeText(EngineCode code) { return "err " + std::to_string(code); }

    void Edit(int actor)
    {
        TActor& a = actors_[static_cast<std::size_t>(actor)];
        // Sent only when the actor's read buffer and its cursor refer to the same record;
        // otherwise the reply could not be predicted.
        if (a.Editing || !MayWrite(actor) || !a.LastRead || a.Place != TPlace::On || a.LastRead->Name != a.At.Name)
            return;
        const bool pessimistic = protocols_[static_cast<std::size_t>(a.Session)] == 0;
        const auto& view = View(actor);
        auto it = view.find(a.At.Name);
        // Gone also covers a record whose key moved: in ByNumber order a changed Number is enough,
        // in the primary order it is not.
        const bool gone = it == view.end() || UserKey(a.Order, it->second) != UserKey(a.Order, a.At);
        const std::string line = Send(actor, "edit");
        const TUserReply reply = ParseUserReply(line);
        if (gone) {
            // The cursor stands on another record now (or at an end): never the edit of it.
            if (reply.Kind == "rec") Disagree(actor, "edit", line, "a refusal: the record changed");
            if (reply.Kind == "err") ++stats_.Conflicts;
            // The cursor stands on the record it found instead.
            a.Place = TPlace::Unknown;
            return;
        }
        // The lock is tested before the version, so a record that is both locked by another actor
        // and changed since the read must answer with the lock error. The version test applies
        // under both protocols.
        std::string wanted = "rec " + RowText(it->second);
        if (pessimistic && LockedByOther(actor, it->second.Name))
            wanted = CodeText(VELLUM_RECLOCKFAILED);
        else if (it->second.Version != a.LastRead->Version)
            wanted = CodeText(VELLUM_KEYORRECDELETED);
        // A wanted record is compared field by field, because RowText lacks the record number and
        // Id; a wanted error is compared as a whole line.
        if (wanted.rfind("rec", 0) == 0 ? !Matches(reply, it->second) : line != wanted)
            Disagree(actor, "edit", line, wanted);
        // Follows the reply, not the wish: if the actor did get an edit, the model must know of it
        // so that it is later posted or cancelled. After a refusal LastRead keeps its old version,
        // so a stale record is refused again until it is reread.
        if (reply.Kind == "rec") {
            a.Editing = it->second;
            a.EditLocked = pessimistic;
            a.LastRead = it->second;
        } else {
            ++stats_.Conflicts;
        }
    }

    void Post(int actor)
    {
        TActor& a = actors_[static_cast<std::size_t>(actor)];
        // Step also picks Post for actors without an edit; those calls end here.
        if (!a.Editing || !MayWrite(actor)) return;
        auto& view = View(actor);
        // Never 0: a post that changes nothing is no change for the optimistic compare.
        const std::int32_t delta = static_cast<std::int32_t>(random_() % 10) + 1 - (random_() % 2 == 0 ? 0 : 11);
        // delta is 1 to 10, or -10 to -1 when 11 is taken off: a draw of 3 gives 4 or -7. Numbers
        // can therefore become negative.
        const std::string command = "post " + std::to_string(delta);
        const std::string line = Send(actor, command);
        const TUserReply reply = ParseUserReply(line);
        auto it = view.find(a.Editing->Name);
        const bool current = it != view.end() && it->second.Version == a.Editing->Version;
        if (!current) {
            // Optimistic: another user changed or deleted the record since it was read.
            if (line != CodeText(VELLUM_KEYORRECDELETED)) Disagree(actor, command, line, CodeText(VELLUM_KEYORRECDELETED));
            ++stats_.Conflicts;
            // The refused post leaves the edit in progress, so it is withdrawn with a "cancel" of
            // its own.
            Cancel(actor);
            // A record gone from its place: the cursor stands on the record it found instead.
            if (a.Place == TPlace::On && (it == view.end() || UserKey(a.Order, it->second) != UserKey(a.Order, a.At)))
                a.Place = TPlace::Unknown;
            return;
        }
        // Works on a copy, so the model's row stays as it was when the reply does not match.
        TUserRow changed = it->second;
        changed.Number += delta;
        changed.Version = ++versions_;
        if (!Matches(reply, changed)) {
            Disagree(actor, command, line, "rec " + RowText(changed));
            Cancel(actor);
            return;
        }
        it->second = changed;
        a.Editing.reset();
        a.EditLocked = false;
        a.Place = TPlace::On;
        // The place moves with the changed value: in ByNumber order a post from 20 to 25 makes the
        // next step start after 25.
        a.At = changed;
        a.LastRead = changed;
    }

    // Sends a command only if an edit is in progress, so callers need not test for one.
    void Cancel(int actor)
    {
        TActor& a = actors_[static_cast<std::size_t>(actor)];
        if (!a.Open) return;
        if (a.Editing) Expect(actor, "cancel", "ok");
        a.Editing.reset();
        a.EditLocked = false;
    }

    void Append(int actor)
    {
        TActor& a = actors_[static_cast<std::size_t>(actor)];
        if (!MayWrite(actor) || a.Editing) return;
        auto& view = View(actor);
        static const char* codes[] = {"AX", "BX", "CX", "DX", "EX"};
        TUserRow row;
        // The counter never goes back, not even after a delete or rollback, so a name stands for
        // one record throughout the run. Locks, edits and places are matched by name and rely on
        // this.
        row.Name = "U" + std::to_string(10000 + nextName_++);
        row.Number = static_cast<std::int32_t>(random_() % 50);
        row.Code = codes[random_() % 5];
        const std::string command = "append " + row.Name + " " + std::to_string(row.Number) + " " + row.Code;
        const std::string line = Send(actor, command);
        const TUserReply reply = ParseUserReply(line);
        // The table chooses the record number and Id, so they cannot be predicted. The number must
        // be positive and, below, both must differ from those of every row in the view; then they
        // are adopted.
        if (reply.Kind != "rec" || reply.Row.Name != row.Name || reply.Row.Number != row.Number ||
            reply.Row.Code != row.Code || reply.Row.RecordNumber <= 0) {
            Disagree(actor, command, line, "rec " + RowText(row));
            a.Place = TPlace::Unknown;
            return;
        }
        // Must run before the row is put into the view, or it would be compared with itself.
        for (const auto& [name, other] : view) {
            if (other.RecordNumber == reply.Row.RecordNumber || other.Id == reply.Row.Id)
                Disagree(actor, command, line, "a record number and identifier of its own");
        }
        row.RecordNumber = reply.Row.RecordNumber;
        row.Id = reply.Row.Id;
        row.Version = ++versions_;
        view[row.Name] = row;
        a.Place = TPlace::On;
        a.At = row;
        a.LastRead = row;
    }

    void Delete(int actor)
    {
        TActor& a = actors_[static_cast<std::size_t>(actor)];
        if (!MayWrite(actor) || a.Editing || !a.LastRead || a.Place != TPlace::On || a.LastRead->Name != a.At.Name)
            return;
        auto& view = View(actor);
        auto it = view.find(a.At.Name);
        const bool gone = it == view.end() || UserKey(a.Order, it->second) != UserKey(a.Order, a.At);
        const std::string line = Send(actor, "delete");
        if (gone) {
            if (line == "ok") Disagree(actor, "delete", line, "a refusal: the record changed");
            ++stats_.Conflicts;
            a.Place = TPlace::Unknown;
            return;
        }
        std::string wanted = "ok";
        // Unlike Edit, this does not look at the deleting session's protocol: another actor's lock
        // refuses the delete under either one.
        if (LockedByOther(actor, it->second.Name))
            wanted = CodeText(VELLUM_RECLOCKFAILED);
        else if (it->second.Version != a.LastRead->Version)
            wanted = CodeText(VELLUM_KEYORRECDELETED);
        if (line != wanted) Disagree(actor, "delete", line, wanted);
        // Goes by the actual reply. A refusal leaves row and place alone, while an "ok" removes
        // the row even if a refusal was wanted.
        if (line != "ok") {
            ++stats_.Conflicts;
            return;
        }
        // The deleting cursor stands on the following record.
        const TUserKey deleted = UserKey(a.Order, it->second);
        view.erase(it);
        a.LastRead.reset();
        a.Place = TPlace::Unknown;
        // In the primary order, deleting U10003 from U10001, U10003 and U10007 puts the place on
        // U10007, so a "next" wants the row after that. LastRead stays empty, as the following
        // record has not been read. With no later row the place is unknown.
        for (const TUserRow& r : SortedRows(view, a.Order)) {
            if (UserKey(a.Order, r) > deleted) {
                a.Place = TPlace::On;
                a.At = r;
                break;
            }
        }
    }

    // ---- transactions, protocols, close and open ------------------------------------------

    bool AnyEdit(int session) const
    {
        // A negative session asks about all sessions.
        for (const TActor& a : actors_)
            if ((session < 0 || a.Session == session) && a.Editing) return true;
        return false;
    }

    void StartTransaction(int actor)
    {
        // One transaction at a time, and none while any edit is open: an edit of another session
        // could not be posted until the transaction ended, because MayWrite would refuse it.
        if (transactionSession_ >= 0 || AnyEdit(-1)) return;
        Expect(actor, "start", "ok");
        transactionSession_ = actors_[static_cast<std::size_t>(actor)].Session;
        transactionActor_ = actor;
        transaction_ = committed_;
    }

    void EndTransaction(bool commit)
    {
        // Edits are cancelled while transactionSession_ still names the session, before the
        // transaction they belong to ends.
        for (std::size_t i = 0; i < actors_.size(); ++i)
            if (actors_[i].Session == transactionSession_) Cancel(static_cast<int>(i));
        // Any open cursor of the session ends it; the directory's own if none is open.
        int actor = transactionActor_;
        Expect(actor, commit ? "commit" : "rollback", "ok");
        if (commit) {
            committed_ = transaction_;
            ++stats_.Commits;
        } else {
            // Actors keep what they read inside the transaction. If a post raised a row from
            // version 4 to 9 and is rolled back, LastRead says 9 against the committed 4, and in
            // the primary order an edit is expected to be refused until a reread. Hence versions
            // are compared for inequality, not for newer.
            ++stats_.Rollbacks;
        }
        transaction_.clear();
        transactionSession_ = -1;
        transactionActor_ = -1;
    }

    void SetProtocol(int actor)
    {
        const int session = actors_[static_cast<std::size_t>(actor)].Session;
        // Each edit must end under the protocol it began with, so the session's protocol stays
        // while any of its actors is editing.
        if (AnyEdit(session)) return;
        const int protocol = static_cast<int>(random_() % 2);
        Expect(actor, "protocol " + std::to_string(protocol), "ok");
        protocols_[static_cast<std::size_t>(session)] = protocol;
    }

    void Open(int actor)
    {
        TActor& a = actors_[static_cast<std::size_t>(actor)];
        Expect(actor, "open", "ok");
        a.Open = true;
        // An opened cursor is taken to be in the primary order at a place not yet known, so the
        // first "next" or "prior" settles it. The actor clears its read buffer on opening, hence
        // no LastRead.
        a.Order = 0;
        a.Place = TPlace::Unknown;
        a.LastRead.reset();
        a.Editing.reset();
        a.EditLocked = false;
    }

    void Reopen(int actor)
    {
        TActor& a = actors_[static_cast<std::size_t>(actor)];
        // No "cancel" is sent first, so closing with an edit in progress is exercised too.
        Expect(actor, "close", "ok");
        // Close gives the edit lock back: nobody is refused for it afterwards.
        a.Editing.reset();
        a.EditLocked = false;
        Open(actor);
    }

    void Step()
    {
        // The limits below are cumulative percentages: "pick < 26" after "pick < 16" gives "prior"
        // 10 in 100. Changing one limit also changes the share of the branch after it.
        const int actor = static_cast<int>(random_() % actors_.size());
        const unsigned pick = random_() % 100;
        // With an edit open, 60 in 100 picks post, 25 cancel, 5 reopen and 10 do nothing, which
        // leaves time for other actors to meet the lock or change the record.
        if (actors_[static_cast<std::size_t>(actor)].Editing) {
            // An edit in progress ends with a post or a cancel (or a close); the cursor does
            // not move meanwhile.
            if (pick < 60)
                Post(actor);
            else if (pick < 85)
                Cancel(actor);
            else if (pick < 90)
                Reopen(actor);
            return;
        }
        if (pick < 16)
            Next(actor, true);
        else if (pick < 26)
            Next(actor, false);
        else if (pick < 30)
            Ends(actor, true);
        else if (pick < 33)
            Ends(actor, false);
        else if (pick < 36)
            Current(actor);
        else if (pick < 41)
            Find(actor);
        else if (pick < 44)
            Range(actor);
        else if (pick < 50)
            SwitchOrder(actor);
        else if (pick < 58)
            Edit(actor);
        else if (pick < 65)
            Post(actor);
        else if (pick < 67)
            Cancel(actor);
        else if (pick < 78)
            Append(actor);
        else if (pick < 84)
            Delete(actor);
        else if (pick < 86)
            StartTransaction(actor);
        else if (pick < 88) {
            // Commits two times in three. Any actor may trigger the end, but the command goes to
            // the actor that started the transaction.
            if (transactionSession_ >= 0) EndTransaction(random_() % 3 != 0);
        } else if (pick < 90)
            SetProtocol(actor);
        else if (pick < 92)
            Reopen(actor);
        else
            Next(actor, random_() % 2 == 0);
    }

    TSend send_;
    TReport report_;
    std::mt19937 random_;
    std::vector<TActor> actors_;
    int sessionCount_ = 0;
    std::vector<int> protocols_;  // per session: 0 pessimistic, 1 optimistic
    // Starts empty, so the real table must have no rows when the run begins.
    std::map<std::string, TUserRow> committed_;
    // A full copy of the rows made at the start of a transaction, and empty when none is running.
    std::map<std::string, TUserRow> transaction_;
    // -1 when no transaction runs; set and cleared together with transactionActor_.
    int transactionSession_ = -1;
    int transactionActor_ = -1;
    int nextName_ = 0;
    // Grows through rollbacks too, so a version given to a discarded row is never given again.
    int versions_ = 0;
    TUserRunStats stats_;
    bool trace_ = false;
};

}  // namespace cursortest
