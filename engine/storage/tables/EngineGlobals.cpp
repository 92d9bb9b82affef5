#include "engine/storage/tables/EngineGlobals.h"

#include "engine/storage/values/CharOrderMaps.h"
#include "engine/storage/files/FileList.h"
#include "engine/storage/base/RecordsBitmap.h"

namespace vellum {

// The expression-token pool lives in the expression layer: the engine start creates it
// right before this routine and frees it right after FinalizeLibraryGlobals.
void InitializeLibraryGlobals()
{
    CreateRecordsBitmapPool();
    CreateLanguageCharMaps();
    CreateFileList();
}

void FinalizeLibraryGlobals()
{
    FreeFileList();
    FreeLanguageCharMaps();
    FreeRecordsBitmapPool();
}

}  // namespace vellum
