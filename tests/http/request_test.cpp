/*
 * Turns hand-built messages into requests without a listener and checks how the target, query,
 * form, cookies and multipart body are read. make() passes a message through
 * Request::from_message, the step that splits and decodes the target and can refuse it. The
 * multipart tests call the parser directly on the body from upload_body(), once as it stands and
 * once cut or mislabelled so that each parse fails for a known reason.
 */
#include "http/request.hpp"

#include <gtest/gtest.h>

#include "http/multipart.hpp"
#include "http/url.hpp"

namespace cvbgp::http {
namespace {

Request make(Verb method, std::string target, std::vector<std::pair<std::string, std::string>> headers = {},
             std::string body = {}) {
  Message m{method, target, 11};
  // insert() adds a field beside an earlier one of the same name, where set() would replace it.
  // The request with two Cookie headers needs both.
  for (auto& [k, v] : headers) m.insert(k, v);
  m.body() = std::move(body);
  auto r = Request::from_message(std::move(m));
  // An ASSERT can't be used in a function that returns a value. A refused message is reported here
  // and the caller goes on with an empty request.
  EXPECT_TRUE(r) << target;
  return r ? std::move(*r) : Request{};
}

TEST(PercentDecode, Table) {
  struct Case {
    std::string in;
    bool plus;
    std::optional<std::string> want;
  };
  // A missing value means the input must be refused as a whole: "100%" and "%4" lack hex digits
  // and "%zz" has wrong ones. Empty input is valid and decodes to an empty string.
  const std::vector<Case> cases = {
      {"2001%3Adb8%3A%3A%2F32", false, "2001:db8::/32"},
      {"a+b", false, "a+b"},
      {"a+b", true, "a b"},
      {"%41%62", false, "Ab"},
      {"100%", false, std::nullopt},
      {"%4", false, std::nullopt},
      {"%zz", false, std::nullopt},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto got = percent_decode(c.in, c.plus);
    if (c.want) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, *c.want) << c.in;
    } else {
      EXPECT_FALSE(got) << c.in;
    }
  }
  // Escaping works on bytes, so é, two bytes in UTF-8, becomes %C3%A9.
  EXPECT_EQ(query_escape("bgp.tool & co/é"), "bgp.tool+%26+co%2F%C3%A9");
  // A path segment keeps a blank as %20 (paths don't decode "+") and "/" inside.
  EXPECT_EQ(segment_escape("a b/c+d%é"), "a%20b%2Fc%2Bd%25%C3%A9");
  EXPECT_EQ(segment_escape("ams-1.x_~"), "ams-1.x_~");
}

TEST(RequestTarget, PathsAndQueries) {
  struct Case {
    std::string target;
    std::string path;
    std::string raw_query;
  };
  // An absolute target loses its scheme and host, and a bare host stands for "/". The path comes
  // back decoded, the query as it was sent.
  const std::vector<Case> cases = {
      {"/api/peers?ip=192.0.2.1&x", "/api/peers", "ip=192.0.2.1&x"},
      {"/a%20b/", "/a b/", ""},
      {"http://host:8080/health?z=1", "/health", "z=1"},
      {"HTTPS://host", "/", ""},
      {"/", "/", ""},
  };
  for (const auto& c : cases) {
    Request r = make(Verb::get, c.target);
    EXPECT_EQ(r.path(), c.path) << c.target;
    EXPECT_EQ(r.raw_query(), c.raw_query) << c.target;
  }
  // The last one has a query straight after the host with no path between, and is refused although
  // a bare host is accepted.
  for (std::string bad : {"*", "health", "/%zz", "http://host?x=1"}) {
    EXPECT_FALSE(Request::from_message(Message{Verb::get, bad, 11})) << bad;
  }
}

TEST(RequestHelpers, QueryFormCookieHeader) {
  // The first of two equal names wins, so name gives "a b" and not "second". A name with an empty
  // value or no "=" reads as an empty string, which callers can tell from an absent one.
  Request r = make(Verb::post, "/x?name=a+b&name=second&empty=&flag&pct=%2F",
                   {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                    {"Cookie", "oauth_state=abc; bgp_session=\"v%7C1\""},
                    {"Cookie", "other=2"},
                    {"X-CV-Admin-Key", "key"}},
                   "platform=linux-x86_64&notes=a%26b+c");
  EXPECT_EQ(r.query("name"), "a b");
  EXPECT_EQ(r.query("empty"), "");
  EXPECT_EQ(r.query("flag"), "");
  EXPECT_EQ(r.query("pct"), "/");
  EXPECT_EQ(r.query("absent"), std::nullopt);
  EXPECT_EQ(r.form("platform"), "linux-x86_64");
  EXPECT_EQ(r.form("notes"), "a&b c");
  EXPECT_EQ(r.form("name"), std::nullopt);  // the body only
  EXPECT_EQ(r.cookie("bgp_session"), "v%7C1");  // raw: unescaping is the caller's
  EXPECT_EQ(r.cookie("oauth_state"), "abc");
  EXPECT_EQ(r.cookie("other"), "2");
  EXPECT_EQ(r.cookie("missing"), std::nullopt);
  EXPECT_EQ(r.header("x-cv-admin-key"), "key");
  EXPECT_EQ(r.header("X-Missing"), "");

  // The same kind of body under another content type isn't read as a form.
  Request json_body = make(Verb::post, "/x", {{"Content-Type", "application/json"}}, "platform=x");
  EXPECT_EQ(json_body.form("platform"), std::nullopt);
}

// The data part has a NUL, line breaks and "--X", a prefix of the delimiter "--XyZ", so a parser
// that stops early at any of them returns short data. The explicit length 13 is needed because a
// plain literal would end at the NUL.
std::string upload_body() {
  return "preamble\r\n"
         "--XyZ\r\n"
         "Content-Disposition: form-data; name=\"platform\"\r\n\r\n"
         "linux-x86_64\r\n"
         "--XyZ\r\n"
         "Content-Disposition: form-data; name=\"binary\"; filename=\"tlo \\\"v2\\\"\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         std::string("\0\r\n--X\r\nbytes", 13) +
         "\r\n"
         "--XyZ--\r\n";
}

TEST(Multipart, FieldsAndFiles) {
  const std::string body = upload_body();  // parts point into it
  auto form = MultipartForm::parse("multipart/form-data; boundary=XyZ", body);
  ASSERT_TRUE(form) << form.error().message();
  EXPECT_EQ(form->field("platform"), "linux-x86_64");
  // A part sent with a filename is not found as a field, only through file().
  EXPECT_EQ(form->field("binary"), std::nullopt);
  const FormPart* bin = form->file("binary");
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ(bin->filename, "tlo \"v2\"");
  EXPECT_EQ(bin->content_type, "application/octet-stream");
  EXPECT_EQ(bin->data, std::string_view("\0\r\n--X\r\nbytes", 13));
  EXPECT_EQ(form->file("installer"), nullptr);

  // The media type matches in any case, the boundary may be quoted, and other parameters may
  // precede it. The preamble isn't counted as a part.
  auto quoted = MultipartForm::parse("Multipart/Form-Data; charset=utf-8; boundary=\"XyZ\"", body);
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->parts().size(), 2u);
}

TEST(Multipart, MalformedBodiesFail) {
  std::string body = upload_body();
  struct Case {
    std::string type;
    std::string body;
    std::string error_part;
  };
  // The closing "\r\n--XyZ--\r\n" is 11 bytes, so cutting 12 also removes the last data byte and
  // leaves the second part without an end.
  const std::vector<Case> cases = {
      {"application/json", body, "not multipart/form-data"},
      {"multipart/form-data", body, "no boundary"},
      {"multipart/form-data; boundary=Other", body, "no opening boundary"},
      {"multipart/form-data; boundary=XyZ", body.substr(0, body.size() - 12), "body ends inside a part"},
      {"multipart/form-data; boundary=XyZ", "--XyZ\r\nContent-Disposition: form-data; name=a", "not terminated"},
      {"multipart/form-data; boundary=XyZ", "--XyZ\r\nno header colon\r\n\r\nx\r\n--XyZ--", "malformed part header"},
      {"multipart/form-data; boundary=XyZ", "--XyZjunk", "malformed boundary line"},
  };
  for (const auto& c : cases) {
    auto form = MultipartForm::parse(c.type, c.body);
    ASSERT_FALSE(form) << c.error_part;
    // Matching the message shows that the intended check refused the body and not an earlier one.
    EXPECT_NE(form.error().message().find(c.error_part), std::string::npos) << form.error().message();
  }
}

}  // namespace
}  // namespace cvbgp::http
