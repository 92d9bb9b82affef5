// The remote branches of the session: its parameters, table passwords and directories.
#include <algorithm>

#include "engine/core/remote/RemoteRequest.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/storage/base/StringHelpers.h"

namespace vellum {

// Sends the parameters only while logged in to a server. Otherwise a change sends nothing.
void TDataSession::ParametersChanged()
{
    if (remote_ && loggedIn_) SendSessionParams();
}

void TDataSession::RemotePasswordRequest(std::uint16_t code, std::string_view password)
{
    remote::TRemoteRequest request(*this, code);
    // The delete-all code goes out without an item, since it applies to no single password. With
    // the other codes the password goes in through AddSecret.
    if (code != remote::REQUEST_DELALLPASSWORDS) request.AddSecret(password);
    request.Call();
}

// Compares trimmed names without regard to case, so " Sales" finds "SALES". The directory stays
// owned by directories_, and the caller gets a plain pointer.
TDataDirectory* TDataSession::FindDirectoryByName(std::string_view databaseName) const
{
    const std::string_view name = TrimBlanks(databaseName);
    for (const auto& d : directories_)
        if (SameNameNoCase(TrimBlanks(d->DatabaseName().View()), name)) return d.get();
    return nullptr;
}

TDataDirectory* TDataSession::RemoteOpenDataDirectory(std::string_view databaseName, bool noRequest)
{
    if (!noRequest) EnsureConnected();
    TDataDirectory* directory = FindDirectoryByName(databaseName);
    // The server is asked only for a name not yet listed, and a second open shares the first one's
    // directory and handle. With noRequest a new directory keeps handle 0.
    if (directory == nullptr) {
        std::int32_t handle = 0;
        if (!noRequest) {
            remote::TRemoteRequest request(*this, remote::REQUEST_OPENDATADIR);
            request.AddText(TrimBlanks(databaseName));
            // Reading the handle before the list grows means that a refused request leaves
            // directories_ unchanged.
            handle = request.Call().ReadI32();
        }
        directories_.push_back(std::make_unique<TDataDirectory>(this, TrimBlanks(databaseName), ""));
        directory = directories_.back().get();
        directory->SetServerHandle(handle);
    }
    directory->AddRef();
    return directory;
}

void TDataSession::RemoteCloseDataDirectory(const TDataDirectory& directory) noexcept
{
    try {
        remote::TRemoteRequest request(*this, remote::REQUEST_CLOSEDATADIR);
        request.AddI32(directory.GetServerHandle());
        request.Call();
    } catch (...) {
        // The directory is released whatever the server answers.
    }
}

}  // namespace vellum
