/*
 * Builds a private world of folders, settings, clock and dialog answers, and drives the archive
 * form in it. The fixture prepares all of this in its constructor, while the form is made by the
 * first call that needs it, so a test can still change files or settings before that. A test
 * queues answers, triggers an action by its object name and then reads the recorded messages. The
 * free functions check results on disk independently of the form, by raw bytes or through unzip.
 */
#pragma once
// Support of the qmzip form tests: a temporary settings folder with the data and schedule
// folders named in qms.ini, a fixed clock, tables made by the engine, the scripted dialog
// service, the form, and the archive checks through Debian's unzip.

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "apps/qmzip/MainForm.h"
#include "engine/components/session/SessionList.h"
#include "engine/core/session/EngineStartup.h"
#include "platform/ui/ScriptedDialogService.h"
#include "platform/win/Clock.h"
#include "tests/engine/core/table/TableTestSupport.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TempFolder.h"

namespace qmziptest {

using namespace platform::ui;
using qmzip::TMainFormFm;

// A file that cannot be opened gives an empty string, the same as an empty file. The buffer
// iterators keep whitespace and line ends as they are.
inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the bytes can be read by other
// code once this returns.
inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Output and exit code of a shell command.
inline std::pair<std::string, int> Shell(const std::string& command)
{
    std::string out;
    // Only standard output is captured; a command has to redirect its error output itself if that
    // matters.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {out, -1};
    char buffer[4096];
    // Reads to the end before closing, since a command with much output would otherwise block on a
    // full pipe. Appending by length keeps zero bytes.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    // pclose gives a wait status, not the exit code: an exit with 1 arrives as 256 on Linux. A
    // command ended by a signal gives -1.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The archive passes unzip's test; answers its entry names (sorted).
inline std::set<std::string> CheckedEntries(const std::string& archive)
{
    EXPECT_EQ(Shell("unzip -tq '" + archive + "' >/dev/null 2>&1").second, 0) << archive;
    const auto [names, rc] = Shell("unzip -Z1 '" + archive + "' 2>/dev/null");
    EXPECT_EQ(rc, 0) << archive;
    std::set<std::string> out;
    std::size_t start = 0;
    // For "a.txt\nc.ZIP\n" the first name ends at 5 and the next starts at 6. Text after the last
    // newline is ignored, and equal names merge in the set.
    for (std::size_t end; (end = names.find('\n', start)) != std::string::npos; start = end + 1)
        out.insert(names.substr(start, end - start));
    return out;
}

// The bytes of each regular file of a folder, by name.
inline std::map<std::string, std::string> FolderBytes(const std::string& folder)
{
    std::map<std::string, std::string> out;
    // Subfolders are not entered. is_regular_file follows links, so links have to be excluded
    // separately.
    for (const auto& item : std::filesystem::directory_iterator(folder))
        if (item.is_regular_file() && !item.is_symlink()) out[item.path().filename().string()] = ReadBytes(item.path().string());
    return out;
}

inline std::set<std::string> Names(const std::map<std::string, std::string>& files)
{
    std::set<std::string> out;
    for (const auto& [name, bytes] : files) out.insert(name);
    return out;
}

// Creates the tables in the folder through an engine session of its own.
inline void MakeTables(const std::string& folder, const std::vector<std::string>& tables)
{
    vellum::InitializeEngine();
    vellum::TDataSession* session = vellum::CreateDataSession(false);
    vellum::TDataDirectory* directory = session->OpenDataDirectory("", folder);
    std::uint32_t count = 3;
    // The number passed starts at 3 and rises by one per table, so three tables get 3, 4 and 5 and
    // are not alike.
    for (const std::string& table : tables) tabletest::CreateCustomerTable(*directory, table, count++, true);
    session->CloseDataDirectory(directory);
    vellum::FreeDataSession(session);
}

class QmZipTest : public ::testing::Test {
protected:
    QmZipTest()
    {
        for (const std::string& folder : {data, schedule, windows, backups}) std::filesystem::create_directory(folder);
        env.Set("WINDIR", windows);
        WriteBytes(windows + "/qms.ini", "[Directories]\r\nData=" + data + "\r\nSchedule=" + schedule + "\r\n");
        // The date 4 March 2026 appears as 03042026 in the archive names that the backup tests
        // expect.
        platform::win::SetLocalTimeFunction([] {
            platform::win::SYSTEMTIME now;
            now.wYear = 2026;
            now.wMonth = 3;
            now.wDay = 4;
            now.wHour = 10;
            return now;
        });
    }
    ~QmZipTest() override
    {
        // The form goes first, while the dialog service and the folders it uses still exist. The
        // pointer is null if no form was made or it is already gone.
        if (form) delete form.data();
        platform::win::RestoreDefaultLocalTime();
    }

    // The check is handed over only when the form is created; later calls ignore the argument. A
    // test that needs its own check has to pass it in its first call, before Trigger or Item
    // create the form.
    TMainFormFm& Form(std::unique_ptr<qmzip::TTablesInUseCheck> inUse = nullptr)
    {
        if (!form) {
            form = new TMainFormFm(std::move(inUse));
            form->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(form.data()));
        }
        return *form;
    }
    QAction* Item(const char* name)
    {
        QAction* action = Form().findChild<QAction*>(name);
        EXPECT_NE(action, nullptr) << name;
        return action;
    }
    void Trigger(const char* name)
    {
        if (QAction* action = Item(name)) action->trigger();
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (const auto& shown : dialogs.Messages()) out.push_back(shown.text.toStdString());
        return out;
    }
    std::string StatusText() { return Form().StatusLb()->text().toStdString(); }

    // The in-use check opens tables through the components.
    vellum::TComponentsScope components;
    // The order of these members matters: the folder names below are built from temp, and the
    // scope needs the service before it.
    testsupport::TempFolder temp;
    testsupport::EnvironmentScope env;
    TScriptedDialogService dialogs;
    TDialogServiceScope scope{dialogs};
    const std::string data = temp / "data";
    const std::string schedule = temp / "schdata";
    const std::string windows = temp / "Windows";
    const std::string backups = temp / "backups";
    QPointer<TMainFormFm> form;
};

}  // namespace qmziptest
