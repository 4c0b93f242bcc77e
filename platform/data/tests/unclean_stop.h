// The library store of the tests as a program leaves it: opened without automatic saves, and
// stopped without closing, as a kill or a crash would.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/data/model_container.h"
#include "platform/data/tests/test_schema.h"

namespace platform::testing {

inline Expected<std::shared_ptr<ModelContainer>> openStore(const std::filesystem::path& path) {
  ModelConfiguration configuration;
  configuration.url = path;
  configuration.autosaveEnabled = false;
  return ModelContainer::open(librarySchema(), configuration);
}

// A child saves a library of `books` books and stops without closing the store, as a kill
// would: the saves are in the journal, not yet in the store file, and the journal's index is
// beside it.
inline void saveAndStopUncleanly(const std::filesystem::path& path, int books) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto opened = openStore(path);
    if (!opened.ok()) _exit(2);
    auto library = std::make_shared<Library>();
    (*opened)->mainContext().insert(library);
    for (int i = 0; i < books; ++i) makeBook("B" + std::to_string(i))->setLibrary(library);
    _exit((*opened)->mainContext().save().ok() ? 0 : 3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Runs `body` in a child process and answers its exit status (128 plus the signal that ended
// it). The child ends as a program does, without closing what it opened: a store it keeps open
// (in a variable of the caller's) keeps its journal and index beside it.
inline int inChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) _exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace platform::testing
