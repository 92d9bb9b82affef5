/*
 * Sends the public operations through Run, which resets the abort request, calls the matching Do
 * method with a fresh TZipProgress and clears FilesToProcess on success, failure and exception
 * alike. AddFiles and FixZip leave their argument in a member first, because Run passes on only
 * the progress object.
 */
#include "platform/zip/ZipKit.h"

#include <new>

#include "platform/zip/ZipProgress.h"

namespace platform::zip {

TZipKit::TZipKit() = default;
TZipKit::~TZipKit() = default;

int TZipKit::Run(int (TZipKit::*operation)(TZipProgress&))
{
    abortRequested_ = false;
    int result = ZIP_OK;
    try {
        TZipProgress progress(*this);
        result = (this->*operation)(progress);
        // Stays inside the try block so that a rethrown exception gets the same cleanup, and
        // std::bad_alloc becomes ZIP_MEMORY.
        progress.RethrowPending();
    } catch (const std::bad_alloc&) {
        result = ZIP_MEMORY;
    } catch (...) {
        FilesToProcess.clear();
        abortRequested_ = false;
        throw;
    }
    FilesToProcess.clear();
    abortRequested_ = false;
    return result;
}

int TZipKit::AddFiles(int mode)
{
    addMode_ = mode;
    return Run(&TZipKit::DoAdd);
}

int TZipKit::DeleteFiles() { return Run(&TZipKit::DoDelete); }

int TZipKit::ExtractFiles(int /*mode*/) { return Run(&TZipKit::DoExtract); }

int TZipKit::ListContents() { return Run(&TZipKit::DoList); }

int TZipKit::TestZip() { return Run(&TZipKit::DoTest); }

int TZipKit::FixZip(bool aggressive)
{
    aggressive_ = aggressive;
    return Run(&TZipKit::DoFix);
}

int TZipKit::UpdateZipDate() { return Run(&TZipKit::DoUpdateDate); }

void TZipKit::RaiseNewdisk(int disk)
{
    if (OnNewdisk) OnNewdisk(disk);
    if (OnPump) OnPump();
}

}  // namespace platform::zip
