// Who else holds a store file: another process whose SQLite lock on it keeps a connection of
// ours waiting (and then failing), named for the user.
//
// Threads: any.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform::data_internal {

// Another process's lock on the store file `store` that a connection wanting to read it (or,
// with `forWriting`, to hold it) cannot share, as "another program (sqlite3, process 1234)";
// nothing when no other process holds one. This process's own connections are not others. Only
// SQLite's kind of lock counts (a record lock on its lock bytes): a whole-file flock on the store
// keeps no connection waiting. A holder whose process this one cannot see (in another PID
// namespace, or holding the lock as an open file) is "another program".
std::optional<std::string> otherHolder(const std::filesystem::path& store, bool forWriting);

}  // namespace platform::data_internal
