/*
 * Makes a new directory through mkdtemp, under the system temporary directory or a given parent,
 * and removes it with everything in it when destroyed.
 */
#include "platform/testing/temp_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace platform::testing {

TempDirectory::TempDirectory(const std::string& prefix)
    : TempDirectory(prefix, std::filesystem::temp_directory_path()) {}

TempDirectory::TempDirectory(const std::string& prefix, const std::filesystem::path& parent) {
  // mkdtemp fills in the six X's in place, so this string itself becomes the path.
  std::string pattern = (parent / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary directory " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace platform::testing
