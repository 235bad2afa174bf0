#pragma once
// The unsigned 128-bit integer that millisecond durations are held in.

namespace tarmel {

__extension__ typedef unsigned __int128 U128;

}  // namespace tarmel
