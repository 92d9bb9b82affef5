#pragma once
// Text at the edge between a dataset and Qt: a dataset's strings are bytes of its ANSI code
// page, Qt's are Unicode.

#include <QString>
#include <string>

namespace platform::ui {

// The bytes read through the code page (Windows-1252 when the code page is not available).
QString CodePageToQString(const std::string& bytes, int codePage);
// The text in the code page; false (and bytes untouched) when a character has no form there.
bool QStringToCodePage(const QString& text, int codePage, std::string& bytes);

}  // namespace platform::ui
