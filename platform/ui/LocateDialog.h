#pragma once
// TLocateDialog: the locate dialog of a data source's dataset. Its form lists the dataset's
// fields by name, takes a value, "case sensitive" and the match ("whole value" or "start of
// value"), and searches two ways:
//   "First"      Locate over the dataset (the start match is loPartialKey);
//   "Find Next"  walks forward from the record after the current one, comparing each
//                record's text of the field by the same rule; when nothing matches the
//                dataset goes back to where the walk started.
// A miss is reported through the dialog service ("No matching record found.") when messages
// are shown. A failing dataset call goes to the application's error display. GUI thread only.

#include <QObject>
#include <QString>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace platform::db {
class TDataSource;
class TField;
}  // namespace platform::db

namespace platform::ui {

enum class TLocateMatchType { mtExactMatch, mtPartialMatchStart };
enum class TLocateFieldOrder { fsSortByFieldNo, fsSortByFieldName };
enum class TLocateDefaultButton { dbFindFirst, dbFindNext };

class TLocateForm;

class TLocateDialog : public QObject {
    Q_OBJECT
public:
    explicit TLocateDialog(QObject* parent = nullptr);
    ~TLocateDialog() override;

    QString Caption = QStringLiteral("Locate Field Value");
    TLocateMatchType MatchType = TLocateMatchType::mtPartialMatchStart;
    bool CaseSensitive = false;
    TLocateFieldOrder SortFields = TLocateFieldOrder::fsSortByFieldName;
    TLocateDefaultButton DefaultButton = TLocateDefaultButton::dbFindNext;
    bool ShowMessages = true;
    // The field searched and the value looked for; the form edits both.
    std::string SearchField;
    QString FieldValue;

    // The source must outlive the dialog or be cleared first.
    void SetDataSource(platform::db::TDataSource* source) { source_ = source; }
    platform::db::TDataSource* DataSource() const { return source_; }

    // The names of the fields the form offers, in its order.
    std::vector<std::string> FieldNames() const;

    // Shows the form modally until it is closed.
    void Execute(QWidget* owner);
    // The form Execute shows; the caller owns it (a test can show it without a modal loop).
    std::unique_ptr<TLocateForm> CreateForm(QWidget* owner);

    // The two searches with the current settings; true when a record was found. A miss is
    // reported when ShowMessages is on.
    bool FindFirst();
    bool FindNext();

    // How many records the last FindNext compared.
    long long RecordsCompared() const { return compared_; }

private:
    platform::db::TField* Field() const;
    // Whether the field's text on the current record matches the value.
    bool Matches(const platform::db::TField& field, const std::string& value, int codePage) const;
    void ReportMiss(QWidget* owner) const;

    platform::db::TDataSource* source_ = nullptr;
    long long compared_ = 0;
};

}  // namespace platform::ui
