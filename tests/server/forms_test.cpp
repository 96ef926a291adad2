// The parsing of request targets and forms: what is accepted, what it decodes to, and what is
// refused as a whole.

#include "server/web/forms.h"

#include <gtest/gtest.h>

namespace brindle::server {
namespace {

// One bad field refuses the whole form, so callers never get a partly decoded one. Empty pieces
// between ampersands are skipped, and a name without "=" gets an empty value, but an empty name or
// a repeated name is refused. Escapes are judged by what they decode to, so the bytes must form
// valid UTF-8 without control characters.
TEST(FormsTest, FormsDecodeOrAreRefusedWhole) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string encoded;
    std::optional<Fields> expected;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"", Fields{}},
      {"token=abc", Fields{{"token", "abc"}}},
      {"token=a%20b+c", Fields{{"token", "a b c"}}},
      {"a=1&&b=2&", Fields{{"a", "1"}, {"b", "2"}}},
      {"flag", Fields{{"flag", ""}}},
      {"x=%3D%26", Fields{{"x", "=&"}}},
      {"name=%C3%A9t%C3%A9", Fields{{"name", "\xC3\xA9t\xC3\xA9"}}},
      {"emoji=%F0%9F%98%80", Fields{{"emoji", "\xF0\x9F\x98\x80"}}},
      {"a=%", std::nullopt},
      {"a=%4", std::nullopt},
      {"a=%g0", std::nullopt},
      {"=value", std::nullopt},
      {"a=1&a=2", std::nullopt},
      {"a=%00", std::nullopt},           // NUL
      {"a=%0A", std::nullopt},           // a control character
      {"a=%C0%AF", std::nullopt},        // overlong "/"
      {"a=%ED%A0%80", std::nullopt},     // a surrogate
      {"a=%F4%90%80%80", std::nullopt},  // beyond U+10FFFF
      {"a=%E2%82", std::nullopt},        // cut short
      {"a=\xFF", std::nullopt},          // raw invalid byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    const std::optional<Form> form = Form::Parse(c.encoded);
    // Whether there is a result must agree first, because expected is dereferenced below whenever
    // a form came back. A mismatch ends the test, so later cases are not run.
    ASSERT_EQ(form.has_value(), c.expected.has_value());
    if (form) {
      EXPECT_EQ(form->Fields(), *c.expected);
    }
  }

  std::string many;
  // The <= makes one field more than the limit: with a limit of 3 it would write f0 to f3. The
  // names differ so that the count, not a repeated name, is what gets the form refused.
  for (size_t i = 0; i <= Form::kMaxFields; ++i) many += "f" + std::to_string(i) + "=1&";
  EXPECT_FALSE(Form::Parse(many));
}

TEST(FormsTest, EncodingRoundTripsAndMergeRefusesClashes) {
  // Holds the characters that carry meaning in a form. Left unencoded, the "&" would start a
  // second field and "%e/" would be a broken escape.
  const std::string text = "a b&c=d%e/\xC3\xA9~";
  const std::optional<Form> form = Form::Parse("k=" + FormEncode(text));
  ASSERT_TRUE(form);
  EXPECT_EQ(form->Get("k"), text);
  EXPECT_FALSE(form->Get("missing"));

  Form body = *Form::Parse("token=t");
  EXPECT_TRUE(body.Merge(*Form::Parse("avatar_id=2")));
  EXPECT_EQ(body.Get("avatar_id"), "2");
  // A name present on both sides makes Merge return false, and the value already in the body
  // stays.
  EXPECT_FALSE(body.Merge(*Form::Parse("token=u")));
  EXPECT_EQ(body.Get("token"), "t");
}

// Dot segments are looked for after decoding, so "%2e%2e" is refused like "..". An encoded slash
// is refused even in "a%2Fb", since decoding it would turn one segment into two. Doubled slashes
// are kept as they are, and a target that does not begin with "/" is refused, full URLs included.
TEST(FormsTest, RequestTargetsKeepInsideTheirFolder) {
  struct Case {
    std::string target;
    std::optional<std::string> path;  // nothing: refused
    std::string query;
  };
  const std::vector<Case> cases = {
      {"/brindleapi/getconfig", "/brindleapi/getconfig", ""},
      {"/brindleapi/setavatar?token=a&avatar_id=2", "/brindleapi/setavatar", "token=a&avatar_id=2"},
      {"/brindleapi/get%41vatars", "/brindleapi/getAvatars", ""},
      {"/a+b", "/a+b", ""},  // "+" is a space only in forms
      {"/", "/", ""},
      {"/a//b/", "/a//b/", ""},
      {"/x?", "/x", ""},
      {"brindleapi/getconfig", std::nullopt, ""},
      {"http://host/brindleapi/getconfig", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"/brindleapi/avatars/../getconfig", std::nullopt, ""},
      {"/brindleapi/./getconfig", std::nullopt, ""},
      {"/brindleapi/avatars/%2e%2e/x", std::nullopt, ""},
      {"/brindleapi/avatars/..%2Fsecret", std::nullopt, ""},
      {"/brindleapi/avatars/a%2Fb", std::nullopt, ""},
      {"/brindleapi/avatars/%00.png", std::nullopt, ""},
      {"/brindleapi/avatars/%FF.png", std::nullopt, ""},
      {"/brindleapi/avatars/%zz", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::optional<RequestTarget> target = ParseRequestTarget(c.target);
    ASSERT_EQ(target.has_value(), c.path.has_value());
    if (!target) continue;
    EXPECT_EQ(target->path, *c.path);
    // The query comes back without its "?" and is empty both for "/x?" and when there is none.
    EXPECT_EQ(target->query, c.query);
  }
}

}  // namespace
}  // namespace brindle::server
