// A hint that memory is about to be read, so that loads of several cold
// places can overlap. It changes no result, and it is nothing where the
// compiler offers no such hint.
#pragma once

namespace calden {

inline void prefetch(const void* address) {
#if defined(__has_builtin)
#if __has_builtin(__builtin_prefetch)
  __builtin_prefetch(address);
  return;
#endif
#endif
  static_cast<void>(address);
}

}  // namespace calden
