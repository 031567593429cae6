#pragma once
// A broken property in a fuzz target: print what broke and abort, so that
// libFuzzer keeps the input as a crash.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velk::fuzz {

inline void require(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace velk::fuzz
