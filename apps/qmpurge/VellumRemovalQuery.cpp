#include "apps/qmpurge/VellumRemovalQuery.h"

#include "platform/win/Exceptions.h"

namespace qmpurge {

namespace {

// Stands in until the engine's query component is built: every statement fails.
class TUnbuiltQuery : public TRemovalQuery {
public:
    void SetDatabaseName(const std::string&) override {}
    void SetMaxRowCount(int) override {}
    void Close() override {}
    void ClearSQL() override {}
    void AddSQL(const std::string&) override {}
    void ExecSQL() override { throw platform::EDatabaseError("The query component is not available"); }
};

}  // namespace

std::unique_ptr<TRemovalQuery> NewVellumRemovalQuery(platform::db::TComponent*)
{
    return std::make_unique<TUnbuiltQuery>();
}

}  // namespace qmpurge
