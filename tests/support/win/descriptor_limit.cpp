#include "support/descriptor_limit.h"

namespace zarn_test {

bool NoNewDescriptors::Supported() { return false; }
NoNewDescriptors::NoNewDescriptors() {}
NoNewDescriptors::~NoNewDescriptors() {}

}  // namespace zarn_test
