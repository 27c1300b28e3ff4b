#pragma once

namespace halyard::test {

// How many descriptors this process has open (from /proc/self/fd); -1 when it cannot be read.
// A test compares two counts to find a leaked descriptor.
int OpenDescriptorCount();

}  // namespace halyard::test
