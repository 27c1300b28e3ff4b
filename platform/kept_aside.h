#pragma once

#include <optional>
#include <string>

namespace halyard {

// Gives the file at `path` a second name beside it, `<path>.damaged` or the first free
// `<path>.damaged.N` (N up to `most`), by a hard link: no kept copy is ever overwritten and
// `path` itself stays. The second name; nothing when none could be made.
std::optional<std::string> LinkAsDamaged(const std::string& path, int most);

}  // namespace halyard
