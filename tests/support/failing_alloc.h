#ifndef VESKARON_TESTS_SUPPORT_FAILING_ALLOC_H_
#define VESKARON_TESTS_SUPPORT_FAILING_ALLOC_H_

#include <cstddef>

namespace veskaron::testing {

// While it lives, every operator new of at least `bytes`, on any thread,
// throws std::bad_alloc: memory that cannot be had, where the program asks
// for a large block. The test binary's operator new (row_alloc_test.cc)
// obeys it.
class FailLargeAllocations {
 public:
  explicit FailLargeAllocations(std::size_t bytes);
  ~FailLargeAllocations();
  FailLargeAllocations(const FailLargeAllocations&) = delete;
  FailLargeAllocations& operator=(const FailLargeAllocations&) = delete;
};

}  // namespace veskaron::testing

#endif  // VESKARON_TESTS_SUPPORT_FAILING_ALLOC_H_
