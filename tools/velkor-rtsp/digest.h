/* SPDX-License-Identifier: LGPL-2.1-or-later */
// HTTP digest access authentication as RTSP uses it (RFC 7616, with the
// RFC 2069 form that older RTSP clients still send): the Authorization
// header's parameters, nonces that the server can check without keeping
// them, and the response's arithmetic in MD5 and SHA-256.
#pragma once

#include <glib.h>

#include <map>
#include <mutex>
#include <string>

namespace velkor::server {

enum class DigestAlgorithm { kMd5, kSha256 };

// The hex digest of text.
std::string digest_hex(DigestAlgorithm algorithm, const std::string &text);

// The auth-params of a "Digest ..." credentials value (RFC 7616 3.4), the
// names in lower case, quoted strings unquoted.  false when it is not a
// Digest value or does not parse (a parameter twice counts as not parsing:
// which one would count is not said).
bool parse_digest(const std::string &value, std::map<std::string, std::string> *params);

// Nonces that carry their time of issue and an HMAC of it under a secret of
// the server's: any one of them can be checked (and found stale) without the
// server keeping a list.
class NonceMint {
 public:
  NonceMint();  // a random secret
  explicit NonceMint(const std::string &secret) : secret_(secret) {}
  std::string make(gint64 now_us) const;
  enum class State { kFresh, kStale, kForged };
  State check(const std::string &nonce, gint64 now_us, gint64 lifetime_us) const;

 private:
  std::string mac(const std::string &stamp) const;
  std::string secret_;
};

// What the server knows of one user: the HA1 of each algorithm the user can
// answer with ("" when the file gives none).
struct DigestSecrets {
  std::string md5_ha1, sha256_ha1;
};

enum class DigestVerdict {
  kOk,
  kMalformed,      // a parameter missing, or an algorithm or qop not offered
  kWrongRealm,     // not the realm of the challenge
  kWrongUri,       // not the request's URI (RFC 7616 3.4.6)
  kForgedNonce,    // not a nonce of this server's
  kStaleNonce,     // one of ours, too old: the client may try again
  kReplayed,       // a nonce count already seen with that nonce
  kWrongResponse,  // the password does not match
};

// Highest nonce count seen for each nonce: a request that comes again with
// a count not above it is a replay (RFC 7616 3.4.1).  Bounded: the oldest
// nonces are forgotten, and those are stale soon after in any case.
class NonceCounts {
 public:
  explicit NonceCounts(size_t most = 4096) : most_(most) {}
  // Records count for nonce; false when it is not above the last one.
  bool advance(const std::string &nonce, guint64 count);

 private:
  std::mutex lock_;
  size_t most_;
  guint64 serial_ = 0;
  std::map<std::string, std::pair<guint64, guint64>> counts_;  // nonce: count, serial
};

// Checks one request's digest credentials (already parsed) against a
// user's secrets.  method and uri are the request line's.
DigestVerdict check_digest(const std::map<std::string, std::string> &params,
                           const std::string &method, const std::string &uri,
                           const std::string &realm, const DigestSecrets &secrets,
                           const NonceMint &mint, NonceCounts *counts, gint64 now_us,
                           gint64 lifetime_us);

// The path and query of an RTSP URL or of an absolute path, for comparing
// a digest's uri with the request's whatever form either takes.
std::string uri_target(const std::string &uri);

// The response a client computes (RFC 7616 3.4.1); qop "" for the RFC 2069
// form.
std::string digest_response(DigestAlgorithm algorithm, const std::string &ha1,
                            const std::string &nonce, const std::string &nc,
                            const std::string &cnonce, const std::string &qop,
                            const std::string &method, const std::string &uri);

}  // namespace velkor::server
