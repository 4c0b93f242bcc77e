// The program's page driven over HTTP with the posts app.js makes, for tests of the real
// program (program.h).
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <optional>
#include <regex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "program.h"

namespace brivel {

// The page as the program serves it, driven over HTTP as app.js drives it.
class Page {
 public:
  explicit Page(const app::Program& program, std::string name = "memory-test")
      : client_("127.0.0.1", program.port()), name_(std::move(name)) {
    client_.set_read_timeout(30, 0);
    const std::optional<std::string> page = program.page();
    if (!page) return;
    std::smatch token;
    if (std::regex_search(*page, token, std::regex("name=\"brivel-token\" content=\"([0-9a-f]+)\""))) token_ = token[1];
    html_ = *page;
  }
  bool opened() const { return !token_.empty(); }
  // The page as last rendered.
  const std::string& html() const { return html_; }
  // Its words without the markup, for a failure's message.
  std::string text() const { return std::regex_replace(html_, std::regex("(<[^>]*>|\\s)+"), " "); }

  // The action of the control named `id` (its data-id), the last one on the page when `last`.
  std::optional<std::string> control(const std::string& id, bool last = false) const {
    std::optional<std::string> found;
    const std::regex tag("<[a-z]+[^>]*data-id=\"" + id + "\"[^>]*>");
    const std::regex action("data-action=\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(html_.begin(), html_.end(), tag); it != std::sregex_iterator(); ++it) {
      std::smatch named;
      const std::string text = it->str();
      if (!std::regex_search(text, named, action)) continue;
      found = named[1];
      if (!last) break;
    }
    return found;
  }

  // Posts one action of the control named `id`; its answer's status, 0 when none came (or the
  // control is not on the page). Checks the answer as the page reads it.
  int post(const std::string& id, const char* event = "tap", const std::optional<std::string>& value = {},
           bool last = false, std::string* error = nullptr) {
    const std::optional<std::string> action = control(id, last);
    if (!action) return 0;
    return postAction(*action, event, value, error);
  }
  // Taps the back button of the screen on top; as post().
  int back() {
    std::optional<std::string> action;
    const std::regex button("<button class=\"nav-back\"[^>]*data-action=\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(html_.begin(), html_.end(), button); it != std::sregex_iterator(); ++it) {
      action = (*it)[1];
    }
    return action ? postAction(*action, "dismiss", std::nullopt, nullptr) : 0;
  }

 private:
  int postAction(const std::string& action, const char* event, const std::optional<std::string>& value,
                 std::string* error) {
    nlohmann::json body{{"id", action}, {"event", event}, {"page", name_}, {"seq", ++seq_}};
    if (value) body["value"] = *value;
    auto answer = client_.Post("/action", {{"X-Brivel-Token", token_}}, body.dump(), "application/json");
    if (!answer) return 0;
    const nlohmann::json read = nlohmann::json::parse(answer->body, nullptr, false);
    if (answer->status == 200) {
      if (read.contains("html")) html_ = read["html"].get<std::string>();
    } else if (answer->status >= 500) {
      EXPECT_FALSE(read.value("error", "").empty()) << "a failure the page could not show: " << answer->body;
      if (error != nullptr) *error = read.value("error", "");
    }
    if (answer->status != 200 || !read.contains("html")) refresh();
    return answer->status;
  }

  void refresh() {
    auto render = client_.Get("/render", {{"X-Brivel-Token", token_}});
    if (!render || render->status != 200) return;
    const nlohmann::json read = nlohmann::json::parse(render->body, nullptr, false);
    if (read.contains("html")) html_ = read["html"].get<std::string>();
  }

  httplib::Client client_;
  std::string token_;
  std::string html_;
  std::string name_;
  int seq_ = 0;
};

}  // namespace brivel
