#pragma once
// Pieces of the record sort (TDataFile::SortRecords, defined in RecordSort.cpp): the run
// files of the merge path and the bounds that size runs and merges.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/storage/files/FileHandler.h"
#include "engine/storage/base/ShortString.h"

namespace vellum {

// Bytes of records per run (and per output buffer of the merge).
constexpr std::size_t SortRunBytes = 1048576;
// Runs merged at once; more runs are first merged in groups into longer runs.
constexpr std::size_t SortMergeFanIn = 64;
constexpr std::string_view SortRunExtension = ".TMP";

// Records per run: min(record limit, SortRunBytes div record size), at least 1.
std::uint32_t SortRunSize(std::uint32_t recordLimit, std::size_t recordSize);

// One sorted run: a file of record images back to back in the session's private folder
// (in the data file's name space), read back in order through a buffer. The file is
// closed and deleted when the run is destroyed.
class TSortRunFile {
public:
    explicit TSortRunFile(std::size_t recordSize);
    ~TSortRunFile();
    TSortRunFile(const TSortRunFile&) = delete;
    TSortRunFile& operator=(const TSortRunFile&) = delete;

    // Creates a uniquely named ".TMP" file in the directory, exclusively.
    void Create(std::string_view directory, bool inMemory);
    // Appends count record images with one write (the file must be open).
    void Append(const std::uint8_t* images, std::uint32_t count);
    // Closes the file while the run waits for its merge (runs may outnumber open files).
    void Close();
    // Opens the file again when needed and starts reading from the first record,
    // bufferRecords at a time.
    void Rewind(std::uint32_t bufferRecords);
    // The next record image, or none at the end of the run.
    const std::uint8_t* Next();

    std::uint32_t GetRecordCount() const { return count_; }
    const ShortString& GetFileName() const { return file_.FileName(); }
    // Closes and deletes the file; never raises.
    void Remove() noexcept;

private:
    TFileHandler file_;
    std::size_t recordSize_;
    bool created_ = false;
    std::uint32_t count_ = 0;
    std::uint32_t read_ = 0;
    std::uint32_t bufferRecords_ = 1;
    std::uint32_t inBuffer_ = 0;
    std::uint32_t next_ = 0;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace vellum
