/*
 * Searches the data source's dataset with the dialog's public settings. FindFirst leaves the
 * comparison to the dataset's Locate, while FindNext steps through the records itself and tests
 * each with Matches. Both look the field up afresh through Field, return false without a message
 * when there is none, and convert the value to the dataset's code page before comparing. Other
 * misses end in ReportMiss.
 */
#include "platform/ui/LocateDialog.h"

#include <QApplication>
#include <algorithm>

#include "platform/db/links/DataSource.h"
#include "platform/locale/CodePages.h"
#include "platform/ui/CodePageText.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/LocateForm.h"
#include "platform/win/Exceptions.h"
#include "platform/win/PathNames.h"

namespace platform::ui {

namespace {

constexpr char kNoMatch[] = "No matching record found.";

// Controls are held back for the life of the scope, on every path.
class TControlsDisabled {
public:
    explicit TControlsDisabled(platform::db::TDataSet& dataSet) : dataSet_(dataSet) { dataSet_.DisableControls(); }
    ~TControlsDisabled() { dataSet_.EnableControls(); }
    TControlsDisabled(const TControlsDisabled&) = delete;
    TControlsDisabled& operator=(const TControlsDisabled&) = delete;

private:
    platform::db::TDataSet& dataSet_;
};

// Orders names without regard to case, by their upper-case 1252 bytes. The casts matter because a
// plain char may be negative for bytes above 127.
bool LessByName(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return platform::win::UpperCase1252(static_cast<unsigned char>(x)) <
               platform::win::UpperCase1252(static_cast<unsigned char>(y));
    });
}

}  // namespace

TLocateDialog::TLocateDialog(QObject* parent) : QObject(parent) {}

TLocateDialog::~TLocateDialog() = default;

std::vector<std::string> TLocateDialog::FieldNames() const
{
    std::vector<std::string> names;
    platform::db::TDataSet* dataSet = source_ != nullptr ? source_->DataSet() : nullptr;
    if (dataSet == nullptr || !dataSet->Active()) return names;
    for (int i = 0; i < dataSet->Fields().Count(); ++i) names.push_back(dataSet->Fields()[i].FieldName());
    // Names that differ only in case compare as equal, and the stable sort keeps those in field
    // order.
    if (SortFields == TLocateFieldOrder::fsSortByFieldName) std::stable_sort(names.begin(), names.end(), LessByName);
    return names;
}

std::unique_ptr<TLocateForm> TLocateDialog::CreateForm(QWidget* owner) { return std::make_unique<TLocateForm>(*this, owner); }

void TLocateDialog::Execute(QWidget* owner)
{
    std::unique_ptr<TLocateForm> form = CreateForm(owner);
    form->exec();
}

platform::db::TField* TLocateDialog::Field() const
{
    platform::db::TDataSet* dataSet = source_ != nullptr ? source_->DataSet() : nullptr;
    // Null covers a missing source or dataset, a closed dataset and an empty field name alike;
    // both searches take it as nothing to search.
    if (dataSet == nullptr || !dataSet->Active() || SearchField.empty()) return nullptr;
    return dataSet->FindField(SearchField);
}

bool TLocateDialog::Matches(const platform::db::TField& field, const std::string& value, int codePage) const
{
    std::string text;
    try {
        text = field.Text();
    } catch (const platform::EConvertError&) {
        return false;  // an unreadable stored value matches nothing
    }
    // Lengths settle many cases early. For the value "Sm" and the text "Smith", an exact match
    // fails as 5 is not 2, while a start match goes on to compare the first 2 bytes. An empty
    // value start-matches every readable text.
    if (MatchType == TLocateMatchType::mtExactMatch ? text.size() != value.size() : text.size() < value.size())
        return false;
    // A null page means the bytes are compared as they are. When case is ignored and the dataset's
    // code page is not known, 1252 supplies the upper-case table.
    const platform::locale::TCodePage* page = CaseSensitive ? nullptr : platform::locale::TCodePage::Get(codePage);
    if (!CaseSensitive && page == nullptr) page = platform::locale::TCodePage::Get(1252);
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto a = static_cast<std::uint8_t>(text[i]);
        auto b = static_cast<std::uint8_t>(value[i]);
        if (page != nullptr) {
            a = page->Upper(a);
            b = page->Upper(b);
        }
        if (a != b) return false;
    }
    return true;
}

bool TLocateDialog::FindFirst()
{
    platform::db::TField* field = Field();
    if (field == nullptr) return false;
    platform::db::TDataSet& dataSet = field->DataSet();
    std::string value;
    bool found = false;
    // A value that does not convert to the dataset's code page counts as a miss, without calling
    // Locate.
    if (QStringToCodePage(FieldValue, dataSet.CodePage(), value)) {
        platform::db::TLocateOptions options;
        if (!CaseSensitive) options.Include(platform::db::loCaseInsensitive);
        if (MatchType == TLocateMatchType::mtPartialMatchStart) options.Include(platform::db::loPartialKey);
        found = dataSet.Locate(SearchField, platform::db::Variant(value), options);
    }
    if (!found) ReportMiss(QApplication::activeWindow());
    return found;
}

bool TLocateDialog::FindNext()
{
    // Reset before the first return, so a search that cannot start does not show the count of an
    // earlier one.
    compared_ = 0;
    platform::db::TField* field = Field();
    if (field == nullptr) return false;
    platform::db::TDataSet& dataSet = field->DataSet();
    const int codePage = dataSet.CodePage();
    std::string value;
    bool found = false;
    if (QStringToCodePage(FieldValue, codePage, value)) {
        dataSet.CheckBrowseMode();
        // Taken before the first move, so that a miss can return to the record the search began
        // on.
        const platform::db::TBookmark start = dataSet.GetBookmark();
        // Lives to the end of this block, so the return to the bookmark happens with controls held
        // back, and they are enabled again before a miss is reported.
        TControlsDisabled held(dataSet);
        // Skips the current record, so repeated calls go from match to match. From record 3 of 5
        // with no match, records 4 and 5 are compared and compared_ ends at 2.
        dataSet.Next();
        while (!dataSet.Eof()) {
            ++compared_;
            if (Matches(*field, value, codePage)) {
                found = true;
                break;
            }
            dataSet.Next();
        }
        // A hit leaves the dataset on the matching record; an empty bookmark gives no place to go
        // back to.
        if (!found && !start.empty()) dataSet.GotoBookmark(start);
    }
    if (!found) ReportMiss(QApplication::activeWindow());
    return found;
}

void TLocateDialog::ReportMiss(QWidget* owner) const
{
    if (!ShowMessages) return;
    TMessageRequest request;
    request.owner = owner;
    request.text = QString::fromLatin1(kNoMatch);
    request.type = TMsgDlgType::mtInformation;
    request.buttons = mbOK;
    Dialogs().MessageDlg(request);
}

}  // namespace platform::ui
