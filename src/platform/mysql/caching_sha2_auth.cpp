/*
 * Answers a MySQL server's caching_sha2_password login from inside the client library, first with
 * a hash proof and, when the server insists, with the password under TLS or RSA.
 * RegisterCachingSha2Auth hands kPlugin to the library, which then calls Authenticate while
 * mysql_real_connect runs. That callback takes no settings, so LoginScope leaves them in the
 * thread-local login_config, and a full login outside any scope is refused. Refusals travel back
 * as text in the MYSQL handle; failed reads and writes return a bare CR_ERROR.
 */
#include "platform/mysql/caching_sha2_auth.h"

#include <errmsg.h>
#include <fmt/format.h>
#include <mysql.h>
#include <mysql/client_plugin.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

namespace platform::mysql {
namespace {

// The server's challenge is the 20 bytes of its greeting.
constexpr std::size_t kNonceSize = 20;
// The server's word after the fast proof, each in a packet of its own after a "more data" marker.
constexpr unsigned char kMoreData = 0x01;
constexpr unsigned char kFastAuthSuccess = 0x03;
constexpr unsigned char kPerformFullAuth = 0x04;

// The settings of the login running on this thread, set by LoginScope.
thread_local const Config* login_config = nullptr;

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;
using PublicKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Feeding `a` and then `b` gives the hash of the two joined, without building the joined buffer;
// the default empty `b` adds nothing.
Digest Sha256(std::span<const unsigned char> a, std::span<const unsigned char> b = {}) {
  Digest out;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, a.data(), a.size());
  EVP_DigestUpdate(ctx, b.data(), b.size());
  EVP_DigestFinal_ex(ctx, out.data(), nullptr);
  EVP_MD_CTX_free(ctx);
  return out;
}

// A view, not a copy: the characters behind `s` must outlive the span.
std::span<const unsigned char> Bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// FastProof is SHA256(password) XOR SHA256(SHA256(SHA256(password)), nonce): the server, which keeps
// SHA256(SHA256(password)), can check it, and nobody who sees it learns the password.
Digest FastProof(std::string_view password, std::span<const unsigned char, kNonceSize> nonce) {
  const Digest once = Sha256(Bytes(password));
  const Digest twice = Sha256(once);
  const Digest salted = Sha256(twice, nonce);
  Digest proof;
  // With once[i] = 0x5A and salted[i] = 0x3C the proof byte is 0x66; the server computes the same
  // 0x3C, XORs it back to 0x5A, and hashes the recovered digest to compare it with the one it
  // keeps.
  for (std::size_t i = 0; i < proof.size(); ++i) proof[i] = once[i] ^ salted[i];
  return proof;
}

Result<PublicKey> LoadPublicKey(const std::string& path) {
  // The "e" opens the file close-on-exec, so a child program does not inherit the descriptor.
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "re"), &std::fclose);
  if (!file) return Fail(fmt::format("cannot read the server's public key {}: {}", path, std::strerror(errno)));
  PublicKey key(PEM_read_PUBKEY(file.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  // Another kind of key, an elliptic curve one for instance, parses as PEM too but cannot do the
  // OAEP encryption in SealedPassword.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return Fail(fmt::format("the server's public key {} is not an RSA public key in PEM form", path));
  }
  return key;
}

// SealedPassword is the password, NUL-terminated and mixed with the nonce (so that a recorded answer is
// worth nothing in another login), encrypted with the server's key under OAEP padding.
Result<std::string> SealedPassword(const std::string& key_path, std::string_view password,
                                   std::span<const unsigned char, kNonceSize> nonce) {
  // The file is read again at each full login, so a replaced key takes effect without a restart,
  // and a removed one fails the login.
  auto key = LoadPublicKey(key_path);
  if (!key) return Fail(key.error());
  std::string plain(password);
  plain += '\0';
  // The nonce repeats every 20 bytes: a 25-character password makes 26 bytes with its NUL, and
  // bytes 20 to 25 are mixed with nonce bytes 0 to 5 again.
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(plain[i] ^ nonce[i % kNonceSize]);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key->get(), nullptr),
                                                                  &EVP_PKEY_CTX_free);
  // The first encrypt call has no output buffer and only reports the room needed; the second one
  // encrypts.
  std::size_t size = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &size, Bytes(plain).data(), plain.size()) <= 0) {
    return Fail("cannot encrypt with the server's public key");
  }
  std::string sealed(size, '\0');
  // OAEP takes up part of the block: a 2048-bit key holds 256 bytes, of which 214 are left for the
  // text, so a password of 213 bytes plus its NUL is the longest that fits.
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(sealed.data()), &size, Bytes(plain).data(),
                       plain.size()) <= 0) {
    return Fail("cannot encrypt with the server's public key (the password is too long for the key)");
  }
  sealed.resize(size);
  return sealed;
}

// Refuse ends the login with `message` as the client's error.
int Refuse(MYSQL* mysql, std::string_view message) {
  // Connection::Open compares mysql_error with the text of ErrFullLoginUnprotected to recognise
  // that case, so the message must fit last_error whole; a cut one would no longer match.
  mysql->net.last_errno = CR_AUTH_PLUGIN_ERR;
  std::snprintf(mysql->net.last_error, sizeof mysql->net.last_error, "%.*s", static_cast<int>(message.size()),
                message.data());
  std::snprintf(mysql->net.sqlstate, sizeof mysql->net.sqlstate, "HY000");
  return CR_ERROR;
}

int Send(MYSQL_PLUGIN_VIO* vio, std::span<const unsigned char> bytes) {
  return vio->write_packet(vio, bytes.data(), static_cast<int>(bytes.size())) == 0 ? CR_OK : CR_ERROR;
}

int Authenticate(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql) {
  unsigned char* packet = nullptr;
  const int length = vio->read_packet(vio, &packet);
  if (length < 0) return CR_ERROR;
  // A longer packet is accepted, and only its first 20 bytes are used.
  if (static_cast<std::size_t>(length) < kNonceSize) return Refuse(mysql, "caching_sha2_password: short challenge");
  std::array<unsigned char, kNonceSize> nonce;
  // Copied out because the packet belongs to the library and the next read_packet may overwrite
  // it, while SealedPassword needs the nonce after that read.
  std::memcpy(nonce.data(), packet, kNonceSize);
  const std::string_view password = mysql->passwd != nullptr ? mysql->passwd : "";
  if (password.empty()) return Send(vio, Bytes(std::string_view("", 1)));  // an empty answer: no password

  if (Send(vio, FastProof(password, nonce)) != CR_OK) return CR_ERROR;
  const int reply_length = vio->read_packet(vio, &packet);
  if (reply_length < 0) return CR_ERROR;
  std::span<const unsigned char> reply(packet, static_cast<std::size_t>(reply_length));
  // The marker is optional here: 01 04 and a bare 04 both ask for the full login. An empty reply
  // fails the size check below.
  if (!reply.empty() && reply[0] == kMoreData) reply = reply.subspan(1);
  if (reply.size() != 1 || (reply[0] != kFastAuthSuccess && reply[0] != kPerformFullAuth)) {
    return Refuse(mysql, "caching_sha2_password: unexpected reply from the server");
  }
  if (reply[0] == kFastAuthSuccess) return CR_OK;  // the server's OK follows

  // The full login: the server wants the password itself. TLS counts only when it was asked for, since
  // only then is the server's certificate verified.
  if (login_config == nullptr) return Refuse(mysql, ErrFullLoginUnprotected().message());
  // Both conditions matter: the setting asks for a verified certificate, and the cipher shows that
  // this connection really is encrypted.
  if (login_config->tls && mysql_get_ssl_cipher(mysql) != nullptr) {
    // The extra byte is the terminator of mysql->passwd, which `password` views, so the NUL goes
    // out with the password.
    return Send(vio, Bytes(std::string_view(password.data(), password.size() + 1)));
  }
  if (login_config->server_public_key.empty()) return Refuse(mysql, ErrFullLoginUnprotected().message());
  auto sealed = SealedPassword(login_config->server_public_key, password, nonce);
  if (!sealed) return Refuse(mysql, sealed.error().message());
  return Send(vio, Bytes(*sealed));
}

// The library picks a plugin by the name the server asks for and keeps a pointer to this object,
// which must therefore live as long as the program.
st_mysql_client_plugin_AUTHENTICATION kPlugin = {
    .type = MYSQL_CLIENT_AUTHENTICATION_PLUGIN,
    .interface_version = MYSQL_CLIENT_AUTHENTICATION_PLUGIN_INTERFACE_VERSION,
    .name = "caching_sha2_password",
    .author = "lumo",
    .desc = "caching_sha2_password without sending the password unprotected",
    .version = {1, 0, 0},
    .license = "Lumo",
    .mysql_api = nullptr,
    .init = nullptr,
    .deinit = nullptr,
    .options = nullptr,
    .authenticate_user = Authenticate,
};

}  // namespace

// The C library carries only text between Authenticate and Connection::Open, so both sides take
// the message from this one object.
const Error& ErrFullLoginUnprotected() {
  static const Error err = Error::Sentinel(
      "the server asks for the password itself (caching_sha2_password full login), which goes only over TLS or "
      "encrypted with the server's pinned RSA public key");
  return err;
}

Status RegisterCachingSha2Auth() {
  // This handle never connects; it only gives the library a place to report a registration error,
  // which is copied into the status before the handle is closed.
  MYSQL* mysql = mysql_init(nullptr);
  if (mysql == nullptr) return Fail("mysql: out of memory");
  const bool registered =
      mysql_client_register_plugin(mysql, reinterpret_cast<st_mysql_client_plugin*>(&kPlugin)) != nullptr;
  Status status;
  if (!registered) status = Fail(fmt::format("cannot register caching_sha2_password: {}", mysql_error(mysql)));
  mysql_close(mysql);
  return status;
}

// Only the address is kept, so `config` must outlive the scope. The previous pointer is saved and
// put back by the destructor, so nested scopes on a thread must end in reverse order.
LoginScope::LoginScope(const Config& config) : outer_(std::exchange(login_config, &config)) {}

LoginScope::~LoginScope() { login_config = outer_; }

// Shares LoadPublicKey with the login itself, so both accept the same files; whether the key
// matches the server's shows only at a full login.
Status CheckServerPublicKey(const std::string& path) {
  auto key = LoadPublicKey(path);
  if (!key) return Fail(key.error());
  return {};
}

}  // namespace platform::mysql
