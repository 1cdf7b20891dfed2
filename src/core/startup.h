// Start-up care of the data directory, run by the working process once it
// holds the folder's instance lock and before the App is made.
//
// TidyDataDir makes the data folder and records/ private to their owner
// (folders of older versions were open to every local user), removes the
// temporary files that a killed save left beside config.json or
// prompts.json, and repairs the headers of recordings cut off by a crash or
// a kill (RepairRecords). It returns a line for the log for each thing it
// did or could not do.
//
//   for (const std::string& line : core::TidyDataDir(dir)) log(line);
//
// Not thread-safe against another process using the folder: the caller
// holds the instance lock.
#ifndef SLOGAR_CORE_STARTUP_H_
#define SLOGAR_CORE_STARTUP_H_

#include <string>
#include <vector>

namespace core {

std::vector<std::string> TidyDataDir(const std::string& dir);

}  // namespace core

#endif  // SLOGAR_CORE_STARTUP_H_
