/*
 * Goes through the tables of the data folder one by one and clears the dates that fail to convert.
 * Run prepares one table object and the list of names, and FixTables points that object at each
 * file in turn. ClearUnreadableDates then scans the records and asks DateUnreadable about each
 * date field. Errors of single tables collect in a list that Run owns and shows once the scan is
 * over.
 */
#include "apps/qmrepair/DateFix.h"

#include <QLabel>

#include "apps/qmrepair/DataFixMessages.h"
#include "apps/qmrepair/MainForm.h"
#include "apps/qmrepair/RepairMessages.h"
#include "apps/qmrepair/RepairProgress.h"
#include "apps/qmrepair/RunScope.h"
#include "engine/components/table/VellumTable.h"
#include "platform/db/base/StringList.h"
#include "platform/db/fields/Field.h"
#include "platform/db/values/DisplayText.h"
#include "platform/db/values/ValueTypes.h"
#include "platform/ui/AnimatedIcon.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/ProgressBar.h"
#include "platform/win/Exceptions.h"
#include "platform/win/PathNames.h"

namespace qmrepair {

using namespace platform::ui;

bool DateUnreadable(const platform::db::TField& field)
{
    // A stored day of the calendar always reads back through its text; only the others take
    // the conversion.
    std::uint8_t stored[4];
    // Quick path for four-byte fields, low byte first: the bytes 10 27 00 00 (hex) give day 10000.
    // A day within the calendar range is readable without building its text; a day outside it goes
    // on to the conversion below.
    if (field.DataSize() == 4) {
        if (!field.GetData(stored)) return false;  // NULL
        const std::int32_t day = static_cast<std::int32_t>(static_cast<std::uint32_t>(stored[0]) |
                                                           static_cast<std::uint32_t>(stored[1]) << 8 |
                                                           static_cast<std::uint32_t>(stored[2]) << 16 |
                                                           static_cast<std::uint32_t>(stored[3]) << 24);
        if (day >= platform::db::MinDateDay && day <= platform::db::MaxDateDay) return false;
    }
    // Needed for fields of another size, which skipped the NULL test above.
    if (field.IsNull()) return false;
    try {
        // Text() stands inside the try as well, so a conversion error from either call counts as
        // unreadable. Other exceptions pass on to the caller.
        platform::db::StrToDate(field.Text());
        return false;
    } catch (const platform::EConvertError&) {
        return true;
    }
}

void ClearUnreadableDates(vellum::TVellumTable& table)
{
    std::vector<platform::db::TField*> dates;
    for (int i = 0; i < table.Fields().Count(); ++i)
        if (table.Fields()[i].DataType() == platform::db::ftDate) dates.push_back(&table.Fields()[i]);
    // A table without date fields needs no scan.
    if (dates.empty()) return;

    std::vector<platform::db::TField*> unreadable;
    table.First();
    while (!table.Eof()) {
        // Collected per record first, so that all bad dates of a record are cleared in one edit
        // and one post.
        unreadable.clear();
        for (platform::db::TField* field : dates)
            if (DateUnreadable(*field)) unreadable.push_back(field);
        if (unreadable.empty()) {
            table.Next();
            continue;
        }
        // The cleared record may move in the index order (NULL sorts first ascending, last
        // descending); the scan goes on from the record that followed it.
        const platform::db::TBookmark here = table.GetBookmark();
        // With records A, B, C and a bad date in B, the bookmark of C is taken first, then B is
        // cleared, and the scan resumes at C wherever B has moved. Without it a moved B could make
        // the scan skip records or meet them twice.
        table.Next();
        const bool last = table.Eof();
        const platform::db::TBookmark next = last ? platform::db::TBookmark() : table.GetBookmark();
        // Stepping past the last record leaves it current and only sets Eof, so there is nothing
        // to go back to in that case.
        if (!last) table.GotoBookmark(here);
        table.Edit();
        for (platform::db::TField* field : unreadable) field->Clear();
        table.Post();
        // No record followed this one, and after the post it may stand elsewhere in the order, so
        // the scan must not go on from it.
        if (last) break;
        table.GotoBookmark(next);
    }
}

void TDateFix::Run()
{
    if (form_.busy_) return;
    if (!form_.CheckDatabaseFree()) return;
    TRunScope scope(form_.busy_, form_.advPanel1_, form_.aniIcon1_, form_.advProgressBar1_);
    // The form's table of this run, released with it on every path.
    auto table = std::make_unique<vellum::TVellumTable>(nullptr);
    table->SetSessionName("Default");
    platform::db::TStringList names;
    if (!form_.ListTables(form_.DataFolder, names)) return;

    std::vector<std::string> list;
    for (int i = 0; i < names.Count(); ++i) list.push_back(names[i]);
    TLeftTables left;
    FixTables(*table, list, left);

    form_.advProgressBar1_->SetPosition(100);
    form_.aniIcon1_->SetAnimate(false);
    form_.SetNotice(kDataPath + form_.DataFolder);
    if (!left.empty()) ShowLeftTables(left);
    form_.ShowBox(kInvalidRecordsFixed, static_cast<int>(TMsgDlgType::mtInformation));
}

void TDateFix::FixTables(vellum::TVellumTable& table, const std::vector<std::string>& names, TLeftTables& left)
{
    const int count = static_cast<int>(names.size());
    form_.advProgressBar1_->SetSteps(count - 1);
    for (int i = 0; i < count; ++i) {
        table.Close();
        const std::string path = form_.DataFolder + names[static_cast<std::size_t>(i)];
        // Only the shown text is converted and lower-cased; the engine gets path as it is.
        const QString shown = QString::fromStdString(platform::win::Cp1252ToUtf8(path)).toLower();
        form_.lblNotice_->setText(shown);
        try {
            table.SetTableName(path);
            table.SetExclusive(true);
            table.Open();
            ClearUnreadableDates(table);
        } catch (const platform::EDatabaseError& e) {
            left.emplace_back(shown.toStdString(), e.what());
        }
        // Also reached after a caught error, so a table that failed halfway is closed before the
        // next name is set.
        table.Close();
        TProgressBar& bar = *form_.advProgressBar1_;
        bar.SetPosition(bar.Position() < 100 ? RepairProgressPosition(i + 1, count) : 100);
        form_.services_.pump();
    }
}

void TDateFix::ShowLeftTables(const TLeftTables& left)
{
    QString text = QString::fromLatin1(kTablesNotChecked);
    // The path was stored as UTF-8 and the message is read in the local code page, so each needs
    // its own conversion.
    for (const auto& [path, message] : left)
        text += QStringLiteral("\r\n") + QString::fromStdString(path) + QStringLiteral(": ") +
                QString::fromLocal8Bit(message.c_str());
    TMessageRequest request;
    request.owner = &form_;
    request.text = text;
    request.type = TMsgDlgType::mtWarning;
    request.buttons = mbOK;
    Dialogs().MessageDlg(request);
}

}  // namespace qmrepair
