#include "engine/storage/EngineGlobals.h"

#include "engine/storage/CharOrderMaps.h"
#include "engine/storage/FileList.h"
#include "engine/storage/RecordsBitmap.h"

namespace vellum {

// The expression-token pool lives in the expression layer: the engine start creates it
// right after this routine and frees it right after FinalizeLibraryGlobals.
void InitializeLibraryGlobals()
{
    CreateRecordsBitmapPool();
    CreateFileList();
    CreateLanguageCharMaps();
}

void FinalizeLibraryGlobals()
{
    FreeLanguageCharMaps();
    FreeFileList();
    FreeRecordsBitmapPool();
}

}  // namespace vellum
