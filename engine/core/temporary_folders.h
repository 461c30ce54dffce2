// TemporaryFolders: the private temporary folders this process is working in
// (a records snapshot's, say), so that a command ended by a signal removes
// them too: the signal handler thread (cli/frame.cpp) calls removeAll()
// before the process exits.
//
// A folder is held from just after it is made until its owner has removed
// it. Only flat folders are held: removeAll() removes the files directly in
// them, then the folder.
//
// Thread safety: every function takes one process-wide lock.
#pragma once

#include <string>

namespace qf::TemporaryFolders {

// Adds `folder` to the folders removeAll() removes.
void hold(const std::string& folder);

// Takes `folder` off that list (its owner removed it, or keeps it).
void release(const std::string& folder);

// Removes every held folder with the files in it, and empties the list.
// A file created in a folder while it is being removed is removed too.
// Failures are ignored.
void removeAll();

}  // namespace qf::TemporaryFolders
