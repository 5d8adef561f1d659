// ctest-labels: threads
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cerror.h"
#include "chttpclient.h"
#include "chttpserver.h"
#include "extras_rawpeer.h"
#include "extras_tls.h"
#include "extras_tmpdir.h"

namespace {

const char* kOkHead = "HTTP/1.1 200 OK\r\n";

template <class F>
int ThrownCode(F f) {
  try {
    f();
  } catch (int code) {
    return code;
  }
  return 0;
}

std::string Fetch(CHttpClient& client) {
  CStr* body = client.GetStr();
  if (!body) return "<null>";
  std::string out(body->c_str(), (size_t)body->Length());
  delete body;
  return out;
}

void Aim(CHttpClient& client, const ExtrasRawPeer& peer, const char* path = "/x") {
  client.ParseUrl(CStr("http://127.0.0.1:") + CStr((int)peer.Port()) + path);
}

struct Progress {
  std::vector<std::pair<int, int>> Calls;
  int StopAfter = 1 << 30;
};

bool Record(void* arg, int done, int total) {
  Progress* p = static_cast<Progress*>(arg);
  p->Calls.push_back({done, total});
  return (int)p->Calls.size() < p->StopAfter;
}

}  // namespace

TEST(CHttpClientUrl, SplitsEveryPart) {
  CHttpClient c;
  c.ParseUrl("HTTP://user:pw@example.org:8080/a/b?c=1#frag");
  EXPECT_EQ(std::string(c.Host.c_str()), "example.org");
  EXPECT_EQ(c.Port, 8080);
  EXPECT_EQ(std::string(c.Uri.c_str()), "/a/b?c=1");
  EXPECT_EQ(std::string(c.UserName.c_str()), "user");
  EXPECT_EQ(std::string(c.Password.c_str()), "pw");

  c.ParseUrl("/other");  // relative: host, port and credentials stay
  EXPECT_EQ(std::string(c.Host.c_str()), "example.org");
  EXPECT_EQ(c.Port, 8080);
  EXPECT_EQ(std::string(c.UserName.c_str()), "user");
  EXPECT_EQ(std::string(c.Uri.c_str()), "/other");

  c.ParseUrl("plain.host");
  EXPECT_EQ(c.Port, 80);
  EXPECT_EQ(std::string(c.Uri.c_str()), "/");
  EXPECT_TRUE(c.UserName.IsEmpty());

  c.ParseUrl("http://");
  EXPECT_EQ(ThrownCode([&] { c.Get(); }), CERR_HTTPCLI_NOHOST);
  c.ParseUrl("h");
  c.Uri = "";
  EXPECT_EQ(ThrownCode([&] { c.Get(); }), CERR_HTTPCLI_NOPATH);
  c.Uri = "/a\r\nX-Injected: 1";
  EXPECT_EQ(ThrownCode([&] { c.Get(); }), CERR_HTTPCLI_NOPATH);
}

TEST(CHttpClient, LengthDelimitedBodyAndExactRequest) {
  ExtrasRawPeer peer({std::string(kOkHead) + "Content-Length: 5\r\n\r\nhelloEXTRA"});
  CHttpClient c;
  Aim(c, peer);
  EXPECT_EQ(Fetch(c), "hello");
  EXPECT_EQ(c.ErrCode, 200);
  ASSERT_EQ(peer.Requests().size(), 1u);
  EXPECT_EQ(peer.Requests()[0],
            "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            "User-Agent: Mozilla/4.0 (compatible; CHttpClient)\r\nAccept: */*\r\n\r\n");
}

TEST(CHttpClient, BasicCredentialsFromTheUrl) {
  ExtrasRawPeer peer({std::string(kOkHead) + "Content-Length: 0\r\n\r\n"});
  CHttpClient c;
  c.ParseUrl(CStr("http://a:b@127.0.0.1:") + CStr((int)peer.Port()) + "/p");
  CMem* body = c.Get();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->Length(), 0u);
  delete body;
  EXPECT_NE(peer.Requests()[0].find("\r\nAuthorization: Basic YTpi\r\n"), std::string::npos);
}

TEST(CHttpClient, ChunkedAndCloseDelimitedBodies) {
  std::string chunked = std::string(kOkHead) +
                        "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n\x01"
                        "7;ext=1\r\n, world\r\n\x01" "0\r\nX-Trailer: y\r\n\r\n";
  std::string toClose = std::string(kOkHead) + "Content-Type: text/plain\r\n\r\nuntil\x01 the end";
  ExtrasRawPeer peer({chunked, toClose});
  CHttpClient c;
  Aim(c, peer);
  EXPECT_EQ(Fetch(c), "hello, world");
  EXPECT_EQ(c.TransferEnc, 1);
  EXPECT_EQ(Fetch(c), "until the end");
  EXPECT_EQ(c.TransferEnc, 0);
}

TEST(CHttpClient, RedirectsOnly302) {
  ExtrasRawPeer target({std::string(kOkHead) + "Content-Length: 2\r\n\r\nok"});
  std::string absolute = "HTTP/1.1 302 Found\r\nX-Other: 1\r\nLocation: http://127.0.0.1:" +
                         std::to_string(target.Port()) + "/final\r\n\r\n";
  ExtrasRawPeer peer({"HTTP/1.1 302 Moved\r\nLocation: /second\r\n\r\n", absolute,
                      "HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\n\r\n"});
  CHttpClient c;
  Aim(c, peer);
  EXPECT_EQ(Fetch(c), "ok");
  auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].rfind("GET /second HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(target.Requests()[0].rfind("GET /final HTTP/1.1\r\n", 0), 0u);

  Aim(c, peer);
  EXPECT_EQ(ThrownCode([&] { c.Get(); }), CERR_HTTPCLI_STATUS);
  EXPECT_EQ(c.ErrCode, 301);
}

TEST(CHttpClient, EndlessRedirectsStop) {
  std::vector<std::string> loop(21, "HTTP/1.1 302 Found\r\nLocation: /again\r\n\r\n");
  ExtrasRawPeer peer(loop);
  CHttpClient c;
  Aim(c, peer);
  EXPECT_EQ(ThrownCode([&] { c.Get(); }), CERR_HTTPCLI_STATUS);
  EXPECT_EQ(peer.Requests().size(), 21u);
}

TEST(CHttpClient, StatusAndTransportFailures) {
  ExtrasRawPeer peer({"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!",
                      "HTTP/1.0 500 Internal Server Error\r\n\r\n", "SSH-2.0-OpenLike\r\n",
                      "http/1.1 302 Found\r\n\r\n", "",
                      std::string(kOkHead) + "Content-Length: 100\r\n\r\nonly\x01 a part"});
  CHttpClient c;
  Aim(c, peer);
  EXPECT_EQ(c.Get(), nullptr);  // an answer, not a failure
  EXPECT_EQ(c.ErrCode, 404);
  EXPECT_EQ(ThrownCode([&] { c.Get(); }), CERR_HTTPCLI_STATUS);
  EXPECT_EQ(c.ErrCode, 500);
  EXPECT_EQ(ThrownCode([&] { c.Get(); }), CERR_HTTPCLI_NOTHTTP);
  EXPECT_EQ(ThrownCode([&] { c.Get(); }), CERR_HTTPCLI_STATUS);  // 302 without Location
  EXPECT_EQ(ThrownCode([&] { c.Get(); }), CERR_HTTPCLI_RECV);    // closed before a status
  EXPECT_EQ(ThrownCode([&] { c.Get(); }), CERR_HTTPCLI_RECV);    // closed inside the body
  EXPECT_EQ(peer.Requests().size(), 6u);
}

TEST(CHttpClient, ProgressReportsAndCanAbort) {
  std::string body(100, 'b');
  std::string reply = std::string(kOkHead) + "Content-Length: 100\r\n\r\n" + body;
  ExtrasRawPeer peer({reply, reply});
  CHttpClient c;
  Aim(c, peer);
  c.SetBlockSize(30);
  Progress all;
  c.SetCallBack(Record, &all);
  EXPECT_EQ(Fetch(c), body);
  ASSERT_EQ(all.Calls.size(), 4u);  // 30 + 30 + 30 + 10
  EXPECT_EQ(all.Calls[0], std::make_pair(30, 100));
  EXPECT_EQ(all.Calls.back(), std::make_pair(100, 100));
  EXPECT_FALSE(c.AbortedByUser);

  Progress stop;
  stop.StopAfter = 2;
  c.SetCallBack(Record, &stop);
  EXPECT_EQ(ThrownCode([&] { c.Get(); }), CERR_GEN_ABORTED);
  EXPECT_TRUE(c.AbortedByUser);
  EXPECT_EQ(stop.Calls.size(), 2u);
}

namespace {

bool MoveToFile(void*, void* arg) {
  HTTPS_CLIENT* client = static_cast<HTTPS_CLIENT*>(arg);
  CStr target("/data.bin");
  return client->CHttpServerEx->SendMoved(client->Socket, target);
}

}  // namespace

TEST(CHttpClientOnOurServer, FilesRedirectsAndCredentials) {
  ExtrasTempDir home;
  std::string data;
  for (int i = 0; i < 10000; ++i) data += (char)(i * 31);
  home.Write("data.bin", data);
  std::filesystem::create_directory(home.File("sub"));
  home.Write("sub/index.html", "index of sub");
  std::filesystem::create_directory(home.File("private"));
  home.Write("private/doc.txt", "classified");

  CHttpServer srv;
  srv.SetHomeDir(home.Path().c_str());
  srv.DefDocs.Add("index.html");
  srv.EngsAdd("/go", MoveToFile, HTTPS_OBJF_ENABLED);
  __https_obj* guarded = srv.VdirAdd("/private", home.File("private").c_str(), HTTPS_OBJF_ENABLED);
  ASSERT_NE(guarded, nullptr);
  srv.SetPassword(guarded, "alice", "s3cret");
  unsigned short port = ExtrasStartServer(srv);
  ASSERT_NE(port, 0);
  CStr base = CStr("http://127.0.0.1:") + CStr((int)port);

  CHttpClient c;
  c.ParseUrl(base + "/data.bin");
  EXPECT_EQ(Fetch(c), data);
  c.ParseUrl(base + "/go");  // an engine answering 302
  EXPECT_EQ(Fetch(c), data);
  c.ParseUrl(base + "/sub");  // the server's own redirect to "/sub/"
  EXPECT_EQ(Fetch(c), "index of sub");
  c.ParseUrl(base + "/missing.txt");
  EXPECT_EQ(c.Get(), nullptr);
  EXPECT_EQ(c.ErrCode, 404);

  c.ParseUrl(base + "/private/doc.txt");
  EXPECT_EQ(c.Get(), nullptr);
  EXPECT_EQ(c.ErrCode, 401);
  c.UserName = "alice";
  c.Password = "wrong";
  EXPECT_EQ(c.Get(), nullptr);
  EXPECT_EQ(c.ErrCode, 401);
  c.ParseUrl(CStr("http://alice:s3cret@127.0.0.1:") + CStr((int)port) + "/private/doc.txt");
  EXPECT_EQ(Fetch(c), "classified");
}
