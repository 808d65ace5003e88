#pragma once
// The launcher executable and a downloaded new one, for the tests of the self-update's swap.

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/self_update.hpp"
#include "test_files/files.hpp"

namespace launcher::testing {

class SwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tsm::testing::write_file(exe(), "old launcher");
    tsm::testing::write_file(fresh(), "new launcher");
  }
  [[nodiscard]] std::filesystem::path exe() const { return dir_.path() / "start.exe"; }
  [[nodiscard]] std::filesystem::path fresh() const { return dir_.path() / "dl" / "new.part"; }
  [[nodiscard]] std::filesystem::path old(unsigned n) const { return self_update::old_launcher_path(exe(), n); }
  // An entry that cannot be deleted: a folder that holds a file (unlink refuses folders, even for root).
  void lock(unsigned n) const { tsm::testing::write_file(old(n) / "held", "x"); }

  tsm::testing::TempDir dir_;
};

}  // namespace launcher::testing
