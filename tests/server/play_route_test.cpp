// The web client's files at /play/, from the brindle-server program on a folder of the test's
// own: their types, gzip, entity tags, the refusal of every path that leads out of the folder,
// and a server whose folder is absent.

#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <regex>

#include "server/web/client_files.h"
#include "server_fixture.h"
#include "server_process.h"

namespace brindle::server::testing {
namespace {

namespace fs = std::filesystem;

// Text that gzip shrinks, different for each file.
std::string Compressible(const std::string& seed) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += seed + " line " + std::to_string(i) + "\n";
  return text;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The gzip stream decoded, or nothing when it is not one whole gzip member.
std::optional<std::string> Gunzip(const std::string& bytes) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = uInt(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  const int result = inflate(&stream, Z_FINISH);
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  out.resize(stream.total_out);
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

struct ServedFile {
  std::string name;
  std::string type;
  std::string bytes;
  bool hashedName = false;
};

const std::vector<ServedFile>& ServedFiles() {
  static const std::vector<ServedFile> files = {
      {"index.html", "text/html; charset=utf-8", Compressible("<p>index</p>")},
      {"brindle.js", "text/javascript", Compressible("let game;")},
      {"brindle.3f9a1c2b.js", "text/javascript", Compressible("let hashed;"), true},
      {"brindle.wasm", "application/wasm", Compressible("asm")},
      {"site.webmanifest", "application/manifest+json", Compressible("{\"name\":1}")},
      {"levels.json", "application/json", Compressible("[1,2]")},
      {"icon.png", "image/png", Compressible("PNG")},
      {"style.css", "text/css", Compressible("p{}")},
      {"notes.bin", "application/octet-stream", Compressible("bin")},
  };
  return files;
}

constexpr std::string_view kSecret = "the secret outside the folder";

// One server for the suite, on a folder of ServedFiles, beside which lie files it must never
// hand out: a secret in the parent folder, a link to it, a subfolder, a hidden file.
class PlayRouteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDirectory();
    const fs::path client = root_->Path() / "client";
    fs::create_directories(client / "sub");
    for (const ServedFile& file : ServedFiles()) WriteFile(client / file.name, file.bytes);
    WriteFile(root_->Path() / "secret.txt", std::string(kSecret));
    WriteFile(client / "sub" / "inner.js", std::string(kSecret));
    WriteFile(client / ".hidden", std::string(kSecret));
    fs::create_symlink(root_->Path() / "secret.txt", client / "link.txt");
    fs::create_symlink(root_->Path(), client / "up");
    server_ =
        new ServerProcess({"--web-port", "0", "--socket-port", "0", "--threads", "2", "--data-dir",
                           (root_->Path() / "data").string(), "--web-client", client.string()});
    const auto started =
        server_->WaitFor(std::regex(R"(web API at http://127\.0\.0\.1:(\d+)/brindleapi/)"));
    ASSERT_TRUE(started) << server_->Output();
    port_ = uint16_t(std::stoi((*started)[1]));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete root_;
  }

  static std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  static inline TempDirectory* root_ = nullptr;
  static inline ServerProcess* server_ = nullptr;
  static inline uint16_t port_ = 0;
};

TEST_F(PlayRouteTest, EachFileComesWithItsTypeAsItIsWithoutGzip) {
  for (const ServedFile& file : ServedFiles()) {
    SCOPED_TRACE(file.name);
    const Reply reply = Get(Url("/play/" + file.name));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("content-type"), file.type);
    EXPECT_EQ(reply.Header("content-encoding"), "");
    EXPECT_EQ(reply.Header("vary"), "Accept-Encoding");
    EXPECT_EQ(reply.body, file.bytes);
    EXPECT_EQ(reply.Header("cache-control"),
              file.hashedName ? "public, max-age=31536000, immutable" : "no-cache");
  }
}

TEST_F(PlayRouteTest, GzipIsSentWhereTheBrowserAcceptsIt) {
  struct Case {
    std::string acceptEncoding;
    bool gzip;
  };
  const Case cases[] = {
      {"gzip", true},
      {"gzip, deflate, br", true},
      {"br;q=1.0, GZIP;q=0.5", true},
      {"*", true},
      {"deflate, br", false},
      {"gzip;q=0", false},
      {"gzip;q=0.000, *", false},
      {"identity", false},
  };
  for (const Case& test : cases) {
    for (const ServedFile& file : ServedFiles()) {
      SCOPED_TRACE(test.acceptEncoding + " " + file.name);
      const Reply reply = Fetch(
          {"GET", Url("/play/" + file.name), "", {"Accept-Encoding: " + test.acceptEncoding}});
      ASSERT_EQ(reply.status, 200);
      EXPECT_EQ(reply.Header("content-type"), file.type);
      EXPECT_EQ(reply.Header("vary"), "Accept-Encoding");
      if (test.gzip) {
        EXPECT_EQ(reply.Header("content-encoding"), "gzip");
        EXPECT_LT(reply.body.size(), file.bytes.size());
        EXPECT_EQ(Gunzip(reply.body), file.bytes);
      } else {
        EXPECT_EQ(reply.Header("content-encoding"), "");
        EXPECT_EQ(reply.body, file.bytes);
      }
    }
  }
}

TEST_F(PlayRouteTest, TheIndexIsThePlayFolderItself) {
  const Reply index = Get(Url("/play/"));
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, ServedFiles()[0].bytes);
  EXPECT_EQ(index.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(index.Header("cache-control"), "no-cache");
  // Without the slash the page's relative addresses would miss the folder.
  const Reply bare = Get(Url("/play"));
  EXPECT_EQ(bare.status, 308);
  EXPECT_EQ(bare.Header("location"), "/play/");
}

TEST_F(PlayRouteTest, AnEntityTagThatMatchesAnswers304WithNoBody) {
  for (const std::string encoding : {"identity", "gzip"}) {
    SCOPED_TRACE(encoding);
    const std::string accept = "Accept-Encoding: " + encoding;
    const Reply first = Fetch({"GET", Url("/play/brindle.js"), "", {accept}});
    const std::string etag = first.Header("etag");
    ASSERT_TRUE(etag.size() > 2 && etag.front() == '"' && etag.back() == '"') << etag;

    const Reply again =
        Fetch({"GET", Url("/play/brindle.js"), "", {accept, "If-None-Match: " + etag}});
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");
    EXPECT_EQ(again.Header("etag"), etag);
    EXPECT_EQ(again.Header("cache-control"), "no-cache");

    const Reply listed =
        Fetch({"GET", Url("/play/brindle.js"), "", {accept, "If-None-Match: \"other\", " + etag}});
    EXPECT_EQ(listed.status, 304);

    // Another file's tag, or a stale one, brings the file.
    const Reply stale =
        Fetch({"GET", Url("/play/style.css"), "", {accept, "If-None-Match: " + etag}});
    EXPECT_EQ(stale.status, 200);
    EXPECT_FALSE(stale.body.empty());
  }
  // The two encodings of one file carry different strong tags.
  EXPECT_NE(Fetch({"GET", Url("/play/brindle.js"), "", {"Accept-Encoding: gzip"}}).Header("etag"),
            Get(Url("/play/brindle.js")).Header("etag"));
}

TEST_F(PlayRouteTest, HeadAnswersTheHeadersOnly) {
  const ServedFile& file = ServedFiles()[1];
  const Reply head = Fetch({"HEAD", Url("/play/" + file.name), "", {}});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.Header("content-type"), file.type);
  EXPECT_EQ(head.Header("content-length"), std::to_string(file.bytes.size()));
  EXPECT_EQ(head.Header("etag"), Get(Url("/play/" + file.name)).Header("etag"));
}

TEST_F(PlayRouteTest, OtherMethodsAre405) {
  for (const std::string method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    SCOPED_TRACE(method);
    const Reply reply = Fetch({method, Url("/play/index.html"), "", {}});
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.Header("allow"), "GET, HEAD");
  }
}

TEST_F(PlayRouteTest, AMissingFileIs404) {
  for (const std::string path : {"/play/missing.js", "/play/INDEX.HTML", "/play/index.html/"}) {
    SCOPED_TRACE(path);
    const Reply reply = Get(Url(path));
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.Header("content-type"), "text/plain; charset=utf-8");
  }
}

// Every way a path might lead out of the folder, or to what the folder holds besides plain
// files, written to the socket byte for byte: refused, and the secret never sent.
TEST_F(PlayRouteTest, NoPathLeadsOutOfTheFolder) {
  const std::string secret = (root_->Path() / "secret.txt").string();
  const std::string attacks[] = {
      "/play/../secret.txt",
      "/play/%2e%2e/secret.txt",
      "/play/%2E%2E%2Fsecret.txt",
      "/play/..%2fsecret.txt",
      "/play/..%5csecret.txt",
      "/play/..\\secret.txt",
      "/play/%2e%2e%5csecret.txt",
      "/play/" + secret,
      "/play//" + secret.substr(1),
      "/play/%2f" + secret.substr(1),
      "/play/link.txt",
      "/play/up/secret.txt",
      "/play/up",
      "/play/sub/inner.js",
      "/play/sub",
      "/play/.hidden",
      "/play/index.html%00.png",
      "/play/index.html%00",
      "/play/./link.txt",
      "/play/%252e%252e/secret.txt",
      "/play/%c0%ae%c0%ae/secret.txt",
  };
  for (const std::string& path : attacks) {
    SCOPED_TRACE(path);
    const std::optional<std::string> answer =
        SendRaw(port_, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 400") || answer->starts_with("HTTP/1.1 404"))
        << answer->substr(0, answer->find('\r'));
    EXPECT_EQ(answer->find(kSecret), std::string::npos);
  }
  EXPECT_TRUE(server_->Alive());
}

// A server whose folder is not there answers /play/ with a short text that says so, and serves
// its API as before.
TEST(PlayRouteAbsentTest, AnAbsentFolderAnswers404SayingTheClientIsNotBuilt) {
  TempDirectory data;
  ServerProcess server({"--web-port", "0", "--socket-port", "0", "--threads", "1", "--data-dir",
                        data.Path().string(), "--web-client",
                        (data.Path() / "not-built").string()});
  const auto started =
      server.WaitFor(std::regex(R"(web API at (http://127\.0\.0\.1:(\d+))/brindleapi/)"));
  ASSERT_TRUE(started) << server.Output();
  EXPECT_NE(server.Output().find("not-built cannot be read"), std::string::npos) << server.Output();
  const std::string origin = (*started)[1];
  for (const std::string path : {"/play/", "/play/index.html"}) {
    SCOPED_TRACE(path);
    const Reply reply = Get(origin + path);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.Header("content-type"), "text/plain; charset=utf-8");
    EXPECT_NE(reply.body.find("not built"), std::string::npos) << reply.body;
  }
  EXPECT_EQ(Get(origin + "/brindleapi/getAvatars").status, 200);
}

// The folder's limits: a file over the limit of one, and the files past the limit of all, are
// left out with a warning; the rest are served.
TEST(ClientFilesTest, FilesOverTheLimitsAreLeftOutWithAWarning) {
  TempDirectory folder;
  WriteFile(folder.Path() / "a.js", std::string(40, 'a'));
  WriteFile(folder.Path() / "b.js", std::string(200, 'b'));  // over the limit of one file
  WriteFile(folder.Path() / "c.js", std::string(40, 'c'));
  WriteFile(folder.Path() / "d.js", std::string(40, 'd'));  // past the limit of all
  LogCapture log;
  const ClientFiles files(folder.Path(), {.maxFileBytes = 100, .maxTotalBytes = 100});
  EXPECT_TRUE(files.Built());
  EXPECT_EQ(files.Count(), 2u);
  EXPECT_TRUE(log.Contains("b.js left out: larger than 100 bytes"));
  EXPECT_TRUE(log.Contains("d.js left out: the folder passes 100 bytes"));

  HttpRequest request(http::verb::get, "/play/c.js", 11);
  EXPECT_EQ(files.Answer(request, "/play/c.js").result(), http::status::ok);
  for (const std::string path : {"/play/b.js", "/play/d.js"})
    EXPECT_EQ(files.Answer(request, path).result(), http::status::not_found) << path;
}

}  // namespace
}  // namespace brindle::server::testing
