/*
 * Implements the local side of a database session: its folders, the table passwords it knows, its
 * tuning parameters and its list of open directories. Opening a directory resolves the path first,
 * then either raises the use count of an entry with the same path or appends a new one; closing
 * undoes one such open and frees the entry at count 0. When the session is remote, directory and
 * password calls branch off to request routines before touching the local lists. Parameter setters
 * store the new value before announcing the change.
 */
#include "engine/core/session/DataSession.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "engine/core/remote/SecretWipe.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/storage/base/OSHelpers.h"
#include "engine/storage/base/PathHelpers.h"
#include "engine/storage/base/StringHelpers.h"

namespace vellum {

namespace {

// Drops control characters as well as blanks. The unsigned casts matter where char is signed:
// bytes from 0x80 up, as in UTF-8 names, would otherwise be negative and get trimmed. The result
// points into the caller's text and must not outlive it.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

// A folder of the session's own inside the system's temporary folder, mode 0700 (mkdtemp),
// with a trailing delimiter; empty when it cannot be made.
ShortString MakeOwnPrivateDir()
{
    std::string pattern = StripTrailingBackslashes(GetTempDirectory().View()).Str() + "/vellum-XXXXXX";
    // The extra 1 reserves room for the trailing delimiter, so the stored path is never longer
    // than a ShortString holds.
    if (pattern.size() + 1 > ShortString::Capacity) return ShortString();
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable buffer and holds
    // the real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) return ShortString();
    return AddTrailingBackslash(pattern);
}

}  // namespace

// privateDir_ is computed from ownPrivateDir_, so the class must keep declaring ownPrivateDir_
// first: members are initialised in declaration order, whatever the order written here.
TDataSession::TDataSession(bool serverSession)
    : serverSession_(serverSession),
      workingDir_(AddTrailingBackslash(Trimmed(GetWorkingDirectory().View()))),
      ownPrivateDir_(MakeOwnPrivateDir()),
      privateDir_(ownPrivateDir_.empty() ? GetTempDirectory() : ownPrivateDir_)
{
}

TDataSession::~TDataSession()
{
    if (remote_) Disconnect();
    remote::WipeSecret(RemotePassword);
    request_.Wipe();
    for (ShortString& password : passwords_) remote::WipeSecret(password);
    passwords_.clear();
    while (!directories_.empty()) directories_.pop_back();
    // Comes after the directories are freed, because their tables may still have files in this
    // folder. The error code overload keeps a failed removal from throwing out of the destructor.
    if (!ownPrivateDir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(StripTrailingBackslashes(ownPrivateDir_.View()).Str(), ec);
    }
}

TDataDirectory* TDataSession::OpenDataDirectory(std::string_view databaseName, std::string_view path, bool noRequest)
{
    if (remote_) return RemoteOpenDataDirectory(databaseName, noRequest);
    const bool memory = SameNameNoCase(Trimmed(databaseName), "Memory");
    const std::string_view trimmedPath = Trimmed(path);
    // Stays empty only for "Memory" without a path; another database without a path gets the
    // working folder.
    ShortString dir;
    if (!trimmedPath.empty()) dir = AddTrailingBackslash(trimmedPath);
    else if (!memory) dir = workingDir_;
    for (const auto& d : directories_) {
        // Only the path decides sharing, not the database name: opening a second name on the same
        // folder returns the first directory, which keeps its first name.
        if (SameNameNoCase(Trimmed(d->GetPath().View()), Trimmed(dir.View()))) {
            d->AddRef();
            return d.get();
        }
    }
    directories_.push_back(std::make_unique<TDataDirectory>(this, Trimmed(databaseName), dir.View()));
    directories_.back()->AddRef();
    return directories_.back().get();
}

void TDataSession::CloseDataDirectory(TDataDirectory* directory, bool noRequest)
{
    auto it = std::find_if(directories_.begin(), directories_.end(),
                           [directory](const auto& d) { return d.get() == directory; });
    // The pointer is only compared until it is found in the list, so a directory already freed is
    // not dereferenced here.
    if (it == directories_.end() || (*it)->UseCount() == 0) return;
    (*it)->Release();
    if ((*it)->UseCount() > 0) return;
    if (remote_ && !noRequest) RemoteCloseDataDirectory(**it);
    // Ownership moves out before the erase, so the directory's destructor runs at the end of this
    // function, when the list no longer contains it.
    std::unique_ptr<TDataDirectory> owned = std::move(*it);
    directories_.erase(it);
}

ShortString TDataSession::GetPrivateDir() const
{
    return privateDir_.empty() ? workingDir_ : privateDir_;
}

void TDataSession::SetPrivateDir(std::string_view dir)
{
    std::string_view trimmed = Trimmed(dir);
    if (trimmed.empty()) {
        // From here GetPrivateDir answers the working folder, not the session's own folder, which
        // still exists until the session ends.
        privateDir_.Clear();
        return;
    }
    ShortString value = AddTrailingBackslash(trimmed);
    if (value == privateDir_) return;
    privateDir_ = value;
}

// A remote session also sends its parameters to the server when one of these changes
// while it is logged in.

void TDataSession::SetProgressSteps(std::uint16_t steps)
{
    if (steps == progressSteps_) return;
    progressSteps_ = steps;
    ParametersChanged();
}

void TDataSession::SetForceBufferFlush(bool value)
{
    if (value == forceBufferFlush_) return;
    forceBufferFlush_ = value;
    ParametersChanged();
}

void TDataSession::SetStrictChangeDetection(bool value)
{
    if (value == strictChangeDetection_) return;
    strictChangeDetection_ = value;
    ParametersChanged();
}

void TDataSession::SetLockRetryCount(std::uint8_t count)
{
    if (count == lockRetryCount_) return;
    lockRetryCount_ = count;
    ParametersChanged();
}

void TDataSession::SetLockWaitTime(std::uint16_t milliseconds)
{
    if (milliseconds == lockWaitTime_) return;
    lockWaitTime_ = milliseconds;
    ParametersChanged();
}

void TDataSession::SetLockProtocol(std::uint8_t protocol)
{
    if (protocol == lockProtocol_) return;
    lockProtocol_ = protocol;
    // Older servers know no lock protocol.
    if (ServerVersionAtLeast(remote::LockProtocolVersion)) ParametersChanged();
}

std::uint16_t TDataSession::GetProgressPercentStep() const
{
    // Integer division: the default 20 steps give 5, and 30 steps give 3.
    return progressSteps_ == 0 ? 100 : static_cast<std::uint16_t>(100 / progressSteps_);
}

void TDataSession::AddPassword(std::string_view password)
{
    if (remote_) return RemotePasswordRequest(remote::REQUEST_ADDPASSWORD, password);
    // Keeps each password in the list at most once, which is why RemovePassword can stop at the
    // first match.
    if (password.empty() || HasPassword(password)) return;
    passwords_.emplace_back(password);
}

void TDataSession::RemovePassword(std::string_view password)
{
    if (remote_) return RemotePasswordRequest(remote::REQUEST_DELPASSWORD, password);
    auto it = std::find_if(passwords_.begin(), passwords_.end(),
                           [password](const ShortString& p) { return p.View() == password; });
    if (it != passwords_.end()) passwords_.erase(it);
}

void TDataSession::RemoveAllPasswords()
{
    if (remote_) return RemotePasswordRequest(remote::REQUEST_DELALLPASSWORDS, {});
    passwords_.clear();
}

bool TDataSession::HasPassword(std::string_view password) const
{
    return std::any_of(passwords_.begin(), passwords_.end(),
                       [password](const ShortString& p) { return p.View() == password; });
}

void TDataSession::GetMemoryDatabasePath(ShortString& path)
{
    // Unlike the two hooks below, this one does change its output: the caller gets an empty path.
    path.Clear();
}

void TDataSession::GetDatabasePath(std::string_view, ShortString&) {}

void TDataSession::GetDatabaseFlag(std::string_view, bool&) {}

void TDataSession::NotifyStatement(TDataQuery*, int) {}

}  // namespace vellum
