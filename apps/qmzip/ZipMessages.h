#pragma once
// The texts the program shows for the zip kit's result codes and skip reasons.

#include <string>

#include "platform/ui/DialogService.h"

namespace qmzip {

// Class of a result: 0 success, 1 warning, 2 error.
constexpr int kResultSuccess = 0;
constexpr int kResultWarning = 1;
constexpr int kResultError = 2;

struct TZipResultText {
    int resultClass = kResultSuccess;
    std::string text;  // empty: no box
    platform::ui::TMsgDlgType type = platform::ui::TMsgDlgType::mtError;
};

// The class and the box of a result code for an operation word ("adding", "testing", ...).
TZipResultText ZipResultText(int code, const std::string& op);

// The box text of OnSkippingFile: its opening (testing or not) and the reason's words.
std::string SkippingFileText(const std::string& name, int reason, bool testing);

}  // namespace qmzip
