#pragma once
// Moving a file to a new name by way of a second name (a hard link, then the first name goes),
// which never replaces anything at the new name. A call that reports a failure may still have
// done its work (a network file system retrying, another program in between), so every
// failure is checked against what the folder holds before anything more is removed: the file
// never loses its last name here.

namespace tarmel {

enum class SecondName {
  moved,       // the file is under the new name only
  not_moved,   // the file is under its old name only (the new name was not made, or went again)
  both_names,  // the file is under both names: what the folder holds could not be told
};

struct SecondNameResult {
  SecondName outcome = SecondName::not_moved;
  int error = 0;        // the failing call's errno when not moved (EEXIST: the name is taken)
  bool linked = false;  // the second name was made (a failure came from removing the first)
};

// Links `to` to the file at `from`, then unlinks `from`. When that unlink reports an error,
// `from` is looked at: gone, or another file by now, means the move is done; still the same
// file means the second name is removed again (it was the file's other name).
SecondNameResult move_by_second_name(const char* from, const char* to);

}  // namespace tarmel
