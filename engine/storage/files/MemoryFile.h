#pragma once
// A file of the in-memory name space: its bytes live in a buffer that grows in 4096-byte
// steps (never shrunk except to empty) and stays registered until it is deleted.

#include <cstdint>
#include <memory>

#include "engine/storage/files/AbstractFile.h"

namespace vellum {

class TMemoryFile : public TAbstractFile {
public:
    static constexpr std::int64_t CapacityStep = 4096;

    explicit TMemoryFile(const ShortString& name);
    ~TMemoryFile() override;

    std::int32_t CreateFile() override;
    std::int32_t Read(std::int32_t openId, void* buffer, std::int32_t count) override;
    std::int32_t Write(std::int32_t openId, const void* buffer, std::int32_t count) override;

    // The capacity callers see: the size rounded up to the 4096-byte step it has reached.
    std::int64_t Capacity() const { return capacity_; }
    // The file leaves the name space with its last close instead of staying registered.
    void EndWithLastClose() { endsWithLastClose_ = true; }
    bool EndsWithLastClose() const { return endsWithLastClose_; }

private:
    // Makes room for newSize bytes (zero-filled beyond the old size); false when memory
    // runs out.
    bool Reserve(std::int64_t newSize);
    void FreeBuffer();

    std::unique_ptr<std::uint8_t[]> buffer_;
    std::int64_t capacity_ = 0;   // in steps of CapacityStep
    std::int64_t allocated_ = 0;  // bytes allocated, grown geometrically
    bool endsWithLastClose_ = false;
};

}  // namespace vellum
