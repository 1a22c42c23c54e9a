// The release routes on a running admin server: uploads through the spooled
// form with server-assigned numbers, the listing, deletes, and the public feed
// and downloads with the checksum of exactly the bytes sent.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "api/releases/release_routes.hpp"
#include "crypto/digest.hpp"
#include "ops_api_fixture.hpp"
#include "support/eventually.hpp"
#include "support/http_test_client.hpp"

namespace cvbgp::api::testing {
namespace {

// Initialised by position in the tests: field name, content, then an optional file name. An empty
// file name cannot be sent as one, because form_body takes it to mean a plain field.
struct Part {
  std::string name;
  std::string value;
  std::string filename;  // set: a file part
};

// Goes undashed into the Content-Type header and with two more dashes in front of each part. No
// part's content may contain that delimiter, since form_body does not look for it.
constexpr std::string_view kBoundary = "----cvbgpReleaseBoundary7MA4YWxk";

// Joins the parts in the order given and ends with the closing delimiter. Names, values and file
// names go in unescaped, which lets the installer test send a file name with its own backslash
// escapes and control bytes.
std::string form_body(const std::vector<Part>& parts) {
  std::string body;
  for (const Part& p : parts) {
    body += "--" + std::string(kBoundary) + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + p.name + "\"";
    // Only the header lines differ for a file part. The blank line that ends them is added below
    // for both kinds, so this text must not end in a line break.
    if (!p.filename.empty()) body += "; filename=\"" + p.filename + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + p.value + "\r\n";
  }
  body += "--" + std::string(kBoundary) + "--\r\n";
  return body;
}

// Reads in binary, so the result can be compared byte for byte. A file that cannot be opened gives
// an empty string, which then fails a comparison with the expected content instead of throwing.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file below the directory, by name relative to it. The server removes
// a spooled body while this may be listing it: nothing here may throw for a
// file that has just gone.
std::set<std::string> tree(const std::filesystem::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  // Uses the error-code overloads for opening and for each step. A directory that does not exist
  // gives an empty set, and an error midway ends the walk with the names found so far.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    std::error_code type_ec;
    // Directories are left out, so a platform directory that has become empty does not show in the
    // result.
    if (it->is_regular_file(type_ec)) out.insert(it->path().lexically_relative(dir).string());
  }
  return out;
}

// The tree once the last request has gone: its spooled body goes with it,
// just after the answer.
std::set<std::string> settled_tree(const std::filesystem::path& dir) {
  auto spooling = [&] {
    for (const auto& name : tree(dir))
      if (std::filesystem::path(name).filename().string().starts_with(".body-")) return true;
    return false;
  };
  // The outcome of the wait is not checked here. A spooled body that never goes away is still in
  // the set returned below, and so fails the caller's comparison.
  test::eventually([&] { return !spooling(); });
  return tree(dir);
}

// GoogleTest builds a new fixture for each test, so each starts with its own scratch directory and
// server, and release numbers begin at 1 again.
class DeployerReleases : public ::testing::Test {
 protected:
  std::filesystem::path release_dir() const { return dir_.path() / "deployer-releases"; }

  // Sends the parts as one POST. With signed_in false the admin header is left out and the rest of
  // the request stays the same, so a refusal can only come from the missing session.
  OpsAnswer upload(const std::vector<Part>& parts, bool signed_in = true) {
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary)}};
    if (signed_in) headers.emplace_back("X-Test-Admin", "yes");
    auto r = test::http_request(api_.port(), "POST", "/api/deployer-releases", headers, form_body(parts));
    // ASSERT_TRUE needs a function returning void, so a failed request is recorded here and the
    // caller gets a default answer.
    EXPECT_TRUE(r);
    if (!r) return {};
    // Parsing with exceptions off turns a body that is not JSON into a discarded value. The raw
    // text is kept beside it for failure messages.
    return {r->status, base::Json::parse(r->body, nullptr, false), r->body};
  }
  // Sends a commit field even when the commit is empty, and names the executable "tlo". Extra
  // parts such as version, notes or an installer follow the three fixed ones.
  OpsAnswer upload_release(std::string platform, std::string commit, std::string binary,
                           std::vector<Part> more = {}) {
    std::vector<Part> parts = {{"platform", platform}, {"commit", commit}, {"binary", binary, "tlo"}};
    parts.insert(parts.end(), more.begin(), more.end());
    return upload(parts);
  }
  // Adds no admin header of its own, so the public routes called through it are shown to answer
  // without a session.
  std::optional<test::HttpAnswer> get(std::string_view target,
                                      std::vector<std::pair<std::string, std::string>> headers = {}) {
    return test::http_request(api_.port(), "GET", target, std::move(headers));
  }

  // Must stay declared before api_, which takes its path during construction. Members are
  // destroyed in reverse order, so the server goes before the directory it was given.
  test::ScratchDir dir_;
  OpsApi api_{dir_.path().string()};
};

// A number belongs to a commit, not to a platform: abcdef1 gets 1 on Linux and again on Darwin,
// 1234567 gets 2, and an upload without a commit takes the next number, 3.
TEST_F(DeployerReleases, NumbersFollowTheCommitAcrossPlatforms) {
  auto a = upload_release("linux-x86_64", "ABCDEF1+dirty", "linux-one", {{"version", "1.2.3-rc.1"}, {"notes", " n "}});
  ASSERT_EQ(a.status, 201) << a.text;
  // The commit is stored in lower case without its "+dirty" suffix. That is what lets the later
  // Darwin upload of plain "abcdef1" match it and share number 1.
  EXPECT_EQ(a.body["commit"], "abcdef1");
  EXPECT_EQ(a.body["version"], "1");
  // The version sent by the client is kept under this key only; "version" holds the number the
  // server assigned.
  EXPECT_EQ(a.body["source_version"], "1.2.3-rc.1");
  EXPECT_EQ(a.body["notes"], "n");
  EXPECT_EQ(a.body["sha256"], crypto::sha256_hex("linux-one"));
  EXPECT_EQ(a.body["size"], 9);
  EXPECT_EQ(a.body["uploaded_by"], "tester");
  EXPECT_FALSE(a.body.contains("installer_name"));

  auto b = upload_release("darwin-aarch64", "abcdef1", "mac-one");
  ASSERT_EQ(b.status, 201) << b.text;
  EXPECT_EQ(b.body["version"], "1");
  auto c = upload_release("linux-x86_64", "1234567", "linux-two");
  ASSERT_EQ(c.status, 201) << c.text;
  EXPECT_EQ(c.body["version"], "2");
  auto d = upload_release("linux-x86_64", "", "no-commit");
  EXPECT_EQ(d.body["version"], "3");

  EXPECT_EQ(slurp(release_dir() / "linux-x86_64" / "2.bin"), "linux-two");
  struct stat st {};
  ASSERT_EQ(::stat((release_dir() / "linux-x86_64" / "2.bin").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: owner may write,
  // everyone may read.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((release_dir() / "linux-x86_64").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Nothing of the spooled body or the parts is left beside the releases.
  EXPECT_EQ(settled_tree(release_dir()), (std::set<std::string>{"index.json", "darwin-aarch64/1.bin", "linux-x86_64/1.bin",
                                                        "linux-x86_64/2.bin", "linux-x86_64/3.bin"}));

  auto list = api_.call("GET", "/api/deployer-releases");
  ASSERT_EQ(list.status, 200);
  std::vector<std::string> order;
  for (const auto& r : list.body["releases"]) order.push_back(r["platform"].get<std::string>() + "/" + r["version"].get<std::string>());
  // Platforms come in alphabetical order and, within one, the highest number first. Upload order
  // would have put linux-x86_64/1 at the front.
  EXPECT_EQ(order, (std::vector<std::string>{"darwin-aarch64/1", "linux-x86_64/3", "linux-x86_64/2", "linux-x86_64/1"}));
  EXPECT_EQ(list.body["latest"], base::Json({{"darwin-aarch64", "1"}, {"linux-x86_64", "3"}}));
}

// Each row holds a single fault and is otherwise a form the server takes, so the expected text
// points to one check. The comparison covers the whole JSON body, so an extra key would fail too.
TEST_F(DeployerReleases, BadUploadsGetTheirTextAndWriteNothing) {
  struct Case {
    std::vector<Part> parts;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"platform", "Linux"}, {"binary", "x", "f"}}, "platform must look like darwin-aarch64"},
      {{{"platform", "l"}, {"binary", "x", "f"}}, "platform must look like darwin-aarch64"},
      {{{"platform", "linux-x86_64"}, {"version", "-x"}, {"binary", "x", "f"}}, "invalid version"},
      {{{"platform", "linux-x86_64"}, {"version", std::string(65, 'a')}, {"binary", "x", "f"}}, "invalid version"},
      {{{"platform", "linux-x86_64"}, {"commit", "xyz"}, {"binary", "x", "f"}}, "commit must be a 6-40 char git hash"},
      {{{"platform", "linux-x86_64"}}, "missing binary file field"},
      {{{"platform", "linux-x86_64"}, {"binary", "", "f"}}, "binary size out of range"},
      {{{"platform", "linux-x86_64"}, {"binary", "x", "f"}, {"installer", "", "i.dmg"}}, "installer size out of range"},
  };
  for (const auto& c : cases) {
    auto r = upload(c.parts);
    EXPECT_EQ(r.status, 400) << c.error;
    EXPECT_EQ(r.body, base::Json({{"error", c.error}})) << r.text;
  }
  // Not a form at all.
  auto r = test::http_request(api_.port(), "POST", "/api/deployer-releases",
                              {{"X-Test-Admin", "yes"}, {"Content-Type", "application/json"}}, "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(base::Json::parse(r->body)["error"], "could not read upload (body too large or not multipart form-data)");
  // Empty means that not even index.json was created by the refused uploads. The check also holds
  // when the release directory does not exist.
  EXPECT_TRUE(settled_tree(release_dir()).empty());

  // Without a session: refused on the headers, nothing spooled.
  auto anonymous = upload({{"platform", "linux-x86_64"}, {"binary", "x", "f"}}, false);
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_TRUE(settled_tree(release_dir()).empty());
}

// Announces one byte more than the limit and then sends no body at all. The 413 can therefore rest
// only on the Content-Length header; a server that waited for the body would have nothing to read.
TEST_F(DeployerReleases, ABodyBeyondTheCapIsRefusedBeforeItIsRead) {
  test::HttpConnection c(api_.port());
  ASSERT_TRUE(c.send_raw("POST /api/deployer-releases HTTP/1.1\r\nHost: x\r\nX-Test-Admin: yes\r\n"
                         "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: " +
                         std::to_string(releases::kUploadBodyLimit + 1) + "\r\n\r\n"));
  auto r = c.read_answer();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_TRUE(settled_tree(release_dir()).empty());
}

TEST_F(DeployerReleases, InstallersAreKeptReplacedAndServedUnderASafeName) {
  // Quote and backslash escaped in the part's header, as clients send them,
  // and control characters that a header can carry.
  auto a = upload_release("darwin-aarch64", "abcdef1", "mac",
                          {{"installer", "dmg-bytes", "a\\\"\x01\x7f\\\\X-Evil: 1.dmg"}});
  ASSERT_EQ(a.status, 201) << a.text;
  // After unescaping, the name is a, a quote, bytes 0x01 and 0x7f, a backslash, then the rest.
  // Those four characters each become an underscore, while the space and the colon stay.
  EXPECT_EQ(a.body["installer_name"], "a____X-Evil: 1.dmg");
  EXPECT_EQ(a.body["installer_size"], 9);

  auto got = get("/api/public/deployer/installer/darwin-aarch64");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "dmg-bytes");
  EXPECT_EQ(got->header("x-checksum-sha256"), crypto::sha256_hex("dmg-bytes"));
  EXPECT_EQ(got->header("content-disposition"), "attachment; filename=\"a____X-Evil: 1.dmg\"");
  // The text after the replaced characters stays inside the file name and does not turn into a
  // header of its own.
  EXPECT_EQ(got->header("x-evil"), "");

  auto spaced = upload_release("linux-x86_64", "abcdef2", "lin", {{"installer", "deb", "tlo setup.deb"}});
  EXPECT_EQ(spaced.body["installer_name"], "tlo setup.deb");

  // The same commit again without an installer: the stale installer goes.
  ASSERT_TRUE(std::filesystem::exists(release_dir() / "darwin-aarch64" / "1.installer"));
  auto again = upload_release("darwin-aarch64", "abcdef1", "mac-2");
  ASSERT_EQ(again.status, 201);
  // The commit already has number 1, so the upload replaces that release in place instead of
  // taking a new number.
  EXPECT_EQ(again.body["version"], "1");
  EXPECT_FALSE(std::filesystem::exists(release_dir() / "darwin-aarch64" / "1.installer"));
  auto none = get("/api/public/deployer/installer/darwin-aarch64");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);
  EXPECT_EQ(base::Json::parse(none->body), base::Json({{"error", "no installer for platform"}}));
  // One entry per platform and version: the replaced one moved to the end.
  auto list = api_.call("GET", "/api/deployer-releases");
  // Three uploads leave two entries, darwin-aarch64/1 and linux-x86_64/2, because the repeated
  // commit did not add one.
  EXPECT_EQ(list.body["releases"].size(), 2u);
}

TEST_F(DeployerReleases, PublicFeedAndDownloads) {
  std::string big;
  // Since 13 is odd, the low byte runs through all 256 values every 256 steps. The 307200 bytes
  // thus include zeros and line breaks, which a text-minded upload or download would damage.
  for (int i = 0; i < 300 * 1024; ++i) big.push_back(static_cast<char>(i * 13));
  ASSERT_EQ(upload_release("linux-x86_64", "", "old").status, 201);
  ASSERT_EQ(upload_release("linux-x86_64", "abcdef1", big).status, 201);

  auto feed = get("/api/public/deployer/latest");
  ASSERT_TRUE(feed);
  const auto platforms = base::Json::parse(feed->body)["platforms"];
  // The first upload is number 1 and the second number 2, so the feed shows only 2. Its url
  // carries no version, and the download below shows that such a url serves the latest release.
  EXPECT_EQ(platforms, base::Json({{"linux-x86_64",
                                    {{"version", "2"},
                                     {"sha256", crypto::sha256_hex(big)},
                                     {"size", big.size()},
                                     {"url", "/api/public/deployer/download/linux-x86_64"},
                                     {"commit", "abcdef1"}}}}));

  auto latest = get("/api/public/deployer/download/linux-x86_64");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->status, 200);
  EXPECT_EQ(latest->header("content-type"), "application/octet-stream");
  EXPECT_EQ(latest->header("content-disposition"), "attachment; filename=\"tlo-linux-x86_64-2\"");
  EXPECT_EQ(latest->header("x-checksum-sha256"), crypto::sha256_hex(latest->body));
  EXPECT_TRUE(latest->body == big);

  auto first = get("/api/public/deployer/download/linux-x86_64?version=1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "old");
  EXPECT_EQ(first->header("content-disposition"), "attachment; filename=\"tlo-linux-x86_64-1\"");

  // A resumed download: the part, with the digest of the whole file.
  auto part = get("/api/public/deployer/download/linux-x86_64", {{"Range", "bytes=1000-"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->header("x-checksum-sha256"), crypto::sha256_hex(big));
  // Range offsets count from zero, so "bytes=1000-" skips the first 1000 bytes and yields the
  // remaining 306200.
  EXPECT_TRUE(part->body == big.substr(1000));

  // A repeat download hashes nothing again.
  const auto hashed = api_.admin().server().areas().releases->digests().counts().hashed;
  ASSERT_TRUE(get("/api/public/deployer/download/linux-x86_64"));
  // The earlier downloads of this release have already caused its digest to be computed, so the
  // counter must stand still across this request.
  EXPECT_EQ(api_.admin().server().areas().releases->digests().counts().hashed, hashed);

  // Covers a number that does not exist, names with dots or an encoded slash, an encoded ".." as
  // platform and a platform without releases. All get the same 404, with no checksum header.
  for (const std::string target :
       {"/api/public/deployer/download/linux-x86_64?version=9", "/api/public/deployer/download/linux-x86_64?version=..",
        "/api/public/deployer/download/linux-x86_64?version=.hidden",
        "/api/public/deployer/download/linux-x86_64?version=1%2F2", "/api/public/deployer/download/%2E%2E",
        "/api/public/deployer/download/windows-x86_64", "/api/public/deployer/installer/linux-x86_64?version=../1"}) {
    auto r = get(target);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->status, 404) << target;
    EXPECT_EQ(r->header("x-checksum-sha256"), "") << target;
  }
}

TEST_F(DeployerReleases, DeleteRemovesTheEntryAndItsFiles) {
  ASSERT_EQ(upload_release("linux-x86_64", "", "one", {{"installer", "i", "i.deb"}}).status, 201);
  // These run before the real delete, while release 1 still exists. An unknown number and
  // malformed names get the same answer, and none of them may remove anything.
  for (const std::string target : {"/api/deployer-releases/linux-x86_64/2", "/api/deployer-releases/Linux/1",
                                   "/api/deployer-releases/linux-x86_64/.hidden"}) {
    auto r = api_.call("DELETE", target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, base::Json({{"error", "release not found"}})) << target;
  }
  auto r = api_.call("DELETE", "/api/deployer-releases/linux-x86_64/1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, base::Json({{"status", "deleted"}}));
  // Deleting the last release leaves an index holding an empty array, not a missing file. The
  // check after it shows that both the executable and the installer are gone.
  EXPECT_EQ(slurp(release_dir() / "index.json"), "[]");
  EXPECT_EQ(settled_tree(release_dir()), std::set<std::string>{"index.json"});
  EXPECT_EQ(api_.call("GET", "/api/deployer-releases").body["releases"], base::Json::array());
}

TEST_F(DeployerReleases, ADamagedIndexRefusesChangesAndStaysAsItIs) {
  ASSERT_EQ(upload_release("linux-x86_64", "", "one").status, 201);
  const std::string damaged = "[{\"platform\": \"linux-x86_64\", \"vers";
  // The stream is a temporary, so it is flushed and closed at the end of this statement. The next
  // request therefore finds the cut-off JSON on disk.
  std::ofstream(release_dir() / "index.json", std::ios::binary | std::ios::trunc) << damaged;

  auto up = upload_release("linux-x86_64", "", "two");
  EXPECT_EQ(up.status, 500);
  // Only the start is compared, because the rest of the message is the detail of the read failure.
  EXPECT_TRUE(up.body["error"].get<std::string>().starts_with("release index unreadable: ")) << up.text;
  auto del = api_.call("DELETE", "/api/deployer-releases/linux-x86_64/1");
  EXPECT_EQ(del.status, 500);
  EXPECT_EQ(slurp(release_dir() / "index.json"), damaged);
  EXPECT_EQ(slurp(release_dir() / "linux-x86_64" / "1.bin"), "one");
  EXPECT_EQ(settled_tree(release_dir()), (std::set<std::string>{"index.json", "linux-x86_64/1.bin"}));

  // Readers see no releases.
  auto list = api_.call("GET", "/api/deployer-releases");
  EXPECT_EQ(list.status, 200);
  // With an unreadable index the list is null, whereas after the last delete it is an empty array.
  // The public feed below still answers with an empty object.
  EXPECT_TRUE(list.body["releases"].is_null());
  auto feed = get("/api/public/deployer/latest");
  EXPECT_EQ(base::Json::parse(feed->body), base::Json({{"platforms", base::Json::object()}}));
}

// The largest executable, streamed to the listener piece by piece as a
// client would send it.
TEST_F(DeployerReleases, AnExecutableOfExactlyTheLimitIsAccepted) {
  // The form is written by hand here so that the executable never has to be in memory as a whole.
  // Head, payload and tail must add up to exactly the Content-Length sent below.
  const std::string head = "--" + std::string(kBoundary) +
                           "\r\nContent-Disposition: form-data; name=\"platform\"\r\n\r\nlinux-x86_64\r\n--" +
                           std::string(kBoundary) +
                           "\r\nContent-Disposition: form-data; name=\"binary\"; filename=\"tlo\"\r\n\r\n";
  const std::string tail = "\r\n--" + std::string(kBoundary) + "--\r\n";
  const std::uint64_t size = releases::kMaxReleaseFileBytes;
  test::HttpConnection c(api_.port(), std::chrono::seconds(120));
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send_raw("POST /api/deployer-releases HTTP/1.1\r\nHost: x\r\nX-Test-Admin: yes\r\n"
                         "Content-Type: multipart/form-data; boundary=" + std::string(kBoundary) +
                         "\r\nContent-Length: " + std::to_string(head.size() + size + tail.size()) + "\r\n\r\n" + head));
  const std::string piece(1 << 20, 'z');
  // Sends 1 MiB at a time and never shortens the last piece. This matches the announced length
  // only while kMaxReleaseFileBytes is a multiple of 1 MiB.
  for (std::uint64_t sent = 0; sent < size; sent += piece.size()) ASSERT_TRUE(c.send_raw(piece));
  ASSERT_TRUE(c.send_raw(tail));
  auto r = c.read_answer();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 201) << r->body;
  EXPECT_EQ(base::Json::parse(r->body)["size"], size);
  EXPECT_EQ(std::filesystem::file_size(release_dir() / "linux-x86_64" / "1.bin"), size);
  EXPECT_EQ(settled_tree(release_dir()), (std::set<std::string>{"index.json", "linux-x86_64/1.bin"}));
}

// A download that has started keeps the bytes and the checksum it began
// with, whatever upload replaces the release meanwhile.
TEST_F(DeployerReleases, ARunningDownloadKeepsItsBytesWhenTheReleaseIsReplaced) {
  // Larger than what loopback's socket buffers hold, so most of it is still
  // to be sent when the release is replaced.
  const std::string old_bytes(24 << 20, 'o');
  ASSERT_EQ(upload_release("linux-x86_64", "abcdef1", old_bytes).status, 201);

  test::HttpConnection slow(api_.port(), std::chrono::seconds(60));
  ASSERT_TRUE(slow.connected());
  ASSERT_TRUE(slow.send_raw("GET /api/public/deployer/download/linux-x86_64 HTTP/1.1\r\nHost: x\r\n\r\n"));
  char first[1024];
  boost::system::error_code ec;
  // Having some bytes in hand proves that the answer has begun before the replacement is uploaded.
  // Nothing more is read until that upload is done, so the transfer stays unfinished.
  std::size_t got = slow.socket().read_some(boost::asio::buffer(first), ec);
  ASSERT_FALSE(ec);
  ASSERT_GT(got, 0u);

  // The same commit means the same number, so this replaces the very release being sent. Both
  // contents are 24 MiB long, so only the bytes and the digest can tell them apart.
  ASSERT_EQ(upload_release("linux-x86_64", "abcdef1", std::string(24 << 20, 'n')).status, 201);

  std::string rest(first, got);
  for (;;) {
    char buf[64 * 1024];
    std::size_t n = slow.socket().read_some(boost::asio::buffer(buf), ec);
    if (ec) break;
    rest.append(buf, n);
    // Stops once the body is complete, since the connection may stay open after the answer. The
    // size test comes first and spares the header search while too little has arrived; the 4 skips
    // the blank line's "\r\n\r\n".
    if (rest.size() >= old_bytes.size() && rest.find("\r\n\r\n") != std::string::npos &&
        rest.size() - (rest.find("\r\n\r\n") + 4) >= old_bytes.size())
      break;
  }
  const auto head_end = rest.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  const std::string head = rest.substr(0, head_end);
  const std::string body = rest.substr(head_end + 4);
  EXPECT_NE(head.find("X-Checksum-SHA256: " + crypto::sha256_hex(old_bytes)), std::string::npos) << head;
  EXPECT_EQ(body.size(), old_bytes.size());
  EXPECT_TRUE(body == old_bytes);
}

}  // namespace
}  // namespace cvbgp::api::testing
