#pragma once
// TDatabaseDataSetLink: a dataset's place in the dataset list of the database it holds. The
// dataset owns one (TVellumDBDataSet overrides CloseDataSet with its own close) and joins the
// list while any of its use flags is set. The relation is kept on both sides: a link that is
// destroyed leaves the list, a database that is destroyed clears the links still in it.
// Used by the one thread that uses the session.

namespace vellum {

class TVellumDatabase;

class TDatabaseDataSetLink {
public:
    TDatabaseDataSetLink() = default;
    // Leaves the database's list.
    virtual ~TDatabaseDataSetLink();
    TDatabaseDataSetLink(const TDatabaseDataSetLink&) = delete;
    TDatabaseDataSetLink& operator=(const TDatabaseDataSetLink&) = delete;

    // The database whose list holds the link, none when it is in no list.
    TVellumDatabase* Database() const { return database_; }

    // Asked by the database's Disconnect, last dataset first: the dataset closes, which
    // clears its use flags and so takes the link off the list.
    virtual void CloseDataSet() = 0;

private:
    friend class TVellumDatabase;
    TVellumDatabase* database_ = nullptr;
};

}  // namespace vellum
