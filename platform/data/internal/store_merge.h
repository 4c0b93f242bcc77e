// The merge of changes made apart: mergeChanges makes one store file (the target) take what
// another (`changed`) holds over the store both started from (`base`), as one transaction of
// the target, so that a stop half-way leaves the target as it was.
//
// What holds once it returns:
// - A row only in `changed` is added, a row only in `base` deleted; of a row in both, only the
//   columns whose values `changed` holds otherwise are written, and what the target changed in
//   the other columns stays.
// - No row of the target stands without its owner (the schema's EntityDescription::
//   ownerRelationship), whichever side took the owner away, and no row is lost unsaid. What
//   would stand alone is left out whole and named in `leftOut`:
//     a row one side added under an owner the other deleted is not put in;
//     a row one side moved to an owner the other deleted stays as the other side has it;
//     an edit one side made of a row the other deleted (itself, or with its owner) is not kept.
//   Every owned table is checked for rows without their owner once all are merged.
// - A new row of `changed` whose key the target uses for another row fails the whole merge as
//   changes that cannot both be kept (ModelStoreError::ConflictingChanges); the target is left
//   as it was.
//
// The rows left out are named in the user's words (EntityDescription::userWords), with why.
//
// Threads: any; the files are opened on connections of the call's own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/data/schema.h"
#include "platform/foundation/expected.h"

namespace platform::data_internal {

// A row a merge left out: the row as the user knows it ('bill "Rent", $900.00, monthly, in
// profile "Home"') and why it was left out ('profile "Home" was deleted by other changes kept
// with these').
struct LeftOutRow {
  std::string words;
  std::string why;
};

Status mergeChanges(const std::filesystem::path& target, const std::filesystem::path& changed,
                    const std::filesystem::path& base, const Schema& schema, std::vector<LeftOutRow>& leftOut);

}  // namespace platform::data_internal
