#pragma once
// Support of the file-layer tests: a fresh temporary folder removed afterwards, the engine's
// globals for the life of a test, and the second process that holds files and locks.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/tables/EngineGlobals.h"
#include "tests/support/EngineGlobalsScope.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TempFolder.h"

namespace filetest {

using TempFolder = testsupport::TempFolder;

// Engine globals (the registry) for the life of the object.
using EngineGlobals = testsupport::EngineGlobalsScope;

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Code of the engine error the call raises, 0 when it raises none.
template <typename F>
int RaisedCode(F&& call)
{
    try {
        call();
    } catch (const vellum::EVellumEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

using PeerProcess = testsupport::PeerProcess;

inline std::string PeerProgram() { return std::string(QM_TEST_BIN_DIR) + "/storage_FileLockPeer_helper"; }

}  // namespace filetest
