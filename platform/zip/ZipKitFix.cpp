#include "platform/zip/ZipKit.h"
#include "platform/zip/ZipProgress.h"
namespace platform::zip {
int TZipKit::DoFix(TZipProgress&) { return ZIP_BAD_ARCHIVE; }
}
