#include "platform/net/url_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/paths.h"
#include "platform/net/testing/loopback_server.h"
#include "platform/testing/environment.h"
#include "platform/testing/temp_directory.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// What one completion handler received. ranOnDelegateQueue is only filled by send(); tests that
// build an Outcome themselves leave it false.
struct Outcome {
  std::optional<std::vector<uint8_t>> data;
  std::optional<HTTPURLResponse> response;
  std::optional<Error> error;
  bool ranOnDelegateQueue = false;

  // Gives an empty string both for absent data and for present but empty data; tests that must
  // tell these apart check data itself.
  std::string text() const { return data ? std::string(data->begin(), data->end()) : ""; }
};

// Runs one data task to completion (or fails the test after 10 s of real time).
Outcome send(const std::shared_ptr<URLSession>& session, URLRequest request,
             std::shared_ptr<URLSessionTask>* taskOut = nullptr) {
  // The promise is shared into the handler, so a completion that arrives after send() gave up at
  // 10 s still sets a live promise.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  // Captured before the task runs, so the handler can ask isCurrent() from whatever thread calls
  // it.
  auto queue = session->delegateQueue();
  auto task =
      session->dataTask(std::move(request), [promise, queue](auto data, auto response, auto error) {
        promise->set_value(
            Outcome{std::move(data), std::move(response), std::move(error), queue->isCurrent()});
      });
  // An invalidated session answers nullptr for a new task, as the invalidation test expects, so
  // resume() must not be reached then.
  if (!task) {
    ADD_FAILURE() << "the session made no task";
    return {};
  }
  // Lets a test read the task's state() and error() after it has completed.
  if (taskOut) *taskOut = task;
  task->resume();
  // On time-out the test fails with an empty Outcome, and the task is left running.
  if (future.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the task did not complete";
    return {};
  }
  return future.get();
}

// Holds a handler's reply back until the test opens it (never a sleep).
class Gate {
 public:
  // Blocks a server handler thread; several threads may wait at once because opened_ is a
  // shared_future.
  void wait() { opened_.wait(); }
  void open() {
    // exchange makes open() idempotent: a second set_value would throw future_error, so a second
    // call, including the destructor's, does nothing.
    if (!isOpen_.exchange(true)) promise_.set_value();
  }
  // Opening on destruction means a waiter wakes to a value rather than to a broken promise.
  ~Gate() { open(); }

 private:
  std::promise<void> promise_;
  // Must be declared after promise_, because members are initialised in declaration order and this
  // initialiser reads promise_.
  std::shared_future<void> opened_ = promise_.get_future().share();
  std::atomic<bool> isOpen_{false};
};

// environment_ is declared before server, so the server is destroyed first and stops its listener
// while the test's data directory still exists.
class URLSessionTest : public ::testing::Test {
 protected:
  // Ephemeral configuration, with an optional delegate that the redirect and invalidation tests
  // pass in.
  std::shared_ptr<URLSession> makeSession(std::shared_ptr<URLSessionDelegate> delegate = nullptr) {
    return URLSession::make(URLSessionConfiguration::ephemeralSessionConfiguration(),
                            std::move(delegate));
  }

  // A data directory of the test's own: download files go to its caches folder.
  testing::Environment environment_{"url-session"};
  // A fresh server per test: its constructor binds a free loopback port and returns only once the
  // listener runs, or throws.
  LoopbackServer server;
};

// Checks header merging as well: the request's own headers override the session's additional
// headers, whatever the case of the name.
TEST_F(URLSessionTest, DeliversStatusHeadersAndBodyOnTheDelegateQueue) {
  server.on("GET", "/settings", [](const RecordedRequest&) {
    LoopbackResponse response{
        .status = 201, .body = "{\"a\":1}", .contentType = "application/json"};
    response.headers.set("Retry-After", "30");
    response.headers.set("X-Request-Id", "abc");
    return response;
  });
  auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
  configuration.HTTPAdditionalHeaders.set("X-Session", "session");
  configuration.HTTPAdditionalHeaders.set("X-Both", "from session");
  auto session = URLSession::make(configuration);

  URLRequest request(server.url("/settings?v=1"));
  // setValue takes the value first and the header name second.
  request.setValue("key", "X-Zideza-Api-Key");
  // The lowercase name still replaces the session's "X-Both", which is why the server sees "from
  // request".
  request.setValue("from request", "x-both");
  Outcome outcome = send(session, request);

  ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription();
  EXPECT_TRUE(outcome.ranOnDelegateQueue);
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->statusCode, 201);
  // The response URL keeps its query string.
  EXPECT_EQ(outcome.response->url, server.url("/settings?v=1"));
  // The lookup ignores case: the handler set "Retry-After".
  EXPECT_EQ(outcome.response->valueForHTTPHeaderField("retry-after"), "30");
  EXPECT_EQ(outcome.response->valueForHTTPHeaderField("Content-Type"), "application/json");
  EXPECT_EQ(outcome.text(), "{\"a\":1}");

  ASSERT_EQ(server.requestCount(), 1u);
  RecordedRequest received = server.requests()[0];
  // target carries the query string; path would not.
  EXPECT_EQ(received.target, "/settings?v=1");
  EXPECT_EQ(received.headers.value("X-Zideza-Api-Key"), "key");
  EXPECT_EQ(received.headers.value("X-Session"), "session");
  EXPECT_EQ(received.headers.value("X-Both"), "from request");
  // The session must not add an Expect header, such as one asking for 100-continue, to the
  // requests it sends.
  EXPECT_FALSE(received.headers.contains("Expect"));
}

// With DispatchQueue::main() the handler runs only while the test pumps the main loop through
// MainLoop::runUntil, which returns false after 10 s.
TEST_F(URLSessionTest, CompletesOnTheQueueItIsGiven) {
  server.on("GET", "/ping",
            [](const RecordedRequest&) { return LoopbackResponse{.body = "pong"}; });
  auto session = URLSession::make(URLSessionConfiguration::defaultSessionConfiguration(), nullptr,
                                  DispatchQueue::main());
  bool done = false;
  bool onMainThread = false;
  session
      ->dataTask(server.url("/ping"),
                 [&](auto data, auto, auto) {
                   onMainThread = MainLoop::isMainThread();
                   done = data && std::string(data->begin(), data->end()) == "pong";
                 })
      ->resume();
  ASSERT_TRUE(MainLoop::runUntil([&] { return done; }, 10s));
  EXPECT_TRUE(onMainThread);
}

// An HTTP error status comes back as a response with its body, and error stays empty.
TEST_F(URLSessionTest, ErrorStatusesAreRepliesNotErrors) {
  server.on("POST", "/upload", [](const RecordedRequest&) {
    return LoopbackResponse{.status = 500, .body = "try later"};
  });
  URLRequest request(server.url("/upload"));
  request.httpMethod = "POST";
  Outcome outcome = send(makeSession(), request);
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(outcome.response->statusCode, 500);
  EXPECT_EQ(outcome.text(), "try later");

  // No body at all still gives empty data, not absent data.
  Outcome missing = send(makeSession(), URLRequest(server.url("/nowhere")));
  ASSERT_TRUE(missing.data);
  EXPECT_EQ(missing.response->statusCode, 404);
}

TEST_F(URLSessionTest, SendsEachMethodWithItsBody) {
  // Echoes "METHOD:body", so each reply shows exactly which method and body reached the server.
  server.setFallback([](const RecordedRequest& request) {
    return LoopbackResponse{.body = request.method + ":" + request.body};
  });
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string expectedReply;
  };
  // A nullopt body must arrive as an empty body, e.g. "POST:"; a DELETE with a body must carry it.
  const Case cases[] = {
      {"POST", std::string("{\"instId\":\"c1\"}"), "POST:{\"instId\":\"c1\"}"},
      {"POST", std::nullopt, "POST:"},
      {"PUT", std::string("put body"), "PUT:put body"},
      {"DELETE", std::string("{}"), "DELETE:{}"},
      {"DELETE", std::nullopt, "DELETE:"},
      {"GET", std::nullopt, "GET:"},
  };
  auto session = makeSession();
  for (const auto& c : cases) {
    URLRequest request(server.url("/echo"));
    request.httpMethod = c.method;
    // For a nullopt body setHTTPBody is never called.
    if (c.body) request.setHTTPBody(*c.body);
    Outcome outcome = send(session, request);
    ASSERT_FALSE(outcome.error) << c.method;
    EXPECT_EQ(outcome.text(), c.expectedReply) << c.method;
  }

  // HEAD gets the status and headers of the reply and no body.
  URLRequest head(server.url("/echo"));
  // Only the fallback matches, and httplib answers HEAD through its GET routes, so serve() runs
  // but no body is sent.
  head.httpMethod = "HEAD";
  Outcome outcome = send(session, head);
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(outcome.response->statusCode, 200);
  // data is dereferenced: a HEAD reply must come with present but empty data.
  EXPECT_TRUE(outcome.data->empty());
}

TEST_F(URLSessionTest, UploadTaskSendsItsBodyInPlaceOfTheRequests) {
  server.on("POST", "/batch", [](const RecordedRequest& request) {
    return LoopbackResponse{.body = std::to_string(request.body.size())};
  });
  // Byte i holds i*7 mod 256, e.g. i = 40 gives 280 - 256 = 24, so a truncated or reordered body
  // fails the comparison at the end.
  std::vector<uint8_t> body(200000);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
  URLRequest request(server.url("/batch"));
  request.httpMethod = "POST";
  // The upload task's body replaces this one: the server reports 200000 bytes, not 7.
  request.setHTTPBody("ignored");
  request.setValue("application/x-protobuf", "Content-Type");
  // The reply "200000" shows the caller's Content-Length of 3 was not used.
  request.setValue("3", "Content-Length");  // the session frames the body, not the caller

  std::promise<Outcome> promise;
  auto session = makeSession();
  // The promise is a local captured by reference; the test waits on it before returning.
  auto task = session->uploadTask(request, body, [&](auto data, auto response, auto error) {
    promise.set_value(Outcome{std::move(data), std::move(response), std::move(error)});
  });
  EXPECT_EQ(task->kind(), URLSessionTask::Kind::Upload);
  task->resume();
  auto future = promise.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  Outcome outcome = future.get();
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(outcome.text(), "200000");
  EXPECT_EQ(server.requests().at(0).bodyBytes(), body);
}

// Twelve tasks in flight at once against a server whose thread pool has 4 threads.
TEST_F(URLSessionTest, RunsManyTasksAtOnce) {
  server.setFallback([](const RecordedRequest& request) {
    return LoopbackResponse{.body = "reply to " + request.path};
  });
  auto session = makeSession();
  constexpr int kCount = 12;
  // One promise per task, indexed by i, so each reply is checked against its own path whatever
  // order the tasks complete in.
  std::vector<std::promise<std::string>> replies(kCount);
  for (int i = 0; i < kCount; ++i) {
    session
        ->dataTask(
            server.url("/item/" + std::to_string(i)),
            [&replies, i](auto data, auto, auto error) {
              // data is dereferenced only when there is no error.
              replies[i].set_value(error ? "error" : std::string(data->begin(), data->end()));
            })
        ->resume();
  }
  for (int i = 0; i < kCount; ++i) {
    auto reply = replies[i].get_future();
    // Waiting in index order is fine: a reply that came early is already stored in its promise.
    ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reply.get(), "reply to /item/" + std::to_string(i));
  }
}

// The handler waits on the gate, so the reply comes only after the 200 ms time-outs have fired.
TEST_F(URLSessionTest, IdleRequestTimesOut) {
  auto gate = std::make_shared<Gate>();
  server.on("GET", "/slow", [gate](const RecordedRequest&) {
    gate->wait();
    return LoopbackResponse{.body = "late"};
  });
  // The request's own time-out, then the session's for a request that names none.
  URLRequest ownTimeout(server.url("/slow"));
  ownTimeout.timeoutInterval = 200ms;
  auto shortSessions = URLSessionConfiguration::defaultSessionConfiguration();
  shortSessions.timeoutIntervalForRequest = 200ms;
  // Both time-out sources run through the same checks.
  const std::pair<std::shared_ptr<URLSession>, URLRequest> cases[] = {
      {makeSession(), ownTimeout},
      {URLSession::make(shortSessions), URLRequest(server.url("/slow"))},
  };
  for (const auto& [session, request] : cases) {
    std::shared_ptr<URLSessionTask> task;
    Outcome outcome = send(session, request, &task);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, kURLErrorDomain);
    EXPECT_EQ(outcome.error->code, kURLErrorTimedOut);
    // A time-out delivers neither data nor a response.
    EXPECT_FALSE(outcome.data);
    EXPECT_FALSE(outcome.response);
    // The task records the same error it delivered and ends in Completed.
    EXPECT_EQ(task->state(), URLSessionTask::State::Completed);
    EXPECT_EQ(task->error(), outcome.error);
  }
  // Releases the handler threads still waiting on the gate, so the server can stop when the test
  // ends.
  gate->open();
}

// unusedPort() returns a port that is bound but not listening, so the connection is refused.
TEST_F(URLSessionTest, RefusedConnectionIsAnError) {
  std::string url = "http://127.0.0.1:" + std::to_string(LoopbackServer::unusedPort()) + "/x";
  Outcome outcome = send(makeSession(), URLRequest(url));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, kURLErrorCannotConnectToHost);
  // The error's userInfo carries the URL that failed, as a string.
  EXPECT_EQ(outcome.error->userInfo.at(kURLErrorFailingURLStringKey), PlistValue(url));
  EXPECT_FALSE(outcome.error->localizedDescription().empty());
}

// Each case must fail before anything is sent; the count at the end proves no request reached the
// server.
TEST_F(URLSessionTest, RefusesRequestsItMustNotSend) {
  struct Case {
    std::string url;
    std::string method;
    HTTPHeaders headers;
    long expectedCode;
  };
  // An unparseable URL; file and ftp schemes; a header value with CR LF; a header name with a
  // space; a method holding a request line.
  const Case cases[] = {
      {"not a url", "GET", {}, kURLErrorBadURL},
      {"file:///etc/passwd", "GET", {}, kURLErrorUnsupportedURL},
      {"ftp://127.0.0.1/x", "GET", {}, kURLErrorUnsupportedURL},
      {server.url("/x"), "GET", {{"X-Evil", "a\r\nHost: elsewhere"}}, kURLErrorBadURL},
      {server.url("/x"), "GET", {{"Bad Name", "v"}}, kURLErrorBadURL},
      {server.url("/x"), "GET /y HTTP/1.1\r\n", {}, kURLErrorBadURL},
  };
  auto session = makeSession();
  for (const auto& c : cases) {
    URLRequest request(c.url);
    request.httpMethod = c.method;
    request.allHTTPHeaderFields = c.headers;
    Outcome outcome = send(session, request);
    ASSERT_TRUE(outcome.error) << c.url;
    EXPECT_EQ(outcome.error->code, c.expectedCode) << c.url;
  }
  // None of the cases reached the server.
  EXPECT_EQ(server.requestCount(), 0u);
}

// The proxies point at a port that refuses connections, so using any of them would turn the
// request into an error.
TEST_F(URLSessionTest, IgnoresProxiesFromTheEnvironment) {
  std::string deadProxy = "http://127.0.0.1:" + std::to_string(LoopbackServer::unusedPort());
  ::setenv("http_proxy", deadProxy.c_str(), 1);
  ::setenv("HTTP_PROXY", deadProxy.c_str(), 1);
  ::setenv("ALL_PROXY", deadProxy.c_str(), 1);
  server.on("GET", "/direct", [](const RecordedRequest&) { return LoopbackResponse{}; });
  Outcome outcome = send(makeSession(), URLRequest(server.url("/direct")));
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
  // The variables were removed before these assertions, so an ASSERT that returns early cannot
  // leave them set for later tests.
  ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription();
  EXPECT_EQ(outcome.response->statusCode, 200);
}

TEST_F(URLSessionTest, CancelEndsARunningOrUnstartedTask) {
  auto gate = std::make_shared<Gate>();
  server.on("GET", "/hang", [gate](const RecordedRequest&) {
    gate->wait();
    return LoopbackResponse{};
  });
  auto session = makeSession();

  std::promise<Outcome> running;
  auto task = session->dataTask(server.url("/hang"), [&](auto data, auto response, auto error) {
    running.set_value(Outcome{std::move(data), std::move(response), std::move(error)});
  });
  task->resume();
  // Waiting for the server to record the request means the cancel hits a task already in flight,
  // not one still connecting.
  ASSERT_TRUE(server.waitForRequests(1, 10s));
  task->cancel();
  auto future = running.get_future();
  // The completion must arrive while the gate is still shut, which shows cancel does not wait for
  // the reply.
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  gate->open();
  Outcome outcome = future.get();
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, kURLErrorCancelled);

  std::promise<Outcome> unstarted;
  auto idle = session->dataTask(server.url("/hang"), [&](auto data, auto response, auto error) {
    unstarted.set_value(Outcome{std::move(data), std::move(response), std::move(error)});
  });
  // Cancelled before it was ever resumed.
  idle->cancel();
  idle->resume();  // too late: nothing is sent
  auto idleFuture = unstarted.get_future();
  ASSERT_EQ(idleFuture.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(idleFuture.get().error->code, kURLErrorCancelled);
  // Only the first task's request reached the server.
  EXPECT_EQ(server.requestCount(), 1u);
}

// A delegate that logs each redirect status and answers per Answer, and sets a promise when the
// session tells it that it became invalid.
class RecordingDelegate : public URLSessionDelegate {
 public:
  // What the delegate answers for a redirect: follow, stop, or rebuild as a POST.
  enum class Answer { Follow, Stop, RebuildAsPost };
  explicit RecordingDelegate(Answer answer) : answer_(answer) {}

  void willPerformHTTPRedirection(
      const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>& task,
      const HTTPURLResponse& response, URLRequest newRequest,
      std::function<void(std::optional<URLRequest>)> completionHandler) override {
    redirectStatuses.push_back(response.statusCode);
    switch (answer_) {
      case Answer::Follow:
        return completionHandler(std::move(newRequest));
      case Answer::Stop:
        return completionHandler(std::nullopt);
      case Answer::RebuildAsPost: {
        // Takes only the URL from the proposed request, and takes the method and body from the
        // task's original request.
        URLRequest rebuilt(newRequest.url);
        rebuilt.httpMethod = "POST";
        rebuilt.httpBody = task->originalRequest().httpBody;
        return completionHandler(rebuilt);
      }
    }
  }
  void didBecomeInvalid(const std::shared_ptr<URLSession>&, const std::optional<Error>&) override {
    // Tests take this promise's future before making the session, then wait on it.
    invalidated.set_value();
  }

  std::vector<long> redirectStatuses;
  std::promise<void> invalidated;

 private:
  Answer answer_;
};

// A 302 turns a POST into a GET without a body, a 307 keeps the method and body, and a
// self-redirect ends in too many redirects.
TEST_F(URLSessionTest, FollowsRedirectsTheWayHTTPAsks) {
  auto redirectTo = [](int status, std::string location) {
    return [status, location](const RecordedRequest&) {
      LoopbackResponse response{.status = status, .body = "moved"};
      response.headers.set("Location", location);
      return response;
    };
  };
  server.on("POST", "/found", redirectTo(302, "/final"));
  server.on("POST", "/temporary", redirectTo(307, "/final"));
  server.on("GET", "/loop", redirectTo(302, "/loop"));
  server.setFallback([](const RecordedRequest& request) {
    return LoopbackResponse{.body = request.method + " " + request.path + " " + request.body};
  });
  auto session = makeSession();

  URLRequest post(server.url("/found"));
  post.httpMethod = "POST";
  post.setHTTPBody("payload");
  Outcome found = send(session, post);
  ASSERT_FALSE(found.error);
  // The trailing space is the empty body of the GET that followed the 302.
  EXPECT_EQ(found.text(), "GET /final ");
  EXPECT_EQ(found.response->url, server.url("/final"));

  // Reuses the request with its POST method and "payload" body, pointed at the 307 route.
  post.url = server.url("/temporary");
  EXPECT_EQ(send(session, post).text(), "POST /final payload");

  Outcome loop = send(session, URLRequest(server.url("/loop")));
  ASSERT_TRUE(loop.error);
  EXPECT_EQ(loop.error->code, kURLErrorHTTPTooManyRedirects);
}

// Stop delivers the 301 reply itself, with its body, as a normal response.
TEST_F(URLSessionTest, DelegateDecidesRedirects) {
  server.on("POST", "/old", [](const RecordedRequest&) {
    LoopbackResponse response{.status = 301, .body = "gone"};
    response.headers.set("Location", "/new");
    return response;
  });
  server.on("POST", "/new", [](const RecordedRequest& request) {
    return LoopbackResponse{.body = "new got " + request.body};
  });
  URLRequest post(server.url("/old"));
  post.httpMethod = "POST";
  post.setHTTPBody("batch");

  auto stopper = std::make_shared<RecordingDelegate>(RecordingDelegate::Answer::Stop);
  Outcome stopped = send(makeSession(stopper), post);
  ASSERT_FALSE(stopped.error);
  EXPECT_EQ(stopped.response->statusCode, 301);
  EXPECT_EQ(stopped.text(), "gone");
  // The delegate was asked exactly once, for the 301.
  EXPECT_EQ(stopper->redirectStatuses, std::vector<long>{301});

  auto rebuilder = std::make_shared<RecordingDelegate>(RecordingDelegate::Answer::RebuildAsPost);
  Outcome rebuilt = send(makeSession(rebuilder), post);
  ASSERT_FALSE(rebuilt.error);
  // The rebuilt request carried the original body "batch" to /new.
  EXPECT_EQ(rebuilt.text(), "new got batch");
}

// finishTasksAndInvalidate lets a running task finish, refuses new tasks at once, and tells the
// delegate only after the last completion.
TEST_F(URLSessionTest, InvalidatedSessionFinishesItsTasksThenTellsItsDelegate) {
  auto gate = std::make_shared<Gate>();
  server.on("GET", "/wait", [gate](const RecordedRequest&) {
    gate->wait();
    return LoopbackResponse{.body = "done"};
  });
  auto delegate = std::make_shared<RecordingDelegate>(RecordingDelegate::Answer::Follow);
  auto invalidated = delegate->invalidated.get_future();
  auto session = makeSession(delegate);

  std::promise<Outcome> finished;
  std::atomic<bool> completedBeforeInvalid{false};
  session
      ->dataTask(
          server.url("/wait"),
          [&](auto data, auto response, auto error) {
            // wait_for(0s) is a check that does not block: was didBecomeInvalid already called
            // when this completion runs?
            completedBeforeInvalid = invalidated.wait_for(0s) != std::future_status::ready;
            finished.set_value(Outcome{std::move(data), std::move(response), std::move(error)});
          })
      ->resume();
  ASSERT_TRUE(server.waitForRequests(1, 10s));

  session->finishTasksAndInvalidate();
  EXPECT_TRUE(session->isInvalidated());
  // An invalidated session makes no new task and returns nullptr.
  EXPECT_EQ(session->dataTask(server.url("/wait"), nullptr), nullptr);
  // The delegate is not told while the task is still running.
  EXPECT_EQ(invalidated.wait_for(0s), std::future_status::timeout);

  gate->open();
  auto outcome = finished.get_future();
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(outcome.get().text(), "done");
  ASSERT_EQ(invalidated.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(completedBeforeInvalid);
  // Once invalidated, the session has dropped its delegate.
  EXPECT_EQ(session->delegate(), nullptr);
}

// Unlike finishTasksAndInvalidate, the running task ends with a cancel error before the server
// replies.
TEST_F(URLSessionTest, InvalidateAndCancelCancelsRunningTasks) {
  auto gate = std::make_shared<Gate>();
  server.on("GET", "/wait", [gate](const RecordedRequest&) {
    gate->wait();
    return LoopbackResponse{};
  });
  auto delegate = std::make_shared<RecordingDelegate>(RecordingDelegate::Answer::Follow);
  auto invalidated = delegate->invalidated.get_future();
  auto session = makeSession(delegate);
  std::promise<Outcome> finished;
  session
      ->dataTask(
          server.url("/wait"),
          [&](auto data, auto response, auto error) {
            finished.set_value(Outcome{std::move(data), std::move(response), std::move(error)});
          })
      ->resume();
  ASSERT_TRUE(server.waitForRequests(1, 10s));

  session->invalidateAndCancel();
  auto outcome = finished.get_future();
  // The completion arrives before the gate opens, so the cancel did not wait for the reply.
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  gate->open();
  EXPECT_EQ(outcome.get().error->code, kURLErrorCancelled);
  EXPECT_EQ(invalidated.wait_for(10s), std::future_status::ready);
}

TEST_F(URLSessionTest, DownloadTaskHandsOverATemporaryFile) {
  server.on("GET", "/settings.json", [](const RecordedRequest&) {
    return LoopbackResponse{.body = "{\"settings\":true}", .contentType = "application/json"};
  });
  std::promise<std::pair<std::string, std::string>> seen;  // path, content
  auto task = makeSession()->downloadTask(
      URLRequest(server.url("/settings.json")), [&](auto location, auto response, auto error) {
        // An ASSERT in a lambda returns only from the lambda; then seen is never set and the wait
        // below fails after 10 s.
        ASSERT_TRUE(location);
        std::ifstream file(*location);
        // Read inside the handler, because the file is removed once the handler returns.
        std::string content((std::istreambuf_iterator<char>(file)), {});
        seen.set_value({*location, content});
      });
  task->resume();
  auto future = seen.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  auto [path, content] = future.get();
  EXPECT_EQ(content, "{\"settings\":true}");
  // The file goes once the handler returns; the queue is serial, so wait for a later block.
  std::promise<void> after;
  // Runs after the download handler on the same serial queue, so the removal has happened by the
  // time after is set.
  task->session()->delegateQueue()->async([&] { after.set_value(); });
  after.get_future().wait();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Points the temporary directory at a new folder of the test's own while it lives.
class ScopedTemporaryDirectory {
 public:
  // folder_ is constructed before this body runs, so the path already exists when TMPDIR is
  // pointed at it.
  ScopedTemporaryDirectory() {
    const char* previous = std::getenv("TMPDIR");
    // previous_ stays empty when TMPDIR was unset, and the destructor then unsets it rather than
    // setting an empty value.
    if (previous) previous_ = previous;
    setenv("TMPDIR", folder_.path().c_str(), 1);
  }
  ~ScopedTemporaryDirectory() {
    if (previous_) {
      setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  testing::TempDirectory folder_{"url-session-downloads"};
  std::optional<std::string> previous_;
};

// The names in `folder`, sorted; none when it is missing.
std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
  // The error_code overload makes a missing folder give an empty list instead of throwing.
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorted, so comparisons with expected lists do not depend on directory order.
  std::sort(names.begin(), names.end());
  return names;
}

// However a download ends, no file of it stays in the temporary directory: the handed-over
// file goes once the handler returns, and one that is never handed over goes at once.
TEST_F(URLSessionTest, DownloadsLeaveNoFileBehind) {
  // A private TMPDIR, so files left by other processes cannot show up in the checks.
  ScopedTemporaryDirectory temporary;
  auto gate = std::make_shared<Gate>();
  server.on("GET", "/hang", [gate](const RecordedRequest&) {
    gate->wait();
    return LoopbackResponse{.body = "late"};
  });
  // 100 bytes against the 10-byte cap set below.
  server.on("GET", "/large", [](const RecordedRequest&) { return LoopbackResponse{.body = std::string(100, 'x')}; });
  server.on("GET", "/moved", [](const RecordedRequest&) {
    LoopbackResponse response{.status = 302, .body = "moved"};
    response.headers.set("Location", "/document");
    return response;
  });
  server.on("GET", "/document", [](const RecordedRequest&) { return LoopbackResponse{.body = "document"}; });
  auto session = makeSession();

  struct Download {
    std::optional<std::string> location;
    std::string content;
    std::optional<Error> error;
  };
  // Returns the task and its future; the promise is shared so the handler keeps it alive after
  // start returns.
  auto start = [&](URLRequest request) {
    auto promise = std::make_shared<std::promise<Download>>();
    auto task = session->downloadTask(std::move(request), [promise](auto location, auto, auto error) {
      // Content is read while the handed-over file still exists.
      Download download{location, "", error};
      if (location) {
        std::ifstream file(*location);
        download.content.assign(std::istreambuf_iterator<char>(file), {});
      }
      promise->set_value(std::move(download));
    });
    task->resume();
    return std::make_pair(task, promise->get_future());
  };
  // On time-out the test fails and gets an empty Download, so the checks that follow fail instead
  // of blocking.
  auto finish = [](std::future<Download> future) {
    if (future.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the download did not complete";
      return Download{};
    }
    return future.get();
  };

  // Cancelled while the server holds the reply back: the request is out, the reply is not.
  auto [held, heldFuture] = start(URLRequest(server.url("/hang")));
  ASSERT_TRUE(server.waitForRequests(1, 10s));
  held->cancel();
  Download cancelled = finish(std::move(heldFuture));
  gate->open();
  // A missing error maps to 0 and fails the check rather than being dereferenced.
  EXPECT_EQ(cancelled.error ? cancelled.error->code : 0, kURLErrorCancelled);
  EXPECT_FALSE(cancelled.location);

  URLRequest capped(server.url("/large"));
  capped.maximumResponseBodyLength = 10;
  Download refused = finish(start(capped).second);
  EXPECT_EQ(refused.error ? refused.error->code : 0, kURLErrorDataLengthExceedsMaximum);
  EXPECT_FALSE(refused.location);

  Download redirected = finish(start(URLRequest(server.url("/moved"))).second);
  ASSERT_FALSE(redirected.error);
  ASSERT_TRUE(redirected.location);
  // The handed-over file sits in the program's caches directory, not in TMPDIR.
  EXPECT_EQ(std::filesystem::path(*redirected.location).parent_path(), FileLocations::cachesDirectory())
      << "in the program's own caches folder";
  EXPECT_EQ(redirected.content, "document");

  // The delegate queue is serial: a block after the last handler runs once its file is gone.
  std::promise<void> after;
  session->delegateQueue()->async([&] { after.set_value(); });
  ASSERT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
  // After the last handler, neither the temporary folder nor the caches folder holds anything.
  EXPECT_EQ(entriesOf(temporary.path()), std::vector<std::string>{});
  EXPECT_EQ(entriesOf(FileLocations::cachesDirectory()), std::vector<std::string>{});
}

// A socket listening on a free port of 127.0.0.1, for the hand-written servers below; throws
// when there is none.
int listenOnLoopback(int& port) {
  // SOCK_CLOEXEC keeps the listener out of the child programs that DownloadChild spawns.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port stays 0 from value-initialisation, so bind picks a free port; getsockname reads it
  // back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener);
    throw std::runtime_error("no loopback port");
  }
  port = ntohs(address.sin_port);
  return listener;
}

// Reads a request up to the end of its head (or until the client hangs up).
void readRequestHead(int connection) {
  std::string request;
  char buffer[4096];
  // Stops at the blank line that ends the head; a body is not read, and the GETs sent here have
  // none.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
    // 0 means the client hung up; a negative value is an error; either ends the read.
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
}

// A server on 127.0.0.1 that answers each request with the head of a 200 reply and the first
// bytes of its body, then holds the connection open until it is destroyed: a download whose
// body has begun and will not end.
class StalledBodyServer {
 public:
  // Content-Length announces 1000 bytes but only 10 are sent, so the client waits for 990 bytes
  // that never come.
  StalledBodyServer() {
    listener_ = listenOnLoopback(port_);
    thread_ = std::thread([this] {
      for (;;) {
        // Fails once the destructor shuts the listener down, which ends the loop and lets join
        // return.
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        {
          // Guarded by the mutex because the list is filled here; the destructor reads it only
          // after joining.
          std::lock_guard lock(mutex_);
          connections_.push_back(connection);
        }
        readRequestHead(connection);
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(10, 'x');
        // MSG_NOSIGNAL turns a client hang-up into an error return instead of a SIGPIPE that would
        // end the test process.
        send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    });
  }
  ~StalledBodyServer() {
    // Shutting the listener down wakes the thread blocked in accept4 on Linux, so the join below
    // returns.
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listener_);
    // The connections are closed only after the join, so the thread no longer touches the list.
    for (int connection : connections_) close(connection);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/settings"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> connections_;
};

// platform_net_download_child downloading `url` with `dataDirectory`, told through its standard
// input when to end (`how`: "exit" returns from main, "kill" dies at once).
class DownloadChild {
 public:
  DownloadChild(const std::string& url, const std::filesystem::path& dataDirectory, const char* how) {
    int fds[2];
    // Both ends are close-on-exec; the dup2 onto fd 0 in the child clears that flag on the copy,
    // so only standard input survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    const std::string data = dataDirectory.string();
    char* argv[] = {const_cast<char*>(BRIVEL_NET_DOWNLOAD_CHILD), const_cast<char*>(url.c_str()),
                    const_cast<char*>(data.c_str()), const_cast<char*>(how), nullptr};
    // The child gets this process's environment, including the TMPDIR set by
    // ScopedTemporaryDirectory.
    const int spawned = posix_spawn(&pid_, BRIVEL_NET_DOWNLOAD_CHILD, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // Only the write end stays here; the child's getline returns on the newline or when this end
    // closes.
    close(fds[0]);
    input_ = fds[1];
    if (spawned != 0) throw std::runtime_error("the child did not start");
  }
  ~DownloadChild() {
    // Ends the child if the test did not, so no child outlives the test.
    if (pid_ > 0) end();
  }
  // Tells it to end and answers its wait status.
  int end() {
    (void)!write(input_, "\n", 1);
    // Closing after the write gives the child end-of-file even if the write failed, so its getline
    // still returns.
    close(input_);
    int status = 0;
    // exchange zeroes pid_, so the destructor does not wait a second time.
    waitpid(std::exchange(pid_, 0), &status, 0);
    return status;
  }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
};

// The download files in `folder`.
std::vector<std::string> downloadFilesIn(const std::filesystem::path& folder) {
  auto names = entriesOf(folder);
  // rfind(prefix, 0) == 0 keeps only names that begin with the download prefix.
  std::erase_if(names, [](const std::string& name) { return name.rfind("brivel-download-", 0) != 0; });
  return names;
}

// Waits (real time, at most 10 s) until a download file shows in either folder.
bool waitForADownloadFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  // 2000 rounds of 5 ms make the 10-second limit.
  for (int i = 0; i < 2000; ++i) {
    if (!downloadFilesIn(a).empty() || !downloadFilesIn(b).empty()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A program with data folder `data` killed while its download's body comes in: what a crash
// leaves, its one file in the caches folder.
void crashWhileDownloading(const std::filesystem::path& data, const std::filesystem::path& temporary) {
  const auto caches = data / "Caches";
  {
    StalledBodyServer stalled;
    // The stalled body keeps the child mid-download until it kills itself.
    DownloadChild crashing(stalled.url(), data, "kill");
    // A download file appears only once the body has begun.
    ASSERT_TRUE(waitForADownloadFile(caches, temporary));
    const int status = crashing.end();
    // The wait status must show death by SIGKILL, not a normal exit.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  // Checked after the stalled server is gone: exactly one file stays behind after the crash.
  ASSERT_EQ(downloadFilesIn(caches).size(), 1u) << "a crash leaves its file";
}

// A program stopped while its download waits for the reply leaves no file: none is made before
// the reply's body begins. One stopped while the body comes in leaves none either: its stop
// removes it.
TEST_F(URLSessionTest, AStopWhileADownloadIsInFlightLeavesNoFile) {
  ScopedTemporaryDirectory temporary;
  const auto data = environment_.dataDirectory();
  const auto caches = data / "Caches";
  auto gate = std::make_shared<Gate>();
  server.on("GET", "/hang", [gate](const RecordedRequest&) {
    gate->wait();
    return LoopbackResponse{.body = "late"};
  });
  {
    // First case: the child waits for a reply that the gate holds back.
    DownloadChild waiting(server.url("/hang"), data, "exit");
    ASSERT_TRUE(server.waitForRequests(1, 10s));
    // While the reply has not begun, no file exists in either folder.
    EXPECT_EQ(downloadFilesIn(caches), std::vector<std::string>{}) << "the reply has not begun";
    EXPECT_EQ(downloadFilesIn(temporary.path()), std::vector<std::string>{});
    const int status = waiting.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // Opened only after the child is gone, which releases the server's handler thread.
  gate->open();
  EXPECT_EQ(downloadFilesIn(caches), std::vector<std::string>{});
  EXPECT_EQ(downloadFilesIn(temporary.path()), std::vector<std::string>{});

  // Second case: the body has begun, then the child exits normally.
  StalledBodyServer stalled;
  DownloadChild receiving(stalled.url(), data, "exit");
  ASSERT_TRUE(waitForADownloadFile(caches, temporary.path()));
  EXPECT_EQ(downloadFilesIn(caches).size(), 1u) << "made in the program's caches folder";
  const int status = receiving.end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The normal exit removed the file the download had made.
  EXPECT_EQ(downloadFilesIn(caches), std::vector<std::string>{});
  EXPECT_EQ(downloadFilesIn(temporary.path()), std::vector<std::string>{});
}

// What a program that ended without its stop left (a crash), and what an earlier version left in
// the temporary folder, goes with the next run's first download; files a running program may
// still use stay.
TEST_F(URLSessionTest, AStartRemovesTheDownloadFilesThatNoRunningProgramOwns) {
  ScopedTemporaryDirectory temporary;
  const auto data = environment_.dataDirectory();
  const auto caches = data / "Caches";
  // ASSERT_NO_FATAL_FAILURE stops this test too when the helper hit a fatal failure.
  ASSERT_NO_FATAL_FAILURE(crashWhileDownloading(data, temporary.path()));
  auto touch = [](const std::filesystem::path& path, time_t modified) {
    std::ofstream(path) << "";
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  // Named with the pid of this process's parent, which is still running, so its file must be kept.
  const std::string running = "brivel-download-" + std::to_string(getppid()) + "-Ab12Cd";
  touch(caches / running, time(nullptr));
  // 7200 s is two hours old: this file is removed, while the fresh one on the next line is kept.
  touch(temporary.path() / "brivel-download-Xy34Zw", time(nullptr) - 7200);  // an earlier version's
  touch(temporary.path() / "brivel-download-Qr56St", time(nullptr));          // one it may still fill
  // Not a download name, so it stays whatever its age.
  touch(caches / "other-file", time(nullptr) - 7200);

  server.on("GET", "/document", [](const RecordedRequest&) { return LoopbackResponse{.body = "document"}; });
  std::promise<std::optional<std::string>> done;
  auto session = makeSession();
  session->downloadTask(URLRequest(server.url("/document")), [&](auto location, auto, auto) { done.set_value(location); })
      ->resume();
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(future.get());
  // The delegate queue is serial: a block after the handler runs once its file is gone.
  std::promise<void> after;
  session->delegateQueue()->async([&] { after.set_value(); });
  ASSERT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
  // The crash's file is gone; the running program's file and the unrelated file remain, in sorted
  // order.
  EXPECT_EQ(entriesOf(caches), (std::vector<std::string>{running, "other-file"}));
  EXPECT_EQ(entriesOf(temporary.path()), std::vector<std::string>{"brivel-download-Qr56St"});
}

// The start sweeps too, without waiting for a download: what a crash left goes, a running
// program's file stays.
TEST_F(URLSessionTest, TheStartsSweepRemovesWhatACrashLeftBeforeAnyDownload) {
  ScopedTemporaryDirectory temporary;
  const auto data = environment_.dataDirectory();
  const auto caches = data / "Caches";
  ASSERT_NO_FATAL_FAILURE(crashWhileDownloading(data, temporary.path()));
  const std::string running = "brivel-download-" + std::to_string(getppid()) + "-Ab12Cd";
  std::ofstream(caches / running) << "";

  // Called directly, without any download, to show the sweep alone clears what the crash left.
  sweepLeftDownloadFiles();
  EXPECT_EQ(downloadFilesIn(caches), std::vector<std::string>{running});
}

// The loopback server's own promise to upload tests: gzip bodies are recorded readable.
TEST_F(URLSessionTest, LoopbackServerRecordsGzipBodiesDecompressed) {
  // Sent as is with Content-Encoding gzip; the check below expects the server's record of it to
  // read as plain text.
  const std::vector<uint8_t> gzipped = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03,
                                        0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x57, 0xc8, 0x40, 0x90, 0x00,
                                        0x80, 0x88, 0xf9, 0xe5, 0x11, 0x00, 0x00, 0x00};
  URLRequest request(server.url("/log"));
  request.httpMethod = "POST";
  request.httpBody = gzipped;
  request.setValue("gzip", "Content-Encoding");
  Outcome outcome = send(makeSession(), request);
  ASSERT_FALSE(outcome.error);
  RecordedRequest received = server.requests().at(0);
  EXPECT_EQ(received.body, "hello hello hello");
  // The record keeps the Content-Encoding header even though its body was decoded.
  EXPECT_EQ(received.headers.value("Content-Encoding"), "gzip");
}

// A server on 127.0.0.1 that answers one request with a body of no announced length and
// keeps sending until the client hangs up or `total` bytes are out.
class EndlessReplyServer {
 public:
  explicit EndlessReplyServer(uint64_t total) {
    listener_ = listenOnLoopback(port_);
    thread_ = std::thread([this, total] {
      // Serves a single connection, then the thread ends.
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      readRequestHead(connection);
      // With no length and Connection: close, the body ends only when the connection closes.
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
      send(connection, head.data(), head.size(), MSG_NOSIGNAL);
      const std::string chunk(64 * 1024, ' ');
      while (sent_ < total) {
        const ssize_t n = send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        // Fails once the client has closed, which ends the loop well before total.
        if (n <= 0) break;
        // Counts bytes the kernel accepted, including those still in socket buffers, so it
        // overstates what the client read.
        sent_ += static_cast<uint64_t>(n);
      }
      close(connection);
    });
  }
  ~EndlessReplyServer() {
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/settings"; }
  // Bytes of body sent; read once the client has completed.
  uint64_t sentAfterHangUp() {
    // The join orders the thread's writes before this read, so sent_ needs no atomic.
    if (thread_.joinable()) thread_.join();
    return sent_;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  uint64_t sent_ = 0;
};

// A request's body cap holds whether the reply announces its length or not, and the
// transfer stops there rather than reading the rest.
TEST_F(URLSessionTest, ReplyLargerThanTheRequestAllowsIsRefused) {
  constexpr uint64_t kCap = 4096;
  server.on("GET", "/exact", [](const RecordedRequest&) { return LoopbackResponse{.body = std::string(kCap, 'x')}; });
  server.on("GET", "/over",
            [](const RecordedRequest&) { return LoopbackResponse{.body = std::string(kCap + 1, 'x')}; });
  URLRequest exact(server.url("/exact"));
  exact.maximumResponseBodyLength = kCap;
  // A body of exactly the cap is allowed through.
  Outcome atCap = send(makeSession(), exact);
  ASSERT_FALSE(atCap.error) << atCap.error->localizedDescription();
  EXPECT_EQ(atCap.data->size(), kCap);

  URLRequest over(server.url("/over"));
  over.maximumResponseBodyLength = kCap;
  // Content-Length announces kCap + 1 bytes, so the reply is refused and no data is handed over.
  Outcome announced = send(makeSession(), over);
  ASSERT_TRUE(announced.error);
  EXPECT_EQ(announced.error->domain, kURLErrorDomain);
  EXPECT_EQ(announced.error->code, kURLErrorDataLengthExceedsMaximum);
  EXPECT_FALSE(announced.data);

  // 100 MB without a length: the session hangs up after a few socket buffers, not at the end.
  constexpr uint64_t kEndless = 100ull * 1000 * 1000;
  EndlessReplyServer endless(kEndless);
  URLRequest unannounced(endless.url());
  unannounced.maximumResponseBodyLength = kCap;
  std::shared_ptr<URLSessionTask> task;
  Outcome streamed = send(makeSession(), unannounced, &task);
  ASSERT_TRUE(streamed.error);
  EXPECT_EQ(streamed.error->code, kURLErrorDataLengthExceedsMaximum);
  EXPECT_EQ(task->state(), URLSessionTask::State::Completed);
  // kEndless / 4 is 25,000,000 bytes: the session hung up long before the end.
  EXPECT_LT(endless.sentAfterHangUp(), kEndless / 4);

  // The same reply through a download task leaves no file behind and hands over none.
  URLRequest download(server.url("/over"));
  download.maximumResponseBodyLength = kCap;
  std::promise<std::optional<Error>> downloaded;
  makeSession()
      ->downloadTask(download, [&](auto location, auto, auto error) {
        // No file is handed over for a refused reply.
        EXPECT_FALSE(location);
        downloaded.set_value(error);
      })
      ->resume();
  auto future = downloaded.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  auto error = future.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kURLErrorDataLengthExceedsMaximum);
}

}  // namespace
}  // namespace platform
