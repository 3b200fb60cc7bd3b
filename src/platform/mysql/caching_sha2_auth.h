// The client side of the caching_sha2_password login (MySQL 8's default), in place of the one Connector/C
// loads, so that the password never leaves in a form anyone on the path can read.
//
// The method has two paths. In the fast one the client answers the server's challenge with a proof made
// from the password's SHA-256; that is as safe as the other methods allowed, on any connection. In the full
// one (the server has not cached the account yet) the server asks for the password itself. It then goes
// only over a verified TLS connection, or encrypted with the server's RSA public key as pinned by the
// operator (Config::server_public_key, a PEM file). A key the server sends on request could come from whoever
// sits in between, so it is never asked for; without TLS or a pinned key the login fails instead.
//
// Internal to platform::mysql.
#pragma once

#include <string>

#include "platform/base/error.h"
#include "platform/mysql/pool.h"

namespace platform::mysql {

// RegisterCachingSha2Auth installs the method for every later connection; call it once, before the first.
Status RegisterCachingSha2Auth();

// LoginScope makes `config` (its TLS and pinned key) known to the logins that run on this thread while it
// lives; a login runs within mysql_real_connect, on its caller's thread. (Connector/C's own option for the
// key file leaks its copy of the name with every connection.)
class LoginScope {
 public:
  explicit LoginScope(const Config& config);
  ~LoginScope();
  LoginScope(const LoginScope&) = delete;
  LoginScope& operator=(const LoginScope&) = delete;

 private:
  const Config* outer_;
};

// CheckServerPublicKey reports whether `path` holds an RSA public key in PEM form, so that a mistyped
// setting fails at start-up rather than at the first full login.
Status CheckServerPublicKey(const std::string& path);

}  // namespace platform::mysql
