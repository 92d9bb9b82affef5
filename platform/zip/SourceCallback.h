#pragma once
// What libzip asks of the kit's own sources. The callback libzip calls for a source of the kit's own: `T` is the source object, freed
// when libzip frees the source; every other command goes to its Handle.

#include <zip.h>

namespace platform::zip {

template <typename T>
zip_int64_t SourceCallback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* source = static_cast<T*>(self);
    if (command == ZIP_SOURCE_FREE) {
        delete source;
        return 0;
    }
    return source->Handle(data, length, command);
}

// The commands of a source that is read once from start to end.
inline zip_int64_t ReadableSourceCommands()
{
    return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                          ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
}

}  // namespace platform::zip
