/* SPDX-License-Identifier: LGPL-2.1-or-later */
// velkor-rtsp's parsers of untrusted text: an Authorization header's digest
// parameters checked against a user (the first byte picks the method and
// whether a nonce of the server's is put in), and a credentials file.  A
// header that parses must give the same parameters when written again, and
// only the right response may pass.
#include <string>
#include <vector>

#include "credentials.h"
#include "digest.h"
#include "fuzz_support.h"

using namespace velkor::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  std::vector<User> users;
  std::string error;
  if (parse_credentials(text, "f", {"/h264", "/jpeg"}, &users, &error)) {
    for (const User &u : users) {
      FUZZ_CHECK(!u.name.empty() && !u.realm.empty());
      FUZZ_CHECK(u.md5_ha1.size() == 32 || u.sha256_ha1.size() == 64);
    }
  } else {
    FUZZ_CHECK(!error.empty());
  }
  std::map<std::string, std::string> params;
  if (!parse_digest(text, &params)) return 0;
  // Written again with every value quoted, it parses to the same.
  std::string again = "Digest ";
  for (const auto &[name, value] : params) {
    std::string quoted;
    for (char ch : value) {
      if (ch == '"' || ch == '\\') quoted += '\\';
      quoted += ch;
    }
    again += name + "=\"" + quoted + "\", ";
  }
  std::map<std::string, std::string> reparsed;
  FUZZ_CHECK(parse_digest(again, &reparsed));
  FUZZ_CHECK(reparsed == params);
  static const NonceMint mint("fuzz secret");
  const gint64 now = 1000 * G_USEC_PER_SEC;
  if (data[0] & 1) params["nonce"] = mint.make(now - 1);
  const std::string uri = params.count("uri") ? params["uri"] : "/jpeg";
  const DigestSecrets secrets{digest_hex(DigestAlgorithm::kMd5, "a:r:p"),
                              digest_hex(DigestAlgorithm::kSha256, "a:r:p")};
  NonceCounts counts;
  const DigestVerdict verdict = check_digest(params, (data[0] & 2) ? "PLAY" : "DESCRIBE", uri, "r",
                                             secrets, mint, &counts, now, 60 * G_USEC_PER_SEC);
  if (verdict == DigestVerdict::kOk) {
    // Only the response the arithmetic gives for the password passes.
    // The algorithm's name is taken in any case, as the server takes it.
    const bool sha =
        params.count("algorithm") && g_ascii_strcasecmp(params["algorithm"].c_str(), "MD5") != 0;
    const DigestAlgorithm a = sha ? DigestAlgorithm::kSha256 : DigestAlgorithm::kMd5;
    const std::string qop = params.count("qop") ? params["qop"] : "";
    const std::string expected = digest_response(
        a, sha ? secrets.sha256_ha1 : secrets.md5_ha1, params["nonce"], params["nc"],
        params["cnonce"], qop, (data[0] & 2) ? "PLAY" : "DESCRIBE", params["uri"]);
    FUZZ_CHECK(g_ascii_strcasecmp(expected.c_str(), params["response"].c_str()) == 0);
  }
  return 0;
}
