/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The pieces of velkor-rtsp's authentication that need no server: digest
// headers and responses (RFC 7616), nonces, the slow-down of wrong answers
// and the credentials file.  Plain units: they run under the sanitizers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "credentials.h"
#include "digest.h"
#include "login_guard.h"

namespace velkor::server {
namespace {

using Params = std::map<std::string, std::string>;

TEST(DigestHeader, ParsesAuthParamsAndRefusesWhatReadsTwoWays) {
  Params p;
  ASSERT_TRUE(parse_digest(
      R"(Digest username="Mu\"fasa", realm="a, b", nc=00000001, QOP=auth ,uri="/x",,)", &p));
  EXPECT_EQ(p["username"], "Mu\"fasa");
  EXPECT_EQ(p["realm"], "a, b");
  EXPECT_EQ(p["nc"], "00000001");
  EXPECT_EQ(p["qop"], "auth");
  EXPECT_EQ(p["uri"], "/x");
  for (const char *bad : {"Basic dXNlcjpwYXNz", "Digest", "Digestusername=\"a\"",
                          "Digest username=\"a\", username=\"b\"", "Digest username=\"a",
                          "Digest username", "Digest =x", "Digest a=b c=d"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_digest(bad, &p));
  }
}

// RFC 7616 3.9.1: the example's responses, SHA-256 and MD5.
TEST(DigestHeader, ComputesTheResponsesOfRfc7616) {
  const std::string a1 = "Mufasa:http-auth@example.org:Circle of Life";
  const std::string nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
  const std::string cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
  EXPECT_EQ(digest_response(DigestAlgorithm::kMd5, digest_hex(DigestAlgorithm::kMd5, a1), nonce,
                            "00000001", cnonce, "auth", "GET", "/dir/index.html"),
            "8ca523f5e9506fed4657c9700eebdbec");
  EXPECT_EQ(digest_response(DigestAlgorithm::kSha256, digest_hex(DigestAlgorithm::kSha256, a1),
                            nonce, "00000001", cnonce, "auth", "GET", "/dir/index.html"),
            "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
}

TEST(DigestNonce, IsBoundToTheSecretAndGoesStale) {
  const NonceMint mint("secret one"), other("secret two");
  const gint64 t = 1000 * G_USEC_PER_SEC, life = 60 * G_USEC_PER_SEC;
  const std::string nonce = mint.make(t);
  EXPECT_EQ(mint.check(nonce, t + life, life), NonceMint::State::kFresh);
  EXPECT_EQ(mint.check(nonce, t + life + 1, life), NonceMint::State::kStale);
  EXPECT_EQ(other.check(nonce, t, life), NonceMint::State::kForged);
  // A later time of issue under the same MAC, or one from the future.
  std::string moved = nonce;
  moved[15] = moved[15] == '0' ? '1' : '0';
  EXPECT_EQ(mint.check(moved, t + 100, life), NonceMint::State::kForged);
  EXPECT_EQ(mint.check(nonce, t - 1, life), NonceMint::State::kForged);
  EXPECT_EQ(mint.check("", t, life), NonceMint::State::kForged);
  EXPECT_EQ(mint.check(nonce.substr(1), t, life), NonceMint::State::kForged);
}

TEST(DigestNonce, CountsMustGrowAndTheTableStaysBounded) {
  NonceCounts counts(2);
  EXPECT_TRUE(counts.advance("a", 1));
  EXPECT_FALSE(counts.advance("a", 1));
  EXPECT_TRUE(counts.advance("a", 3));
  EXPECT_FALSE(counts.advance("a", 2));
  EXPECT_TRUE(counts.advance("b", 1));
  EXPECT_TRUE(counts.advance("c", 1));  // "a" is forgotten: the oldest
  EXPECT_FALSE(counts.advance("c", 1));
  EXPECT_FALSE(counts.advance("b", 1));
}

// One user's header against every way it can be wrong.
TEST(DigestCheck, TakesOnlyTheRightAnswerForThisRequest) {
  const NonceMint mint("k");
  const gint64 now = 500 * G_USEC_PER_SEC, life = 60 * G_USEC_PER_SEC;
  const std::string realm = "velkor-rtsp", url = "rtsp://127.0.0.1:8554/jpeg";
  const std::string a1 = "alice:" + realm + ":a1";
  const DigestSecrets both{digest_hex(DigestAlgorithm::kMd5, a1),
                           digest_hex(DigestAlgorithm::kSha256, a1)};
  const DigestSecrets md5_only{both.md5_ha1, ""};
  const std::string nonce = mint.make(now - 10), old = mint.make(now - life - 1);
  // A header as a client makes it; edit changes it before the response is
  // computed (sign: after).
  auto header = [&](DigestAlgorithm a, const std::string &n, const std::string &nc,
                    const std::string &uri, const std::string &password) {
    const std::string ha1 = digest_hex(a, "alice:" + realm + ":" + password);
    Params p{{"username", "alice"}, {"realm", realm}, {"nonce", n}, {"uri", uri}};
    if (a == DigestAlgorithm::kSha256) p["algorithm"] = "SHA-256";
    if (!nc.empty()) p.insert({{"qop", "auth"}, {"nc", nc}, {"cnonce", "c0ffee"}});
    p["response"] = digest_response(a, ha1, n, nc, nc.empty() ? "" : "c0ffee",
                                    nc.empty() ? "" : "auth", "DESCRIBE", uri);
    return p;
  };
  const auto kMd5 = DigestAlgorithm::kMd5, kSha = DigestAlgorithm::kSha256;
  struct Case {
    const char *what;
    Params params;
    DigestSecrets secrets;
    DigestVerdict verdict;
  };
  Params other_realm = header(kMd5, nonce, "", url, "a1");
  other_realm["realm"] = "elsewhere";
  Params sess = header(kMd5, nonce, "00000001", url, "a1");
  sess["algorithm"] = "MD5-sess";
  Params auth_int = header(kMd5, nonce, "00000001", url, "a1");
  auth_int["qop"] = "auth-int";
  Params no_uri = header(kMd5, nonce, "", url, "a1");
  no_uri.erase("uri");
  const Case cases[] = {
      {"RFC 2069 form, MD5", header(kMd5, nonce, "", url, "a1"), both, DigestVerdict::kOk},
      {"qop=auth, MD5", header(kMd5, nonce, "00000001", url, "a1"), both, DigestVerdict::kOk},
      {"qop=auth, SHA-256", header(kSha, nonce, "00000001", url, "a1"), both, DigestVerdict::kOk},
      {"uri as an absolute path", header(kMd5, nonce, "", "/jpeg", "a1"), both, DigestVerdict::kOk},
      {"wrong password", header(kMd5, nonce, "", url, "guess"), both,
       DigestVerdict::kWrongResponse},
      {"wrong password, SHA-256", header(kSha, nonce, "00000002", url, "guess"), both,
       DigestVerdict::kWrongResponse},
      {"another mount's header", header(kMd5, nonce, "", "rtsp://127.0.0.1:8554/h264", "a1"), both,
       DigestVerdict::kWrongUri},
      {"another realm", other_realm, both, DigestVerdict::kWrongRealm},
      {"stale nonce, right password", header(kMd5, old, "", url, "a1"), both,
       DigestVerdict::kStaleNonce},
      {"stale nonce, wrong password", header(kMd5, old, "", url, "guess"), both,
       DigestVerdict::kWrongResponse},
      {"nonce of another server", header(kMd5, NonceMint("x").make(now), "", url, "a1"), both,
       DigestVerdict::kForgedNonce},
      {"SHA-256 for a user with MD5 only", header(kSha, nonce, "00000003", url, "a1"), md5_only,
       DigestVerdict::kMalformed},
      {"MD5-sess, not offered", sess, both, DigestVerdict::kMalformed},
      {"qop=auth-int, not offered", auth_int, both, DigestVerdict::kMalformed},
      {"no uri", no_uri, both, DigestVerdict::kMalformed},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NonceCounts counts;
    EXPECT_EQ(check_digest(c.params, "DESCRIBE", url, realm, c.secrets, mint, &counts, now, life),
              c.verdict);
  }
  // The same qop=auth header twice is a replay; a higher count is not.
  NonceCounts counts;
  auto check = [&](const Params &p) {
    return check_digest(p, "DESCRIBE", url, realm, both, mint, &counts, now, life);
  };
  EXPECT_EQ(check(header(kMd5, nonce, "00000001", url, "a1")), DigestVerdict::kOk);
  EXPECT_EQ(check(header(kMd5, nonce, "00000001", url, "a1")), DigestVerdict::kReplayed);
  EXPECT_EQ(check(header(kMd5, nonce, "00000002", url, "a1")), DigestVerdict::kOk);
  // The method counts too: a DESCRIBE's answer does not pass for a PLAY.
  EXPECT_EQ(check_digest(header(kMd5, nonce, "", url, "a1"), "PLAY", url, realm, both, mint,
                         &counts, now, life),
            DigestVerdict::kWrongResponse);
}

TEST(LoginGuard, DelaysGrowThenLockOutAndARightAnswerEndsThem) {
  LoginGuard guard({.free_failures = 2, .first_delay_us = 100, .lockout_us = 1000});
  gint64 now = 1, wait = 0;
  std::vector<gint64> waits;
  for (int i = 0; i < 8; i++) {
    ASSERT_TRUE(guard.may_try("10.0.0.1", now));
    guard.failed("10.0.0.1", now);
    wait = 0;
    if (!guard.may_try("10.0.0.1", now, &wait)) {
      EXPECT_FALSE(guard.may_try("10.0.0.1", now + wait - 1));
      EXPECT_TRUE(guard.may_try("10.0.0.1", now + wait));
    }
    waits.push_back(wait);
    now += wait;
  }
  EXPECT_EQ(waits, (std::vector<gint64>{0, 0, 100, 200, 400, 800, 1000, 1000}));
  EXPECT_TRUE(guard.may_try("10.0.0.2", now)) << "another address";
  guard.failed("10.0.0.1", now);
  EXPECT_FALSE(guard.may_try("10.0.0.1", now + 1));
  guard.succeeded("10.0.0.1");
  EXPECT_TRUE(guard.may_try("10.0.0.1", now + 1));
}

TEST(LoginGuard, ForgetsOldRunsAndStaysBounded) {
  LoginGuard guard({.free_failures = 0, .forget_us = 10000, .most_keys = 3});
  EXPECT_EQ(guard.failed("a", 1), 1);
  EXPECT_EQ(guard.failed("a", 2), 2);
  EXPECT_EQ(guard.failed("a", 20000), 1) << "a run long quiet starts again";
  for (const char *key : {"b", "c", "d"}) guard.failed(key, 30000);
  // "a" was the quietest: the fourth key took its place.
  EXPECT_TRUE(guard.may_try("a", 30001));
  EXPECT_FALSE(guard.may_try("d", 30001));
}

TEST(RateLimitedLog, PassesOneLineAPeriodWithTheCountHeldBack) {
  RateLimitedLog log(1000);
  EXPECT_EQ(log.pass("one", 0), "one");
  EXPECT_EQ(log.pass("two", 10), "");
  EXPECT_EQ(log.pass("three", 999), "");
  EXPECT_EQ(log.pass("four", 1000), "four (2 more not logged)");
  EXPECT_EQ(log.pass("five", 2500), "five");
}

const std::vector<std::string> kMounts = {"/h264", "/mpeg4", "/jpeg"};
const std::string kMd5 = "0123456789abcdef0123456789abcdef";
const std::string kSha = std::string(64, 'a');

TEST(CredentialsFile, TakesMd5Sha256OrBothAndMountLists) {
  std::vector<User> users;
  std::string error;
  ASSERT_TRUE(parse_credentials("# comment\n\n a:r:" + kMd5 + "\nb:r:" + kSha + ":/jpeg\nc:r:" +
                                    "0123456789ABCDEF0123456789ABCDEF," + kSha + ":/h264,/jpeg\n",
                                "f", kMounts, &users, &error))
      << error;
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0].md5_ha1, kMd5);
  EXPECT_EQ(users[0].sha256_ha1, "");
  EXPECT_EQ(users[0].mounts, "");
  EXPECT_EQ(users[1].md5_ha1, "");
  EXPECT_EQ(users[1].sha256_ha1, kSha);
  EXPECT_EQ(users[2].md5_ha1, kMd5) << "in lower case";
  EXPECT_EQ(users[2].mounts, "/h264,/jpeg");
}

// Every line that could be read two ways is refused, with its number.
TEST(CredentialsFile, RefusesEveryAmbiguousLineWithItsNumber) {
  const std::string good = "a:r:" + kMd5 + "\n";
  const struct {
    const char *what;
    std::string line;
    const char *says;
  } cases[] = {
      {"an empty mount list", "b:r:" + kMd5 + ":", "empty list of mount points"},
      {"a user twice", "a:r:" + kSha, "user a again"},
      {"a name with a space", "b c:r:" + kMd5, "blanks"},
      {"a name with a quote", "b\"c:r:" + kMd5, "quotes"},
      {"a name not ASCII", "b\xc3\xa9:r:" + kMd5, "ASCII"},
      {"a realm with a space", "b:r s:" + kMd5, "blanks"},
      {"another realm", "b:s:" + kMd5, "differs"},
      {"a short digest", "b:r:" + kMd5.substr(1), "HA1"},
      {"two MD5 digests", "b:r:" + kMd5 + "," + kMd5, "HA1"},
      {"a digest and nothing", "b:r:" + kMd5 + ",", "HA1"},
      {"not hex", "b:r:" + std::string(32, 'g'), "HA1"},
      {"a password", "b:secret", "not user:realm:HA1"},
      {"five fields", "b:r:" + kMd5 + ":/jpeg:x", "not user:realm:HA1"},
      {"an empty mount in the list", "b:r:" + kMd5 + ":/jpeg,", "no mount point"},
      {"no such mount", "b:r:" + kMd5 + ":/x", "no mount point /x"},
      {"an empty user", ":r:" + kMd5, "empty"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<User> users;
    std::string error;
    EXPECT_FALSE(parse_credentials(good + "# two\n" + c.line + "\n", "f", kMounts, &users, &error));
    EXPECT_NE(error.find("f line 3: "), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  std::vector<User> users;
  std::string error;
  EXPECT_FALSE(parse_credentials("# nobody\n", "f", kMounts, &users, &error));
  EXPECT_NE(error.find("names no user"), std::string::npos) << error;
}

}  // namespace
}  // namespace velkor::server
