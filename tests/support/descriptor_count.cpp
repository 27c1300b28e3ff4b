/*
 * Counts the entries of /proc/self/fd; ".", ".." and the descriptor opened for the listing are
 * counted too, a constant that cancels out when two counts are compared.
 */
#include "support/descriptor_count.h"

#include <dirent.h>

namespace halyard::test {

int OpenDescriptorCount() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

}  // namespace halyard::test
