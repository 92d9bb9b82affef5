#pragma once
// One user of the several-users model: a cursor on the USERS table that runs one command
// line at a time and answers one reply line. The same actor runs in the test's process and
// in a helper process, so the model checks every reply the same way.
//
// Commands (the reply of a record is "rec RECNO ID NAME NUMBER CODE"):
//   open | close                      -> "ok"
//   index NAME                        -> "ok"   ("-" record-number order, "=" the primary index)
//   first | last | next | prior       -> a record | "bof" | "eof"
//   current                           -> a record | "bof" | "eof" | "none"
//   find NAME                         -> a record | "none"        (the primary index)
//   range LOW HIGH                    -> "ok NAME..."             (ByNumber, then back to no range)
//   edit                              -> a record                 (the last record read, locked)
//   post DELTA                        -> a record                 (Number + DELTA, the edit's record)
//   cancel                            -> "ok"
//   append NAME NUMBER CODE           -> a record
//   delete                            -> "ok"                     (the last record read)
//   start | commit | rollback         -> "ok"                     (the directory's transaction)
//   protocol P                        -> "ok"                     (the session's lock protocol)
// A failing command answers "err CODE".

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CursorTableFixture.h"

namespace cursortest {

inline std::vector<TFieldDescriptor> UserFields() { return PolicyFields(20); }

inline std::vector<TIndexDescriptor> UserSecondaryIndexes(const std::vector<TFieldDescriptor>& fields)
{
    return {MakeIndex(fields, "ByNumber", {{3}}, false), MakeIndex(fields, "ByNumberDown", {{3}}, false, true),
            MakeIndex(fields, "ByCode", {{4}}, false, false, true)};
}

inline void CreateUsersTable(TCursorEnv& env)
{
    const std::vector<TFieldDescriptor> fields = UserFields();
    const TIndexDescriptor primary = MakeIndex(fields, "", {{2}}, true);
    env.CreateTable("USERS", fields, &primary, UserSecondaryIndexes(fields));
}

class TUserActor {
public:
    TUserActor(TDataSession& session, TDataDirectory& directory)
        : session_(session), directory_(directory), fields_(UserFields()), cursor_(&directory)
    {
        cursor_.SetTableName("USERS");
    }
    ~TUserActor()
    {
        try {
            cursor_.Close(false);
        } catch (...) {
        }
    }
    TUserActor(const TUserActor&) = delete;
    TUserActor& operator=(const TUserActor&) = delete;

    std::string Run(const std::string& line)
    {
        try {
            return Command(line);
        } catch (const EVellumEngineError& e) {
            return "err " + std::to_string(e.ErrorCode);
        }
    }

private:
    std::string Command(const std::string& line)
    {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "open") {
            cursor_.Open();
            Resize();
            return "ok";
        }
        if (command == "close") {
            cursor_.Close(false);
            return "ok";
        }
        if (command == "index") {
            std::string name;
            in >> name;
            if (name == "-")
                cursor_.SelectIndex(RecordNumberOrder);
            else
                cursor_.SetIndexName(ShortString(name == "=" ? "" : name));
            return "ok";
        }
        if (command == "first") {
            cursor_.SetToBegin();
            return Answer(cursor_.GetNextRecord(read_.data()));
        }
        if (command == "last") {
            cursor_.SetToEnd();
            return Answer(cursor_.GetPriorRecord(read_.data()));
        }
        if (command == "next") return Answer(cursor_.GetNextRecord(read_.data()));
        if (command == "prior") return Answer(cursor_.GetPriorRecord(read_.data()));
        if (command == "current") {
            const EngineCode code = cursor_.GetCurrentRecord(read_.data(), false);
            return code == VELLUM_NOCURRREC ? "none" : Answer(code);
        }
        if (command == "find") {
            std::string name;
            in >> name;
            cursor_.SetIndexName(ShortString(""));
            TRecordImage image(fields_, cursor_.GetRecordBufferSize());
            image.SetString(2, name);
            std::vector<std::uint8_t> key(image.Data(), image.Data() + cursor_.GetRecordBufferSize());
            if (!cursor_.FindKey(false, key.data(), read_.data(), 0, false, 0)) return "none";
            return Record(read_);
        }
        if (command == "range") {
            std::int32_t low = 0, high = 0;
            in >> low >> high;
            cursor_.SetIndexName(ShortString("ByNumber"));
            TRecordImage start(fields_, cursor_.GetRecordBufferSize());
            TRecordImage end(fields_, cursor_.GetRecordBufferSize());
            start.SetInteger(3, low);
            end.SetInteger(3, high);
            cursor_.SetRange(false, start.Data(), 1, end.Data(), 1);
            std::string reply = "ok";
            cursor_.SetToBegin();
            std::vector<std::uint8_t> buffer(cursor_.GetRecordBufferSize());
            while (cursor_.GetNextRecord(buffer.data()) == 0) reply += " " + StringField(buffer.data(), fields_[1]);
            cursor_.ResetRange();
            cursor_.SetToBegin();
            return reply;
        }
        if (command == "edit") {
            edit_ = read_;
            const EngineCode code = cursor_.GetCurrentRecord(edit_.data(), true);
            if (code != 0) return Answer(code);
            return Record(edit_);
        }
        if (command == "post") {
            std::int32_t delta = 0;
            in >> delta;
            PutI32(edit_.data() + fields_[2].Offset + 1, IntegerField(edit_.data(), fields_[2]) + delta);
            cursor_.ModifyRecord(edit_.data(), true, true);
            return Current();
        }
        if (command == "cancel") {
            cursor_.CancelRecord();
            return "ok";
        }
        if (command == "append") {
            std::string name, code;
            std::int32_t number = 0;
            in >> name >> number >> code;
            TRecordImage image(fields_, cursor_.GetRecordBufferSize());
            image.SetString(2, name).SetInteger(3, number).SetString(4, code);
            std::vector<std::uint8_t> buffer(image.Data(), image.Data() + cursor_.GetRecordBufferSize());
            cursor_.AppendRecord(buffer.data(), true);
            return Current();
        }
        if (command == "delete") {
            cursor_.DeleteRecord(read_.data(), true);
            return "ok";
        }
        if (command == "start") {
            directory_.StartTransaction(false);
            return "ok";
        }
        if (command == "commit") {
            directory_.CommitTransaction(true, false, false);
            return "ok";
        }
        if (command == "rollback") {
            directory_.RollbackTransaction(false);
            return "ok";
        }
        if (command == "protocol") {
            int protocol = 0;
            in >> protocol;
            session_.SetLockProtocol(static_cast<std::uint8_t>(protocol));
            return "ok";
        }
        return "err 0";
    }

    void Resize()
    {
        read_.assign(cursor_.GetRecordBufferSize(), 0);
        edit_.assign(cursor_.GetRecordBufferSize(), 0);
    }

    std::string Answer(EngineCode code)
    {
        if (code == VELLUM_BOF) return "bof";
        if (code == VELLUM_EOF) return "eof";
        if (code != 0) return "err " + std::to_string(code);
        return Record(read_);
    }

    std::string Current()
    {
        std::vector<std::uint8_t> buffer(cursor_.GetRecordBufferSize());
        const EngineCode code = cursor_.GetCurrentRecord(buffer.data(), false);
        if (code != 0) return "err " + std::to_string(code);
        read_ = buffer;
        return Record(read_);
    }

    std::string Record(const std::vector<std::uint8_t>& buffer) const
    {
        std::ostringstream out;
        out << "rec " << cursor_.GetPhysicalRecordNumber() << ' ' << RecordId(buffer.data()) << ' '
            << StringField(buffer.data(), fields_[1]) << ' ' << IntegerField(buffer.data(), fields_[2]) << ' '
            << StringField(buffer.data(), fields_[3]);
        return out.str();
    }

    TDataSession& session_;
    TDataDirectory& directory_;
    std::vector<TFieldDescriptor> fields_;
    TDataCursor cursor_;
    std::vector<std::uint8_t> read_, edit_;
};

}  // namespace cursortest
