#include "host/files/RemoteFile.h"

#include <gmock/gmock.h>

#include <cerrno>

#include "Movie.h"
#include "Program.h"
#include "host/files/ModulePath.h"
#include "host/files/RemoteFileService.h"
#include "support/WebServer.h"

namespace orv::host::test {
namespace {

using namespace std::chrono_literals;
using orv::test::WebServer;
using Request = WebServer::Request;
using testing::HasSubstr;

constexpr HttpLimits kQuick{20'000ms, 20'000ms, 1ms, 1'500ms, 3};

std::string faultOf(const std::string& url, const ObjectState* known = nullptr,
                    const HttpLimits& limits = kQuick) {
  try {
    HttpRanges(limits).get(url, 0, 100, known);
    return "none";
  } catch (const HttpFault& fault) {
    return fault.what();
  }
}

TEST(RemoteFile, hostileAnswersAreRefusedInWords) {
  const std::string body(100, 'x'), endless(32 << 20, 'x');
  const std::string ok = "HTTP/1.1 206 Partial Content\r\n", range = "Content-Range: bytes 0-99/1000\r\n";
  const std::string length = "Content-Length: 100\r\n";
  std::string many = ok;
  for (int i = 0; i < 9000; ++i) many += "X-Y: 012345678\r\n";
  const struct {
    const char* name;
    std::string reply;
    const char* fault;
  } kCases[] = {
      {"sound", ok + range + length + "\r\n" + body, "none"},
      {"no ranges", "HTTP/1.1 200 OK\r\nContent-Length: 33554432\r\n\r\n" + endless, "does not send ranges"},
      {"not there", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "answers 404"},
      {"forbidden, with a long page", "HTTP/1.1 403 No\r\n\r\n" + endless, "answers 403"},
      {"no length", ok + "Content-Range: bytes 0-99/*\r\n" + length + "\r\n" + body, "how long"},
      {"no range header", ok + length + "\r\n" + body, "how long"},
      {"length beyond reason",
       ok + "Content-Range: bytes 0-99/99999999999999999999\r\n" + length + "\r\n" + body, "how long"},
      {"negative", ok + "Content-Range: bytes -5-99/1000\r\n" + length + "\r\n" + body, "how long"},
      {"end before start", ok + "Content-Range: bytes 99-0/1000\r\n" + length + "\r\n" + body, "how long"},
      {"beyond its own length", ok + "Content-Range: bytes 0-99/50\r\n" + length + "\r\n" + body, "how long"},
      {"another range", ok + "Content-Range: bytes 1-100/1000\r\n" + length + "\r\n" + body, "another range"},
      {"fewer than asked", ok + "Content-Range: bytes 0-9/1000\r\nContent-Length: 10\r\n\r\n0123456789",
       "another range"},
      {"body without end", ok + range + "\r\n" + endless, "more than was asked"},
      {"body too short", ok + range + "Content-Length: 9\r\n\r\n012345678", "less than it promised"},
      {"cut off", ok + range + length + "Connection: close\r\n\r\n0123", "transfer closed"},
      {"compressed", ok + range + length + "Content-Encoding: gzip\r\n\r\n" + body, "compressed"},
      {"headers without end", ok + std::string(200'000, 'h') + ": x\r\n", ""},
      {"many headers", many, "headers without end"},
      {"redirect without end", "HTTP/1.1 302 Found\r\nLocation: /film.flv\r\nContent-Length: 0\r\n\r\n",
       "redirects"},
      {"redirect to a file",
       "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n", ""},
      {"not modified", "HTTP/1.1 304 Not Modified\r\n\r\n", "answers 304"},
      {"no HTTP", "FLV\1\5", ""},
      {"empty object", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "none"},
  };
  for (const auto& c : kCases) {
    WebServer server([&](const Request&) { return c.reply; });
    const std::string fault = faultOf(server.url());
    EXPECT_THAT(fault, HasSubstr(c.fault)) << c.name;
    EXPECT_EQ(fault == "none", std::string(c.fault) == "none") << c.name;
  }
  EXPECT_THAT(faultOf("http://user:secret@127.0.0.1/x"), HasSubstr("netrc"));
  EXPECT_EQ(shownAddress("https://h/x.flv?Signature=s"), "https://h/x.flv?...");
  WebServer silent(
      [](const Request&) { return std::string("HTTP/1.1 206 OK\r\nContent-Length: 9\r\n\r\n"); });
  EXPECT_THAT(faultOf(silent.url(), nullptr, {2'000ms, 50ms, 1ms, 1'000ms, 0}), HasSubstr("timed out"));
}

TEST(RemoteFile, busyServersAreAskedAgainAsTheyWish) {
  const struct {
    const char* reply;
    int requests;
  } kCases[] = {
      {"HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy", 4},
      {"HTTP/1.1 429 Slow down\r\nRetry-After: 0\r\nContent-Length: 0\r\n\r\n", 4},
      {"HTTP/1.1 429 Slow down\r\nRetry-After: 86400\r\nContent-Length: 0\r\n\r\n", 1},
      {"HTTP/1.1 500 Oops\r\n\r\n", 4},
      {"", 4},  // The connection ends without an answer.
      {"HTTP/1.1 403 No\r\nContent-Length: 0\r\n\r\n", 1},
  };
  for (const auto& c : kCases) {
    WebServer server([&](const Request&) { return std::string(c.reply); });
    EXPECT_NE(faultOf(server.url()), "none") << c.reply;
    EXPECT_EQ(server.requests(), c.requests) << c.reply;
  }
  int asked = 0;
  WebServer server([&](const Request& request) {
    return ++asked < 3 ? "HTTP/1.1 503 Busy\r\n\r\n"
                       : WebServer::partial(request, std::string(500, 'x'), "\"a\"");
  });
  EXPECT_EQ(faultOf(server.url()), "none");
}

// An object that grows while it is read, on a server that knows If-Range and on one that doesn't.
TEST(RemoteFile, statesOfAnObjectAreNeverMixed) {
  for (const bool honoursIfRange : {true, false}) {
    std::string object(300'000, 'a'), etag = "\"a\"";
    WebServer server([&](const Request& request) {
      const bool isOld = request.text.find("If-Range") != std::string::npos &&
                         request.text.find("If-Range: " + etag) == std::string::npos;
      if (honoursIfRange && isOld) {
        return "HTTP/1.1 200 OK\r\nETag: " + etag + "\r\nContent-Length: 300000\r\n\r\n" + object;
      }
      return WebServer::partial(request, object, etag);
    });
    RemoteFiles files(kQuick);
    RemoteFileService service(files);
    const std::string path = moduleFileName(toModulePath(server.url("/a%20b.flv?x=1")));
    const int fd = service.open(path.c_str(), openflags::readOnly, 0, 0);
    ASSERT_GE(fd, RemoteFileService::kFirstDescriptor);
    FileStat before{}, after{};
    EXPECT_EQ(service.fstat(fd, &before, 0), 0);
    EXPECT_EQ(before.size, 300'000);
    std::string bytes(300'000, ' ');
    EXPECT_EQ(service.read(fd, 0, bytes.data(), 1000), 1000);

    object = std::string(300'000, 'b');
    etag = "\"b\"";
    EXPECT_EQ(service.read(fd, 200'000, bytes.data(), 1000), -1);
    EXPECT_EQ(errno, ESTALE);
    EXPECT_EQ(service.read(fd, 0, bytes.data(), 1000), -1) << "what was kept belongs to what was";
    EXPECT_EQ(service.stat(path.c_str(), &after, 0), 0);
    EXPECT_NE(after.modificationTime, before.modificationTime);
    const int again = service.open(path.c_str(), openflags::readOnly, 0, 0);
    EXPECT_EQ(service.read(again, 0, bytes.data(), 300'000), 300'000);
    EXPECT_EQ(bytes, object);
    EXPECT_EQ(service.read(again, 299'990, bytes.data(), 100), 10);
    EXPECT_EQ(service.read(again, 300'000, bytes.data(), 100), 0);
    EXPECT_EQ(service.close(fd, 0) + service.close(again, 0), 0);
    EXPECT_EQ(service.close(fd, 0), -1);
    EXPECT_EQ(service.open(path.c_str(), openflags::createTruncate, 0, 0), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_LE(server.connections(), 3) << "one connection serves all but transfers that are cut short";
  }
}

TEST(RemoteFile, theCommandsPlayObjectsLikeFiles) {
  const TempDir dir;
  const FlvBuilder film = movie(1500);
  const std::string file = dir.file("film.flv", film.bytes()), bytes = str(film.bytes());
  WebServer server([&](const Request& request) {
    if (request.text.starts_with("GET /moved.flv")) {
      return std::string("HTTP/1.1 302 Found\r\nLocation: /film.flv\r\nContent-Length: 0\r\n\r\n");
    }
    return WebServer::partial(request, bytes, "\"a\"");
  });
  for (const std::string command : {"segments FILE", "check FILE", "play FILE --from 12 --to 20 -o -",
                                    "play FILE --verify", "info FILE"}) {
    const auto run = [&](const std::string& name) {
      return flvhost(command.substr(0, command.find("FILE")) + name +
                     command.substr(command.find("FILE") + 4));
    };
    const Outcome local = run(file), remote = run(server.url(command[0] == 'p' ? "/moved.flv" : "/film.flv"));
    EXPECT_EQ(remote.exitCode, local.exitCode) << remote.err;
    const std::size_t name = local.out.find(file);
    const std::string out = local.out.substr(name == std::string::npos ? 0 : name + file.size());
    EXPECT_TRUE(remote.out.ends_with(out)) << command << remote.out;
  }
  const Outcome refused = flvhost("record " + server.url(), film.bytes());
  EXPECT_EQ(refused.exitCode, 2);
  const Outcome unreachable = flvhost("info http://127.0.0.1:1/x.flv?secret");
  EXPECT_EQ(unreachable.exitCode, 2);
  EXPECT_THAT(unreachable.err, HasSubstr("x.flv?...: Failed to connect"));
}

// Plain tags, and encrypted ones, whose types are looked for where the common ones don't do.
TEST(RemoteFile, aSeekTakesFewRequests) {
  const FlvBuilder film = movie(5000);
  for (const u8 bit : {u8{0}, flv::kFilterBit}) {
    Bytes bytes = film.bytes();
    for (const auto& tag : film.tags()) bytes[static_cast<std::size_t>(tag.position)] |= bit;
    const TempDir dir;
    WebServer server(
        [&](const Request& request) { return WebServer::partial(request, str(bytes), "\"a\""); });
    const std::string local = flvhost("seek " + dir.file("film.flv", bytes) + " 61.5").out;
    EXPECT_THAT(flvhost("seek " + server.url() + " 61.5").out,
                HasSubstr("  search    6 host calls" + local.substr(local.find("\n  tag"))))
        << bit;
    EXPECT_LE(server.requests(), bit ? 20 : 3)
        << "the object's two ends, and one segment; looks for all types";
  }
}

TEST(RemoteFile, aGrowingObjectIsFollowedWithNothingLostOrTwice) {
  const FlvBuilder film = movie(2000);
  std::size_t shown = 900'000;
  WebServer server([&, asked = 0](const Request& request) mutable {
    // It grows between two looks, and between two ranges of one segment.
    if (++asked % 7 == 0 || request.last == 0) shown = std::min(shown + 200'000, film.bytes().size());
    return WebServer::partial(request, str(film.bytes()).substr(0, shown),
                              "\"" + std::to_string(shown) + "\"");
  });
  const Outcome outcome = flvhost("follow " + server.url() + " -o - --until-idle 3s");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  const TagList tags = tagsOf(outcome.out);
  ASSERT_EQ(tags.size(), 2000u) << outcome.err;
  EXPECT_TRUE(isPart(tags, 0, film));
}

}  // namespace
}  // namespace orv::host::test
