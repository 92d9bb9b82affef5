#pragma once
// The fixture of the file-handler tests: the engine's globals, a temporary folder, files made in
// it and handlers pointed at them.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/storage/files/FileHandler.h"
#include "tests/support/FileTestSupport.h"

namespace filetest {

class FileHandlerFixture : public ::testing::Test {
protected:
    EngineGlobals globals;
    TempFolder folder;

    std::string Make(const std::string& name, const std::string& bytes)
    {
        const std::string path = folder / name;
        WriteBytes(path, bytes);
        return path;
    }

    static std::unique_ptr<vellum::TFileHandler> Handler(const std::string& name, bool exclusive = false)
    {
        auto h = std::make_unique<vellum::TFileHandler>();
        h->SetFileName(name);
        h->SetExclusive(exclusive);
        return h;
    }
};

}  // namespace filetest
