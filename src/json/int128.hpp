#pragma once
// 128-bit integer names that compile cleanly under -Wpedantic.

namespace tarmel::json {
__extension__ typedef unsigned __int128 u128;  // NOLINT(modernize-use-using)
__extension__ typedef __int128 i128;           // NOLINT(modernize-use-using)
}  // namespace tarmel::json
