#pragma once
// zlib streams of message payloads: level-9 compression of a request's items and bounded
// inflation of a reply's payload.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellum::remote {

// The zlib stream of the bytes into out (replaced). Raises 15001 when zlib fails. The
// stream of zero bytes is 78 DA 03 00 00 00 00 01.
void CompressPayload(const std::uint8_t* bytes, std::size_t n, std::vector<std::uint8_t>& out);

// Inflates one whole zlib stream into out (replaced), which grows as output arrives and
// never beyond maxOut bytes. An empty input is no items (out empty). False when the stream
// is damaged, truncated, followed by other bytes or inflates past maxOut.
bool InflatePayload(const std::uint8_t* bytes, std::size_t n, std::size_t maxOut, std::vector<std::uint8_t>& out);

}  // namespace vellum::remote
