#pragma once
// The parameters of one execution in the engine's form: one field descriptor per parameter
// and one value buffer holding, per parameter, a has-value byte and the value. A BLOB slot
// holds the value's length and a pointer to its bytes, which this block keeps until it is
// destroyed, that is until the execution ends.

#include <cstdint>
#include <string>
#include <deque>
#include <vector>

#include "engine/storage/values/FieldDescriptor.h"
#include "platform/db/params/Params.h"

namespace vellum {

constexpr int MaxQueryParams = 1024;
// Strings longer than this go as BLOB values.
constexpr std::size_t MaxStringParamText = 250;

class TQueryParamBlock {
public:
    // Raises "No value for parameter '%s'" for a type the engine has no form of, "Parameter
    // values exceed 65535 bytes" when the slots would not fit 16-bit offsets, and the
    // conversion error of a value that does not read as its type.
    explicit TQueryParamBlock(const platform::db::TParams& params);
    TQueryParamBlock(const TQueryParamBlock&) = delete;
    TQueryParamBlock& operator=(const TQueryParamBlock&) = delete;

    int Count() const { return static_cast<int>(descriptors_.size()); }
    // None when there are no parameters.
    const TFieldDescriptor* Descriptors() const { return descriptors_.empty() ? nullptr : descriptors_.data(); }
    const std::uint8_t* Buffer() const { return buffer_.empty() ? nullptr : buffer_.data(); }
    std::size_t BufferSize() const { return buffer_.size(); }

private:
    void Add(int index, const platform::db::TParam& param);
    // Room for one more slot of that many value bytes; its offset.
    std::size_t AddSlot(std::size_t valueSize);

    std::vector<TFieldDescriptor> descriptors_;
    std::vector<std::uint8_t> buffer_;
    // A deque: adding a value never moves the bytes of those before it.
    std::deque<std::string> blobValues_;
};

}  // namespace vellum
