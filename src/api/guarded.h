// The library's one error boundary. Inside, the classes use ordinary C++
// (containers, std::unique_ptr, strings for failure reasons) and may throw
// std::bad_alloc; every export runs its work through Guarded, which turns
// any exception into the export's specified failure result, so that none
// leaves the library.
#pragma once

#include <type_traits>

namespace scancolor::api {

// body(), or, when it throws, the failure result: `failure` itself, or
// failure() when it is callable (for exports whose failure also sets state,
// such as the engine's status).
template <typename Failure, typename Body>
auto Guarded(Failure failure, Body body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    if constexpr (std::is_invocable_v<Failure>)
      return failure();
    else
      return failure;
  }
}

}  // namespace scancolor::api
