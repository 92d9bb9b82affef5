/*
 * Tests a record search over an in-memory table, both by direct calls and through its form. The
 * fixture links table, data source and dialog, so a successful search shows as a move of the
 * table's current record, which the tests read through its Id. A failed search leaves the record
 * where it was and, unless messages are off, puts a box in the scripted dialog service.
 */
#include "platform/ui/LocateDialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <string>
#include <vector>

#include "platform/db/links/DataSource.h"
#include "platform/ui/LocateForm.h"
#include "platform/ui/ScriptedDialogService.h"
#include "tests/platform/db/support/DbTestSupport.h"
#include "tests/support/QtTestSupport.h"

using namespace platform::ui;

namespace {

// The ids follow this order from 1: Smith is 2, Smithers 4, smythe 5 and SMITH 6. The mix of upper
// and lower case serves the case-sensitive searches.
const char* const kNames[] = {"Adams", "Smith", "Jones", "Smithers", "smythe", "SMITH"};

struct LocateFixture : ::testing::Test {
    LocateFixture()
    {
        table.FieldDefs().Add("Id", platform::db::ftInteger);
        table.FieldDefs().Add("Name", platform::db::ftString, 20);
        table.FieldDefs().Add("City", platform::db::ftString, 20);
        table.Open();
        int id = 0;
        for (const char* name : kNames) {
            table.Append();
            table.FieldByName("Id").SetAsInteger(++id);
            table.FieldByName("Name").SetAsString(name);
            table.Post();
        }
        // Appending leaves the table on the last record, and searches go forward from the current
        // one, so it is moved back to the start.
        table.First();
        source.SetDataSet(&table);
        dialog.SetDataSource(&source);
        dialog.SearchField = "Name";
    }

    int Id() { return table.FieldByName("Id").AsInteger(); }
    // The texts of all boxes shown so far, oldest first.
    std::vector<QString> Boxes() const
    {
        std::vector<QString> out;
        for (const auto& m : dialogs.Messages()) out.push_back(m.text);
        return out;
    }

    // The members depend on each other in this order: the scope on the service, the source on the
    // table and the dialog on the source. Destruction runs the other way round.
    TScriptedDialogService dialogs;
    TDialogServiceScope scope{dialogs};
    platform::db::TMemTable table{nullptr};
    platform::db::TDataSource source{nullptr};
    TLocateDialog dialog;
};

TEST_F(LocateFixture, FindNextWalksForwardByTheMatchRule)
{
    struct Case {
        const char* value;
        TLocateMatchType match;
        bool caseSensitive;
        std::vector<int> hits;  // ids found by successive Find Next from the first record
    };
    // A partial match compares the start of the field: "smi" hits Smith, Smithers and SMITH but
    // not smythe. An exact match drops Smithers as well. The empty value matches every record, yet
    // gives only 2 to 6, because the search begins after the current record. A value longer than
    // the field never matches.
    const Case cases[] = {
        {"smi", TLocateMatchType::mtPartialMatchStart, false, {2, 4, 6}},
        {"Smi", TLocateMatchType::mtPartialMatchStart, true, {2, 4}},
        {"smith", TLocateMatchType::mtExactMatch, false, {2, 6}},
        {"Smith", TLocateMatchType::mtExactMatch, true, {2}},
        {"Smithers and sons", TLocateMatchType::mtPartialMatchStart, false, {}},
        {"", TLocateMatchType::mtPartialMatchStart, false, {2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Each case starts at record 1, whatever the previous walk ended on.
        table.First();
        dialog.FieldValue = QString::fromLatin1(c.value);
        dialog.MatchType = c.match;
        dialog.CaseSensitive = c.caseSensitive;
        std::vector<int> hits;
        while (dialog.FindNext()) hits.push_back(Id());
        EXPECT_EQ(hits, c.hits);
        // The walk that found nothing more went back to where it started.
        EXPECT_EQ(Id(), c.hits.empty() ? 1 : c.hits.back());
        // The last, failing call of each walk shows the box, even when earlier calls had hits.
        EXPECT_EQ(dialogs.Messages().back().text, QStringLiteral("No matching record found."));
        EXPECT_EQ(dialogs.Messages().back().type, TMsgDlgType::mtInformation);
    }
}

TEST_F(LocateFixture, AValueWithNoFormInTheCodePageFindsNothing)
{
    dialog.FieldValue = QStringLiteral("Sm\u0107");  // c with acute: not in Windows-1252
    // Starting from record 2 makes a search that stays put differ from one that jumps to the first
    // record. If the letter were simply dropped, "Sm" would go on to Smithers, record 4.
    table.Next();
    EXPECT_FALSE(dialog.FindNext());
    EXPECT_EQ(Id(), 2);
    EXPECT_EQ(Boxes(), std::vector<QString>{QStringLiteral("No matching record found.")});
    dialog.ShowMessages = false;
    EXPECT_FALSE(dialog.FindNext());
    // Still the one box from the first search; the second failed silently.
    EXPECT_EQ(dialogs.Messages().size(), 1u);
}

TEST_F(LocateFixture, TheFormOffersEveryFieldByNameAndSearchesWithItsSettings)
{
    std::unique_ptr<TLocateForm> form = dialog.CreateForm(nullptr);
    form->show();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Locate Field Value"));
    QListWidget* list = form->findChild<QListWidget*>(QStringLiteral("FieldsList"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 3);
    // The fields are listed by name, not in table order, which is Id, Name, City.
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("City"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("Id"));
    EXPECT_EQ(list->item(2)->text(), QStringLiteral("Name"));
    // The field set as SearchField is selected beforehand.
    EXPECT_EQ(list->currentItem()->text(), QStringLiteral("Name"));
    EXPECT_TRUE(form->NextBtn()->isDefault());
    EXPECT_EQ(form->NextBtn()->text(), QStringLiteral("Find Next"));
    EXPECT_TRUE(form->PartialMatchStartBtn()->isChecked());
    EXPECT_FALSE(form->CaseSensitiveCheck()->isChecked());

    QTest::keyClicks(form->SearchValue(), QStringLiteral("SMY"));
    QTest::mouseClick(form->NextBtn(), Qt::LeftButton);
    // Case is ignored by default, so "SMY" finds smythe.
    EXPECT_EQ(Id(), 5);
    form->CaseSensitiveCheck()->setChecked(true);
    // Back to the first record, so the search passes smythe again. With case now respected nothing
    // matches, and the current record stays 1.
    table.First();
    QTest::mouseClick(form->NextBtn(), Qt::LeftButton);
    EXPECT_EQ(Id(), 1);
    EXPECT_EQ(Boxes(), std::vector<QString>{QStringLiteral("No matching record found.")});
    QTest::mouseClick(form->CloseBtn(), Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
}

}  // namespace
