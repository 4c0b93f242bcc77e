// Typing into a text field as a person does, for tests: one user-perceived character at a
// time, each after what the field shows at that moment, so that a field's input rule acts on
// every key as it does on a page. Header-only; the test thread.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/foundation/text.h"
#include "platform/ui/testing/driver.h"

namespace brivel::testing {

// The text field `node` is or holds (a labelled row holds its field), or null.
inline const platform::ui::Node* textFieldIn(const platform::ui::Node& node) {
  if (node.kind == platform::ui::NodeKind::textField) return &node;
  for (const auto& child : node.children) {
    if (const platform::ui::Node* found = textFieldIn(child)) return found;
  }
  return nullptr;
}

// What the field that `query` finds (or the field in it) shows.
inline std::string fieldText(platform::ui::testing::ViewDriver& driver, const platform::ui::testing::Query& query) {
  const platform::ui::Node* field = textFieldIn(driver.get(query));
  if (field == nullptr) throw std::runtime_error("no text field there");
  return field->string(platform::ui::Attr::value);
}

// Empties the field, then types `keys` into it key by key; answers what the field shows.
inline std::string typeKeyByKey(platform::ui::testing::ViewDriver& driver, const platform::ui::testing::Query& query,
                                std::string_view keys) {
  auto set = [&](std::string text) {
    const platform::ui::Node* field = textFieldIn(driver.get(query));
    if (field == nullptr) throw std::runtime_error("no text field there");
    driver.runtime().dispatch(platform::ui::ActionEvent{field->actionId, platform::ui::EventKind::setValue, std::move(text)});
    driver.tree();
  };
  set("");
  std::size_t typed = 0;
  for (std::size_t count = 1; count <= platform::graphemeCount(keys); ++count) {
    const std::string prefix = platform::graphemePrefix(keys, count);
    set(fieldText(driver, query) + prefix.substr(typed));
    typed = prefix.size();
  }
  return fieldText(driver, query);
}

}  // namespace brivel::testing
