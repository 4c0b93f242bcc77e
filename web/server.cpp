#include "web/server.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/dispatch/out_of_memory.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/thread_start.h"
#include "platform/foundation/paths.h"
#include "web/escape.h"
#include "web/icons.h"
#include "web/internal/guarded_http.h"
#include "web/internal/server_shared.h"
#include "web/json_text.h"
#include "web/page_styles.h"
#include "web/palette.h"

namespace web {

using nlohmann::json;
using namespace server_internal;

namespace {

// The start of a render as JSON, up to its content: {"version":V,"base":B,"title":"...", (a
// whole render has no base).
void appendRenderHead(std::string& text, uint64_t version, std::optional<uint64_t> base, const std::string& title) {
  text += "{\"version\":";
  appendJsonNumber(text, version);
  if (base) {
    text += ",\"base\":";
    appendJsonNumber(text, *base);
  }
  text += ",\"title\":";
  appendJsonString(text, title);
  text += ',';
}

// A render as JSON text. Text from the store that is not valid UTF-8 shows U+FFFD rather than
// failing the whole render.
std::string renderText(uint64_t version, const std::string& title, const std::string& html) {
  std::string text;
  text.reserve(html.size() + html.size() / 16 + title.size() + 64);
  appendRenderHead(text, version, std::nullopt, title);
  text += "\"html\":";
  appendJsonString(text, html);
  text += '}';
  return text;
}

// The page's inline scripts, which the policy allows by their hashes. Once the page was opened
// from the printed address, whose secret is now the cookie, the address bar shows "/" again.
constexpr std::string_view kLeaveSecretAddress = "history.replaceState(null,\"\",\"/\")";
// The page's scripts and the rest of its styles wait for its first paint, which they would
// hold back: once the browser reports the first frame shown (not only drawn), the whole
// stylesheet is loaded after the first screen's styles, and the scripts once it has come, so
// that nothing they show is ever unstyled. The taps, typing and keys that come before are
// kept, and app.js handles them once it runs. A sheet that fails to come is asked for again
// (five times, half a second apart) before the scripts start without it. A browser that
// reports no paints starts after the first frame; one that paints nothing while hidden, after
// three seconds. Once the whole sheet has come, the first screen's styles go: the sheet holds
// each of their rules, in the same order, and the browser would otherwise match every element
// against both for as long as the page is open.
constexpr std::string_view kStartScripts =
    "(()=>{const early=[],keep=(e)=>early.push(e),types=[\"click\",\"change\",\"input\",\"focusin\",\"focusout\","
    "\"contextmenu\",\"keydown\"];for(const t of types)document.addEventListener(t,keep,true);"
    "window.brivelEarly={early,keep,types};const scripts=()=>{"
    "for(const src of[\"/assets/vendor/morphdom.min.js\",\"/assets/typing_ahead.js\",\"/assets/app.js\"]){"
    "const s=document.createElement(\"script\");s.src=src;s.async=false;document.head.append(s);}};"
    "const load=(tries)=>{const first=document.head.querySelector(\"style\"),sheet=document.createElement(\"link\");"
    "sheet.rel=\"stylesheet\";sheet.href=\"/page.css\";sheet.onload=()=>{first.remove();scripts();};"
    "sheet.onerror=()=>{sheet.remove();if(tries>1)setTimeout(()=>load(tries-1),500);else scripts();};"
    "first.after(sheet);};let begun=false;const begin=()=>{if(begun)return;begun=true;load(5);};"
    "if((window.PerformanceObserver&&PerformanceObserver.supportedEntryTypes||[]).includes(\"paint\"))"
    "new PerformanceObserver((list,observer)=>{observer.disconnect();begin();}).observe({type:\"paint\",buffered:true});"
    "else requestAnimationFrame(()=>setTimeout(begin));setTimeout(begin,3000);})()";

std::string sha256Base64(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
  encoded.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(length))));
  return encoded;
}

// A thread of the server that the system would not start (a task or address-space limit).
platform::Error threadRefused(const std::system_error& error) {
  return platform::Error::described(kWebErrorDomain, 5, "a thread it needs cannot be started: " +
                                                            platform::ThreadStartFailureReason(error.code().value()));
}

}  // namespace

std::string server_internal::pageSecurityPolicy(std::string_view styles) {
  // Style attributes (the renderer writes them) need 'unsafe-inline'; style elements are held
  // to the page's own sheets and its first-screen styles, by their hash, wherever the browser
  // tells the two apart.
  static const std::string scripts =
      "script-src 'self' 'sha256-" + sha256Base64(kLeaveSecretAddress) + "' 'sha256-" + sha256Base64(kStartScripts) + "'; ";
  return "default-src 'self'; " + scripts + "style-src 'self' 'unsafe-inline'; style-src-elem 'self' 'sha256-" +
         sha256Base64(styles) + "'; style-src-attr 'unsafe-inline'; img-src 'self' data:; object-src 'none'; base-uri 'none'; "
         "form-action 'none'; frame-ancestors 'none'";
}

void server_internal::refuse(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(json{{"error", message}}.dump(), kJson);
}

// The head of a patch, up to its ops.
void server_internal::appendPatchHead(std::string& text, uint64_t version, uint64_t base, const std::string& title) {
  appendRenderHead(text, version, base, title);
  text += "\"ops\":";
}

platform::Expected<int> parsePortArgument(std::string_view text) {
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return platform::Error::described(kWebErrorDomain, 4, "--port needs a number from 0 to 65535, not '" + std::string(text) + "'");
  }
  return port;
}

platform::Expected<std::string> makeLaunchToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    return platform::Error::described(kWebErrorDomain, 3, "no random bytes for the launch token");
  }
  static const char* digits = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (unsigned char b : bytes) {
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return token;
}

WebServer::WebServer(WebServerOptions options, std::shared_ptr<PageSource> source)
    : options_(std::move(options)), source_(std::move(source)), shared_(std::make_shared<Shared>()) {
  // A token that cannot be made stays empty, and start() refuses to serve without it.
  for (std::string* token : {&options_.token, &options_.secret}) {
    if (!token->empty()) continue;
    if (auto made = makeLaunchToken(); made.ok()) *token = std::move(*made);
  }
  if (options_.assetDirectory.empty()) options_.assetDirectory = platform::FileLocations::resourceDirectory() / "web";
}

WebServer::~WebServer() { stop(); }

std::string WebServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string WebServer::secretCookieName() const { return "brivel_secret_" + std::to_string(port_); }

std::string WebServer::launchUrl() const { return url() + "?secret=" + options_.secret; }

uint64_t WebServer::version() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->version;
}

bool WebServer::hostAllowed(const std::string& host) const {
  std::string_view value = host;
  size_t colon = value.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = value.substr(0, colon);
  return (name == "127.0.0.1" || name == "localhost") && value.substr(colon + 1) == std::to_string(port_);
}

bool WebServer::tokenMatches(const std::string& presented) const {
  const std::string& token = options_.token;
  return presented.size() == token.size() && CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0;
}

bool WebServer::secretMatches(const std::string& presented) const {
  const std::string& secret = options_.secret;
  return presented.size() == secret.size() && CRYPTO_memcmp(presented.data(), secret.data(), secret.size()) == 0;
}

platform::Status WebServer::start() {
  if (http_) return {};
  if (options_.token.empty() || options_.secret.empty()) {
    return platform::Error::described(kWebErrorDomain, 3, "no random bytes for the launch token");
  }
  // An address is printed only for a page that can be answered.
  if (!platform::OutOfMemory::hasRoomFor(kRoomToStart)) {
    return platform::Error::described(kWebErrorDomain, 6, "memory ran out (too little is left to answer the page)");
  }
  std::error_code ec;
  std::ifstream styles(options_.assetDirectory / "app.css", std::ios::binary);
  if (!std::filesystem::is_directory(options_.assetDirectory, ec) || !styles) {
    return platform::Error::described(kWebErrorDomain, 1, "the page's files are missing: " + options_.assetDirectory.string());
  }
  // The first screen's styles come with the page (a stylesheet fetched on its own would hold
  // back its first paint by a round trip), the whole sheet after it: app.css, then the colour
  // table.
  std::ostringstream sheet;
  sheet << styles.rdbuf() << '\n' << paletteCss();
  styles_ = std::make_unique<const PageStyles>(sheet.str());
  // The drawings are not part of the page: the page loads them once it is painted.
  iconSheet_ = iconSheet(options_.assetDirectory);
  // Host and token are checked from the request's head, before any body is waited for or read.
  auto vet = [this](std::string_view method, std::string_view host, std::string_view token) -> const char* {
    if (!hostAllowed(std::string(host))) return "421 Misdirected Request";
    if (method != "GET" && method != "HEAD" && !tokenMatches(std::string(token))) return "403 Forbidden";
    return nullptr;
  };
  internal::GuardLimits limits;
  limits.headerDeadline = std::min(options_.headerDeadline, options_.requestDeadline);
  limits.requestDeadline = options_.requestDeadline;
  limits.maxHeaderBytes = options_.maxHeaderBytes;
  limits.maxHeaderCount = options_.maxHeaderCount;
  limits.maxBodyBytes = options_.maxBodyBytes;
  limits.maxWaitingPerClient = std::max<size_t>(options_.maxWaitingPerClient, 1);
  // Event streams each hold a worker while open; leave room for the page's own requests.
  limits.workers = options_.maxEventStreams + 28;
  try {
    http_ = std::make_unique<internal::GuardedHttpServer>(limits, vet);
  } catch (const std::system_error& error) {
    return threadRefused(error);
  }
  http_->set_payload_max_length(options_.maxBodyBytes);
  if (auto routed = installRoutes(); !routed.ok()) {
    http_.reset();
    return routed;
  }
  // Answers go out at once: waiting to fill a packet would wait for the browser's delayed
  // acknowledgement, tens of milliseconds on every answer.
  http_->set_tcp_nodelay(true);
  if (options_.port == 0) {
    port_ = http_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = http_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1;
  }
  if (port_ <= 0) {
    http_.reset();
    port_ = 0;
    return platform::Error::described(kWebErrorDomain, 2, "cannot listen on 127.0.0.1:" + std::to_string(options_.port));
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = false;
  }
  shared_->alive = true;
  renderRetryPosted_ = false;
  handedBack_.reset();  // read again at the first action
  observer_ = platform::MainLoop::addTurnEndObserver([this, shared = shared_] {
    if (!shared->alive) return;
    refreshWhenThereIsRoom();
    releaseFreedMemoryIfMuch();
  });
  listenerEnded_ = false;
  try {
    listener_ = std::thread([this, http = http_.get()] {
      http->listen_after_bind();
      listenerEnded_ = true;
    });
  } catch (const std::system_error& error) {
    platform::MainLoop::removeTurnEndObserver(*observer_);
    observer_.reset();
    shared_->alive = false;
    http_.reset();
    port_ = 0;
    return threadRefused(error);
  }
  // The first render, so that the page has something to show at once.
  platform::DispatchQueue::main()->async([this, shared = shared_] {
    if (shared->alive && version() == 0) refreshWhenThereIsRoom();
  });
  return {};
}

void WebServer::stop() {
  if (!http_) return;
  shared_->alive = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->changed.notify_all();
  if (observer_) platform::MainLoop::removeTurnEndObserver(*observer_);
  observer_.reset();
  // httplib's stop() shuts the listening socket only once the listening thread has begun its
  // loop; before that it does nothing, and the thread would then listen for ever. So it waits
  // for the thread to be listening (or to have ended) before asking it to stop.
  while (!listenerEnded_) {
    if (http_->is_running()) {
      http_->stop();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (listener_.joinable()) listener_.join();
  http_.reset();
}

void WebServer::refresh() {
  if (!shared_->alive) return;
  const Page& page = source_->render();
  actions_ = &page.actions;
  // Only this thread writes the render, so it may read it without the lock.
  std::string owner = std::exchange(answering_, std::string());
  if (shared_->version != 0 && page.html == shared_->html() && page.title == shared_->title) return;
  const uint64_t version = shared_->version + 1;
  auto parsed = std::make_shared<const ParsedHtml>(page.html);
  std::string patch;
  if (shared_->page) {
    patch.reserve(4096);
    appendPatchHead(patch, version, shared_->version, page.title);
    appendPagePatch(patch, *shared_->page, *parsed);
    patch += '}';
    // A patch touches only what changed on the page, where a whole render is merged through
    // every element: it is kept unless it is much larger.
    if (patch.size() > parsed->html().size() + parsed->html().size() / 2) patch.clear();
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->version = version;
    shared_->page = std::move(parsed);
    shared_->title = page.title;
    shared_->owner = std::move(owner);
    shared_->whole.clear();
    shared_->patch = std::move(patch);
  }
  shared_->changed.notify_all();
}

void WebServer::refreshWhenThereIsRoom() {
  if (platform::OutOfMemory::hasRoomFor(kRoomForAnAction)) return refresh();
  // The page keeps the render it has; a turn a while later renders again, when nothing else did.
  if (std::exchange(renderRetryPosted_, true)) return;
  platform::DispatchQueue::main()->asyncAfter(std::chrono::seconds(1), [this, shared = shared_] {
    if (shared->alive) renderRetryPosted_ = false;
  });
}

std::string WebServer::renderFor(std::optional<uint64_t> base) {
  std::lock_guard lock(shared_->mutex);
  if (base && *base + 1 == shared_->version && !shared_->patch.empty()) return shared_->patch;
  if (base && *base == shared_->version && shared_->version != 0) {
    std::string text;
    appendPatchHead(text, shared_->version, *base, shared_->title);
    text += "[]}";
    return text;
  }
  return shared_->wholeText();
}

WebServer::MainRun WebServer::runOnMain(std::function<void()> work, bool thenQueued) {
  struct Box {
    bool done = false;
    bool noRoom = false;
  };
  auto box = std::make_shared<Box>();
  auto shared = shared_;
  auto markDone = [box, shared](bool noRoom) {
    {
      std::lock_guard lock(shared->mutex);
      box->done = true;
      box->noRoom = noRoom;
    }
    shared->changed.notify_all();
  };
  platform::DispatchQueue::main()->async([shared, thenQueued, markDone, work = std::move(work)] {
    // Screens and models are not made to be cut short where an allocation fails: work that
    // would not have the room does not start.
    const bool room = platform::OutOfMemory::hasRoomFor(kRoomForAnAction);
    const bool runs = shared->alive && room;
    if (runs) work();
    // The main queue runs its blocks in order: one queued now runs after those `work` queued.
    if (runs && thenQueued) {
      platform::DispatchQueue::main()->async([markDone] { markDone(false); });
    } else {
      markDone(!room);
    }
  });
  std::unique_lock lock(shared->mutex);
  if (!shared->changed.wait_for(lock, options_.mainThreadTimeout, [&] { return box->done || shared->stopping; }) ||
      !box->done) {
    return MainRun::busy;
  }
  return box->noRoom ? MainRun::noRoom : MainRun::done;
}

WebServer::PageAnswer WebServer::pageDocument(bool openedFromSecret) {
  std::string version, title;
  std::shared_ptr<const ParsedHtml> page;
  {
    std::lock_guard lock(shared_->mutex);
    version = std::to_string(shared_->version);
    title = shared_->title.empty() ? "Brivel" : shared_->title;
    page = shared_->page;
  }
  const std::string& html = htmlOf(page);

  // The body first: the styles the page carries are those its elements may use.
  std::string body;
  body.reserve(html.size() + 1024);
  body += "<body><div id=\"app\">";
  body += html;
  body += "</div><div id=\"status\" class=\"status\" role=\"status\" aria-live=\"polite\"></div>"
          "<div id=\"announcer\" class=\"visually-hidden\" role=\"status\" aria-live=\"polite\"></div><script>";
  body += kStartScripts;
  body += "</script></body></html>\n";
  const std::string styles = styles_->rulesFor(body);

  PageAnswer answer;
  answer.securityPolicy = pageSecurityPolicy(styles);
  std::string& doc = answer.html;
  doc.reserve(body.size() + styles.size() + 1024);
  doc += "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, viewport-fit=cover\">"
         "<meta name=\"color-scheme\" content=\"light dark\">";
  doc += "<meta name=\"brivel-token\" content=\"" + options_.token + "\">";
  doc += "<meta name=\"brivel-version\" content=\"" + version + "\">";
  // What the page cuts text to before it posts it (the server cuts it again).
  doc += "<meta name=\"brivel-text-limit\" content=\"" + std::to_string(options_.maxTextLength) + "\">";
  doc += "<meta name=\"brivel-body-limit\" content=\"" + std::to_string(options_.maxBodyBytes) + "\">";
  doc += "<title>" + escapeHtml(title) + "</title>";
  if (openedFromSecret) {
    doc += "<script>";
    doc += kLeaveSecretAddress;
    doc += "</script>";
  }
  doc += "<link rel=\"icon\" href=\"/assets/icons/brivelTips.svg\">";
  doc += "<style>";
  doc += styles;
  doc += "</style></head>";
  doc += body;
  return answer;
}

const std::string& WebServer::pageSheet() const { return styles_->sheet(); }

std::string WebServer::renderJson() { return renderFor(std::nullopt); }

const std::string& WebServer::Shared::wholeText() {
  if (whole.empty()) whole = renderText(version, title, html());
  return whole;
}

}  // namespace web
