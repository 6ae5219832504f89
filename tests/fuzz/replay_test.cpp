// Replays a fuzz target's corpus in the ordinary test suite, without
// libFuzzer: every file of the folder ZARN_FUZZ_CORPUS goes once through
// LLVMFuzzerTestOneInput, each file a test case of its own named after it.
// A failed check of the target aborts the program (after gtest has named
// the case that was running), a sanitizer build reports its findings the
// same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"

namespace {

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(ZARN_FUZZ_CORPUS, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string CaseName(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

TEST(FuzzCorpus, HoldsSeeds) {
  EXPECT_GE(CorpusFiles().size(), 1u) << "no seed files in " << ZARN_FUZZ_CORPUS;
}

class FuzzReplay : public testing::TestWithParam<std::string> {};

TEST_P(FuzzReplay, PassesTheTargetsChecks) {
  const std::string path = std::string(ZARN_FUZZ_CORPUS) + "/" + GetParam();
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << path;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  // The input lies in a buffer of exactly its size, as libFuzzer gives it.
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  data.shrink_to_fit();
  EXPECT_EQ(LLVMFuzzerTestOneInput(data.data(), data.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, FuzzReplay, testing::ValuesIn(CorpusFiles()), CaseName);

}  // namespace
