// The HTTP get action: its properties and stored passwords, validation, the failures that end a
// run before any traffic, every log line of a fetch against real servers (Python server, nginx
// over https, tinyproxy with and without a login), the file target's replace-only-on-success
// rule, and the time-out and stop that end a stalled download.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "actions/MxInetGetHTTPAction.h"
#include "host/MxHostActions.h"
#include "host/MxProject.h"
#include "host/MxRunner.h"
#include "host/MxServices.h"
#include "rtl/TlsSettings.h"
#include "tests/support/ActionLog.h"
#include "tests/support/HttpServers.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SilentPort.h"

namespace mx {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using TLine = testsupport::LogLine;
using TCapture = testsupport::ActionLog;

// An expected log line: the whole text, or (Prefix) its start followed by more text.
struct TExpect {
  std::string Text;
  int Tag;
  bool Prefix = false;
};

// True when the log ends with exactly these lines.
::testing::AssertionResult EndsWith(const TCapture& capture, const std::vector<TExpect>& tail) {
  const std::vector<TLine> log = capture.Log();
  if (log.size() < tail.size())
    return ::testing::AssertionFailure() << "too few lines; the log:\n" << capture.Dump();
  const std::size_t start = log.size() - tail.size();
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const TLine& got = log[start + i];
    const TExpect& want = tail[i];
    const bool textOk = want.Prefix ? got.Text.size() > want.Text.size() && got.Text.starts_with(want.Text)
                                    : got.Text == want.Text;
    if (!textOk || got.Tag != want.Tag)
      return ::testing::AssertionFailure() << "line " << start + i << " should be " << want.Tag << " \""
                                           << want.Text << (want.Prefix ? "...\"" : "\"") << "; the log:\n"
                                           << capture.Dump();
  }
  return ::testing::AssertionSuccess();
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Process-wide TLS settings for the length of a test.
class TTlsScope {
 public:
  explicit TTlsScope(const rtl::TTlsSettings& s) : old_(rtl::GetTlsSettings()) { rtl::SetTlsSettings(s); }
  ~TTlsScope() { rtl::SetTlsSettings(old_); }
  TTlsScope(const TTlsScope&) = delete;
  TTlsScope& operator=(const TTlsScope&) = delete;

 private:
  rtl::TTlsSettings old_;
};

constexpr const char* k_proxy_user = "proxyuser";
constexpr const char* k_proxy_password = "proxy-pass";
constexpr const char* k_page = "<html><body>hello from nginx</body></html>\n";

// One of each server for the whole test program.
struct TServers {
  TServers() { Nginx.Put("page.html", k_page); }
  testsupport::HttpTestServer Py;
  testsupport::NginxServer Nginx;
  testsupport::TinyProxy Proxy;
  testsupport::TinyProxy AuthProxy{k_proxy_user, k_proxy_password};
};

TServers& Servers() {
  static TServers servers;
  return servers;
}

// The monitor fires after a fraction of a second instead of whole minutes.
class TShortTimeoutAction : public TMxInetHTTPGetAction {
 protected:
  std::chrono::milliseconds TimeoutMonitorLength() override { return std::chrono::milliseconds(300); }
};

class HttpGet : public ::testing::Test {
 protected:
  HttpGet() {
    Host.Actions().RegisterAction("Internet", host::ClassOf<TMxInetHTTPGetAction>(), k_http_get_bitmap);
  }
  template <class A = TMxInetHTTPGetAction>
  A& Add() {
    return static_cast<A&>(Project.AddAction(std::make_unique<A>()));
  }
  // Aimed at url; Port follows the URL's port, since Port always wins over it.
  TMxInetHTTPGetAction& AddFor(const std::string& url, int port) {
    auto& a = Add();
    a.SetURL(url);
    a.SetPort(port);
    return a;
  }
  host::THost Host{false};
  host::TProject Project;
  TCapture Capture{Project.Context()};
  testsupport::ScratchDir Dir{"httpget"};
};

// ---------------------------------------------------------------- model

TEST_F(HttpGet, PropertiesInOrderWithTheirInitialValues) {
  TMxInetHTTPGetAction a;
  std::vector<std::string> names, stored;
  for (const auto& p : a.GetProperties()) {
    names.push_back(p.Name);
    if (p.Stored) stored.push_back(p.Name);
  }
  EXPECT_THAT(names,
              ::testing::ElementsAre("Cookie", "URL", "Port", "Username", "DownloadTo", "DownloadToFile",
                                     "DownloadToVar", "OverwriteFile", "UseProxy", "ProxyUsername",
                                     "ProxyCookie", "ProxyServer", "ProxyPort", "ResponseCode",
                                     "TimeoutLength", "EnableTimeout", "Password", "ProxyPassword"));
  EXPECT_THAT(stored, Not(::testing::Contains("Password")));
  EXPECT_THAT(stored, Not(::testing::Contains("ProxyPassword")));
  EXPECT_THAT(stored, Not(::testing::Contains("ResponseCode")));
  EXPECT_TRUE(a.GetProperties().Find("ResponseCode")->ReadOnly());

  EXPECT_EQ(a.GetPropertyText("Port"), "80");
  EXPECT_EQ(a.GetPropertyText("ProxyPort"), "80");
  EXPECT_EQ(a.GetPropertyText("TimeoutLength"), "2");
  EXPECT_EQ(a.GetPropertyText("DownloadTo"), "dCheckExists");
  EXPECT_EQ(a.GetPropertyText("EnableTimeout"), "false");
  EXPECT_EQ(a.GetPropertyText("Cookie"), "");

  rtl::TStringList hidden;
  a.GetHiddenProperties(hidden);
  EXPECT_GE(hidden.IndexOf("Cookie"), 0);
  EXPECT_GE(hidden.IndexOf("ResponseCode"), 0);
  // The proxy password is edited on its page like the others, not hidden.
  EXPECT_LT(hidden.IndexOf("ProxyCookie"), 0);

  // The time-out settings interface and the properties are one pair of values.
  host::IMxTimeoutSettings& settings = a;
  settings.SetTimeoutLength(7);
  settings.SetEnableTimeout(true);
  EXPECT_EQ(a.GetPropertyText("TimeoutLength"), "7");
  EXPECT_EQ(a.GetPropertyText("EnableTimeout"), "true");
  settings.SetTimeoutLength(-5);
  EXPECT_EQ(settings.GetTimeoutLength(), 0);
}

TEST_F(HttpGet, ProjectRoundTripStoresPasswordsOnlyEncrypted) {
  auto& a = Add();
  a.SetURL("https://%SITE%/report.csv");
  a.SetPort(8443);
  a.SetUsername("ann");
  a.SetPassword("s3cret-Pa55");
  a.SetDownloadTo(dSaveToFile);
  a.SetDownloadToFile("/tmp/report.csv");
  a.SetDownloadToVar("PAGE");
  a.SetOverwriteFile(true);
  a.SetUseProxy(true);
  a.SetProxyUsername("pu");
  a.SetProxyPassword("proxy-Pa55");
  a.SetProxyServer("proxy.example.org");
  a.SetProxyPort(3128);
  a.SetTimeoutMinutes(9);
  a.SetEnableTimeout(true);

  const std::string xml = Project.SaveToString();
  EXPECT_THAT(xml, Not(HasSubstr("s3cret-Pa55")));
  EXPECT_THAT(xml, Not(HasSubstr("proxy-Pa55")));
  EXPECT_THAT(xml, Not(HasSubstr("\"Password\"")));
  EXPECT_THAT(xml, Not(HasSubstr("ResponseCode")));
  EXPECT_THAT(xml, HasSubstr("<property name=\"Cookie\">q1:"));
  EXPECT_THAT(xml, HasSubstr("<property name=\"ProxyCookie\">q1:"));
  EXPECT_THAT(xml, HasSubstr("<property name=\"DownloadTo\">dSaveToFile</property>"));

  auto loaded = host::TProject::LoadFromString(xml, "round-trip.xml", Host);
  auto& b = dynamic_cast<TMxInetHTTPGetAction&>(*loaded->Actions.at(0));
  EXPECT_EQ(b.GetPassword(), "s3cret-Pa55");
  EXPECT_EQ(b.GetProxyPassword(), "proxy-Pa55");
  for (const auto& p : a.GetProperties()) {
    if (p.Stored && p.Name != "Cookie" && p.Name != "ProxyCookie") {
      EXPECT_EQ(b.GetPropertyText(p.Name), a.GetPropertyText(p.Name)) << p.Name;
    }
  }

  // Neither a clear password nor the last response code is taken from a file.
  for (const char* name : {"Password", "ProxyPassword", "ResponseCode"}) {
    const std::string bad = std::string(R"(<project><actions><action class="TMxInetHTTPGetAction">)") +
                            "<property name=\"" + name + "\">1</property></action></actions></project>";
    EXPECT_THROW(host::TProject::LoadFromString(bad, "bad.xml", Host), host::EProjectError) << name;
  }
  // The loader takes the ordinal too.
  const std::string ordinal = R"(<project><actions><action class="TMxInetHTTPGetAction">
      <property name="DownloadTo">2</property></action></actions></project>)";
  auto byOrdinal = host::TProject::LoadFromString(ordinal, "ordinal.xml", Host);
  EXPECT_EQ(dynamic_cast<TMxInetHTTPGetAction&>(*byOrdinal->Actions.at(0)).GetDownloadTo(),
            dSaveToMxVariable);
}

TEST_F(HttpGet, ValidationReportsEveryMissingSetting) {
  struct {
    const char* name;
    std::string url;
    TDownloadTo to;
    std::string file;
    bool useProxy;
    std::string proxy;
    std::vector<std::pair<std::string, std::string>> errors;
  } const cases[] = {
      {"complete", "http://x/", dSaveToFile, "/tmp/f", true, "p", {}},
      {"no URL", "", dCheckExists, "", false, "", {{"URL", "The URL to retrieve has not been set"}}},
      {"no file name",
       "http://x/",
       dSaveToFile,
       "",
       false,
       "",
       {{"Save to File", "The Save To filename has not been set"}}},
      {"file name unused", "http://x/", dSaveToMxVariable, "", false, "", {}},
      // The variable name is only checked at run time.
      {"no proxy server",
       "http://x/",
       dCheckExists,
       "",
       true,
       "",
       {{"Proxy Server", "The proxy server has not been set"}}},
      {"proxy unused", "http://x/", dCheckExists, "", false, "", {}},
      {"all three",
       "",
       dSaveToFile,
       "",
       true,
       "",
       {{"URL", "The URL to retrieve has not been set"},
        {"Save to File", "The Save To filename has not been set"},
        {"Proxy Server", "The proxy server has not been set"}}},
  };
  for (const auto& c : cases) {
    TMxInetHTTPGetAction a;
    a.SetURL(c.url);
    a.SetDownloadTo(c.to);
    a.SetDownloadToFile(c.file);
    a.SetUseProxy(c.useProxy);
    a.SetProxyServer(c.proxy);
    host::TValidationErrors errors;
    EXPECT_EQ(a.Validate(errors), c.errors.empty()) << c.name;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : errors.Errors()) got.emplace_back(e.Property, e.Message);
    EXPECT_EQ(got, c.errors) << c.name;
  }
}

// The example fetches into a variable and logs it; only the server's port differs here.
TEST_F(HttpGet, TheExampleProjectFetchesAPageAndLogsIt) {
  host::RegisterHostActions(Host);
  auto example = host::TProject::LoadFromFile(QUILLON_SOURCE_DIR "/examples/http-get.xml", Host);
  TCapture capture(example->Context());
  host::TProjectRunner runner(*example);
  EXPECT_TRUE(runner.Validate().empty());
  TServers& s = Servers();
  for (auto& [name, value] : example->Variables)
    if (name == "URL") value = s.Py.Url("/text");
  example->Actions.at(0)->SetPropertyText("Port", std::to_string(s.Py.Port()));
  EXPECT_EQ(runner.Run(), host::TRunResult::Success) << capture.Dump();
  EXPECT_TRUE(
      EndsWith(capture, {{"URL Retrieved: 200", 1},
                         {"The page at " + s.Py.Url("/text") + " reads:\n" + testsupport::k_http_text, 0}}));
}

// ---------------------------------------------------------------- failures before any traffic

TEST_F(HttpGet, SettingsThatCannotWorkEndTheRunBeforeAnyConnection) {
  testsupport::LoopbackListener listener;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/page";
  const fs::path existing = Dir.Path() / "exists.txt";
  WriteFile(existing, "old");
  Project.Context().SetVariable("DEFINED", "");

  struct {
    const char* name;
    std::function<void(TMxInetHTTPGetAction&)> setup;
    std::vector<TExpect> tail;
  } const cases[] = {
      {"URL does not expand",
       [](auto& a) { a.SetURL("http://%NO_SUCH_VAR%/"); },
       {{"Could not expand URL", 3, true}, {"Error expanding URL", 3}}},
      {"ftp scheme", [](auto& a) { a.SetURL("ftp://127.0.0.1/"); }, {{k_http_url_scheme_error, 3}}},
      {"scheme in capitals", [](auto& a) { a.SetURL("HTTP://127.0.0.1/"); }, {{k_http_url_scheme_error, 3}}},
      {"no scheme", [](auto& a) { a.SetURL("127.0.0.1/page"); }, {{k_http_url_scheme_error, 3}}},
      {"username does not expand",
       [](auto& a) {
         a.SetUsername("%NO_SUCH_VAR%");
         a.SetPassword("pw");
       },
       {{"URL : " + url, 0}, {"Could not expand Username", 3, true}, {"Error expanding Username", 3}}},
      {"password does not expand",
       [](auto& a) {
         a.SetUsername("ann");
         a.SetPassword("%NO_SUCH_VAR%");
       },
       // The host never quotes a password's text.
       {{"Could not expand Password", 3}, {"Error expanding Password", 3}}},
      {"file name does not expand",
       [](auto& a) {
         a.SetDownloadTo(dSaveToFile);
         a.SetDownloadToFile("%NO_SUCH_VAR%.txt");
       },
       {{"Could not expand DownloadTo", 3, true}, {"Error expanding Download Filename", 3}}},
      {"file exists",
       [&](auto& a) {
         a.SetDownloadTo(dSaveToFile);
         a.SetDownloadToFile(existing.string());
       },
       {{"URL : " + url, 0}, {k_http_file_exists + existing.string(), 3}}},
      {"variable name does not expand",
       [](auto& a) {
         a.SetDownloadTo(dSaveToMxVariable);
         a.SetDownloadToVar("%NO_SUCH_VAR%");
       },
       {{"Could not expand DownloadTo", 3, true}, {"Error expanding Download to Var", 3}}},
      {"variable not defined",
       [](auto& a) {
         a.SetDownloadTo(dSaveToMxVariable);
         a.SetDownloadToVar("UNDEFINED");
       },
       {{"Variable : UNDEFINED - is not defined!", 3}}},
      {"variable name empty",
       [](auto& a) { a.SetDownloadTo(dSaveToMxVariable); },
       {{"Variable :  - is not defined!", 3}}},
      // Proxy expansion failures say nothing of their own beyond the host's line.
      {"proxy server does not expand",
       [](auto& a) {
         a.SetUseProxy(true);
         a.SetProxyServer("%NO_SUCH_VAR%");
       },
       {{"URL : " + url, 0}, {"Could not expand Proxy Server", 3, true}}},
      {"proxy server empty",
       [](auto& a) { a.SetUseProxy(true); },
       {{"URL : " + url, 0}, {"Could not expand Proxy Server", 3, true}}},
      {"proxy password does not expand",
       [](auto& a) {
         a.SetUseProxy(true);
         a.SetProxyServer("127.0.0.1");
         a.SetProxyPassword("%NO_SUCH_VAR%");
       },
       {{"URL : " + url, 0}, {"Could not expand Proxy Password", 3}}},
      {"proxy user does not expand",
       [](auto& a) {
         a.SetUseProxy(true);
         a.SetProxyServer("127.0.0.1");
         a.SetProxyUsername("%NO_SUCH_VAR%");
       },
       {{"URL : " + url, 0}, {"Could not expand Proxy Username", 3, true}}},
  };
  for (const auto& c : cases) {
    Capture.Clear();
    auto& a = AddFor(url, listener.Port());
    c.setup(a);
    EXPECT_FALSE(a.Execute()) << c.name;
    EXPECT_TRUE(EndsWith(Capture, c.tail)) << c.name;
    EXPECT_FALSE(listener.Pending()) << c.name;
    EXPECT_EQ(a.GetResponseCode(), 0) << c.name;
  }
  EXPECT_EQ(ReadFile(existing), "old");
  EXPECT_EQ(Entries(Dir.Path()), std::vector<std::string>{"exists.txt"});
}

TEST_F(HttpGet, TimeoutLengthAboveTheLimitOverflowsOnlyWhenEnabled) {
  EXPECT_EQ(TimeoutMinutesToMs(k_http_max_timeout_minutes), 2147460000);
  EXPECT_THROW(TimeoutMinutesToMs(k_http_max_timeout_minutes + 1), EIntOverflow);

  testsupport::LoopbackListener listener;
  auto& a = AddFor("http://127.0.0.1/", listener.Port());
  a.SetTimeoutMinutes(35792);
  a.SetEnableTimeout(true);
  a.SetDownloadTo(dSaveToFile);
  a.SetDownloadToFile((Dir.Path() / "never.bin").string());
  // The overflow is left to the host, before any traffic and without a file.
  EXPECT_THROW(a.Execute(), EIntOverflow);
  EXPECT_FALSE(listener.Pending());
  EXPECT_TRUE(Entries(Dir.Path()).empty());

  // Off, the length is not used at all: the run reaches the (closed) server.
  a.SetEnableTimeout(false);
  a.SetPort(testsupport::FreePort());
  EXPECT_FALSE(a.Execute());
  EXPECT_TRUE(EndsWith(Capture, {{"Error retrieving url : ", 3, true}}));
}

TEST_F(HttpGet, AFileThatCannotBeCreatedIsLeftToTheHost) {
  testsupport::LoopbackListener listener;
  auto& a = AddFor("http://127.0.0.1/", listener.Port());
  a.SetDownloadTo(dSaveToFile);
  a.SetDownloadToFile((Dir.Path() / "missing-folder" / "f.bin").string());
  EXPECT_THROW(a.Execute(), rtl::Exception);
  EXPECT_FALSE(listener.Pending());
}

// ---------------------------------------------------------------- fetches against real servers

struct TFetchCase {
  const char* name;
  std::function<void(TMxInetHTTPGetAction&, TServers&)> setup;
  // The lines after "URL : " + the URL.
  std::vector<TExpect> lines;
  int responseCode;                     // ResponseCode after the run; 0 when it failed
  std::optional<std::string> variable;  // PAGE afterwards
  std::optional<std::string> logged = std::nullopt;  // the URL as logged, when not the URL itself
};

void Aim(TMxInetHTTPGetAction& a, const std::string& url, int port) {
  a.SetURL(url);
  a.SetPort(port);
}

void IntoVariable(TMxInetHTTPGetAction& a) {
  a.SetDownloadTo(dSaveToMxVariable);
  a.SetDownloadToVar("PAGE");
}

const std::vector<TExpect> k_retrieved_200 = {{"URL Retrieved: 200", 1}};
const TExpect k_get_failed{"Error retrieving url : ", 3, true};
// The negotiated protocol and cipher of an https fetch.
const TExpect k_tls_line{"TLS handshake done: TLSv1.", 0, true};

TEST_F(HttpGet, EveryOutcomeOfAFetchIsLoggedAsItShouldBe) {
  TServers& servers = Servers();
  const std::string nginxCa = testsupport::GetTestCertificates().caCert.string();
  const std::string proxyLine = "Using Proxy Server : 127.0.0.1";
  const TFetchCase cases[] = {
      {"text into a variable",
       [](auto& a, auto& s) {
         Aim(a, s.Py.Url("/text"), s.Py.Port());
         IntoVariable(a);
       },
       k_retrieved_200, 200, std::string(testsupport::k_http_text)},
      {"single-byte text decoded",
       [](auto& a, auto& s) {
         Aim(a, s.Py.Url("/latin1"), s.Py.Port());
         IntoVariable(a);
       },
       k_retrieved_200, 200, std::string(testsupport::k_http_text)},
      {"redirects followed",
       [](auto& a, auto& s) {
         Aim(a, s.Py.Url("/chain/2"), s.Py.Port());
         IntoVariable(a);
       },
       k_retrieved_200, 200, std::string(testsupport::k_http_text)},
      {"check only", [](auto& a, auto& s) { Aim(a, s.Py.Url("/bytes/100000"), s.Py.Port()); },
       k_retrieved_200, 200, std::nullopt},
      {"no content",
       [](auto& a, auto& s) { Aim(a, s.Py.Url("/status/204"), s.Py.Port()); },
       {{"URL Retrieved: 204", 1}},
       204,
       std::nullopt},
      {"not found",
       [](auto& a, auto& s) { Aim(a, s.Py.Url("/status/404"), s.Py.Port()); },
       {k_get_failed, {"Response Code : 404", 3}},
       0,
       std::nullopt},
      {"server error",
       [](auto& a, auto& s) { Aim(a, s.Py.Url("/status/500"), s.Py.Port()); },
       {k_get_failed, {"Response Code : 500", 3}},
       0,
       std::nullopt},
      // Only codes above 400 add the code line.
      {"bad request",
       [](auto& a, auto& s) { Aim(a, s.Py.Url("/status/400"), s.Py.Port()); },
       {k_get_failed},
       0,
       std::nullopt},
      {"nothing listens",
       [](auto& a, auto&) { Aim(a, "http://127.0.0.1/", testsupport::FreePort()); },
       {k_get_failed},
       0,
       std::nullopt},
      {"Port wins over the URL's port",
       [](auto& a, auto& s) {
         Aim(a, "http://127.0.0.1:1/text", s.Py.Port());
         IntoVariable(a);
       },
       k_retrieved_200, 200, std::string(testsupport::k_http_text)},
      {"https verified with the CA",
       [](auto& a, auto& s) {
         Aim(a, s.Nginx.HttpsUrl("/page.html"), s.Nginx.HttpsPort());
         IntoVariable(a);
       },
       {k_tls_line, {"URL Retrieved: 200", 1}},
       200,
       std::string(k_page)},
      {"https Port wins over the URL's port",
       [](auto& a, auto& s) { Aim(a, "https://127.0.0.1:1/page.html", s.Nginx.HttpsPort()); },
       {k_tls_line, {"URL Retrieved: 200", 1}},
       200,
       std::nullopt},
      // Port stays 80 unless set: an https URL then goes to port 80, where no TLS server is.
      {"https on the http port",
       [](auto& a, auto& s) { Aim(a, "https://127.0.0.1:443/page.html", s.Nginx.HttpPort()); },
       {k_get_failed},
       0,
       std::nullopt},
      {"https certificate for another name",
       [](auto& a, auto& s) { Aim(a, "https://127.0.0.1/page.html", s.Nginx.OtherNamePort()); },
       {k_get_failed},
       0,
       std::nullopt},
      {"Basic login",
       [](auto& a, auto& s) {
         Aim(a, s.Py.Url("/basic"), s.Py.Port());
         a.SetUsername(testsupport::k_http_user);
         a.SetPassword(testsupport::k_http_password);
       },
       k_retrieved_200, 200, std::nullopt},
      {"Digest login",
       [](auto& a, auto& s) {
         Aim(a, s.Py.Url("/digest"), s.Py.Port());
         a.SetUsername(testsupport::k_http_user);
         a.SetPassword(testsupport::k_http_password);
       },
       k_retrieved_200, 200, std::nullopt},
      {"user name expanded",
       [](auto& a, auto& s) {
         Aim(a, s.Py.Url("/basic"), s.Py.Port());
         a.SetUsername("%WEBUSER%");
         a.SetPassword(testsupport::k_http_password);
       },
       k_retrieved_200, 200, std::nullopt},
      {"wrong password",
       [](auto& a, auto& s) {
         Aim(a, s.Py.Url("/digest"), s.Py.Port());
         a.SetUsername(testsupport::k_http_user);
         a.SetPassword("wrong");
       },
       {k_get_failed, {"Response Code : 401", 3}},
       0,
       std::nullopt},
      // Half a login sends nothing at all, not even the user name written into the URL.
      {"user name without password",
       [](auto& a, auto& s) {
         Aim(a, "http://webuser:web-pass@127.0.0.1/basic", s.Py.Port());
         a.SetUsername(testsupport::k_http_user);
       },
       {k_get_failed, {"Response Code : 401", 3}},
       0,
       std::nullopt,
       "http://webuser:***@127.0.0.1/basic"},
      {"password without user name",
       [](auto& a, auto& s) {
         Aim(a, s.Py.Url("/basic"), s.Py.Port());
         a.SetPassword(testsupport::k_http_password);
       },
       {k_get_failed, {"Response Code : 401", 3}},
       0,
       std::nullopt},
      {"through a proxy",
       [](auto& a, auto& s) {
         Aim(a, s.Py.Url("/text"), s.Py.Port());
         a.SetUseProxy(true);
         a.SetProxyServer("%PROXYHOST%");
         a.SetProxyPort(s.Proxy.Port());
         IntoVariable(a);
       },
       {{proxyLine, 0}, {"URL Retrieved: 200", 1}},
       200,
       std::string(testsupport::k_http_text)},
      {"https through a proxy",
       [](auto& a, auto& s) {
         Aim(a, s.Nginx.HttpsUrl("/page.html"), s.Nginx.HttpsPort());
         a.SetUseProxy(true);
         a.SetProxyServer("127.0.0.1");
         a.SetProxyPort(s.Proxy.Port());
       },
       {{proxyLine, 0}, k_tls_line, {"URL Retrieved: 200", 1}},
       200,
       std::nullopt},
      {"proxy login",
       [](auto& a, auto& s) {
         Aim(a, s.Py.Url("/text"), s.Py.Port());
         a.SetUseProxy(true);
         a.SetProxyServer("127.0.0.1");
         a.SetProxyPort(s.AuthProxy.Port());
         a.SetProxyUsername(k_proxy_user);
         a.SetProxyPassword(k_proxy_password);
       },
       {{proxyLine, 0}, {"URL Retrieved: 200", 1}},
       200,
       std::nullopt},
      {"proxy without its login",
       [](auto& a, auto& s) {
         Aim(a, s.Py.Url("/text"), s.Py.Port());
         a.SetUseProxy(true);
         a.SetProxyServer("127.0.0.1");
         a.SetProxyPort(s.AuthProxy.Port());
       },
       {{proxyLine, 0}, k_get_failed, {"Response Code : 407", 3}},
       0,
       std::nullopt},
      {"proxy not listening",
       [](auto& a, auto& s) {
         Aim(a, s.Py.Url("/text"), s.Py.Port());
         a.SetUseProxy(true);
         a.SetProxyServer("127.0.0.1");
         a.SetProxyPort(testsupport::FreePort());
       },
       {{proxyLine, 0}, k_get_failed},
       0,
       std::nullopt},
      // A time-out that does not elapse changes nothing.
      {"time-out enabled",
       [](auto& a, auto& s) {
         Aim(a, s.Py.Url("/text"), s.Py.Port());
         a.SetEnableTimeout(true);
         a.SetTimeoutMinutes(1);
       },
       k_retrieved_200, 200, std::nullopt},
  };

  const TTlsScope tls({nginxCa, false});
  Project.Context().SetVariable("WEBUSER", testsupport::k_http_user);
  Project.Context().SetVariable("PROXYHOST", "127.0.0.1");
  for (const auto& c : cases) {
    Capture.Clear();
    Project.Context().SetVariable("PAGE", "");
    auto& a = Add();
    c.setup(a, servers);
    const bool ok = a.Execute();
    EXPECT_EQ(ok, c.responseCode != 0) << c.name << "\n" << Capture.Dump();
    std::vector<TExpect> all{{"URL : " + c.logged.value_or(a.GetURL()), 0}};
    all.insert(all.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(Capture.Log().size(), all.size()) << c.name << "\n" << Capture.Dump();
    EXPECT_TRUE(EndsWith(Capture, all)) << c.name;
    EXPECT_EQ(a.GetResponseCode(), c.responseCode) << c.name;
    EXPECT_FALSE(a.GetTimedOut()) << c.name;
    if (c.variable) {
      EXPECT_EQ(Project.Context().GetVariable("PAGE").AsString(), *c.variable) << c.name;
    }
  }
  EXPECT_THAT(servers.Proxy.Log(), HasSubstr("CONNECT"));
}

TEST_F(HttpGet, SpacesInTheURLAreEncodedBeforeTheFetch) {
  TServers& s = Servers();
  s.Nginx.Put("with space/a file.txt", "spaced");
  auto& a = AddFor("http://127.0.0.1/with space/a file.txt", s.Nginx.HttpPort());
  IntoVariable(a);
  Project.Context().SetVariable("PAGE", "");
  EXPECT_TRUE(a.Execute()) << Capture.Dump();
  EXPECT_TRUE(EndsWith(Capture,
                       {{"URL : http://127.0.0.1/with%20space/a%20file.txt", 0}, {"URL Retrieved: 200", 1}}));
  EXPECT_EQ(Project.Context().GetVariable("PAGE").AsString(), "spaced");
}

TEST_F(HttpGet, HttpsFailsToLoadItsHandlerWhenTheCAFileCannotBeRead) {
  TServers& s = Servers();
  const std::string missing = (Dir.Path() / "no-such-ca.pem").string();
  const TTlsScope tls({missing, false});
  auto& a = AddFor(s.Nginx.HttpsUrl("/page.html"), s.Nginx.HttpsPort());
  EXPECT_FALSE(a.Execute());
  EXPECT_TRUE(EndsWith(
      Capture,
      {{"URL : " + a.GetURL(), 0},
       {k_http_ssl_load_failed + ("Cannot read the CA file " + missing) + ": No such file or directory", 3},
       {"Maybe you need to upgrade your OpenSSL library.", 3},
       {"This action has been tested with OpenSSL version 0.9.7g", 3},
       {"Download from: https://wiki.openssl.org/index.php/Binaries", 3}}));
  // Plain http does not need the handler.
  Capture.Clear();
  a.SetURL(s.Nginx.HttpUrl("/page.html"));
  a.SetPort(s.Nginx.HttpPort());
  EXPECT_TRUE(a.Execute()) << Capture.Dump();
}

// ---------------------------------------------------------------- the file target

TEST_F(HttpGet, AFileIsReplacedOnlyByACompleteDownload) {
  TServers& s = Servers();
  const std::string fresh = testsupport::HttpPattern(300000);
  struct {
    const char* name;
    std::string path;
    bool exists, overwrite;
    bool ok;
    std::optional<std::string> content;  // the target afterwards; nullopt: no file
  } const cases[] = {
      {"new file", "/bytes/300000", false, false, true, fresh},
      {"new file, chunked", "/bytes/300000?chunked=1", false, false, true, fresh},
      {"new file, empty body", "/bytes/0", false, false, true, ""},
      {"new file, failed fetch", "/status/404", false, false, false, std::nullopt},
      {"replaced", "/bytes/300000", true, true, true, fresh},
      {"kept after a failed fetch", "/status/500", true, true, false, "old content"},
      {"kept without OverwriteFile", "/bytes/300000", true, false, false, "old content"},
  };
  for (const auto& c : cases) {
    const fs::path dir = Dir.Path() / c.name;
    fs::create_directories(dir);
    const fs::path target = dir / "download.bin";
    if (c.exists) {
      WriteFile(target, "old content");
      fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    auto& a = AddFor(s.Py.Url(c.path), s.Py.Port());
    a.SetDownloadTo(dSaveToFile);
    a.SetDownloadToFile(target.string());
    a.SetOverwriteFile(c.overwrite);
    EXPECT_EQ(a.Execute(), c.ok) << c.name << "\n" << Capture.Dump();
    if (c.content) {
      EXPECT_EQ(Entries(dir), std::vector<std::string>{"download.bin"}) << c.name;
      EXPECT_TRUE(ReadFile(target) == *c.content) << c.name;
      // A replaced file keeps its permissions.
      if (c.exists) {
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
            << c.name;
      }
    } else {
      EXPECT_TRUE(Entries(dir).empty()) << c.name;
    }
  }
}

// Without OverwriteFile, a file made by someone else while the body arrives stays as it is.
TEST_F(HttpGet, AFileThatAppearsDuringTheDownloadIsNotReplaced) {
  TServers& s = Servers();
  const fs::path target = Dir.Path() / "late.bin";
  // About a second of body, in pieces.
  auto& a = AddFor(s.Py.Url("/slow/1000?chunk=100&delay=100"), s.Py.Port());
  a.SetDownloadTo(dSaveToFile);
  a.SetDownloadToFile(target.string());
  std::thread intruder([&] {
    // The part file exists from just before the request to the end of the body.
    while (Entries(Dir.Path()).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    WriteFile(target, "theirs");
  });
  const bool ok = a.Execute();
  intruder.join();
  EXPECT_FALSE(ok);
  // Nothing was delivered: no success line before the refusal.
  EXPECT_TRUE(EndsWith(Capture, {{"URL : " + a.GetURL(), 0}, {k_http_file_exists + target.string(), 3}}));
  EXPECT_EQ(ReadFile(target), "theirs");
  EXPECT_EQ(Entries(Dir.Path()), std::vector<std::string>{"late.bin"});
}

// The log says success only once the body is where it was asked to go. A symbolic link is
// written through to its file, never replaced by one.
TEST_F(HttpGet, SuccessIsLoggedOnlyAfterTheFileIsInPlaceAndLinksAreWrittenThrough) {
  TServers& s = Servers();
  const std::string fresh = testsupport::HttpPattern(1000);

  // A target that cannot be replaced: the failure is the host's, and no success precedes it.
  const fs::path folder = Dir.Path() / "a-folder";
  fs::create_directories(folder);
  auto& a = AddFor(s.Py.Url("/bytes/1000"), s.Py.Port());
  a.SetDownloadTo(dSaveToFile);
  a.SetDownloadToFile(folder.string());
  a.SetOverwriteFile(true);
  EXPECT_THROW(a.Execute(), rtl::Exception);
  for (const auto& line : Capture.Log())
    EXPECT_THAT(line.Text, Not(HasSubstr("URL Retrieved"))) << Capture.Dump();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(Entries(Dir.Path()), std::vector<std::string>{"a-folder"});

  struct {
    const char* name;
    bool fileExists;
  } const links[] = {{"link to a file", true}, {"link to no file yet", false}};
  for (const auto& c : links) {
    Capture.Clear();
    const fs::path dir = Dir.Path() / c.name;
    fs::create_directories(dir / "real");
    const fs::path file = dir / "real" / "data.bin";
    const fs::path link = dir / "link.bin";
    if (c.fileExists) WriteFile(file, "old content");
    fs::create_symlink(file, link);
    a.SetDownloadToFile(link.string());
    EXPECT_TRUE(a.Execute()) << c.name << "\n" << Capture.Dump();
    EXPECT_TRUE(EndsWith(Capture, {{"URL Retrieved: 200", 1}})) << c.name;
    EXPECT_TRUE(fs::is_symlink(link)) << c.name;
    EXPECT_EQ(fs::read_symlink(link), file) << c.name;
    EXPECT_TRUE(ReadFile(file) == fresh) << c.name;
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"link.bin", "real"})) << c.name;
  }
}

// Only http and https are followed; a redirect anywhere else fails and delivers nothing. A
// password in a URL, the action's or a redirect's, never reaches the log.
TEST_F(HttpGet, ARedirectThatCannotBeFollowedFailsAndPasswordsInURLsAreMasked) {
  TServers& s = Servers();
  struct {
    const char* to;
    const char* shown;
  } const cases[] = {
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"ftp://bob:Hunter2@127.0.0.1/x", "ftp://bob:***@127.0.0.1/x"},
  };
  for (const auto& c : cases) {
    Capture.Clear();
    const fs::path target = Dir.Path() / "kept.bin";
    WriteFile(target, "old content");
    const std::string url = "http://alice:S3cretPW@127.0.0.1/redirect?to=" + std::string(c.to);
    auto& a = AddFor(url, s.Py.Port());
    a.SetDownloadTo(dSaveToFile);
    a.SetDownloadToFile(target.string());
    a.SetOverwriteFile(true);
    EXPECT_FALSE(a.Execute()) << c.to;
    const std::string shownUrl = "http://alice:***@127.0.0.1/redirect?to=" + std::string(c.shown);
    EXPECT_TRUE(EndsWith(Capture, {{"URL : " + shownUrl, 0},
                                   {"Error retrieving url : Redirect to " + std::string(c.shown) +
                                        " refused: only http and https locations are followed",
                                    3}}))
        << c.to;
    for (const auto& line : Capture.Log()) {
      EXPECT_THAT(line.Text, Not(HasSubstr("S3cretPW")));
      EXPECT_THAT(line.Text, Not(HasSubstr("Hunter2")));
    }
    EXPECT_EQ(a.GetResponseCode(), 0) << c.to;
    EXPECT_EQ(ReadFile(target), "old content") << c.to;
    EXPECT_EQ(Entries(Dir.Path()), std::vector<std::string>{"kept.bin"}) << c.to;
  }
}

// A variable holds the body in memory: a larger body fails, naming the URL and the limit.
TEST_F(HttpGet, ABodyLargerThanAVariableMayHoldFails) {
  TServers& s = Servers();
  const std::string path = "/bytes/" + std::to_string(k_http_max_variable_body + 1);
  auto& a = AddFor(s.Py.Url(path), s.Py.Port());
  IntoVariable(a);
  Project.Context().SetVariable("PAGE", "before");
  EXPECT_FALSE(a.Execute());
  EXPECT_TRUE(EndsWith(Capture, {{"Error retrieving url : The body of " + s.Py.Url(path) +
                                      " is larger than the 64 MiB a variable may hold",
                                  3}}));
  EXPECT_EQ(Project.Context().GetVariable("PAGE").AsString(), "before");
}

// The idle limit, shortened from minutes for the test.
class TShortIdleAction : public TMxInetHTTPGetAction {
 protected:
  int IdleReadTimeoutMs() const override { return 300; }
};

// Without EnableTimeout a server that takes the connection and never answers does not hold the
// run forever: the client's idle limit ends it.
TEST_F(HttpGet, AServerThatNeverAnswersMeetsTheIdleLimit) {
  testsupport::LoopbackListener listener;  // the kernel takes the connection; nobody answers
  auto& a = Add<TShortIdleAction>();
  a.SetURL("http://127.0.0.1/");
  a.SetPort(listener.Port());
  // Bounds the test, should the limit not work.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!done) a.TerminateAction();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(a.Execute());
  done = true;
  watchdog.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(EndsWith(
      Capture,
      {{"Error retrieving url : Read timed out after 300 ms, the client's idle limit without a read time-out",
        3, true}}))
      << Capture.Dump();
  EXPECT_FALSE(a.GetTimedOut());
}

// ---------------------------------------------------------------- time-out and stop

TEST_F(HttpGet, TimeOutEndsAStalledDownloadAndKeepsTheOldFile) {
  TServers& s = Servers();
  const fs::path target = Dir.Path() / "stalled.bin";
  WriteFile(target, "old content");
  auto& a = Add<TShortTimeoutAction>();
  a.SetURL(s.Py.Url("/stall?after=100000"));
  a.SetPort(s.Py.Port());
  a.SetEnableTimeout(true);
  a.SetDownloadTo(dSaveToFile);
  a.SetDownloadToFile(target.string());
  a.SetOverwriteFile(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(a.Execute());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(a.GetTimedOut());
  EXPECT_TRUE(EndsWith(Capture, {{k_http_timed_out, 3}, k_get_failed})) << Capture.Dump();
  EXPECT_EQ(a.GetResponseCode(), 0);
  EXPECT_EQ(Entries(Dir.Path()), std::vector<std::string>{"stalled.bin"});
  EXPECT_EQ(ReadFile(target), "old content");

  // The next run starts with the flag down.
  a.SetURL(s.Py.Url("/text"));
  EXPECT_TRUE(a.Execute()) << Capture.Dump();
  EXPECT_FALSE(a.GetTimedOut());
}

TEST_F(HttpGet, AStopEndsAStalledDownload) {
  TServers& s = Servers();
  for (const char* path : {"/stall", "/endless"}) {
    Capture.Clear();
    Project.Actions.clear();
    auto& a = AddFor(s.Py.Url(path), s.Py.Port());
    a.SetDownloadTo(dSaveToFile);
    a.SetDownloadToFile((Dir.Path() / "stopped.bin").string());
    host::TProjectRunner runner(Project);
    std::thread stopper([&runner] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      runner.RequestStop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runner.Run(), host::TRunResult::Stopped) << path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << path;
    stopper.join();
    EXPECT_TRUE(EndsWith(Capture, {k_get_failed})) << path;
    EXPECT_FALSE(a.GetTimedOut()) << path;
    EXPECT_TRUE(Entries(Dir.Path()).empty()) << path;
  }
}

// Stops arriving at any moment, also while the client is made or released, end a run or
// miss it, and never hang or break the action.
TEST_F(HttpGet, StopsAtAnyMomentAreSafe) {
  TServers& s = Servers();
  auto& a = AddFor(s.Py.Url("/text"), s.Py.Port());
  std::atomic<bool> running{true};
  std::thread stopper([&] {
    while (running) {
      a.StopSignalled();
      a.TerminateAction();
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 30; ++i) {
    Capture.Clear();
    const bool ok = a.Execute();
    EXPECT_TRUE(EndsWith(Capture, {ok ? TExpect{"URL Retrieved: 200", 1} : k_get_failed})) << i;
  }
  running = false;
  stopper.join();
  EXPECT_TRUE(a.Execute()) << Capture.Dump();
}

}  // namespace
}  // namespace mx
