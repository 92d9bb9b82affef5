// The four programs installed into one program folder, as the run commands leave them:
// qmrepair finds qmconfig beside itself and starts it when a folder it repairs holds no
// tables.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/session/EngineStartup.h"
#include "tests/engine/core/table/TableTestSupport.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/SecondInstance.h"
#include "tests/support/TempFolder.h"

namespace {

// The processes whose program file is `program`.
std::vector<pid_t> ProcessesOf(const std::string& program)
{
    std::vector<pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return out;
    while (const dirent* entry = ::readdir(proc)) {
        // atoi yields 0 for entries such as "self" or ".", so the check below keeps just the
        // numbered process folders.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        char target[4096];
        const std::string link = "/proc/" + std::string(entry->d_name) + "/exe";
        // readlink adds no terminating zero, so the string is built from the returned length. It
        // returns -1 for a process that has ended meanwhile or may not be inspected, and such an
        // entry is skipped.
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == program) out.push_back(pid);
    }
    ::closedir(proc);
    return out;
}

TEST(InstalledFolder, HoldsTheFourProgramsAndQmrepairStartsQmconfigFromIt)
{
    testsupport::TempFolder temp;
    const std::string programs = temp / "Quillmark";
    const std::string install = std::string("'" QM_CMAKE_COMMAND "' --install '" QM_BUILD_DIR "' --prefix '") + programs +
                                "' --component programs >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
    for (const char* name : {"qmrepair", "qmconfig", "qmzip", "qmpurge"}) {
        EXPECT_EQ(::access((programs + "/" + name).c_str(), X_OK), 0) << name;
    }

    // A data folder with its SYSTEM table, an empty schedule folder.
    const std::string data = temp / "data";
    // Stays empty: a schedule folder without tables is what makes qmrepair start qmconfig.
    const std::string schedule = temp / "schdata";
    const std::string windows = temp / "Windows";
    for (const std::string& folder : {data, schedule, windows}) std::filesystem::create_directory(folder);
    {
        // The session is closed and freed within this block, before the helper process opens the
        // same folder.
        vellum::InitializeEngine();
        vellum::TDataSession* session = vellum::CreateDataSession(false);
        vellum::TDataDirectory* directory = session->OpenDataDirectory("", data);
        tabletest::CreateCustomerTable(*directory, "SYSTEM", 3);
        session->CloseDataDirectory(directory);
        vellum::FreeDataSession(session);
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the helper reads it.
    std::ofstream(windows + "/qms.ini", std::ios::binary)
        << "[Directories]\r\nData=" << data << "\r\nSchedule=" << schedule << "\r\n";

    const std::string repair = programs + "/qmrepair-scripted";
    std::filesystem::copy_file(QM_TEST_BIN_DIR "/qmrepair_InstalledFolder_helper", repair);
    testsupport::EnvironmentScope env;
    // Set before the helper starts, since a process inherits its environment at its start. The
    // runtime folder set next is also where the loop below looks for qmconfig.mutex.
    env.Set("WINDIR", windows);
    env.Set("XDG_RUNTIME_DIR", temp.Path());
    env.Set("QT_QPA_PLATFORM", "offscreen");

    {
        testsupport::PeerProcess qmrepair(repair);
        // One box is expected: the helper puts ";" after its first line, then adds " rc=" and the
        // exit code.
        EXPECT_EQ(qmrepair.Ask("run"),
                  "boxes=The data files are missing.  Use the Database Configuration; rc=0");
    }  // the helper ends with its input

    // qmconfig, started from the program folder, comes up and holds its mutex.
    const std::string qmconfig = programs + "/qmconfig";
    bool up = false;
    // Waits up to 1500 x 20 ms, about 30 seconds. The mutex alone would not tell which program
    // file holds it, so a process running from this folder is required too.
    for (int i = 0; i < 1500 && !up; ++i) {
        up = testsupport::MutexHeld(temp / "qmconfig.mutex") && !ProcessesOf(qmconfig).empty();
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(up) << "qmconfig did not start from " << programs;
    for (const pid_t pid : ProcessesOf(qmconfig)) ::kill(pid, SIGTERM);
    // qmconfig is no child of this test and cannot be waited for, so its process entry is polled
    // for about 5 seconds.
    for (int i = 0; i < 500 && !ProcessesOf(qmconfig).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ProcessesOf(qmconfig).empty());
}

}  // namespace
