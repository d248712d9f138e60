#include "columns/columns.h"

namespace veskaron {

namespace {

template <typename>
struct MemberOf;
template <typename T, typename C>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};

template <typename Result>
Result value_of(const Column& column, const ShotValues& shot, const FrameValues& frame) {
  return std::visit(
      [&](auto member) -> Result {
        using M = MemberOf<decltype(member)>;
        if constexpr (std::is_floating_point_v<typename M::Type> !=
                      std::is_floating_point_v<Result>) {
          return Result{};  // the other type's accessor; not asked for
        } else if constexpr (std::is_same_v<typename M::Class, ShotValues>) {
          return static_cast<Result>(shot.*member);
        } else {
          return static_cast<Result>(frame.*member);
        }
      },
      column.member);
}

}  // namespace

double real_value(const Column& column, const ShotValues& shot, const FrameValues& frame) {
  return value_of<double>(column, shot, frame);
}

std::int64_t integer_value(const Column& column, const ShotValues& shot, const FrameValues& frame) {
  return value_of<std::int64_t>(column, shot, frame);
}

}  // namespace veskaron
