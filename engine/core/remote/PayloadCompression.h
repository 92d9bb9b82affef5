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

// The same behind the first keep bytes of out, which stay. The inflation goes first into the
// room out already has; a longer stream is measured and inflated again into a buffer of
// exactly its size, the first one given back before: the bytes are never held twice.
bool InflatePayloadAfter(const std::uint8_t* bytes, std::size_t n, std::size_t maxOut, std::vector<std::uint8_t>& out,
                         std::size_t keep);

}  // namespace vellum::remote
