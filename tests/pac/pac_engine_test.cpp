#include "pac/pac_engine.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <format>
#include <string>
#include <thread>
#include <vector>

#include "lateness.h"
#include "pac/pac_engine_imports.h"
#include "pac/pac_stop.h"
#include "route_printers.h"

namespace corvane {

namespace pac {
namespace {

using namespace std::chrono_literals;
using testing::kLateness;
using Result = std::expected<std::vector<RouteStep>, Error>;

constexpr std::string_view kUrl = "http://www.example.com/path?q=1";
constexpr std::string_view kHost = "www.example.com";

// Runs the script on a runtime made for the call, on one made beforehand, and on one made
// beforehand that compiled the script ahead (when it compiles); every road must give the
// same answer.
Result evaluate(const std::string& script, const PacPolicy& policy = {}, std::optional<Deadline> deadline = {},
                std::string_view url = kUrl, std::string_view host = kHost) {
  const Result fresh = run_pac_script(script, url, host, policy, deadline);
  auto prepared = PacRuntime::create();
  EXPECT_TRUE(prepared.has_value());
  if (!prepared) return fresh;
  const Result warm = run_pac_script_in(*prepared, script, url, host, policy, deadline);
  EXPECT_EQ(fresh, warm) << script;
  auto ahead = PacRuntime::create();
  EXPECT_TRUE(ahead.has_value());
  if (ahead && ahead->compile_ahead(script, std::chrono::steady_clock::now() + 5s)) {
    const Result compiled = run_pac_script_in(*ahead, script, url, host, policy, deadline);
    EXPECT_EQ(fresh, compiled) << script;
  }
  return fresh;
}

Error evaluation_error(std::string reason) { return errors::PacEvaluation{std::move(reason)}; }

// The reason of a failed evaluation, or a note that it did not fail that way.
std::string reason_of(const Result& r) {
  if (r) return "<succeeded>";
  if (const auto* e = r.error().get<errors::PacEvaluation>()) return e->reason;
  return "<" + debug_string(r.error()) + ">";
}

// What the expression evaluates to as a string, seen from inside FindProxyForURL: the
// script throws the text, which comes back as the detail of the failure.
std::string probe(std::string_view expression, const PacPolicy& policy = {}) {
  const std::string script =
      "function FindProxyForURL(url, host) { throw String(" + std::string(expression) + "); }";
  const std::string reason = reason_of(evaluate(script, policy));
  constexpr std::string_view kPrefix = "FindProxyForURL failed: ";
  if (!reason.starts_with(kPrefix)) return "<unexpected: " + reason + ">";
  return reason.substr(kPrefix.size());
}

ProxyEndpoint endpoint(std::string host, std::uint16_t port, ProxyScheme scheme) {
  return ProxyEndpoint{scheme, Host{std::move(host)}, port, std::nullopt};
}

const std::vector<RouteStep> kDirect = {RouteStep::direct()};

TEST(PacEngine, EntryPoints) {
  struct Case {
    std::string script;
    Result want;
  };
  const std::string no_entry =
      "the PAC script defines no FindProxyForURL function on its global object (a `let` or `const` "
      "declaration does not put one there)";
  const std::vector<Case> cases = {
      {"function FindProxyForURL(url, host) { return 'PROXY p.example:8080; DIRECT'; }",
       std::vector{RouteStep::via(RouteStep::Kind::Http, endpoint("p.example", 8080, ProxyScheme::Http)),
                   RouteStep::direct()}},
      {"var FindProxyForURL = function (url, host) { return 'DIRECT'; };", kDirect},
      {"let FindProxyForURL = function (url, host) { return 'DIRECT'; };", std::unexpected(evaluation_error(no_entry))},
      {"const FindProxyForURL = (url, host) => 'DIRECT';", std::unexpected(evaluation_error(no_entry))},
      {"class FindProxyForURL {}", std::unexpected(evaluation_error(no_entry))},
      {"", std::unexpected(evaluation_error(no_entry))},
      {"function FindProxyForURLEx(url, host) { return 'SOCKS5 s.example'; }",
       std::vector{RouteStep::via(RouteStep::Kind::Socks5, endpoint("s.example", 1080, ProxyScheme::Socks5h))}},
      // Not a function: the second name is tried.
      {"var FindProxyForURL = 'DIRECT'; function FindProxyForURLEx() { return 'HTTPS h.example'; }",
       std::vector{RouteStep::via(RouteStep::Kind::Https, endpoint("h.example", 443, ProxyScheme::Https))}},
      // The first one wins when both exist.
      {"function FindProxyForURL() { return 'DIRECT'; } function FindProxyForURLEx() { return 'PROXY x'; }",
       kDirect},
      {"globalThis.FindProxyForURL = function () { return 'DIRECT'; };", kDirect},
      {"Object.defineProperty(globalThis, 'FindProxyForURL', { get() { throw new Error('no entry today'); } });",
       std::unexpected(evaluation_error("reading the PAC entry point failed: no entry today"))},
      {"Object.defineProperty(globalThis, 'FindProxyForURLEx', { get() { throw 'not today'; } });",
       std::unexpected(evaluation_error("reading the PAC entry point failed: not today"))},
      {"Object.defineProperty(globalThis, 'FindProxyForURL', { get() { return () => 'DIRECT'; } });", kDirect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(evaluate(c.script), c.want);
  }
}

TEST(PacEngine, TheEntryPointSeesUrlAndHostAndNoThis) {
  EXPECT_EQ(probe("url + ' ' + host"), std::string(kUrl) + " " + std::string(kHost));
  // Called without a `this`, which a sloppy-mode function sees as the global object.
  EXPECT_EQ(probe("arguments.length + ' ' + (this === globalThis)"), "2 true");
  const std::string script = "function FindProxyForURLEx(u, h) { throw [u, h, arguments.length].join('|'); }";
  EXPECT_EQ(reason_of(evaluate(script, {}, {}, "http://[::1]:8080/é", "[::1]")),
            "FindProxyForURL failed: http://[::1]:8080/é|[::1]|2");
}

TEST(PacEngine, FailureMessages) {
  struct Case {
    std::string script;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"function FindProxyForURL() { throw 'boom'; }", "FindProxyForURL failed: boom"},
      {"function FindProxyForURL() { throw new Error('x'); }", "FindProxyForURL failed: x"},
      {"function FindProxyForURL() { throw new TypeError(); }", "FindProxyForURL failed: "},
      {"function FindProxyForURL() { throw Symbol('s'); }", "FindProxyForURL failed: a value that is not a string"},
      {"function FindProxyForURL() { throw { toString() { throw 1; } }; }",
       "FindProxyForURL failed: a value that is not a string"},
      {"function FindProxyForURL() { throw {}; }", "FindProxyForURL failed: [object Object]"},
      {"function FindProxyForURL() { throw 42; }", "FindProxyForURL failed: 42"},
      {"function FindProxyForURL() { throw null; }", "FindProxyForURL failed: null"},
      {"function FindProxyForURL() { throw undefined; }", "FindProxyForURL failed: undefined"},
      // An error whose message is not a string, and one whose message cannot be read.
      {"function FindProxyForURL() { var e = new Error(); e.message = 7; throw e; }", "FindProxyForURL failed: 7"},
      {"function FindProxyForURL() { var e = new Error('m');"
       " Object.defineProperty(e, 'message', { get() { throw 'x'; } }); throw e; }",
       "FindProxyForURL failed: "},
      {"function FindProxyForURL() { throw '\\ud800'; }", "FindProxyForURL failed: a value that is not a string"},
      {"function FindProxyForURL() { null.x; }",
       "FindProxyForURL failed: cannot read property 'x' of null"},
      {"throw new Error('at load');", "the PAC script failed to load: at load"},
      {"throw 'early';", "the PAC script failed to load: early"},
      {"function FindProxyForURL() { return Symbol('s'); }",
       "FindProxyForURL returned a value that is not a string: cannot convert symbol to string"},
      {"function FindProxyForURL() { return { toString() { throw new Error('nope'); } }; }",
       "FindProxyForURL returned a value that is not a string: nope"},
      {"function FindProxyForURL() { return '\\ud800'; }",
       "FindProxyForURL returned a value that is not a string: Conversion from string failed: invalid utf-8 "
       "sequence of 1 bytes from index 0"},
      {"function FindProxyForURL() { return 'DIRECT \\u00e9\\udc00'; }",
       "FindProxyForURL returned a value that is not a string: Conversion from string failed: invalid utf-8 "
       "sequence of 1 bytes from index 9"},
      // Credentials in a message are masked, control characters replaced.
      {"function FindProxyForURL() { throw new Error('see http://user:secret@proxy.example/ now'); }",
       "FindProxyForURL failed: see http://user:***@proxy.example/ now"},
      {"function FindProxyForURL() { throw 'line\\nbreak\\ttab'; }", "FindProxyForURL failed: line.break.tab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(reason_of(evaluate(c.script)), c.reason);
  }
}

TEST(PacEngine, LongMessagesAreCut) {
  const std::string reason = reason_of(evaluate("function FindProxyForURL() { throw 'x'.repeat(1000); }"));
  EXPECT_EQ(reason, "FindProxyForURL failed: " + std::string(256 - 24, 'x') + "\u2026");
}

TEST(PacEngine, SyntaxErrorsFailToLoadWithTheEnginesMessage) {
  const std::string reason = reason_of(evaluate("function FindProxyForURL( { return 'DIRECT'; }"));
  constexpr std::string_view kContext = "the PAC script failed to load: ";
  ASSERT_TRUE(reason.starts_with(kContext)) << reason;
  EXPECT_GT(reason.size(), kContext.size()) << "the engine's message is missing";
  // The same text the engine gives a script that catches its own syntax error.
  EXPECT_EQ(probe("(() => { try { eval(\"function FindProxyForURL( { return 'DIRECT'; }\"); }"
                  " catch (e) { return e.message; } })()"),
            reason.substr(kContext.size()));
}

TEST(PacEngine, ResultsThatAreNotStringsAreConverted) {
  struct Case {
    std::string value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"42", "42"}, {"null", "null"}, {"undefined", "undefined"}, {"true", "true"}, {"''", ""},
      {"({ toString() { return 'nothing'; } })", "nothing"}, {"['a', 'b']", "a,b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Result got = evaluate("function FindProxyForURL() { return " + c.value + "; }");
    EXPECT_EQ(got, Result(std::unexpected(Error(errors::PacInvalidResult{c.text}))));
  }
  EXPECT_EQ(evaluate("function FindProxyForURL() { return ['DIRECT']; }"), kDirect);
}

TEST(PacEngine, ScriptsHoldingNulAreNotEvaluated) {
  std::string script = "var a\0= 1; function FindProxyForURL() { return 'DIRECT'; }";
  script.resize(60);
  script[5] = '\0';
  EXPECT_EQ(reason_of(evaluate(script)),
            "the PAC script failed to load: String contained internal null bytes: nul byte found in provided data "
            "at position: 5");
  // Not even the part before the NUL runs.
  script = "throw 'ran';";
  script.push_back('\0');
  EXPECT_EQ(reason_of(evaluate(script)),
            "the PAC script failed to load: String contained internal null bytes: nul byte found in provided data "
            "at position: 12");
}

TEST(PacEngine, HostFunctionsOnTheGlobalObject) {
  // All fourteen, in their order, as ordinary properties, after the engine's own.
  EXPECT_EQ(probe("Object.keys(globalThis).slice(-15).join(',')"),
            "isPlainHostName,dnsDomainIs,localHostOrDomainIs,isResolvable,isInNet,dnsResolve,myIpAddress,"
            "dnsDomainLevels,shExpMatch,weekdayRange,dateRange,timeRange,alert,convert_addr,FindProxyForURL");
  EXPECT_EQ(probe("JSON.stringify(Object.getOwnPropertyDescriptor(isPlainHostName, 'length'))"),
            R"({"value":0,"writable":false,"enumerable":false,"configurable":true})");
  EXPECT_EQ(probe("[dnsDomainIs.length, isInNet.length, weekdayRange.length, convert_addr.length].join()"),
            "0,0,0,0");
  const std::string descriptor = probe("JSON.stringify(Object.getOwnPropertyDescriptor(globalThis, 'shExpMatch'))");
  EXPECT_EQ(descriptor, R"({"writable":true,"enumerable":true,"configurable":true})");
  EXPECT_EQ(probe("[typeof isResolvableEx, typeof dnsResolveEx, typeof myIpAddressEx, typeof isInNetEx,"
                  " typeof sortIpAddressList, typeof getClientVersion].join()"),
            "undefined,undefined,undefined,undefined,undefined,undefined");
  // The script may replace them.
  EXPECT_EQ(probe("(() => { isPlainHostName = () => 'mine'; return isPlainHostName('a'); })()"), "mine");
}

TEST(PacEngine, HostFunctionArguments) {
  struct Case {
    std::string expression;
    std::string value;
  };
  const std::vector<Case> cases = {
      // Missing and explicitly undefined arguments differ.
      {"isPlainHostName()", "true"},
      {"isPlainHostName(undefined)", "true"},
      {"dnsDomainLevels(null)", "0"},
      {"dnsDomainLevels({ toString() { return 'a.b.c'; } })", "2"},
      // Arguments a function does not read are not converted.
      {"dnsDomainIs('a.example', '.example', { toString() { throw 'converted'; } })", "true"},
      // A throwing conversion reaches the script, which may catch it; later arguments are
      // not converted.
      {"(() => { var seen = []; try { dnsDomainIs({ toString() { throw 'first'; } },"
       " { toString() { seen.push('second'); return ''; } }); } catch (e) { return e + seen.length; } })()",
       "first0"},
      {"(() => { try { isPlainHostName('\\ud800'); } catch (e) { return e.name + ': ' + e.message; } })()",
       "TypeError: Conversion from string failed: invalid utf-8 sequence of 1 bytes from index 0"},
      {"(() => { try { shExpMatch('ab\\udfff', '*'); } catch (e) { return e.message; } })()",
       "Conversion from string failed: invalid utf-8 sequence of 1 bytes from index 2"},
      // A valid pair of surrogates is one character.
      {"shExpMatch('\\ud83d\\ude00', '?')", "true"},
      // The date and time functions read every argument, up to seven.
      {"weekdayRange('SUN', 'SAT', 'GMT')", "true"},
      {"weekdayRange(1, 2, 3, 4, 5, 6, { toString() { throw 'seventh'; } })", "seventh"},
      {"weekdayRange(1, 2, 3, 4, 5, 6, 7, { toString() { throw 'eighth'; } })", "false"},
      {"alert('x')", "undefined"},
      {"dnsResolve('a.example')", "null"},
      {"typeof convert_addr('1.2.3.4')", "number"},
      {"convert_addr('255.0.0.1')", "-16777215"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(probe("(() => { try { return " + c.expression + "; } catch (e) { return e; } })()"), c.value);
  }
}

TEST(PacEngine, HostFunctionsReadTheEvaluationsPolicy) {
  PacPolicy policy;
  EXPECT_EQ(probe("myIpAddress()", policy), "127.0.0.1");
  policy.my_ip_address = parse_ip("10.1.2.3");
  EXPECT_EQ(probe("myIpAddress()", policy), "10.1.2.3");
  policy.my_ip_address = parse_ip("2001:db8:0:0:0:0:0:1");
  EXPECT_EQ(probe("myIpAddress()", policy), "2001:db8::1");
}

TEST(PacEngine, NothingSurvivesAnEvaluation) {
  const std::string script =
      "if (typeof left !== 'undefined') throw 'saw ' + left;"
      "var left = 'a global';"
      "String.prototype.trim = () => 'patched';"
      "function FindProxyForURL() { return ' DIRECT '.trim() === 'patched' ? 'DIRECT' : 'PROXY x'; }";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(evaluate(script), kDirect);
}

TEST(PacEngine, DeadlineInterruptsTheScript) {
  struct Case {
    std::string script;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"function FindProxyForURL() { for (;;) {} }", "FindProxyForURL failed: interrupted"},
      {"function FindProxyForURL() { for (;;) { try { for (;;) {} } catch (e) {} } }",
       "FindProxyForURL failed: interrupted"},
      {"while (true) {}", "the PAC script failed to load: interrupted"},
      {"function FindProxyForURL() { return /(a+)+$/.test('a'.repeat(40) + 'b') ? 'DIRECT' : 'PROXY x'; }",
       "FindProxyForURL failed: interrupted"},
      // Reading what the script threw runs its code too: an error whose message never comes
      // says nothing.
      {"function FindProxyForURL() { var e = new Error();"
       " Object.defineProperty(e, 'message', { get() { for (;;) {} } }); throw e; }",
       "FindProxyForURL failed: "},
      {"function FindProxyForURL() { throw { toString() { for (;;) {} } }; }",
       "FindProxyForURL failed: a value that is not a string"},
  };
  // What these show is the engine's interrupt; a stop from outside, which a busy machine
  // can bring first by leaving the thread unscheduled past the grace, says only
  // "interrupted".
  set_stop_grace(std::chrono::hours(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const auto start = std::chrono::steady_clock::now();
    // Long enough that a slow machine (32-bit ARM under emulation) still loads the
    // script before the deadline, so the interrupt falls where each case expects it.
    const Result got = run_pac_script(c.script, kUrl, kHost, {}, start + 500ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reason_of(got), c.reason);
    EXPECT_GE(elapsed, 500ms);
    EXPECT_LT(elapsed, 500ms + kLateness);
  }
  set_stop_grace(kStopGrace);
  // A deadline far away does not disturb a script that finishes.
  EXPECT_EQ(run_pac_script("function FindProxyForURL() { return 'DIRECT'; }", kUrl, kHost, {},
                           std::chrono::steady_clock::now() + 1h),
            kDirect);
}

// Loops of fewer steps than the engine takes between two looks at its interrupt handler,
// each step a built-in call that runs long, and single calls that run for seconds: the
// script is stopped shortly after the deadline (each of these would otherwise run for many
// seconds and succeed).
TEST(PacEngine, BuiltinsStopTheScriptAtTheDeadline) {
  if (!stop_available()) GTEST_SKIP() << "this build cannot stop a script from outside";
  struct Case {
    std::string script;
    std::string reason;
    std::string or_reason = {};  // where the machine's speed decides which limit comes first
  };
  const std::vector<Case> cases = {
      {"function FindProxyForURL() { var u = new Uint8Array(6e7);"
       " for (var i = 0; i < 2000; i++) u.fill(i); return 'DIRECT'; }",
       "FindProxyForURL failed: interrupted"},
      {"function FindProxyForURL() { var s = ' '.repeat(2e7) + 'x';"
       " for (var i = 0; i < 2000; i++) s.trim(); return 'DIRECT'; }",
       "FindProxyForURL failed: interrupted"},
      {"var u = new Uint8Array(6e7); for (var i = 0; i < 2000; i++) u.reverse();"
       " function FindProxyForURL() { return 'DIRECT'; }",
       "the PAC script failed to load: interrupted"},
      {"function FindProxyForURL() { var s = 'ab'; for (;;) s = s + s.slice(0, 1e6); }",
       "FindProxyForURL failed: interrupted", "FindProxyForURL failed: out of memory"},
      {"function FindProxyForURL() { var p = 'a'.repeat(1e5) + 'b';"
       " return 'a'.repeat(1e7).indexOf(p) < 0 ? 'DIRECT' : 'PROXY x'; }",
       "FindProxyForURL failed: interrupted"},
      {"var L = { length: 2 ** 53 - 1 }; Array.prototype.lastIndexOf.call(L, 1);"
       " function FindProxyForURL() { return 'DIRECT'; }",
       "the PAC script failed to load: interrupted"},
      {"function FindProxyForURL() { return { toString() { return ((1n << 1000000n) - 1n).toString(); } }; }",
       "FindProxyForURL returned a value that is not a string: interrupted"},
      {"function FindProxyForURL() { throw { toString() { return ((1n << 1000000n) - 1n).toString(); } }; }",
       "FindProxyForURL failed: interrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const auto expected = [&c](const std::string& reason) {
      return reason == c.reason || (!c.or_reason.empty() && reason == c.or_reason);
    };
    const std::string fresh =
        reason_of(run_pac_script(c.script, kUrl, kHost, {}, std::chrono::steady_clock::now() + 500ms));
    EXPECT_TRUE(expected(fresh)) << fresh;
    auto prepared = PacRuntime::create();
    ASSERT_TRUE(prepared);
    const std::string warm = reason_of(
        run_pac_script_in(*prepared, c.script, kUrl, kHost, {}, std::chrono::steady_clock::now() + 500ms));
    EXPECT_TRUE(expected(warm)) << warm;
  }
}

// The budget of a script that runs until it is stopped: enough to load it first on an
// emulated, loaded machine (a stop that comes while it loads says so, and misses the call).
constexpr std::chrono::milliseconds kBudget = 2s;

// How a script run with a deadline ended. It runs in a child of the test, so that a run
// that nothing stops ends with the child's alarm instead of holding the test up.
struct RunInChild {
  bool ended = false;  // false: the child was still running when its alarm came
  std::string reason;
  std::chrono::milliseconds late{};  // how long after the deadline the run ended
  bool stopped_between_pieces = false;
};

RunInChild run_in_child(const std::string& script, std::chrono::milliseconds budget) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    alarm(static_cast<unsigned>(kLateness.count()) + 30);
    static_cast<void>(take_stopped_between_pieces());
    // Made before the clock starts: under emulation on a loaded machine, making a runtime
    // alone can take longer than a short budget.
    auto runtime = PacRuntime::create();
    if (!runtime) _exit(1);
    const auto deadline = std::chrono::steady_clock::now() + budget;
    const std::string reason = reason_of(run_pac_script_in(*runtime, script, kUrl, kHost, {}, deadline));
    const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - deadline);
    const std::string record =
        std::format("{} {} {}", late.count(), take_stopped_between_pieces() ? 1 : 0, reason);
    const bool written = write(pipe_ends[1], record.data(), record.size()) == static_cast<ssize_t>(record.size());
    _exit(written ? 0 : 1);
  }
  close(pipe_ends[1]);
  std::string record;
  char buffer[512];
  for (ssize_t got = 0; child > 0 && (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    record.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  RunInChild run;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
  long long late = 0;
  int pieces = 0;
  int consumed = 0;
  if (std::sscanf(record.c_str(), "%lld %d %n", &late, &pieces, &consumed) < 2) return run;
  run.ended = true;
  run.late = std::chrono::milliseconds(late);
  run.stopped_between_pieces = pieces != 0;
  run.reason = record.substr(static_cast<std::size_t>(consumed));
  return run;
}

// A script stuck in one call of a built-in, which the engine never interrupts, ends with
// the time-out shortly after its deadline, stopped from outside. Every build has that stop
// but the ThreadSanitizer one, whose runtime holds signals back until the thread enters
// the C library; elsewhere a build where the stop is missing fails here (left alone, each
// of these calls runs for minutes or for ever).
TEST(PacEngine, ARunawayBuiltInIsStopped) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer holds the stop's signal back";
#endif
  const std::string cases[] = {
      "var p = 'a'.repeat(1e5) + 'b'; return 'a'.repeat(1e7).indexOf(p) < 0 ? 'DIRECT' : 'PROXY x';",
      "Array.prototype.lastIndexOf.call({ length: 2 ** 53 - 1 }, 1); return 'DIRECT';",
      "Array.prototype.sort.call({ length: 2 ** 32 - 1 }); return 'DIRECT';",
  };
  for (const std::string& body : cases) {
    SCOPED_TRACE(body);
    const RunInChild run = run_in_child("function FindProxyForURL() { " + body + " }", kBudget);
    ASSERT_TRUE(run.ended) << "still running " << (kLateness + 30s).count() << " s after the deadline";
    EXPECT_EQ(run.reason, "FindProxyForURL failed: interrupted");
    EXPECT_LT(run.late, kLateness);
  }
}

// A script whose time goes into one huge copy, fill or move per step spends nearly all of it
// inside the C library's memory functions, where the stop's signal cannot jump out; the
// engine's calls to them go through the piecewise ones, which take the stop between two
// pieces. (Rarely the signal finds the thread in the engine's own code between two calls
// instead and stops it there; a run that went that way is tried again.)
TEST(PacEngine, AStopIsTakenInsideALongCopy) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer holds the stop's signal back";
#endif
  const std::string cases[] = {
      "var u = new Uint8Array(3e7), v = new Uint8Array(3e7); for (;;) u.set(v);",
      "var u = new Uint8Array(6e7); for (;;) u.copyWithin(0, 1);",
      "var u = new Uint8Array(6e7); for (var i = 0;; i++) u.fill(i);",
  };
  for (const std::string& body : cases) {
    SCOPED_TRACE(body);
    RunInChild run;
    for (int attempt = 0; attempt < 3 && !run.stopped_between_pieces; ++attempt) {
      run = run_in_child("function FindProxyForURL() { " + body + " }", kBudget);
      ASSERT_TRUE(run.ended) << "still running " << (kLateness + 30s).count() << " s after the deadline";
      EXPECT_EQ(run.reason, "FindProxyForURL failed: interrupted");
      EXPECT_LT(run.late, kLateness);
    }
    EXPECT_TRUE(run.stopped_between_pieces);
  }
}

// A runtime stopped inside the engine is given back whole, without the engine's help, and
// the thread it ran on goes on running scripts. (The budget leaves a loaded machine time to
// make the texts: a deadline that comes while they are made stops the script through the
// engine, which frees the runtime as usual.)
TEST(PacEngine, AStoppedRuntimeGivesItsMemoryBack) {
  if (!stop_available()) GTEST_SKIP() << "this build cannot stop a script from outside";
  for (int i = 0; i < 3; ++i) {
    auto prepared = PacRuntime::create();
    ASSERT_TRUE(prepared);
    EXPECT_GT(prepared->run_state().blocks(), 0U);
    EXPECT_EQ(reason_of(run_pac_script_in(*prepared,
                                          "function FindProxyForURL() { var p = 'a'.repeat(1e5) + 'b';"
                                          " 'a'.repeat(1e7).indexOf(p); return 'DIRECT'; }",
                                          kUrl, kHost, {}, std::chrono::steady_clock::now() + 2s)),
              "FindProxyForURL failed: interrupted");
    EXPECT_EQ(prepared->runtime(), nullptr);
    EXPECT_EQ(prepared->run_state().blocks(), 0U);
    EXPECT_EQ(evaluate("function FindProxyForURL() { return 'DIRECT'; }", {}, std::chrono::steady_clock::now() + 1h),
              kDirect);
  }
}

// The built-ins are the engine's own, but for those that share memory between agents: a
// PAC script has no other agent to share it with.
TEST(PacEngine, BuiltinsAreTheEnginesWithoutSharedMemory) {
  // (The reason shows each line break as '.'.)
  EXPECT_EQ(probe("String(Array.prototype.join)"), "function join() {.    [native code].}");
  EXPECT_EQ(probe("[typeof Atomics, typeof SharedArrayBuffer, 'Atomics' in globalThis].join()"),
            "undefined,undefined,false");
  EXPECT_EQ(probe("[[3, 1, 2].sort().join(), 'a-b'.split('-').length, [1, [2, [3]]].flat(2).join(''),"
                  " new Uint8Array(new ArrayBuffer(4)).length].join(' ')"),
            "1,2,3 2 123 4");
}

TEST(PacEngine, DeadlinePassed) {
  const Deadline now = std::chrono::steady_clock::now();
  EXPECT_TRUE(deadline_passed(now));
  EXPECT_TRUE(deadline_passed(now - 1s));
  EXPECT_FALSE(deadline_passed(now + 1h));
}

TEST(PacEngine, StackAndMemoryLimits) {
  const std::string stack_reason = "FindProxyForURL failed: Maximum call stack size exceeded";
  EXPECT_EQ(reason_of(evaluate("function f(n) { return f(n + 1) + 1; } function FindProxyForURL() { return f(0); }")),
            stack_reason);
  EXPECT_EQ(reason_of(evaluate("function FindProxyForURL() { return JSON.parse('['.repeat(1e6)); }")),
            stack_reason);
  EXPECT_EQ(reason_of(evaluate("function FindProxyForURL() {"
                               " var a = []; for (;;) a.push('x'.repeat(1 << 20) + a.length); }")),
            "FindProxyForURL failed: out of memory");
  // A runtime that ran out of memory harms nothing after it.
  EXPECT_EQ(evaluate("function FindProxyForURL() { return 'DIRECT'; }"), kDirect);
}

TEST(PacEngine, LargeResults) {
  // About 10 MB of answer: the first entry counts, the rest are repeats.
  EXPECT_EQ(evaluate("function FindProxyForURL() { return 'DIRECT;'.repeat(1500000); }"), kDirect);
  const Result got = evaluate("function FindProxyForURL() { return 'junk '.repeat(2000000); }");
  ASSERT_FALSE(got);
  const auto* invalid = got.error().get<errors::PacInvalidResult>();
  ASSERT_NE(invalid, nullptr) << debug_string(got.error());
  std::string want;
  while (want.size() < 256) want += "junk ";
  want.resize(256);
  EXPECT_EQ(invalid->result, want + "\u2026");
}

// The stack limit counts from the frame that evaluates, not from where the runtime was
// made: a runtime made on one thread runs on another, and one made high up on a stack
// runs far below it.
TEST(PacEngine, StackLimitFollowsTheEvaluatingFrame) {
  const std::string script =
      "function f(n) { return n === 0 ? 'DIRECT' : f(n - 1); } function FindProxyForURL() { return f(100); }";
  auto made_here = PacRuntime::create();
  ASSERT_TRUE(made_here);
  Result on_other_thread;
  std::thread([&] { on_other_thread = run_pac_script_in(*made_here, script, kUrl, kHost, {}, {}); }).join();
  EXPECT_EQ(on_other_thread, kDirect);

  auto made_high = PacRuntime::create();
  ASSERT_TRUE(made_high);
  struct Deep {
    [[gnu::noinline]] static Result run(PacRuntime& rt, const std::string& s, int depth) {
      std::array<volatile char, 64 * 1024> pad{};
      pad[0] = static_cast<char>(depth);
      if (depth > 0) return run(rt, s, depth - 1);
      Result r = run_pac_script_in(rt, s, kUrl, kHost, {}, {});
      return pad[0] == 0 ? r : Result{};
    }
  };
  EXPECT_EQ(Deep::run(*made_high, script, 8), kDirect);
}

// A script compiled ahead is the one evaluated only when the job brings the same text;
// another text is compiled as it runs, and what was compiled ahead never runs.
TEST(PacEngine, AScriptCompiledAheadRunsOnlyForTheSameText) {
  const std::string first =
      "var count = (typeof count === 'number' ? count : 0) + 1;"
      "function FindProxyForURL(url, host) { return 'PROXY first.example:' + (3000 + count); }";
  const std::string second = "function FindProxyForURL(url, host) { return 'DIRECT'; }";
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  const Result first_fresh = run_pac_script(first, kUrl, kHost, {}, deadline);
  ASSERT_TRUE(first_fresh) << debug_string(first_fresh.error());

  auto same = PacRuntime::create();
  ASSERT_TRUE(same);
  ASSERT_TRUE(same->compile_ahead(first, deadline));
  EXPECT_EQ(run_pac_script_in(*same, first, kUrl, kHost, {}, deadline), first_fresh);  // ran once, not twice

  auto other = PacRuntime::create();
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->compile_ahead(first, deadline));
  EXPECT_EQ(run_pac_script_in(*other, second, kUrl, kHost, {}, deadline), kDirect);

  // Text that cannot be compiled, or is never evaluated, is not compiled ahead; the
  // evaluation reports it as it would have.
  std::string nul = second;
  nul[3] = '\0';
  for (const std::string& broken : {std::string("function FindProxyForURL( {"), nul}) {
    auto runtime = PacRuntime::create();
    ASSERT_TRUE(runtime);
    EXPECT_FALSE(runtime->compile_ahead(broken, deadline));
  }
}

// Compiling runs no part of the script, but a text that takes long to compile is stopped
// past its deadline like a running script; the runtime is then given back.
TEST(PacEngine, CompilingAheadIsStoppedPastTheDeadline) {
  if (!stop_available()) GTEST_SKIP() << "this build cannot stop a script from outside";
  std::string script = "var a = 0;\n";
  while (script.size() < std::size_t{4} << 20) script += "a = (a + 1) * 3 % 7;\n";
  script += "function FindProxyForURL() { return 'DIRECT'; }";
  auto runtime = PacRuntime::create();
  ASSERT_TRUE(runtime);
  EXPECT_FALSE(runtime->compile_ahead(script, std::chrono::steady_clock::now()));
  EXPECT_EQ(runtime->runtime(), nullptr);
  EXPECT_EQ(runtime->run_state().blocks(), 0U);
}

}  // namespace
}  // namespace pac
}  // namespace corvane
