// The committed seed corpus of a fuzz target (and any crash inputs added to
// it), for the tests that replay it under the sanitizers of the test build.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"

namespace cvbgp::test {

struct CorpusInput {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// The files of fuzz/corpus/<target>/ in name order; empty when the folder is missing.
inline std::vector<CorpusInput> fuzz_corpus(std::string_view target) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(source_dir()) / "fuzz" / "corpus" / target;
  std::vector<CorpusInput> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    out.push_back({entry.path().filename().string(),
                   {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}});
  }
  std::ranges::sort(out, {}, &CorpusInput::name);
  return out;
}

inline std::string_view as_text(const CorpusInput& input) {
  return {reinterpret_cast<const char*>(input.bytes.data()), input.bytes.size()};
}

}  // namespace cvbgp::test
