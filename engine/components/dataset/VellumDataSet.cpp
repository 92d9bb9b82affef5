/*
 * Covers the dataset's lifetime, its label setting and its code page, which comes from the open
 * cursor's locale and otherwise from the platform default.
 */
#include "engine/components/dataset/VellumDataSet.h"

#include "engine/core/cursor/DataCursor.h"
#include "platform/db/base/ErrorDisplay.h"
#include "platform/locale/LocaleTable.h"

namespace vellum {

TVellumDataSet::TVellumDataSet(platform::db::TComponent* owner) : platform::db::TDataSet(owner) {}

TVellumDataSet::~TVellumDataSet()
{
    // Runs here because a base destructor no longer reaches this class's overrides.
    platform::db::GuardedCall([this] { Close(); });
}

void TVellumDataSet::SetAutoDisplayLabels(bool value)
{
    if (autoDisplayLabels_ == value) return;
    autoDisplayLabels_ = value;
    if (Active()) SetDisplayLabels();
}

int TVellumDataSet::CodePage()
{
    if (!cursor_) return platform::db::TDataSet::CodePage();
    const platform::locale::TLocaleInfo* info = platform::locale::FindLocaleInfo(cursor_->GetLocaleId());
    return info != nullptr ? info->CodePage : platform::db::TDataSet::CodePage();
}

}  // namespace vellum
