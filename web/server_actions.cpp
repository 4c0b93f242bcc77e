#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/dispatch/queue.h"
#include "web/internal/server_shared.h"
#include "web/posted_text.h"

namespace web {

using nlohmann::json;
using namespace server_internal;

size_t server_internal::residentBytes() {
  // Opened once: a read of it is then one small system call.
  static const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (statm < 0) return 0;
  char text[128];
  const ssize_t read = ::pread(statm, text, sizeof text - 1, 0);
  if (read <= 0) return 0;
  text[read] = '\0';
  // "size resident shared ...", in pages.
  char* end = nullptr;
  std::strtoull(text, &end, 10);
  const unsigned long long pages = std::strtoull(end, nullptr, 10);
  return static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

namespace {

// The largest row number a page may name when it scrolls a lazy list.
constexpr int64_t kMaxRowIndex = int64_t{1} << 40;
// The most rows a page may say its window holds.
constexpr int64_t kMaxRowsShown = 500;

// The most focus reports that may go before one action: a press takes focus off one field.
constexpr size_t kMaxReportsBefore = 8;

// Focus reports the page held while a press lasted, to run before the action the press made
// ("before": [{"id", "event": "focus", "value": false}, ...]); nullopt when malformed.
std::optional<std::vector<ActionEvent>> focusReportsBefore(const json& request) {
  std::vector<ActionEvent> reports;
  if (!request.contains("before")) return reports;
  const json& before = request.at("before");
  if (!before.is_array() || before.size() > kMaxReportsBefore) return std::nullopt;
  for (const json& report : before) {
    if (!report.is_object() || !report.contains("id") || !report.at("id").is_string() ||
        report.value("event", json()) != "focus" || !report.contains("value") || !report.at("value").is_boolean()) {
      return std::nullopt;
    }
    ActionEvent event;
    event.actionId = report.at("id").get<std::string>();
    event.kind = EventKind::focus;
    event.value = report.at("value").get<bool>();
    reports.push_back(std::move(event));
  }
  return reports;
}

// The most texts one post may carry: the fields of one screen.
constexpr size_t kMaxTextsCarried = 32;

// A text the page held for a field when it made the post, with the version of the render it
// was typed over.
struct CarriedText {
  std::string id;
  std::string value;
  std::optional<uint64_t> since;
};

// The texts a post carries, to apply before its action ("texts": [{"id", "value", "since"},
// ...]); nullopt when malformed.
std::optional<std::vector<CarriedText>> textsCarried(const json& request) {
  std::vector<CarriedText> texts;
  if (!request.contains("texts")) return texts;
  const json& carried = request.at("texts");
  if (!carried.is_array() || carried.size() > kMaxTextsCarried) return std::nullopt;
  for (const json& text : carried) {
    if (!text.is_object() || !text.contains("id") || !text.at("id").is_string() || !text.contains("value") ||
        !text.at("value").is_string() || (text.contains("since") && !text.at("since").is_number_unsigned())) {
      return std::nullopt;
    }
    CarriedText taken{text.at("id").get<std::string>(), text.at("value").get<std::string>(), std::nullopt};
    if (text.contains("since")) taken.since = text.at("since").get<uint64_t>();
    texts.push_back(std::move(taken));
  }
  return texts;
}

// Not a control of the latest render, or not one that can act now: a stale page or a forged
// post. The answer holds the current render so that an honest page catches up.
std::string staleAnswer(const char* why, const std::string& render) {
  return json{{"error", why}, {"render", json::parse(render)}}.dump();
}

}  // namespace

bool ActionSpec::accepts(EventKind kind) const {
  switch (kind) {
    case EventKind::tap: return tap;
    case EventKind::setValue: return value != Value::none;
    case EventKind::submit: return submit;
    case EventKind::focus: return focus;
    case EventKind::dismiss: return dismiss;
    case EventKind::scroll: return scroll;
  }
  return false;
}

std::optional<EventKind> eventKindFromName(std::string_view name) {
  if (name == "tap") return EventKind::tap;
  if (name == "set") return EventKind::setValue;
  if (name == "submit") return EventKind::submit;
  if (name == "focus") return EventKind::focus;
  if (name == "dismiss") return EventKind::dismiss;
  if (name == "scroll") return EventKind::scroll;
  return std::nullopt;
}

std::optional<WebServer::Performed> WebServer::performOnMain(const json& request, Outcome& outcome) {
  const std::string id = request["id"].get<std::string>();
  auto stale = [this](const char* why) { return Outcome{409, staleAnswer(why, renderJson())}; };
  // An answer without an action: nothing is left to finish.
  auto refuse = [&outcome](Outcome answer) -> std::optional<Performed> {
    outcome = std::move(answer);
    return std::nullopt;
  };
  std::optional<std::vector<ActionEvent>> reports = focusReportsBefore(request);
  if (!reports) return refuse({400, json{{"error", "focus reports expected before the action"}}.dump()});
  std::optional<std::vector<CarriedText>> texts = textsCarried(request);
  if (!texts) return refuse({400, json{{"error", "texts expected as {id, value, since}"}}.dump()});
  std::optional<uint64_t> since;
  if (request.contains("since")) {
    if (!request.at("since").is_number_unsigned()) return refuse({400, json{{"error", "a render version expected"}}.dump()});
    since = request.at("since").get<uint64_t>();
  }

  // The page numbers its actions; an attempt the server has seen (a retry after a 503 whose
  // first attempt ran after all) gets the current render and does not act again.
  std::optional<uint64_t> base;
  if (request.contains("base") && request.at("base").is_number_unsigned()) base = request.at("base").get<uint64_t>();
  const std::string* pageId =
      request.contains("page") && request.at("page").is_string() ? &request.at("page").get_ref<const std::string&>() : nullptr;
  const bool pageNamed = pageId && !pageId->empty() && pageId->size() <= kMaxPageId;
  if (pageId && request.contains("seq") && request.at("seq").is_number_unsigned()) {
    if (!pageNamed) return refuse({400, json{{"error", "a page id of 1 to 64 characters expected"}}.dump()});
    if (!isNewAction(*pageId, request.at("seq").get<uint64_t>())) return refuse({200, renderFor(base)});
  }

  // The focus a press took off a field is the app's before the press's own action is, even one
  // refused as stale (the page is behind): it did leave the field. Of a field gone, the report
  // says nothing.
  auto reportFocus = [&] {
    if (!actions_) return;
    for (const ActionEvent& report : *reports) {
      auto field = actions_->find(report.actionId);
      if (field != actions_->end() && field->second.accepts(EventKind::focus)) source_->perform(report);
    }
  };
  if (!actions_ || !actions_->contains(id)) {
    reportFocus();
    return refuse(stale("unknown action"));
  }
  // A text goes only into a field of this render that has not been written since the render
  // the text was typed over; otherwise the post, made for what the page showed, does nothing.
  auto takesText = [this](const std::string& field) {
    auto spec = actions_->find(field);
    return spec != actions_->end() && spec->second.value == ActionSpec::Value::text;
  };
  json refused = json::array();
  for (const CarriedText& text : *texts) {
    if (!takesText(text.id) || textIsStale(text.id, text.since)) refused.push_back(text.id);
  }
  if (request.value("event", json()) == "set" && takesText(id) && textIsStale(id, since)) refused.push_back(id);
  if (!refused.empty()) {
    reportFocus();
    return refuse({409, json{{"error", "stale text"}, {"refused", std::move(refused)}, {"render", json::parse(renderJson())}}.dump()});
  }
  if (!texts->empty()) {
    for (const CarriedText& text : *texts) {
      source_->perform(textEvent(text.id, actions_->at(text.id), text.value));
      textsSinceRender_.insert(text.id);
    }
    // The action is judged on the screen its texts make (a Save that a name enables).
    if (pageNamed) answering_ = *pageId;
    refresh();
  }
  // The screen the texts made may lack the control (a filter that hid its row).
  auto found = actions_->find(id);
  if (found == actions_->end()) {
    reportFocus();
    return refuse(stale("unknown action"));
  }
  const ActionSpec& spec = found->second;
  std::optional<EventKind> kind = EventKind::tap;
  if (request.contains("event")) {
    const json& name = request.at("event");
    kind = name.is_string() ? eventKindFromName(name.get<std::string>()) : std::nullopt;
  }
  if (!kind || !spec.accepts(*kind)) return refuse({400, json{{"error", "this control does not take that event"}}.dump()});
  const json* value = request.contains("value") ? &request.at("value") : nullptr;

  ActionEvent event;
  event.actionId = id;
  event.kind = *kind;
  if (*kind == EventKind::setValue && spec.value == ActionSpec::Value::text) {
    if (!value || !value->is_string()) return refuse({400, json{{"error", "text expected"}}.dump()});
    event = textEvent(id, spec, value->get<std::string>());
    textsSinceRender_.insert(id);
  } else if ((*kind == EventKind::setValue && spec.value == ActionSpec::Value::flag) || *kind == EventKind::focus) {
    if (!value || !value->is_boolean()) return refuse({400, json{{"error", "true or false expected"}}.dump()});
    event.value = value->get<bool>();
  } else if (*kind == EventKind::scroll) {
    if (!value || !value->is_number_integer() || value->get<int64_t>() < 0 || value->get<int64_t>() > kMaxRowIndex) {
      return refuse({400, json{{"error", "a row number expected"}}.dump()});
    }
    event.value = value->get<int64_t>();
    // How many rows the page's window holds sizes the list's window; it is optional.
    if (request.contains("rows")) {
      const json& rows = request.at("rows");
      if (!rows.is_number_integer() || rows.get<int64_t>() < 1 || rows.get<int64_t>() > kMaxRowsShown) {
        return refuse({400, json{{"error", "a number of rows from 1 to 500 expected"}}.dump()});
      }
      event.rowsShown = rows.get<int64_t>();
    }
  }

  // What the program holds before its first action is its own: what actions free is counted
  // from there.
  if (!handedBack_) handedBack_ = HandedBack{residentBytes(), residentBytes()};
  auto began = std::chrono::steady_clock::now();
  reportFocus();
  Performed performed;
  performed.status = source_->perform(event);
  performed.actionTime = std::chrono::steady_clock::now() - began;
  if (pageNamed) performed.page = *pageId;
  performed.base = base;
  return performed;
}

WebServer::Outcome WebServer::finishOnMain(const Performed& performed) {
  auto began = std::chrono::steady_clock::now();
  // Answered means saved: what the action changed is committed before any answer is written.
  platform::Status committed = source_->commit();
  // The new render reaches the posting page in this answer; its event stream need not carry
  // it too.
  if (performed.status == platform::ui::DispatchStatus::handled && committed.ok() && !performed.page.empty()) {
    answering_ = performed.page;
  }
  refresh();
  releaseFreedMemoryIfMuch();
  auto refreshed = std::chrono::steady_clock::now();
  if (!committed.ok()) {
    return {500, json{{"error", committed.error().localizedDescription()}, {"render", json::parse(renderJson())}}.dump()};
  }
  auto stale = [this](const char* why) { return Outcome{409, staleAnswer(why, renderJson())}; };
  // The page names the version it holds; it gets the changes from there when it can.
  switch (performed.status) {
    case platform::ui::DispatchStatus::handled:
      return {200, renderFor(performed.base), performed.actionTime, refreshed - began};
    case platform::ui::DispatchStatus::unknownAction: return stale("unknown action");
    case platform::ui::DispatchStatus::disabled: return stale("disabled");
    case platform::ui::DispatchStatus::refused: break;
  }
  return {400, json{{"error", "refused"}}.dump()};
}

// What the program frees stays in glibc's heaps for the process: below the top of each heap, and
// in the request threads' arenas. An action that filled much and freed it again, or that freed
// much of what was there before it (a profile of thousands of bills deleted), would be held for
// good. Both move the resident memory: the first raises it, the second lowers it, as the store's
// slot pages and large arrays go back to the system at once while the small blocks freed with
// them stay in the heap. So once the resident memory stands kRise above its lowest since the last
// hand-back, or kDrop below its highest, the heap's free pages go back too (malloc_trim walks
// every arena, milliseconds at a large heap). Run as an action is answered, so that nothing of it
// runs after the answer, and at the end of every main-loop turn, for the work an action queued
// to run later. A look at the resident size is one small read.
void WebServer::releaseFreedMemoryIfMuch() {
  static constexpr size_t kRise = size_t{32} << 20;
  static constexpr size_t kDrop = size_t{8} << 20;
  if (!handedBack_) return;
  const size_t resident = residentBytes();
  if (resident == 0) return;
  handedBack_->low = std::min(handedBack_->low, resident);
  handedBack_->high = std::max(handedBack_->high, resident);
  if (resident < handedBack_->low + kRise && resident + kDrop > handedBack_->high) return;
  malloc_trim(0);
  const size_t now = residentBytes();
  handedBack_ = HandedBack{now, now};
}

ActionEvent WebServer::textEvent(const std::string& id, const ActionSpec& spec, const std::string& text) const {
  ActionEvent event;
  event.actionId = id;
  event.kind = EventKind::setValue;
  const size_t limit = std::min(spec.maxLength.value_or(options_.maxTextLength), options_.maxTextLength);
  event.value = cutPostedText(text, limit, spec.multiline);
  return event;
}

bool WebServer::isNewAction(const std::string& page, uint64_t seq) {
  auto found = lastActions_.find(page);
  if (found != lastActions_.end()) {
    if (seq <= found->second) return false;
    found->second = seq;
    return true;
  }
  // Pages come and go with reloads: remember the latest few.
  static constexpr size_t kPagesRemembered = 64;
  if (pageOrder_.size() >= kPagesRemembered) {
    lastActions_.erase(pageOrder_.front());
    pageOrder_.pop_front();
  }
  lastActions_.emplace(page, seq);
  pageOrder_.push_back(page);
  return true;
}

}  // namespace web
