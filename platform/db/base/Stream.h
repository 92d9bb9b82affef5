#pragma once
// Streams: TStream and TMemoryStream. Positions are 64-bit and never below 0 (a seek there
// raises EStreamError); a position beyond the end is allowed, and reads there give 0 bytes.

#include <cstdint>
#include <vector>

namespace platform::db {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

class TStream {
public:
    virtual ~TStream() = default;

    // Both return the number of bytes moved.
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // Returns the new position.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t position) { Seek(position, soBeginning); }
    virtual std::int64_t Size();
    // The base raises EStreamError.
    virtual void SetSize(std::int64_t size);

    // EStreamError when fewer bytes moved.
    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
    // Copies count bytes from the source's position (count 0: the whole source from its start);
    // returns the bytes copied.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);

protected:
    // The new position of a seek, EStreamError when it would be below 0.
    static std::int64_t SeekTarget(std::int64_t offset, TSeekOrigin origin, std::int64_t position, std::int64_t size);
};

class TMemoryStream : public TStream {
public:
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }
    void SetSize(std::int64_t size) override;

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    void Clear();

private:
    std::vector<std::uint8_t> bytes_;
    std::int64_t position_ = 0;
};

}  // namespace platform::db
