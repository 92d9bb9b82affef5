// qmrepair's table editor over a table of 1,000,000 records with 20 fields: the first paint of
// the editor, Ctrl+End, 100 Page Downs, one wheel notch and a "Find Next" over a field without
// an index (the value sits in the last record only). Counters: milliseconds per move and the
// dataset's record reads per move; a move of the grid should read about the rows it shows,
// whatever the size of the table.
//
//   table_editor_bench [--benchmark_filter=...]

// The table helpers come before Qt, whose keyword macros they would meet otherwise.
#include "tests/support/CursorTableFixture.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>
#include <QTest>
#include <QWheelEvent>
#include <chrono>

#include "apps/qmrepair/TableEditor.h"
#include "engine/components/session/SessionList.h"
#include "engine/components/session/VellumSession.h"
#include "engine/components/table/VellumTable.h"
#include "engine/core/session/DataDirectory.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/LocateDialog.h"
#include "platform/ui/ScriptedDialogService.h"

namespace {

using namespace vellum;
using Clock = std::chrono::steady_clock;

// Times grid operations on one large table, with the wall time and the dataset's reads summed
// separately and turned into per-move counters by Report. Process() builds the Qt application and
// the table on first use, and Editor() opens one shared editor on top of it. The first-paint
// benchmark opens a new editor per iteration, while the others drive the shared one, bring it to a
// known start before the clock runs, and repaint within the timed part.
constexpr std::int32_t kRecords = 1000000;
constexpr std::uint16_t kFields = 20;
constexpr std::uint16_t kCodeField = 3;  // no index over it
// Differs from the other codes, which are "C" followed by a number, so an exact search has one
// possible hit.
constexpr char kLastCode[] = "LAST";

// The table component of the editor, counting the records the dataset reads.
class TCountingTable : public TVellumTable {
public:
    explicit TCountingTable(platform::db::TComponent* owner) : TVellumTable(owner) {}
    std::int64_t Reads = 0;

protected:
    platform::db::TGetResult GetRecord(platform::db::TRecordBuffer buffer, platform::db::TGetMode mode,
                                       bool doCheck) override
    {
        // Counted before the inherited call, so attempts that yield no record, such as one past
        // either end, count as reads too.
        ++Reads;
        return TVellumTable::GetRecord(buffer, mode, doCheck);
    }
};

// ID (auto-increment, the primary index), Name, Code (string 10, no index), eight more strings
// and nine integers.
std::vector<TFieldDescriptor> BenchFields()
{
    std::vector<TFieldDescriptor> fields{test::MakeField(1, "ID", fldInteger, 0, fldstAutoInc),
                                         test::MakeField(2, "Name", fldString, 30),
                                         test::MakeField(kCodeField, "Code", fldString, 10)};
    for (std::uint16_t n = 4; n <= 11; ++n) fields.push_back(test::MakeField(n, ("Text" + std::to_string(n)).c_str(), fldString, 12));
    for (std::uint16_t n = 12; n <= kFields; ++n) fields.push_back(test::MakeField(n, ("Number" + std::to_string(n)).c_str(), fldInteger));
    test::LayOutFields(fields);
    return fields;
}

// The process: the Qt application (offscreen), the components, scripted boxes, the table.
struct TBenchProcess {
    // QApplication keeps a reference to argc and uses argv for its whole life, so both are members
    // declared before it and outlive it.
    int argc = 1;
    char name[16] = "table_editor";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> application;
    std::unique_ptr<TComponentsScope> components;
    platform::ui::TScriptedDialogService dialogs;
    // Declared after dialogs, which it is built on, so it is destroyed first.
    std::unique_ptr<platform::ui::TDialogServiceScope> scope;
    testsupport::TempFolder folder;
    std::vector<TFieldDescriptor> fields = BenchFields();

    TBenchProcess()
    {
        // Qt picks its platform plugin while QApplication is constructed, so this must be set
        // before the next line. It lets the benchmark run without a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QApplication>(argc, argv);
        components = std::make_unique<TComponentsScope>();
        scope = std::make_unique<platform::ui::TDialogServiceScope>(dialogs);
        DefaultSession()->SetActive(true);
        MakeTable();
    }

    void MakeTable()
    {
        TDataSession* session = DefaultSession()->EngineSession();
        TDataDirectory* directory = session->OpenDataDirectory("", folder.Path());
        // Only the primary slot is filled, over field 1 (ID). Code stays without an index, which
        // the Find Next benchmark depends on.
        std::vector<TIndexDescriptor> indexes(IndexSlotCount);
        indexes[PrimaryIndexSlot] = cursortest::MakeIndex(fields, "", {{1}}, true);
        directory->CreateTable("BIG", false, false, 0, 0, fields.data(), static_cast<std::uint16_t>(fields.size()), 0,
                               ShortString("Bench"), ShortString(), false, 1, 0, indexes.data(), 0);
        TDataTable* created = directory->FindTable("BIG", false);
        created->FlushBuffers(false, true, true, false, false);
        directory->CloseTable(created, false, false, false);
        {
            // The inner block destroys the cursor before the directory it was built on is closed.
            TDataCursor cursor(directory);
            cursor.SetTableName("BIG");
            cursor.SetExclusive(true);
            cursor.Open();
            TDataTable& table = *cursor.GetTable();
            std::uint8_t key[KeyBufferSize];
            // Records are written below the level of a normal append, so the loop itself has to
            // keep the parts in step: field data, ID, record state, a key in each index and the
            // record count. Leaving one out would give a table whose indexes or count disagree
            // with its records.
            for (std::int32_t i = 1; i <= kRecords; ++i) {
                cursortest::TRecordImage image(fields, table.GetRecordSize());
                image.SetString(2, "Holder " + std::to_string(i));
                // Codes repeat every 100,000 records: records 1 and 100,001 both get "C1". Record
                // 1,000,000 gets the searched value, so a search from the top has to pass all the
                // others.
                image.SetString(kCodeField, i == kRecords ? std::string(kLastCode) : "C" + std::to_string(i % 100000));
                for (std::uint16_t n = 4; n <= 11; ++n) image.SetString(n, "text " + std::to_string(n));
                for (std::uint16_t n = 12; n <= kFields; ++n) image.SetInteger(n, i * n);
                TRecord* record = nullptr;
                // Repeats until a record is handed out; the work is in the condition and the body
                // stays empty.
                while (!cursor.AllocRecord(record)) {
                }
                record->AssignFields(image.Data());
                // The image carries no ID, so the value is set on the record after the image has
                // been assigned, and before the bytes are copied for the keys.
                const std::int32_t id = table.NextAutoIncValue();
                record->SetAutoIncValue(id);
                record->SetRecordState(RecordActive);
                const auto n = static_cast<std::int32_t>(record->GetRecordNumber());
                // Copied while the record is still pinned. The keys are built after UnpinRecord,
                // when the record's own buffer may no longer be relied on.
                std::vector<std::uint8_t> buffer(record->GetBuffer(), record->GetBuffer() + table.GetRecordSize());
                cursor.UnpinRecord(record);
                for (int slot : {0, SysDeletedSlot}) {
                    // The key is built for the current index, so the slot has to be selected
                    // before BuildIndexKey and InsertKey.
                    cursor.SetCurrentIndex(static_cast<std::uint8_t>(slot));
                    cursor.BuildIndexKey(buffer.data(), key);
                    cursor.InsertKey(key, n);
                }
                cursor.SetCurrentIndex(0);
                table.IncRecordCount();
                if (i % 50000 == 0) table.FlushBuffers(false, false, false, false, false);
            }
            table.MarkHeadersChanged(true, true, false);
            cursor.Close(false);
        }
        session->CloseDataDirectory(directory);
    }

    // A new editor over the table, opened and shown.
    std::unique_ptr<qmrepair::TfrmEdit> OpenEditor(TCountingTable*& table)
    {
        // The factory stores the new component through the caller's reference, which gives the
        // benchmark access to Reads. The component is created under the owner the editor passes,
        // so the pointer is to be used only while the editor exists.
        auto editor = std::make_unique<qmrepair::TfrmEdit>(nullptr, [&table](platform::db::TComponent* owner) {
            table = platform::db::CreateComponent<TCountingTable>(owner);
            return table;
        });
        editor->tbl()->SetTableName(folder.Dir() + "BIG.DAT");
        editor->tbl()->Open();
        editor->show();
        editor->wwDBGrid1()->View()->setFocus();
        return editor;
    }
};

TBenchProcess& Process()
{
    static TBenchProcess* process = new TBenchProcess;  // lives until the process ends
    return *process;
}

// The editor kept open for the moves.
struct TOpenEditor {
    // Has to stay declared before editor: the initializer of editor fills this pointer through
    // OpenEditor. In the other order the nullptr here would run afterwards and wipe it.
    TCountingTable* table = nullptr;
    std::unique_ptr<qmrepair::TfrmEdit> editor = Process().OpenEditor(table);
    QWidget* View() const { return editor->wwDBGrid1()->View(); }
    // repaint() paints at once, where update() would only queue the work and let it fall outside
    // the timed part.
    void Paint() const { editor->wwDBGrid1()->View()->viewport()->repaint(); }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        QTest::keyClick(View(), key, modifiers);
        Paint();
    }
};

TOpenEditor& Editor()
{
    static TOpenEditor* open = new TOpenEditor;
    return *open;
}

void Report(benchmark::State& state, double seconds, std::int64_t reads, std::int64_t moves)
{
    // The total number of moves: 5 iterations of 100 Page Downs make 500, so 2 seconds in all are
    // reported as 4 ms per move.
    const double runs = static_cast<double>(state.iterations()) * static_cast<double>(moves);
    state.counters["ms_per_move"] = seconds * 1000.0 / runs;
    state.counters["reads_per_move"] = static_cast<double>(reads) / runs;
    // Read from the shared editor as the yardstick for reads_per_move. After the first-paint
    // benchmark this call may be what opens that editor, but the timed loop is over by then.
    state.counters["rows_shown"] = Editor().editor->wwDBGrid1()->VisibleRowCount();
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_FirstPaint(benchmark::State& state)
{
    // Builds the application and fills the table before the loop; otherwise the first iteration
    // would be charged for it.
    Process();
    double seconds = 0;
    std::int64_t reads = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        TCountingTable* table = nullptr;
        std::unique_ptr<qmrepair::TfrmEdit> editor = Process().OpenEditor(table);
        // Rendering into a pixmap forces the layout and painting of the whole window to happen
        // here.
        benchmark::DoNotOptimize(editor->grab());
        seconds += Since(start);
        // The component is new, so its count began at 0 and covers the open and the paint. It has
        // to be read before the editor is destroyed below.
        reads += table->Reads;
        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }
    Report(state, seconds, reads, 1);
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

// A move timed from a start reached untimed.
template <typename Start, typename Move>
void TimeMoves(benchmark::State& state, Start start, Move move, std::int64_t moves)
{
    TOpenEditor& open = Editor();
    double seconds = 0;
    std::int64_t reads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        start(open);
        // Taken after the start position is reached, so the reads spent getting there are left
        // out, just as their time is.
        const std::int64_t before = open.table->Reads;
        state.ResumeTiming();
        const Clock::time_point begin = Clock::now();
        for (std::int64_t i = 0; i < moves; ++i) move(open);
        seconds += Since(begin);
        reads += open.table->Reads - before;
    }
    Report(state, seconds, reads, moves);
}

void Top(TOpenEditor& open) { open.Key(Qt::Key_Home, Qt::ControlModifier); }

void BM_CtrlEnd(benchmark::State& state)
{
    TimeMoves(state, Top, [](TOpenEditor& open) { open.Key(Qt::Key_End, Qt::ControlModifier); }, 1);
}
BENCHMARK(BM_CtrlEnd)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CtrlHome(benchmark::State& state)
{
    // The mirror of BM_CtrlEnd: the jump to the end is the untimed start and Top is the timed
    // move.
    TimeMoves(state, [](TOpenEditor& open) { open.Key(Qt::Key_End, Qt::ControlModifier); }, Top, 1);
}
BENCHMARK(BM_CtrlHome)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PageDown100(benchmark::State& state)
{
    TimeMoves(state, Top, [](TOpenEditor& open) { open.Key(Qt::Key_PageDown); }, 100);
}
BENCHMARK(BM_PageDown100)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WheelNotch(benchmark::State& state)
{
    TimeMoves(
        state, Top,
        [](TOpenEditor& open) {
            QWidget* viewport = open.editor->wwDBGrid1()->View()->viewport();
            const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
            // In Qt 120 units are one notch, and a negative y turns the wheel towards the user,
            // which scrolls down. sendEvent delivers it synchronously, so the scroll is done
            // before Paint.
            QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &wheel);
            open.Paint();
        },
        10);
}
BENCHMARK(BM_WheelNotch)->Unit(benchmark::kMillisecond)->Iterations(5);

// "Find Next" over Code, which no index covers: the value is in the last record only.
void BM_FindNextWithoutIndex(benchmark::State& state)
{
    TOpenEditor& open = Editor();
    platform::ui::TLocateDialog& locate = *open.editor->wwLocateDialog1();
    locate.SearchField = "Code";
    locate.FieldValue = QString::fromLatin1(kLastCode);
    locate.MatchType = platform::ui::TLocateMatchType::mtExactMatch;
    double seconds = 0;
    std::int64_t reads = 0;
    std::int64_t compared = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A successful search ends on the last record, so each iteration has to return to the top
        // to search the whole table again.
        Top(open);
        const std::int64_t before = open.table->Reads;
        state.ResumeTiming();
        const Clock::time_point begin = Clock::now();
        // A miss marks the run as failed, so the time of a search that found nothing is not
        // reported as a result.
        if (!locate.FindNext()) state.SkipWithError("not found");
        open.Paint();
        seconds += Since(begin);
        reads += open.table->Reads - before;
        compared += locate.RecordsCompared();
    }
    Report(state, seconds, reads, 1);
    state.counters["records_compared"] = static_cast<double>(compared) / static_cast<double>(state.iterations());
    state.counters["records_per_s"] = static_cast<double>(compared) / seconds;
}
BENCHMARK(BM_FindNextWithoutIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
