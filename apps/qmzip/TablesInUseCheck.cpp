#include "apps/qmzip/TablesInUseCheck.h"

#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/EngineStartup.h"
#include "engine/storage/base/EngineErrorCodes.h"
#include "engine/storage/base/EngineErrors.h"

namespace qmzip {

namespace {

bool HeldByAnother(int code)
{
    return code == vellum::VELLUM_OSEACCES || code == vellum::VELLUM_TABLEOPEN || code == vellum::VELLUM_LOCKED;
}

// The directory is closed again on every path.
class TDirectoryUse {
public:
    TDirectoryUse(vellum::TDataSession& session, const std::string& folder)
        : session_(session), directory_(session.OpenDataDirectory("", folder))
    {
    }
    ~TDirectoryUse() { session_.CloseDataDirectory(directory_); }
    TDirectoryUse(const TDirectoryUse&) = delete;
    TDirectoryUse& operator=(const TDirectoryUse&) = delete;
    vellum::TDataDirectory& Directory() { return *directory_; }

private:
    vellum::TDataSession& session_;
    vellum::TDataDirectory* directory_;
};

}  // namespace

bool TEngineTablesInUseCheck::InUse(const std::string& tablePath)
{
    const std::size_t slash = tablePath.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : tablePath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? tablePath : tablePath.substr(slash + 1);

    vellum::InitializeEngine();
    TDirectoryUse use(*vellum::GetCurrentDataSession(), folder);
    vellum::TDataTable* table = nullptr;
    try {
        const int result = use.Directory().OpenTable(name, table, false, false, false, false, false, true);
        if (result < 0) {
            if (HeldByAnother(-result)) return true;
            vellum::RaiseEngineError(static_cast<vellum::EngineCode>(-result));
        }
    } catch (const vellum::EVellumEngineError& e) {
        if (HeldByAnother(e.ErrorCode)) return true;
        throw;
    }
    use.Directory().CloseTable(table, false, false, false);
    return false;
}

}  // namespace qmzip
