/*
 * Forwards each call of the removal query interface to one engine query component. Callers get it
 * through the factory at the end, as the class itself is local to this source.
 */
#include "apps/qmpurge/VellumRemovalQuery.h"

#include "engine/components/query/VellumQuery.h"
#include "platform/db/base/Component.h"

namespace qmpurge {

namespace {

class TVellumRemovalQuery : public TRemovalQuery {
public:
    explicit TVellumRemovalQuery(platform::db::TComponent* owner)
        : query_(platform::db::CreateComponent<vellum::TVellumQuery>(owner))
    {
        query_->SetName("wwDelQry");
        // query_ serves the calls in both cases; owned_ is filled only without an owner, so that
        // this object and an owner never both delete the component. An owner must outlive the use
        // of this object.
        owned_.reset(owner == nullptr ? query_ : nullptr);
    }

    void SetDatabaseName(const std::string& name) override { query_->SetDatabaseName(name); }
    void SetMaxRowCount(int count) override { query_->SetMaxRowCount(count); }
    void Close() override { query_->Close(); }
    void ClearSQL() override { query_->SQL().Clear(); }
    void AddSQL(const std::string& line) override { query_->SQL().Add(line); }
    void ExecSQL() override { query_->ExecSQL(); }

private:
    vellum::TVellumQuery* query_;                  // belongs to the owner when there is one
    std::unique_ptr<vellum::TVellumQuery> owned_;  // else to this object
};

}  // namespace

std::unique_ptr<TRemovalQuery> NewVellumRemovalQuery(platform::db::TComponent* owner)
{
    return std::make_unique<TVellumRemovalQuery>(owner);
}

}  // namespace qmpurge
