#pragma once
// Room for large texts (bodies of many megabytes). Such a buffer is always fresh memory from
// the system (the allocator maps anything that large anew and unmaps it when freed), and
// memory is handed out a page at a time on first touch: filling 100 MB of fresh memory took
// over a second on a virtual machine, where each page's first touch is a fault through the
// host. Asking for huge pages makes that one fault per 2 MiB.

#include <cstddef>
#include <string>

namespace tarmel {

// Buffers from this size on get huge pages where the system allows them.
inline constexpr std::size_t kLargeBufferBytes = 4u << 20;

// How the new room of a large buffer is faulted in: `ahead`, by a thread of its own while the
// buffer fills (for room that will be filled: a body of known length); `on_demand`, page by
// page as it is written (for room that may stay untouched: a limit, not a length).
enum class LargeFill { ahead, on_demand };

// Reserves room for `bytes` in `text` (as std::string::reserve), asking for huge pages for
// the new room when it is large. Throws std::bad_alloc as reserve does.
void reserve_large(std::string& text, std::size_t bytes, LargeFill fill = LargeFill::ahead);

// Appends `more`, growing `text` by doubling through reserve_large.
void append_large(std::string& text, std::string_view more);

}  // namespace tarmel
