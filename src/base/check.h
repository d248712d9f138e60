// Checks of what the code relies on: a caller's promise (REQUIRES in the
// comments), a count that must hold. On in debug and sanitizer builds
// (VESKARON_CHECKS), where a broken one stops the program at once with its
// place; in every other build the condition is not even evaluated, so the
// hot paths of the builds users run carry nothing of them.

#ifndef VESKARON_BASE_CHECK_H_
#define VESKARON_BASE_CHECK_H_

#include <cstdio>
#include <cstdlib>

namespace veskaron {

[[noreturn]] inline void check_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "veskaron: %s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

inline constexpr bool kChecksOn = VESKARON_CHECKS != 0;

}  // namespace veskaron

#if VESKARON_CHECKS
#define VESKARON_DCHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::veskaron::check_failed(#condition, __FILE__, __LINE__))
#else
#define VESKARON_DCHECK(condition) static_cast<void>(sizeof(condition))
#endif

#endif  // VESKARON_BASE_CHECK_H_
