// DayFolder: the one rule that reads the day a file was filed under from the
// folder that holds it.
//
// A day folder is the file's parent folder, named "yyyy-MM-dd": four ASCII
// digits, "-", two, "-", two, and a real calendar date (2024-02-30 is not
// one). The library lists a photo under it, the protection census counts by
// it and the photo cloud's scope compares it with its frontier date, so all
// three read it here. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qf::DayFolder {

// The name of the folder that holds the file at `path` when it is a day
// ("2024-05-01" for "/archive/2024/2024-05-01/a.jpg" and for
// "2024-05-01/a.jpg"); nothing otherwise, also for a path without a folder.
// Repeated slashes between the folder and the name count as one.
std::optional<std::string> of(std::string_view path);

}  // namespace qf::DayFolder
