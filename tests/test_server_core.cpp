// ctest-labels: threads
// The server core over real sockets: request parsing, the reply writers byte
// for byte, log lines, and robustness against clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pl_thread.h"
#include "pl_time.h"
#include "test_servers.h"

using namespace testsup;

namespace {

// Answers with what the parser made of the request, fields split by '|'.
bool RequestEngine(void*, void* c) {
  HTTPS_CLIENT* cl = (HTTPS_CLIENT*)c;
  std::string out;
  for (const CStr* s : {&cl->Arg, &cl->QueryStr, &cl->Host, &cl->InAccept, &cl->AcceptLanguage,
                        &cl->InConnection, &cl->InCookies, &cl->Referer, &cl->InUserAgent,
                        &cl->User, &cl->Password, &cl->ContentType, &cl->Boundary})
    out += std::string(s->c_str()) + "|";
  out += std::to_string(cl->Method) + "|" + std::to_string(cl->PostType) + "|" +
         std::to_string(cl->PostLen) + "|" + std::to_string((long long)cl->ModifiedTm) + "|" +
         std::to_string(cl->Flags & HTTPS_CLIENTF_KEEPALIVE);
  if (cl->Cgi) out += "|" + std::string(cl->Cgi->ArgsRaw.c_str(), (size_t)cl->Cgi->ArgsRaw.Len);
  if (cl->CHttpServerEx->SendHeader(cl, (int)out.size(), "text/plain", nullptr, 0, 0))
    cl->Socket->Write(out.data(), (int)out.size());
  return true;
}

// Drives one reply writer, picked by the query; a query starting with '/'
// names a file to send.
bool WriterEngine(void*, void* c) {
  HTTPS_CLIENT* cl = (HTTPS_CLIENT*)c;
  CHttpServer* srv = cl->CHttpServerEx;
  std::string q = cl->QueryStr.c_str();
  CStr realm = "private area";
  if (q == "plain") srv->SendHeader(cl, 0, nullptr, nullptr, 0, 0);
  if (q == "full") srv->SendHeader(cl, 5, "text/plain", "a.txt", 1000000000LL, 0);
  if (q == "cache") srv->SendHeader(cl, 7, "", nullptr, 0, 1);
  if (q == "auth") srv->SendAuthenticate(cl->Socket, realm);
  if (q == "err" || q == "why" || q == "force")
    srv->SendError(cl, srv->ErrMsg404, q == "err" ? nullptr : "why", q == "force" ? 1 : 0);
  long long size = std::max(0LL, (long long)cl->QueryStr.FileSize());
  bool isPath = q.find('/') != std::string::npos;  // "/tmp/x" or "C:/x"
  if (isPath && srv->SendHeader(cl, (int)size, "application/octet-stream", nullptr, 0, 0))
    srv->SendFile(cl, q.c_str());
  return true;
}

bool ThrowingEngine(void*, void*) { throw 42; }

// Holds its connection a moment and notes which thread served it.
std::mutex ServedByLock;
std::set<unsigned long> ServedBy;
bool NotingEngine(void*, void* c) {
  HTTPS_CLIENT* cl = static_cast<HTTPS_CLIENT*>(c);
  PlSleepMs(100);
  {
    std::lock_guard<std::mutex> g(ServedByLock);
    ServedBy.insert(cl->ThreadID);
  }
  return cl->CHttpServerEx->SendHeader(cl, 0, "text/plain", nullptr, 0, 0);
}

std::string Get(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}
std::string Post(const std::string& target, const std::string& headers, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\n" + headers + "\r\n" + body;
}

class ServerCore : public ::testing::Test {
 protected:
  TempDir Dir;
  std::unique_ptr<TestServer> S;

  void SetUp() override { Renew(); }
  // Settings are read unlocked by connection threads: a new configuration
  // takes a new server.
  void Renew() {
    S = std::make_unique<TestServer>(Dir.Path());
    for (auto e : {std::make_pair("/echo", RequestEngine), {"/a b", RequestEngine},
                   {"/do", WriterEngine}, {"/boom", ThrowingEngine}})
      S->Srv().EngsAdd(e.first, e.second, HTTPS_OBJF_ENABLED);
  }
  CHttpServer& Srv() { return S->Srv(); }
  std::string Ask(const std::string& request, int timeoutSec = 10) {
    return Exchange(S->Port(), request, false, timeoutSec);
  }
  bool Logged(const std::string& text) {
    return S->WaitLog("HTTP " + std::to_string(Srv().Id) + " (127.0.0.1): " + text);
  }
};

// HTTP dates to and from seconds since 1970 (-1 when the text is not one).
// Parsed by hand: the C library's strptime and timegm are not everywhere.
const char kDateFormat[] = "%a, %d %b %Y %H:%M:%S GMT";
long long DaysFromCivil(long long y, unsigned m, unsigned d) {  // proleptic Gregorian
  y -= m <= 2;
  long long era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = (unsigned)(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + (long long)doe - 719468;
}
long long HttpDateSeconds(const std::string& text) {
  static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  char wday[4] = {}, mon[4] = {};
  int d = 0, y = 0, h = 0, mi = 0, sec = 0, used = 0;
  if (sscanf(text.c_str(), "%3[A-Za-z], %2d %3s %4d %2d:%2d:%2d GMT%n", wday, &d, mon, &y, &h, &mi, &sec, &used) != 7 || used != (int)text.size())
    return -1;
  size_t m = months.find(mon);
  if (m == std::string::npos || m % 3) return -1;
  return DaysFromCivil(y, (unsigned)(m / 3 + 1), (unsigned)d) * 86400 + h * 3600 + mi * 60 + sec;
}
std::string HttpDate(long long seconds) {
  struct tm g = {};
  char text[64];
  PlUtcTime((time_t)seconds, &g);
  strftime(text, sizeof text, kDateFormat, &g);
  return text;
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

TEST_F(ServerCore, HeaderBlocksByteForByte) {
  Srv().CacheExpire = 3600;
  S->Start();
  const std::string head = "HTTP/1.1 200 OK\r\nServer: LumettaTest\r\nDate: {D}\r\nConnection: close\r\n";
  const struct { const char* query; std::string rest; } cases[] = {
      {"plain", "Content-type: text/html\r\nLast-Modified: {D}\r\nExpires: {D}\r\n"
                "Cache-Control: no-store\r\nPragma: no-cache\r\n\r\n"},
      {"full", "Content-type: text/plain\r\nLast-Modified: Sun, 09 Sep 2001 01:46:40 GMT\r\n"
               "Expires: {D}\r\nCache-Control: no-store\r\nPragma: no-cache\r\nContent-length: 5\r\n"
               "Content-Disposition: attachment; filename=\"a.txt\"\r\n\r\n"},
      {"cache", "Content-type: text/html\r\nLast-Modified: {D}\r\nExpires: {E}\r\n"
                "Cache-Control: public\r\nPragma: public\r\nContent-length: 7\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Reply r = ParseReply(Ask(Get(std::string("/do?") + c.query)));
    std::string date = r.Header("Date");
    ASSERT_NE(HttpDateSeconds(date), -1) << r.Raw;
    std::string expected = ReplaceAll(head + c.rest, "{D}", date);
    EXPECT_EQ(r.Raw, ReplaceAll(expected, "{E}", HttpDate(HttpDateSeconds(date) + 3600)));
  }
}

TEST_F(ServerCore, HeaderReachingTheBufferLimitIsDroppedAndLogged) {
  // The "plain" block with an empty server name, less its final CR LF.
  const std::string d(29, 'x');
  const size_t base = ("HTTP/1.1 200 OK\r\nServer: \r\nDate: " + d + "\r\nConnection: close\r\n"
                       "Content-type: text/html\r\nLast-Modified: " + d + "\r\nExpires: " + d +
                       "\r\nCache-Control: no-store\r\nPragma: no-cache\r\n").size();
  Srv().ServerName = std::string(1022 - base, 's').c_str();
  S->Start();
  EXPECT_EQ(Ask(Get("/do?plain")).size(), 1024u);
  Renew();
  Srv().ServerName = std::string(1023 - base, 's').c_str();
  S->Start();
  EXPECT_EQ(Ask(Get("/do?plain")), "");
  EXPECT_TRUE(Logged("SEND HEADER: Buffer overflow"));
}

TEST_F(ServerCore, ErrorsAreOneBareStatusLineAndLogged) {
  Srv().SetMaxPostLen(10);
  S->Start();
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1\r\n";
  const struct { std::string request, reply, log; } cases[] = {
      {Get("/do?err"), "HTTP/1.1 404 Not Found\r\n", "404 Not Found\n"},
      {Get("/nothing/here"), "HTTP/1.1 404 Not Found\r\n", "404 Not Found\n"},
      {"PUT /echo HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\n", "405 Method Not Allowed (PUT)"},
      {Post("/echo", "", ""), "HTTP/1.1 411 Length Required\r\n", "411 Length Required (POST)"},
      {Post("/echo", "Content-Length: 11\r\n", std::string(11, 'x')),
       "HTTP/1.1 413 Request Entity Too Large\r\n", "413 Request Entity Too Large (POST)"},
      // A POST without a path gets the empty 400 text.
      {Post("?a=1", "Content-Length: 3\r\n", "a=1"), "HTTP/1.1 \r\n", " (POST)"},
      {Post("/boom", form, "x"), "HTTP/1.1 500 Internal Server Error\r\n", "EXE /boom: Internal error"},
      {"GET\r\n\r\n", "", ""},
      {"\r\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    EXPECT_EQ(Ask(c.request), c.reply);
    EXPECT_TRUE(c.log.empty() || Logged(c.log));
  }
  EXPECT_EQ(ParseReply(Ask(Get("/echo"))).Status, 200);  // the throw did not end the server
}

TEST_F(ServerCore, AuthenticateErrorPageAndRedirect) {
  Dir.Write("nf.html", "<p>gone</p>");
  Srv().ErrMsg404.Url = "nf.html";
  S->Start();
  EXPECT_EQ(Ask(Get("/do?auth")), AuthReply("private area"));
  // The error page replaces the bare status line unless the caller forces it.
  Reply page = ParseReply(Ask(Get("/do?why")));
  EXPECT_EQ(page.StatusLine + page.Header("Content-type") + page.Body, "HTTP/1.1 200 OKtext/html<p>gone</p>");
  EXPECT_EQ(Ask(Get("/do?force")), "HTTP/1.1 404 Not Found\r\n");
  Renew();
  Srv().RedirEnabled = true;
  Srv().RedirLocation = "https://example.test";
  S->Start();
  // The raw target is appended, still encoded.
  EXPECT_EQ(Ask(Get("/a%20b?x=1")), MovedReply("https://example.test/a%20b?x=1"));
  EXPECT_TRUE(Logged("Redirect from \"/a%20b?x=1\" to \"https://example.test/a%20b?x=1\""));
}

TEST_F(ServerCore, SendFileCopiesExactBytes) {
  std::string big;
  for (int i = 0; i < 300000; ++i) big += (char)(i * 31 + i / 7);
  std::string bigFile = Dir.Write("big.bin", big);
  S->Start();
  Reply r = ParseReply(Ask(Get("/do?" + bigFile)));
  EXPECT_EQ(r.Header("Content-length"), std::to_string(big.size()));
  EXPECT_TRUE(r.Body == big);
  Ask(Get("/do?" + Dir.Join("absent.bin")));
  EXPECT_TRUE(Logged("SEND FILE: File \"" + Dir.Join("absent.bin") + "\" not found"));
}

TEST_F(ServerCore, RequestsAreParsedIntoTheClient) {
  S->Start();
  // If-Modified-Since is stored shifted by a fixed, deliberate offset.
  struct tm tm = {};
  tm.tm_mday = 9, tm.tm_mon = 8, tm.tm_year = 101, tm.tm_hour = 1, tm.tm_min = 46, tm.tm_sec = 40;
  const std::string since = std::to_string((long long)(mktime(&tm) - 1007298047));
  const std::string multipart = "Content-Type: multipart/form-data; boundary=XYZ123\r\n";
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  const struct { std::string request, body; } cases[] = {
      // The path is decoded after the query is split off; header names are
      // case-blind; Accept keeps its leading blank.
      {"get /a%20b?a=1&b=%41 HTTP/1.0\r\nHOST:  example.test:81  \r\nAccept: text/html\r\n"
       "accept-language:fr\r\nConnection: Keep-Alive, Upgrade\r\nCookie: k=v; k2=v2\r\n"
       "Referer: http://r/\r\nUser-Agent: UA/1\r\nAuthorization: Basic dXNlcjpwYXNzOndvcmQ=\r\n"
       "If-Modified-Since: Sun, 09 Sep 2001 01:46:40 GMT\r\nX-Ignored: yes\r\n\r\n",
       "/a b|a=1&b=%41|example.test:81| text/html|fr|Keep-Alive, Upgrade|k=v; k2=v2|http://r/|"
       "UA/1|user|pass:word|||1|0|0|" + since + "|1|a=1&b=%41"},
      // The boundary is kept without its first character.
      {Post("/echo", multipart + "Content-Length: 7\r\n", "a=1&b=2"),
       "/echo|||||||||||multipart/form-data|YZ123|2|1|7|0|0|a=1&b=2"},
      {Post("/echo", form + "Content-Length: 1\r\n", "z"),
       "/echo|||||||||||application/x-www-form-urlencoded||2|2|1|0|0|z"},
      // Content types compare case-sensitively: this one is not readable.
      {Post("/echo", "Content-Type: Multipart/Form-Data; boundary=x\r\nContent-Length: 1\r\n", "z"), ""},
      // Long request lines and headers arrive whole.
      {"GET /echo?" + std::string(6000, 'q') + " HTTP/1.1\r\nCookie: " + std::string(4096, 'c') + "\r\n\r\n",
       "/echo|" + std::string(6000, 'q') + "|||||" + std::string(4096, 'c') + "|||||||1|0|0|0|0|" + std::string(6000, 'q')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    EXPECT_EQ(ParseReply(Ask(c.request)).Body, c.body);
  }
}

// A line may hold 8 KiB and the head 64 KiB; past either the request is
// refused whole with a bare status line and a log line saying why.
TEST_F(ServerCore, RequestHeadLimits) {
  S->Start();
  const std::string line8k = "GET /echo?" + std::string(8192 - 19, 'q') + " HTTP/1.1";
  const std::string header8k = "X-Big: " + std::string(8192 - 7, 'h');
  std::string head63k, head65k;
  for (int i = 0; i < 7; i++) head63k += header8k + "\r\n";    // 57 KiB
  for (int i = 0; i < 8; i++) head65k += header8k + "\r\n";    // 64 KiB and a bit
  const struct { std::string request, reply, log; } cases[] = {
      {line8k + "\r\n\r\n", "200", ""},
      {line8k + "q\r\n\r\n", "HTTP/1.1 414 URI Too Long\r\n",
       "414 URI Too Long (request line longer than 8192 bytes)"},
      {Get("/echo", header8k + "\r\n"), "200", ""},
      {Get("/echo", header8k + "h\r\n"), "HTTP/1.1 431 Request Header Fields Too Large\r\n",
       "431 Request Header Fields Too Large (header line longer than 8192 bytes)"},
      {Get("/echo", head63k), "200", ""},
      {Get("/echo", head65k), "HTTP/1.1 431 Request Header Fields Too Large\r\n",
       "431 Request Header Fields Too Large (request head longer than 65536 bytes)"},
      // A line end of a bare LF counts the same.
      {"GET /echo?" + std::string(8200, 'q') + " HTTP/1.1\n\n", "HTTP/1.1 414 URI Too Long\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40) + " " + std::to_string(c.request.size()));
    std::string reply = Ask(c.request);
    if (c.reply == "200") EXPECT_EQ(ParseReply(reply).Status, 200);
    else EXPECT_EQ(reply, c.reply);
    EXPECT_TRUE(c.log.empty() || Logged(c.log));
  }
}

TEST_F(ServerCore, OneReplyPerConnection) {
  S->Start();
  // Keep-Alive is parsed but the second request is never served.
  uint64_t start = PlMonotonicMs();
  std::string r = Ask(Get("/echo", "Connection: keep-alive\r\n") + Get("/echo"), 3);
  EXPECT_EQ(r.find("HTTP/1.1 200 OK"), 0u);
  EXPECT_EQ(r.find("HTTP/1.1", 1), std::string::npos);
  EXPECT_LT(PlMonotonicMs() - start, 2500u);  // closed by the server, not timed out

  // The end of input also ends the header block.
  EXPECT_EQ(ParseReply(Exchange(S->Port(), "GET /echo HTTP/1.1\r\nHost: h", true)).Status, 200);

  // Basic credentials without a colon get a 401 line in front of the reply;
  // other schemes (tokens for a script) pass untouched.
  const struct { const char* auth; const char* start; } auths[] = {
      {"Basic bm9jb2xvbg==", "HTTP/1.1 401 Authorization Required\r\nHTTP/1.1 200 OK\r\n"},
      {"Bearer abc.def", "HTTP/1.1 200 OK\r\n"},
      {"Digest abc", "HTTP/1.1 200 OK\r\n"}};
  for (const auto& a : auths)
    EXPECT_EQ(Ask(Get("/echo", std::string("Authorization: ") + a.auth + "\r\n")).rfind(a.start, 0), 0u) << a.auth;
}

// Threads beyond the few that accept wait to be called back: a second
// burst of clients is served by the threads of the first, not new ones.
TEST_F(ServerCore, BurstsOfClientsReuseTheirThreads) {
  Srv().EngsAdd("/note", NotingEngine, HTTPS_OBJF_ENABLED);
  S->Start();
  auto burst = [this] {
    ServedBy.clear();
    std::vector<std::thread> clients;
    for (int i = 0; i < 12; ++i)
      clients.emplace_back([this] { EXPECT_EQ(ParseReply(Ask(Get("/note"))).Status, 200); });
    for (std::thread& t : clients) t.join();
    return ServedBy;
  };
  std::set<unsigned long> first = burst();
  ASSERT_GE(first.size(), 6u);  // the burst really ran side by side
  std::set<unsigned long> second = burst();
  size_t fresh = 0;
  for (unsigned long id : second) fresh += first.count(id) == 0;
  EXPECT_LE(fresh, 2u) << "threads started anew for the second burst";

  // Waiting threads do not hold up the end.
  uint64_t start = PlMonotonicMs();
  S->Stop();
  EXPECT_LT(PlMonotonicMs() - start, 2500u);
}

TEST_F(ServerCore, ClientsThatVanishOrIdleDoNotHurtTheServer) {
  std::string mid = Dir.Write("mid.bin", std::string(4 << 20, 'm'));
  S->Start();
  {
    Conn idle(S->Port()), partial(S->Port()), shortBody(S->Port());
    ASSERT_TRUE(partial.Send("GET /echo HTTP/1.1\r\nHost: "));
    ASSERT_TRUE(shortBody.Send(Post("/echo", "Content-Length: 100\r\n", "0123456789")));
    for (int i = 0; i < 5; ++i) Conn(S->Port()).Send(Get("/do?" + mid));  // gone before the file
    PlSleepMs(100);
  }
  EXPECT_EQ(ParseReply(Ask(Get("/echo"))).Status, 200);

  // Destroying the server wakes a connection whose headers never end.
  Conn idle(S->Port());
  ASSERT_TRUE(idle.Send("GET /echo HTTP/1.1\r\n"));
  PlSleepMs(50);
  uint64_t start = PlMonotonicMs();
  S->Stop();
  EXPECT_EQ(idle.ReadAll(3), "");
  EXPECT_LT(PlMonotonicMs() - start, 2500u);
}

}  // namespace
