// The cursor's remote call: the request that names its twin, the reply loop that serves the
// server's callback questions from the cursor's callback table, and their answers.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"

namespace vellum {

namespace {

// Requests that leave the cursor where it stands: their header is not kept.
bool MovesCursor(std::uint16_t code)
{
    // Codes not listed count as moving the cursor, so a new request code that leaves the position
    // alone has to be added here. For example, 45 falls in the range 41 to 45 and gives false,
    // while 46 matches nothing and gives true.
    switch (code) {
        case 17: case 31: case 32: case 38: case 39: case 75: case 120:
            return false;
        default:
            return !((code >= 41 && code <= 45) || (code >= 61 && code <= 70) || (code >= 83 && code <= 85));
    }
}

}  // namespace

bool TDataCursor::IsRemote() const
{
    return remote_;
}

// A missing session and a reported version of 0 both yield VersionlessServer, so callers can
// compare the result with a version threshold without testing for either case.
std::int64_t TDataCursor::GetServerVersion() const
{
    const TDataSession* s = GetSession();
    if (s == nullptr || s->GetServerVersion() == 0) return remote::VersionlessServer;
    return s->GetServerVersion();
}

// The code comes from the header RemoteCall last kept, so a later request for which MovesCursor is
// false does not change the answer.
std::uint16_t TDataCursor::GetLastRequestCode() const
{
    return GetU16(movedRequestHeader_.data() + remote::CodeOffset);
}

// The caller must have put its request into the session beforehand. The session pointer is
// dereferenced unchecked, so a cursor without a session must not get here.
void TDataCursor::RemoteCall()
{
    TDataSession& session = *GetSession();
    // Any request may move the server's cursor: the read-ahead is used up.
    savedReply_.Clear();
    savedCode_ = 0;
    savedLeft_ = 0;
    session.RemoteCall([this] { ServeCallback(); });
    const auto& header = session.GetCallHeader();
    // Reached only when the call returns normally: after an exception the header of the earlier
    // moving request stays, although the read-ahead is already gone.
    if (MovesCursor(GetU16(header.data() + remote::CodeOffset))) movedRequestHeader_ = header;
}

// Each byte becomes an item of its own, so {1, 0} goes out as two one-byte items. No reply is read
// here.
void TDataCursor::AnswerCallback(std::initializer_list<std::uint8_t> answer)
{
    TDataSession& session = *GetSession();
    session.SetRequestCode(remote::REQUEST_CALLBACKRESPONSE);
    session.BeginRequest();
    for (std::uint8_t b : answer) session.AddRequestItem(&b, 1);
    session.EndRequest();
    session.SendRequest();
}

// The kind byte comes first and decides which items follow. Kinds 0, 1 and 8 are questions and
// send an answer even when no handler is set; the other known kinds only notify and send nothing
// back.
void TDataCursor::ServeCallback()
{
    remote::TReplyMessage& reply = GetSession()->GetReplyBuffer();
    const std::uint8_t kind = reply.ReadU8();
    auto percent = [&reply]() { return static_cast<int>(reply.ReadU16()); };
    auto progress = [this, &percent](TCallbackEntry<TPercentCallback>& entry) {
        // The percentage is read before the handler is tested, so the item is consumed either way.
        const int p = percent();
        if (entry.IsSet()) entry.Procedure(entry.Owner, this, p);
    };
    switch (kind) {
        case 0: {
            // Without a password handler the answer is 0.
            const bool again = callbacks_.Password.IsSet() && callbacks_.Password.Procedure(callbacks_.Password.Owner, this);
            AnswerCallback({static_cast<std::uint8_t>(again ? 1 : 0)});
            return;
        }
        case 1: {
            // A record of record size, then its number.
            std::vector<std::uint8_t> record(recordBufferSize_);
            reply.ReadFixed(record.data(), record.size());
            const std::int32_t number = reply.ReadI32();
            // Only the first callback filter in the list is asked, whatever its Active flag says.
            // If there is none, or it has no function, the record does not pass.
            auto it = std::find_if(filters_.begin(), filters_.end(), [](const auto& f) { return f->IsCallback; });
            bool passes = false;
            if (it != filters_.end() && (*it)->Callback != nullptr)
                passes = (*it)->Callback((*it)->CallbackData, this, record.data(), number);
            AnswerCallback({static_cast<std::uint8_t>(passes ? 1 : 0)});
            return;
        }
        case 2: {
            const ShortString step = reply.ReadString();
            // Read in its own statement after the text: C++ leaves the evaluation order of call
            // arguments open, and the items must be taken in the order they arrive.
            const int p = percent();
            auto& entry = callbacks_.SteppedProgress;
            if (entry.IsSet()) entry.Procedure(entry.Owner, this, step.View(), p);
            return;
        }
        case 3:
        case 10: {
            const ShortString text = reply.ReadString();
            auto& entry = kind == 3 ? callbacks_.Log : callbacks_.Text;
            if (entry.IsSet()) entry.Procedure(entry.Owner, this, text.View());
            return;
        }
        case 4: return progress(callbacks_.IndexBuildProgress);
        case 5: return progress(callbacks_.ProgressKind5);
        case 6: return progress(callbacks_.OptimizeProgress);
        case 7: return progress(callbacks_.RestructureProgress);
        case 15: return progress(callbacks_.ProgressKind15);
        case 16: return progress(callbacks_.ProgressKind16);
        case 8: {
            const int question = reply.ReadU8();
            const ShortString message = reply.ReadString();
            // The two flags from the server double as the default answer: with no handler set, 1
            // and 0 go back as {1, 0}, and any nonzero byte goes back as 1.
            bool continueWork = reply.ReadU8() != 0;
            bool stopAsking = reply.ReadU8() != 0;
            auto& entry = callbacks_.RestructureQuestion;
            if (entry.IsSet()) entry.Procedure(entry.Owner, this, question, message.View(), continueWork, stopAsking);
            AnswerCallback({static_cast<std::uint8_t>(continueWork ? 1 : 0), static_cast<std::uint8_t>(stopAsking ? 1 : 0)});
            return;
        }
        case 9: {
            const ShortString text = reply.ReadString();
            const int number = reply.ReadU16();
            auto& entry = callbacks_.TextWithNumber;
            if (entry.IsSet()) entry.Procedure(entry.Owner, this, text.View(), number);
            return;
        }
        default:
            // A question this client cannot answer: the exchange cannot go on.
            remote::RaiseMalformedReply();
    }
}

}  // namespace vellum
