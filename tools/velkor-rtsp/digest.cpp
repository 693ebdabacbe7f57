/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "digest.h"

#include <sys/random.h>

#include <cinttypes>
#include <cstdio>

namespace velkor::server {
namespace {

bool is_hex(const std::string &text) {
  for (char ch : text)
    if (!g_ascii_isxdigit(ch)) return false;
  return !text.empty();
}

// Compares without an early exit: the time taken says nothing of how much
// of a guessed response was right.
bool same_secret(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); i++)
    diff |= static_cast<unsigned char>(g_ascii_tolower(a[i]) ^ g_ascii_tolower(b[i]));
  return diff == 0;
}

bool is_token_char(char ch) {
  return g_ascii_isalnum(ch) || std::string("!#$%&'*+-.^_`|~").find(ch) != std::string::npos;
}

void skip_space(const std::string &s, size_t *i) {
  while (*i < s.size() && (s[*i] == ' ' || s[*i] == '\t')) ++*i;
}

}  // namespace

std::string digest_hex(DigestAlgorithm algorithm, const std::string &text) {
  gchar *hex = g_compute_checksum_for_data(
      algorithm == DigestAlgorithm::kMd5 ? G_CHECKSUM_MD5 : G_CHECKSUM_SHA256,
      reinterpret_cast<const guchar *>(text.data()), text.size());
  std::string out = hex;
  g_free(hex);
  return out;
}

bool parse_digest(const std::string &value, std::map<std::string, std::string> *params) {
  params->clear();
  size_t i = 0;
  skip_space(value, &i);
  if (value.size() < i + 7 || g_ascii_strncasecmp(value.c_str() + i, "Digest", 6) != 0 ||
      (value[i + 6] != ' ' && value[i + 6] != '\t'))
    return false;
  i += 6;
  for (;;) {
    skip_space(value, &i);
    while (i < value.size() && value[i] == ',') {
      i++;
      skip_space(value, &i);
    }
    if (i == value.size()) break;
    const size_t name_at = i;
    while (i < value.size() && is_token_char(value[i])) i++;
    if (i == name_at) return false;
    gchar *lower = g_ascii_strdown(value.c_str() + name_at, gssize(i - name_at));
    const std::string name = lower;
    g_free(lower);
    skip_space(value, &i);
    if (i == value.size() || value[i] != '=') return false;
    i++;
    skip_space(value, &i);
    std::string text;
    if (i < value.size() && value[i] == '"') {
      for (i++; i < value.size() && value[i] != '"'; i++) {
        if (value[i] == '\\' && i + 1 < value.size()) i++;
        text += value[i];
      }
      if (i == value.size()) return false;  // no closing quote
      i++;
    } else {
      const size_t at = i;
      while (i < value.size() && is_token_char(value[i])) i++;
      text = value.substr(at, i - at);
    }
    if (!params->emplace(name, text).second) return false;
    skip_space(value, &i);
    if (i < value.size() && value[i] != ',') return false;
  }
  return !params->empty();
}

NonceMint::NonceMint() {
  guint8 bytes[32];
  if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) g_error("no random bytes");
  secret_.assign(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

std::string NonceMint::mac(const std::string &stamp) const {
  gchar *hex = g_compute_hmac_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar *>(secret_.data()), secret_.size(),
      reinterpret_cast<const guchar *>(stamp.data()), stamp.size());
  std::string out = hex;
  g_free(hex);
  return out;
}

std::string NonceMint::make(gint64 now_us) const {
  char stamp[17];
  std::snprintf(stamp, sizeof stamp, "%016" PRIx64, static_cast<guint64>(now_us));
  return stamp + mac(stamp);
}

NonceMint::State NonceMint::check(const std::string &nonce, gint64 now_us,
                                  gint64 lifetime_us) const {
  if (nonce.size() != 16 + 64 || !is_hex(nonce)) return State::kForged;
  const std::string stamp = nonce.substr(0, 16);
  if (!same_secret(nonce.substr(16), mac(stamp))) return State::kForged;
  const auto issued = static_cast<gint64>(g_ascii_strtoull(stamp.c_str(), nullptr, 16));
  if (issued > now_us) return State::kForged;
  return now_us - issued > lifetime_us ? State::kStale : State::kFresh;
}

bool NonceCounts::advance(const std::string &nonce, guint64 count) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = counts_.find(nonce);
  if (it != counts_.end()) {
    if (count <= it->second.first) return false;
    it->second = {count, ++serial_};
    return true;
  }
  if (counts_.size() >= most_) {
    auto oldest = counts_.begin();
    for (auto i = counts_.begin(); i != counts_.end(); ++i)
      if (i->second.second < oldest->second.second) oldest = i;
    counts_.erase(oldest);
  }
  counts_.emplace(nonce, std::make_pair(count, ++serial_));
  return true;
}

std::string uri_target(const std::string &uri) {
  const size_t scheme = uri.find("://");
  if (scheme == std::string::npos || uri[0] == '/') return uri;
  const size_t path = uri.find('/', scheme + 3);
  return path == std::string::npos ? "/" : uri.substr(path);
}

std::string digest_response(DigestAlgorithm algorithm, const std::string &ha1,
                            const std::string &nonce, const std::string &nc,
                            const std::string &cnonce, const std::string &qop,
                            const std::string &method, const std::string &uri) {
  const std::string ha2 = digest_hex(algorithm, method + ":" + uri);
  const std::string middle = qop.empty() ? nonce : nonce + ":" + nc + ":" + cnonce + ":" + qop;
  return digest_hex(algorithm, ha1 + ":" + middle + ":" + ha2);
}

DigestVerdict check_digest(const std::map<std::string, std::string> &params,
                           const std::string &method, const std::string &uri,
                           const std::string &realm, const DigestSecrets &secrets,
                           const NonceMint &mint, NonceCounts *counts, gint64 now_us,
                           gint64 lifetime_us) {
  auto get = [&params](const char *name) {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  };
  const std::string user = get("username"), nonce = get("nonce"), digest_uri = get("uri");
  const std::string response = get("response"), qop = get("qop"), nc = get("nc");
  const std::string cnonce = get("cnonce"), algorithm = get("algorithm");
  if (user.empty() || nonce.empty() || digest_uri.empty() || response.empty() ||
      params.count("realm") == 0)
    return DigestVerdict::kMalformed;
  if (get("realm") != realm) return DigestVerdict::kWrongRealm;
  if (uri_target(digest_uri) != uri_target(uri)) return DigestVerdict::kWrongUri;
  const NonceMint::State state = mint.check(nonce, now_us, lifetime_us);
  if (state == NonceMint::State::kForged) return DigestVerdict::kForgedNonce;
  DigestAlgorithm a = DigestAlgorithm::kMd5;
  if (algorithm.empty() || g_ascii_strcasecmp(algorithm.c_str(), "MD5") == 0)
    a = DigestAlgorithm::kMd5;
  else if (g_ascii_strcasecmp(algorithm.c_str(), "SHA-256") == 0)
    a = DigestAlgorithm::kSha256;
  else
    return DigestVerdict::kMalformed;
  const std::string &ha1 = a == DigestAlgorithm::kMd5 ? secrets.md5_ha1 : secrets.sha256_ha1;
  if (ha1.empty()) return DigestVerdict::kMalformed;
  // RFC 2069 clients send neither qop nor nc; with qop only "auth" is offered.
  if (!qop.empty() && (qop != "auth" || nc.size() != 8 || !is_hex(nc) || cnonce.empty()))
    return DigestVerdict::kMalformed;
  // The digest covers the uri as the client wrote it, which was found above
  // to name the request's target.
  const std::string expected = digest_response(a, ha1, nonce, nc, cnonce, qop, method, digest_uri);
  if (!same_secret(expected, response)) return DigestVerdict::kWrongResponse;
  // RFC 7616 3.3: stale only for a response right but for its nonce's age.
  if (state == NonceMint::State::kStale) return DigestVerdict::kStaleNonce;
  if (!qop.empty() && !counts->advance(nonce, g_ascii_strtoull(nc.c_str(), nullptr, 16)))
    return DigestVerdict::kReplayed;
  return DigestVerdict::kOk;
}

}  // namespace velkor::server
