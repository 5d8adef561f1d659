// ctest-labels: threads
// The server core over real sockets: listening rules, request parsing, the
// reply writers byte for byte, log lines, and robustness against clients.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chttpserver.h"
#include "clog.h"
#include "pl_thread.h"
#include "server_client.h"

namespace {

// What an engine saw of the request, copied on the connection thread.
struct Seen {
  std::mutex M;
  std::string Arg, QueryStr, Host, InAccept, AcceptLanguage, InConnection, InCookies, Referer;
  std::string InUserAgent, User, Password, ContentType, Boundary, Raw;
  int Flags = -1, Method = -1, PostType = -1, PostLen = -1;
  long long ModifiedTm = -1;
  unsigned Ip = 0, LocalIp = 0;
  bool HadCgi = false;

  void Capture(HTTPS_CLIENT* c) {
    std::lock_guard<std::mutex> g(M);
    Arg = c->Arg.c_str();
    QueryStr = c->QueryStr.c_str();
    Host = c->Host.c_str();
    InAccept = c->InAccept.c_str();
    AcceptLanguage = c->AcceptLanguage.c_str();
    InConnection = c->InConnection.c_str();
    InCookies = c->InCookies.c_str();
    Referer = c->Referer.c_str();
    InUserAgent = c->InUserAgent.c_str();
    User = c->User.c_str();
    Password = c->Password.c_str();
    ContentType = c->ContentType.c_str();
    Boundary = c->Boundary.c_str();
    Flags = c->Flags;
    Method = c->Method;
    PostType = c->PostType;
    PostLen = c->PostLen;
    ModifiedTm = (long long)c->ModifiedTm;
    Ip = c->Ip;
    LocalIp = c->LocalIp;
    HadCgi = c->Cgi != nullptr;
    Raw = c->Cgi ? std::string(c->Cgi->ArgsRaw.c_str(), (size_t)c->Cgi->ArgsRaw.Len) : "";
  }
};
Seen seen;

HTTPS_CLIENT* Client(void* c) { return static_cast<HTTPS_CLIENT*>(c); }
CHttpServer* Server(void* c) { return Client(c)->CHttpServerEx; }

// Echo engine: records the request and answers "ok".
bool EchoEngine(void*, void* c) {
  seen.Capture(Client(c));
  char body[] = "ok";
  Server(c)->SendHeader(Client(c), 2, "text/plain", nullptr, 0, 0);
  Server(c)->SendReply(Client(c), body, 2);
  return true;
}

// Header writer driven by the request path's query: "plain", "full" or
// "cache".
bool HeaderEngine(void*, void* c) {
  HTTPS_CLIENT* cl = Client(c);
  std::string q = cl->QueryStr.c_str();
  if (q == "plain") Server(c)->SendHeader(cl, 0, nullptr, nullptr, 0, 0);
  if (q == "full") Server(c)->SendHeader(cl, 5, "text/plain", "a.txt", 1000000000LL, 0);
  if (q == "cache") Server(c)->SendHeader(cl, 7, "", nullptr, 0, 1);
  return true;
}

// Sends the file named by the query, with a header first.
bool FileEngine(void*, void* c) {
  HTTPS_CLIENT* cl = Client(c);
  long long size = cl->QueryStr.FileSize();
  if (Server(c)->SendHeader(cl, (int)(size < 0 ? 0 : size), "application/octet-stream", nullptr, 0, 0))
    Server(c)->SendFile(cl, cl->QueryStr.c_str());
  return true;
}

bool ErrorEngine(void*, void* c) {
  HTTPS_CLIENT* cl = Client(c);
  int flags = cl->QueryStr == "force" ? 1 : 0;
  Server(c)->SendError(cl, Server(c)->ErrMsg404, cl->QueryStr.IsEmpty() ? nullptr : "why", flags);
  return true;
}

bool AuthEngine(void*, void* c) {
  CStr realm = "private area";
  return Server(c)->SendAuthenticate(Client(c)->Socket, realm);
}

bool ThrowingEngine(void*, void*) { throw 42; }

const std::string kAuthBody =
    "<html>\n<head>\n  <title>401 Authorization Required</title>\n</head>\n<body>\n"
    "  <h1>Authorization Required</h1>\n  <p>This server could not verify that you\n"
    "  are authorized to access the document\n  requested.  Either you supplied the wrong\n"
    "  credentials (e.g., bad password), or your\n  browser doesn't understand how to supply\n"
    "  the credentials required.</p>\n  <hr>\n</body></html>\n";

std::string Get(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}

// A server with the test engines registered and a real log file. Settings
// change only before Begin (connection threads read them unlocked); a test
// that needs another configuration takes a Fresh server.
class ServerCore : public ::testing::Test {
 protected:
  TempDir Dir;
  CLog Log;
  CHttpServer* Srv = nullptr;
  unsigned short Port = 0;

  void SetUp() override {
    Log.Path = Dir.Path().c_str();
    Log.Path += "/";
    Log.FileNamePref = "srv";
    Log.LogLevel = 1;
    Log.New();
    Fresh();
  }
  void Fresh() {
    delete Srv;
    Srv = new CHttpServer(&Log);
    Srv->ServerName = "TestSrv";
    Srv->SetHomeDir(Dir.Path().c_str());
    Srv->EngsAdd("/echo", EchoEngine, HTTPS_OBJF_ENABLED);
    Srv->EngsAdd("/hdr", HeaderEngine, HTTPS_OBJF_ENABLED);
    Srv->EngsAdd("/file", FileEngine, HTTPS_OBJF_ENABLED);
    Srv->EngsAdd("/err", ErrorEngine, HTTPS_OBJF_ENABLED);
    Srv->EngsAdd("/auth", AuthEngine, HTTPS_OBJF_ENABLED);
    Srv->EngsAdd("/boom", ThrowingEngine, HTTPS_OBJF_ENABLED);
  }
  void TearDown() override { delete Srv; }

  void Begin() {
    Port = ServerTestStart(*Srv);
    ASSERT_NE(Port, 0);
  }
  std::string Ask(const std::string& request) { return HttpExchange(Port, request); }
  std::string LogText() {
    std::string all;
    for (auto& e : std::filesystem::directory_iterator(Dir.Path()))
      if (e.path().extension() == ".log") all += ReadWholeFile(e.path().string());
    return all;
  }
  std::string LogPrefix() { return "HTTP " + std::to_string(Srv->Id) + " (127.0.0.1): "; }
  // Log lines are written after the reply has gone out: wait for them.
  bool Logged(const std::string& text) {
    for (uint64_t end = PlMonotonicMs() + 3000;; PlSleepMs(5)) {
      if (LogText().find(LogPrefix() + text) != std::string::npos) return true;
      if (PlMonotonicMs() > end) return false;
    }
  }
};

}  // namespace

// ---------------------------------------------------------------- object

// The status texts themselves are checked on the wire below.
TEST(ServerObject, InitDefaults) {
  CHttpServer a, b;
  EXPECT_NE(a.Id, b.Id);
  EXPECT_TRUE(a.FreeLog);
  ASSERT_NE(a.Log, nullptr);
  EXPECT_EQ(a.Log->LogLevel, 0);
  EXPECT_STREQ(a.ServerName.c_str(), "CHttpServer");
  EXPECT_EQ(std::string(a.RedirLocation.c_str()), std::string("https://localhost") + a.HostName.c_str());
  EXPECT_TRUE(a.ErrMsg400.Message.IsEmpty());
  EXPECT_STREQ(a.ErrMsg405.Message.c_str(), "405 Method Not Allowed");
  EXPECT_EQ(a.CacheExpire, 18000);
  EXPECT_EQ(a.GetPort(), 80);
  EXPECT_EQ(a.GetMaxConn(), INT_MAX);
  EXPECT_EQ(a.GetMaxPostLen(), 4096);
  EXPECT_STREQ(a.GetHomeDir().c_str(), "/");

  CLog log;
  CHttpServer c(&log);
  EXPECT_FALSE(c.FreeLog);
  EXPECT_EQ(c.Log, &log);
}

TEST(ServerObject, SettingsRefuseBadValuesAndChangesWhileListening) {
  CHttpServer s;
  EXPECT_FALSE(s.SetPortA(0));
  EXPECT_EQ(s.GetPort(), 80);
  s.SetMaxConn(10);
  s.SetMaxConn(-1);
  EXPECT_EQ(s.GetMaxConn(), 10);
  s.SetMaxConn(0);
  EXPECT_EQ(s.GetMaxConn(), 0);
  s.SetMaxPostLen(100);
  s.SetMaxPostLen(0);
  s.SetMaxPostLen(-5);
  EXPECT_EQ(s.GetMaxPostLen(), 100);
  EXPECT_FALSE(s.SetHomeDir("/no/such/directory/here"));
  EXPECT_STREQ(s.GetHomeDir().c_str(), "/");
  TempDir d;
  EXPECT_TRUE(s.SetHomeDir(CStr(d.Path().c_str())));
  EXPECT_STREQ(s.GetHomeDir().c_str(), d.Path().c_str());

  unsigned short port = ServerTestStart(s);
  ASSERT_NE(port, 0);
  EXPECT_FALSE(s.SetPortA((unsigned short)(port + 1)));
  EXPECT_FALSE(s.SetListeningAddr(0));
  EXPECT_EQ(s.GetPort(), port);
  EXPECT_TRUE(s.StopListening());
  EXPECT_TRUE(s.SetPortA((unsigned short)(port + 1)));
}

TEST(ServerObject, StartOnBusyPortThrows303) {
  CHttpServer a, b;
  unsigned short port = ServerTestStart(a);
  ASSERT_NE(port, 0);
  b.SetListeningAddr(0x7f000001);
  b.SetPortA(port);
  int code = 0;
  try {
    b.Start();
  } catch (int c) {
    code = c;
  }
  EXPECT_EQ(code, CERR_HTTPSRV_LISTEN);
}

std::atomic<int> sslErrors{0};
void CountSslError(HTTPS_CLIENT* c, int code) {
  EXPECT_EQ(code, 1);
  EXPECT_NE(c, nullptr);
  sslErrors++;
}

TEST(ServerObject, TlsWithoutContextRejectsEveryConnection) {
  CHttpServer s;
  s.EngsAdd("/echo", EchoEngine, 1);
  s.SslEnabled = true;
  s.OnSslError = CountSslError;
  sslErrors = 0;
  unsigned short port = ServerTestStart(s);
  ASSERT_NE(port, 0);
  EXPECT_EQ(s.SslCtx, nullptr);
  EXPECT_EQ(HttpExchange(port, Get("/echo")), "");
  EXPECT_EQ(HttpExchange(port, Get("/echo")), "");
  // The socket is closed before the hook runs: give it a moment.
  for (int i = 0; i < 200 && sslErrors.load() < 2; ++i) PlSleepMs(10);
  EXPECT_EQ(sslErrors.load(), 2);
}

bool ExpandToken(CStr& path) {
  path.Subst("%DIR%", "");
  return true;
}

TEST(ServerObject, VaddKeepsAliaslessObjectForMissingTargets) {
  CHttpServer s;
  TempDir d;
  std::string file = d.Write("x.php", "<?php ?>");
  EXPECT_EQ(s.Vadd(nullptr, "/tmp", nullptr, HTTPS_OBJ_VDIR, 1), nullptr);
  EXPECT_EQ(s.ObjList->Count(), 0);

  EXPECT_EQ(s.VdirAdd("/v", "/no/such/dir", 1), nullptr);
  ASSERT_EQ(s.ObjList->Count(), 1);
  EXPECT_TRUE(s.ObjList->Get(0)->Alias.IsEmpty());
  EXPECT_EQ(s.VfileAdd("/f", d.Path().c_str(), 1), nullptr);  // a directory is not a file
  EXPECT_EQ(s.ObjList->Count(), 2);

  s.OnExpandPath = ExpandToken;
  __https_obj* dir = s.VdirAdd("/docs//", ("%DIR%" + d.Path() + "/./").c_str(), 5);
  ASSERT_NE(dir, nullptr);
  EXPECT_STREQ(dir->Alias.c_str(), "/docs");
  EXPECT_STREQ(dir->Path.c_str(), d.Path().c_str());
  EXPECT_EQ(dir->Type, HTTPS_OBJ_VDIR);
  EXPECT_EQ(dir->Flags, 5);

  __https_obj* ext = s.VfileMapAdd("php", file.c_str(), "-q %DIR%", 1);
  ASSERT_NE(ext, nullptr);
  EXPECT_STREQ(ext->Args.c_str(), "-q ");
  EXPECT_EQ(ext->Type, HTTPS_OBJ_EXT);

  __https_obj* eng = s.EngsAdd("/run.ebd", EchoEngine, 1);
  EXPECT_EQ(eng->Type, HTTPS_OBJ_ENGINE);
  EXPECT_EQ(eng->Func, &EchoEngine);
  EXPECT_EQ(s.ObjList->Count(), 5);
}

TEST(ServerObject, StopListeningThenStartAcceptingServesNothing) {
  CHttpServer s;
  s.EngsAdd("/echo", EchoEngine, 1);
  unsigned short port = ServerTestStart(s);
  ASSERT_NE(port, 0);
  EXPECT_NE(HttpExchange(port, Get("/echo")).find("\r\n\r\nok"), std::string::npos);
  uint64_t start = PlMonotonicMs();
  EXPECT_TRUE(s.StopListening());
  EXPECT_LT(PlMonotonicMs() - start, 900u);  // the blocked accept woke up
  EXPECT_TRUE(s.StopListening());
  ASSERT_TRUE(s.StartListening());
  EXPECT_TRUE(s.StartAccepting());  // reports success, starts no thread
  EXPECT_EQ(HttpExchange(port, Get("/echo"), 300), "");
}

// ---------------------------------------------------------------- helpers

TEST(ServerHelpers, GetMimeTypeIsCaseInsensitiveAndHasFallbacks) {
  CHttpServer s;
  CMime* html = s.MimeList->Add();
  html->Type = "text/html";
  html->AddExt("htm");
  CStr ext = "html";
  html->AddExt(ext);
  CMime* other = s.MimeList->Add();
  other->Type = "application/x-other";
  other->AddExt("html");  // shadowed by the first entry
  CStr e;
  EXPECT_STREQ(s.GetMimeType(e), "text/plain");
  e = "HTML";
  EXPECT_STREQ(s.GetMimeType(e), "text/html");
  e = "htm";
  EXPECT_STREQ(s.GetMimeType(e), "text/html");
  e = "zip";
  EXPECT_STREQ(s.GetMimeType(e), "application/octet-stream");
}

TEST(ServerHelpers, MemStrSearchesBinaryData) {
  char buf[] = "ab\0cdcde\0\0";
  char empty[] = "", cde[] = "cde", xyz[] = "xyz", a[] = "a";
  EXPECT_EQ(CHttpServer::MemStr(buf, 8, empty), buf);
  EXPECT_EQ(CHttpServer::MemStr(buf, 0, a), nullptr);
  EXPECT_EQ(CHttpServer::MemStr(buf, 8, cde), buf + 5);  // past the embedded zero
  EXPECT_EQ(CHttpServer::MemStr(buf, 5, cde), nullptr);  // match would start beyond len
  EXPECT_EQ(CHttpServer::MemStr(buf, 6, cde), buf + 5);  // last start position counts
  EXPECT_EQ(CHttpServer::MemStr(buf, 8, xyz), nullptr);
}

TEST(ServerHelpers, StrTokSplitsInPlaceAndResumes) {
  char text[] = "  GET /a b  ";
  char* save = nullptr;
  EXPECT_STREQ(CHttpServer::StrTok(text, " ", &save), "GET");
  EXPECT_STREQ(CHttpServer::StrTok(nullptr, " ", &save), "/a");
  EXPECT_STREQ(CHttpServer::StrTok(nullptr, " ", &save), "b");
  EXPECT_EQ(CHttpServer::StrTok(nullptr, " ", &save), nullptr);
  EXPECT_EQ(save, nullptr);
  EXPECT_EQ(CHttpServer::StrTok(nullptr, " ", &save), nullptr);  // stays at the end

  char last[] = "name";
  EXPECT_STREQ(CHttpServer::StrTok(last, "=", &save), "name");
  EXPECT_EQ(save, nullptr);  // the token ran to the end
  char blank[] = ",,,";
  EXPECT_EQ(CHttpServer::StrTok(blank, ",", &save), nullptr);
}

TEST(ServerHelpers, HttpDateIsCurrentUtc) {
  long long now = 0;
  std::string date = CHttpServer::Time(&now);
  long long parsed = ParseHttpDate(date);
  EXPECT_LE(std::llabs(parsed - now), 1) << date;
  EXPECT_EQ(date.substr(date.size() - 4), " GMT");
}

// ---------------------------------------------------------------- writers

TEST_F(ServerCore, HeaderWithoutLengthIsUncachedAndDatedNow) {
  Begin();
  std::string r = Ask(Get("/hdr?plain"));
  std::string date = HeaderValue(r, "Date");
  ASSERT_NE(ParseHttpDate(date), -1) << r;
  EXPECT_EQ(r, "HTTP/1.1 200 OK\r\nServer: TestSrv\r\nDate: " + date +
                   "\r\nConnection: close\r\nContent-type: text/html\r\nLast-Modified: " + date +
                   "\r\nExpires: " + date +
                   "\r\nCache-Control: no-store\r\nPragma: no-cache\r\n\r\n");
}

TEST_F(ServerCore, HeaderWithLengthTypeFileNameAndModificationTime) {
  Begin();
  std::string r = Ask(Get("/hdr?full"));
  std::string date = HeaderValue(r, "Date");
  EXPECT_EQ(r, "HTTP/1.1 200 OK\r\nServer: TestSrv\r\nDate: " + date +
                   "\r\nConnection: close\r\nContent-type: text/plain\r\n"
                   "Last-Modified: Sun, 09 Sep 2001 01:46:40 GMT\r\nExpires: " + date +
                   "\r\nCache-Control: no-store\r\nPragma: no-cache\r\nContent-length: 5\r\n"
                   "Content-Disposition: attachment; filename=\"a.txt\"\r\n\r\n");
}

TEST_F(ServerCore, CacheableHeaderExpiresAfterCacheExpire) {
  Srv->CacheExpire = 3600;
  Begin();
  std::string r = Ask(Get("/hdr?cache"));
  long long date = ParseHttpDate(HeaderValue(r, "Date"));
  EXPECT_EQ(ParseHttpDate(HeaderValue(r, "Expires")), date + 3600);
  EXPECT_EQ(HeaderValue(r, "Cache-Control"), "public");
  EXPECT_EQ(HeaderValue(r, "Pragma"), "public");
  EXPECT_EQ(HeaderValue(r, "Content-type"), "text/html");
  EXPECT_EQ(HeaderValue(r, "Content-length"), "7");
}

TEST_F(ServerCore, HeaderReachingTheLimitIsDroppedAndLogged) {
  // Length of the "plain" header block with an empty server name, less the
  // final blank line: dates are always 29 characters.
  const std::string d(29, 'x');
  const size_t base = std::string("HTTP/1.1 200 OK\r\nServer: \r\nDate: " + d +
                                  "\r\nConnection: close\r\nContent-type: text/html\r\n"
                                  "Last-Modified: " + d + "\r\nExpires: " + d +
                                  "\r\nCache-Control: no-store\r\nPragma: no-cache\r\n")
                          .size();
  Srv->ServerName = std::string(1022 - base, 's').c_str();
  Begin();
  std::string fits = Ask(Get("/hdr?plain"));
  EXPECT_EQ(fits.size(), 1024u);
  EXPECT_EQ(fits.substr(fits.size() - 4), "\r\n\r\n");

  Fresh();
  Srv->ServerName = std::string(1023 - base, 's').c_str();
  Begin();
  EXPECT_EQ(Ask(Get("/hdr?plain")), "");
  EXPECT_TRUE(Logged("SEND HEADER: Buffer overflow"));
}

TEST_F(ServerCore, ErrorIsOneBareStatusLine) {
  Begin();
  EXPECT_EQ(Ask(Get("/err")), "HTTP/1.1 404 Not Found\r\n");
  EXPECT_EQ(Ask(Get("/nothing/here")), "HTTP/1.1 404 Not Found\r\n");
  EXPECT_TRUE(Logged("404 Not Found\n"));
}

TEST_F(ServerCore, ErrorPageReplacesStatusLineUnlessForcedOrMissing) {
  Dir.Write("nf.html", "<p>gone</p>");
  Srv->ErrMsg404.Url = "nf.html";
  Begin();
  std::string page = Ask(Get("/err?x"));
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  EXPECT_EQ(HeaderValue(page, "Content-type"), "text/html");
  EXPECT_EQ(HeaderValue(page, "Content-length"), "11");
  EXPECT_EQ(HeaderValue(page, "Cache-Control"), "no-store");
  EXPECT_EQ(page.substr(page.size() - 11), "<p>gone</p>");

  EXPECT_EQ(Ask(Get("/err?force")), "HTTP/1.1 404 Not Found\r\n");

  Fresh();
  Srv->ErrMsg404.Url = "missing.html";
  Begin();
  EXPECT_EQ(Ask(Get("/err?x")), "");
  EXPECT_TRUE(Logged("404 Not Found (why)"));
}

bool SilentOnError(HTTPS_CLIENT* c, const HTTPS_ERRMSG*, const char*, int) {
  char text[] = "custom";
  c->Socket->Write(text, 6);
  return false;
}

TEST_F(ServerCore, OnErrorHookCanAnswerInstead) {
  Srv->OnError = SilentOnError;
  Begin();
  EXPECT_EQ(Ask(Get("/err")), "custom");
  EXPECT_TRUE(Logged("404 Not Found"));
}

TEST_F(ServerCore, AuthenticateReplyByteForByte) {
  Begin();
  EXPECT_EQ(Ask(Get("/auth")),
            "HTTP/1.1 401 Authorization Required\r\nServer: TestSrv\r\n"
            "WWW-Authenticate: Basic realm=\"private area\"\r\nContent-type: text/html\r\n"
            "Connection: close\r\nContent-length: " + std::to_string(kAuthBody.size()) +
                "\r\n\r\n" + kAuthBody);
}

TEST_F(ServerCore, RedirectModeAnswers302WithRawTarget) {
  Srv->RedirEnabled = true;
  Srv->RedirLocation = "https://example.test";
  Begin();
  const std::string url = "https://example.test/a%20b?x=1";
  const std::string body =
      "<head><title>Document Moved</title></head><body><h1>Object Moved</h1>This document may be "
      "found <a HREF=\"" + url + "\">here</a></body>";
  EXPECT_EQ(Ask(Get("/a%20b?x=1")),
            "HTTP/1.1 302 Object Moved\r\nLocation: " + url +
                "\r\nServer: TestSrv\r\nContent-type: text/html\r\nConnection: close\r\n"
                "Content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_TRUE(Logged("Redirect from \"/a%20b?x=1\" to \"" + url + "\""));
}

TEST_F(ServerCore, SendFileCopiesExactBytesOfAnySize) {
  std::string big;
  for (int i = 0; i < 300000; ++i) big += (char)(i * 31 + i / 7);
  std::string bigFile = Dir.Write("big.bin", big);
  Begin();
  std::string r = Ask(Get("/file?" + bigFile));
  size_t body = r.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(HeaderValue(r, "Content-length"), std::to_string(big.size()));
  EXPECT_TRUE(r.compare(body + 4, std::string::npos, big) == 0);

  r = Ask(Get("/file?" + Dir.Write("empty.bin", "")));
  EXPECT_EQ(r.substr(r.size() - 4), "\r\n\r\n");
  EXPECT_EQ(HeaderValue(r, "Content-length"), "");

  std::string absent = Dir.Path() + "/absent.bin";
  Ask(Get("/file?" + absent));
  EXPECT_TRUE(Logged("SEND FILE: File \"" + absent + "\" not found"));
}

// ---------------------------------------------------------------- requests

TEST_F(ServerCore, HeadersAreParsedIntoTheClient) {
  Begin();
  std::string r = Ask(
      "get /echo?a=1&b=%41 HTTP/1.0\r\n"
      "HOST:  example.test:81  \r\n"
      "Accept: text/html\r\n"
      "accept-language:fr\r\n"
      "Connection: Keep-Alive, Upgrade\r\n"
      "Cookie: k=v; k2=v2\r\n"
      "Referer: http://r/\r\n"
      "User-Agent: UA/1\r\n"
      "Authorization: Basic dXNlcjpwYXNzOndvcmQ=\r\n"
      "If-Modified-Since: Sun, 09 Sep 2001 01:46:40 GMT\r\n"
      "X-Ignored: yes\r\n\r\n");
  EXPECT_NE(r.find("\r\n\r\nok"), std::string::npos);
  std::lock_guard<std::mutex> g(seen.M);
  EXPECT_EQ(seen.Method, CHttpServer::HTTPS_MET_GET);
  EXPECT_EQ(seen.Arg, "/echo");
  EXPECT_EQ(seen.QueryStr, "a=1&b=%41");
  EXPECT_EQ(seen.Ip, PlHtonl(0x7f000001));
  EXPECT_EQ(seen.LocalIp, PlHtonl(0x7f000001));
  EXPECT_EQ(seen.Host, "example.test:81");
  EXPECT_EQ(seen.InAccept, " text/html");  // from right after the colon
  EXPECT_EQ(seen.AcceptLanguage, "fr");
  EXPECT_EQ(seen.InConnection, "Keep-Alive, Upgrade");
  EXPECT_EQ(seen.Flags & HTTPS_CLIENTF_KEEPALIVE, HTTPS_CLIENTF_KEEPALIVE);
  EXPECT_EQ(seen.InCookies, "k=v; k2=v2");
  EXPECT_EQ(seen.Referer, "http://r/");
  EXPECT_EQ(seen.InUserAgent, "UA/1");
  EXPECT_EQ(seen.User, "user");
  EXPECT_EQ(seen.Password, "pass:word");
  struct tm tm = {};
  tm.tm_mday = 9;
  tm.tm_mon = 8;
  tm.tm_year = 101;
  tm.tm_hour = 1;
  tm.tm_min = 46;
  tm.tm_sec = 40;
  EXPECT_EQ(seen.ModifiedTm, (long long)(mktime(&tm) - 1007298047));
}

TEST_F(ServerCore, PathIsDecodedAfterTheQueryIsSplit) {
  Srv->EngsAdd("/a b", EchoEngine, 1);
  Begin();
  Ask(Get("/a%20b?x=%20"));
  std::lock_guard<std::mutex> g(seen.M);
  EXPECT_EQ(seen.Arg, "/a b");
  EXPECT_EQ(seen.QueryStr, "x=%20");
}

TEST_F(ServerCore, KeepAliveStillGetsOneReplyAndAClose) {
  Begin();
  TestConnection c(Port);
  ASSERT_TRUE(c.Send(Get("/echo", "Connection: keep-alive\r\n") + Get("/echo")));
  std::string r = c.ReadAll();
  EXPECT_EQ(r.find("HTTP/1.1 200 OK"), 0u);
  EXPECT_EQ(r.find("HTTP/1.1", 1), std::string::npos);  // the second request is never served
}

TEST_F(ServerCore, UnusableRequestLinesCloseSilently) {
  Begin();
  EXPECT_EQ(Ask("GET\r\n\r\n"), "");
  EXPECT_EQ(Ask("\r\n"), "");
  TestConnection silent(Port);
  silent.ShutdownSend();
  EXPECT_EQ(silent.ReadAll(), "");
}

TEST_F(ServerCore, OtherMethodsGet405) {
  Begin();
  EXPECT_EQ(Ask("PUT /echo HTTP/1.1\r\n\r\n"), "HTTP/1.1 405 Method Not Allowed\r\n");
  EXPECT_TRUE(Logged("405 Method Not Allowed (PUT)"));
}

TEST_F(ServerCore, LongLinesAreCutAtTheBuffer) {
  Begin();
  // The request line is cut after 1023 characters; the rest arrives as a
  // header line and is ignored.
  std::string query(2000, 'q');
  Ask("GET /echo?" + query + " HTTP/1.1\r\nCookie: " + std::string(1500, 'c') + "\r\n\r\n");
  std::lock_guard<std::mutex> g(seen.M);
  EXPECT_EQ(seen.QueryStr.size(), 1023u - std::string("GET /echo?").size());
  EXPECT_EQ(seen.InCookies, std::string(1023 - 8, 'c'));
}

TEST_F(ServerCore, HeaderBlockEndedByEndOfInputIsServed) {
  Begin();
  TestConnection c(Port);
  ASSERT_TRUE(c.Send("GET /echo HTTP/1.1\r\nHost: h"));
  c.ShutdownSend();  // end of input, still reading
  std::string r = c.ReadAll();
  EXPECT_EQ(r.find("HTTP/1.1 200 OK"), 0u) << r;
}

TEST_F(ServerCore, OtherAuthorizationSchemeGets401ThenTheReply) {
  Begin();
  std::string r = Ask(Get("/echo", "Authorization: Digest abc\r\n"));
  EXPECT_EQ(r.rfind("HTTP/1.1 401 Authorization Required\r\nHTTP/1.1 200 OK\r\n", 0), 0u) << r;
  r = Ask(Get("/echo", "Authorization: Basic bm9jb2xvbg==\r\n"));  // "nocolon"
  EXPECT_EQ(r.rfind("HTTP/1.1 401 Authorization Required\r\nHTTP/1.1 200 OK\r\n", 0), 0u) << r;
}

std::string Post(const std::string& target, const std::string& headers, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\n" + headers + "\r\n" + body;
}

TEST_F(ServerCore, PostLengthAndPathChecks) {
  Srv->SetMaxPostLen(10);
  Begin();
  EXPECT_EQ(Ask(Post("/echo", "", "")), "HTTP/1.1 411 Length Required\r\n");
  EXPECT_EQ(Ask(Post("/echo", "Content-Length: -3\r\n", "")), "HTTP/1.1 411 Length Required\r\n");
  EXPECT_EQ(Ask(Post("?a=1", "Content-Length: 3\r\n", "a=1")), "HTTP/1.1 \r\n");
  EXPECT_EQ(Ask(Post("/echo", "Content-Length: 11\r\n", std::string(11, 'x'))),
            "HTTP/1.1 413 Request Entity Too Large\r\n");
  EXPECT_TRUE(Logged("411 Length Required (POST)"));
  EXPECT_TRUE(Logged(" (POST)"));
  EXPECT_TRUE(Logged("413 Request Entity Too Large (POST)"));
}

TEST_F(ServerCore, PostBodyReachesTheEngine) {
  Begin();
  std::string r = Ask(Post("/echo",
                           "Content-Length: 7\r\n"
                           "Content-Type: multipart/form-data; boundary=XYZ123\r\n",
                           "a=1&b=2"));
  EXPECT_NE(r.find("\r\n\r\nok"), std::string::npos) << r;
  std::lock_guard<std::mutex> g(seen.M);
  EXPECT_EQ(seen.Method, CHttpServer::HTTPS_MET_POST);
  EXPECT_EQ(seen.PostLen, 7);
  EXPECT_EQ(seen.Raw, "a=1&b=2");
  EXPECT_EQ(seen.ContentType, "multipart/form-data");
  EXPECT_EQ(seen.PostType, CHttpServer::HTTPS_POSTENC_MULTIPART);
  EXPECT_EQ(seen.Boundary, "YZ123");  // stored without its first character
}

// Sees every parsed request, whether or not an engine gets it.
bool CaptureRequest(HTTPS_CLIENT* c) {
  seen.Capture(c);
  return true;
}

TEST_F(ServerCore, ContentTypeIsCaseSensitive) {
  Srv->OnRequest = CaptureRequest;
  Begin();
  Ask(Post("/echo", "Content-Length: 1\r\nContent-Type: Multipart/Form-Data; boundary=x\r\n", "z"));
  {
    std::lock_guard<std::mutex> g(seen.M);
    EXPECT_EQ(seen.PostType, CHttpServer::HTTPS_POSTENC_NONE);
    EXPECT_EQ(seen.Boundary, "");
  }
  Ask(Post("/echo", "Content-Length: 1\r\nContent-Type: application/x-www-form-urlencoded\r\n",
           "z"));
  std::lock_guard<std::mutex> g(seen.M);
  EXPECT_EQ(seen.PostType, CHttpServer::HTTPS_POSTENC_WWWFORM);
}

TEST_F(ServerCore, ThrowingEngineGets500AndALogLine) {
  Begin();
  EXPECT_EQ(Ask(Post("/boom",
                    "Content-Length: 1\r\nContent-Type: application/x-www-form-urlencoded\r\n",
                    "x")),
            "HTTP/1.1 500 Internal Server Error\r\n");
  EXPECT_TRUE(Logged("EXE /boom: Internal error"));
  // Whatever the GET path answers, the exception must not end the server.
  Ask(Get("/boom"));
  EXPECT_NE(Ask(Get("/echo")).find("200 OK"), std::string::npos);
}

bool RefuseAll(int, int, int) { return false; }
bool RefuseRequest(HTTPS_CLIENT*) { return false; }

TEST_F(ServerCore, HooksCanRefuseConnectionsAndRequests) {
  Srv->OnConnect = RefuseAll;
  Begin();
  EXPECT_EQ(Ask(Get("/echo")), "");
  Fresh();
  Srv->OnRequest = RefuseRequest;
  Begin();
  EXPECT_EQ(Ask(Get("/echo")), "");
}

// ---------------------------------------------------------------- robustness

TEST_F(ServerCore, ClientsThatVanishDoNotHurtTheServer) {
  Begin();
  {
    TestConnection idle(Port);  // connects and says nothing
    TestConnection partial(Port);
    ASSERT_TRUE(partial.Send("GET /echo HTTP/1.1\r\nHost: "));
    TestConnection shortBody(Port);
    ASSERT_TRUE(shortBody.Send(Post("/echo", "Content-Length: 100\r\n", "0123456789")));
    PlSleepMs(100);
  }
  std::string mid = Dir.Write("mid.bin", std::string(4 << 20, 'm'));
  for (int i = 0; i < 5; ++i) {
    TestConnection c(Port);
    c.Send(Get("/file?" + mid));
  }  // closed before the file is read
  EXPECT_NE(Ask(Get("/echo")).find("\r\n\r\nok"), std::string::npos);
}

TEST_F(ServerCore, DestructorWakesIdleConnections) {
  Begin();
  TestConnection idle(Port);
  ASSERT_TRUE(idle.Send("GET /echo HTTP/1.1\r\n"));  // headers never finished
  PlSleepMs(50);
  uint64_t start = PlMonotonicMs();
  delete Srv;
  Srv = nullptr;
  EXPECT_LT(PlMonotonicMs() - start, 2000u);
  EXPECT_TRUE(idle.WaitClosed(2000));
}

TEST_F(ServerCore, ManyConcurrentClientsAreAllServed) {
  Begin();
  // Later waves are taken by the threads that finished the earlier ones.
  const int kClients = 48;
  for (int wave = 0; wave < 3; ++wave) {
    std::vector<std::string> replies(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
      threads.emplace_back([&, i] { replies[i] = Ask(Get("/hdr?cache")); });
    for (auto& t : threads) t.join();
    for (const std::string& r : replies) EXPECT_EQ(r.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  }
}
