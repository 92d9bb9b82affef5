/*
 * Builds message texts in a single pass over the format.
 */
#include "platform/db/base/FormatMessage.h"

namespace platform::db {

std::string FormatMessage(std::string_view format, std::initializer_list<FormatArg> args)
{
    std::string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'd') &&
            next != args.end()) {
            // Inserted text is not scanned again, so a "%s" inside an argument stays as it is.
            out += next->text;
            ++next;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace platform::db
