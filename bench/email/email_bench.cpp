// Run: build/<dir>/bench/email/email_bench  (a Release build; the sink runs in-process on loopback)
//
// The sink is the scripted test peer answering every command at once, so the figures are the client's
// own cost plus loopback round trips. The TLS client trusts a bundle made of the system's roots and the
// bench's own CA, so that loading the trust store costs what it costs in production.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "lumo/email/email_service.h"
#include "platform/base/byte_sink.h"
#include "platform/html_template/template.h"
#include "platform/net/conn.h"
#include "tests/support/smtp_test_support.h"

namespace {

using lumo::email::EmailService;
using lumo::email::EmailSettings;
using lumo::email::testing::ScriptedSmtpPeer;
using lumo::email::testing::StandardScript;
using lumo::email::testing::TestCa;
using platform::html_template::Value;
using Clock = std::chrono::steady_clock;

constexpr char kLetter[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Your quote {{.QuoteRef}}</title></head>
<body style="font-family: Arial, sans-serif; color: #222">
<p>Dear {{.CustomerName}},</p>
<p>Thank you for your enquiry. Our quote <strong>{{.QuoteRef}}</strong>, submitted on {{.SubmissionDate}},
is valid until {{.ExpiryDate}}. If you would like to go ahead, simply reply to this e-mail and we will
prepare your order straight away.</p>
<p>Should anything in the quote need changing (quantities, delivery dates or the products themselves), let
us know and we will send you a revised quote.</p>
<table>
  <tr><th>Quote</th><td>{{.QuoteRef}}</td></tr>
  <tr><th>Submitted</th><td>{{.SubmissionDate}}</td></tr>
  <tr><th>Valid until</th><td>{{.ExpiryDate}}</td></tr>
</table>
<p>Kind regards,<br>The sales team</p>
</body></html>
)";

// Bench holds the fixture shared by all cases: the letter on disk, a CA, and one sink of each kind.
struct Bench {
  Bench() {
    std::string d = (std::filesystem::temp_directory_path() / "lumo-email-bench-XXXXXX").string();
    dir = mkdtemp(d.data());
    std::ofstream(dir / "letter.html") << kLetter;
    bundle = (dir / "bundle.pem").string();
    std::ofstream(bundle) << std::ifstream("/etc/ssl/certs/ca-certificates.crt").rdbuf()
                          << std::ifstream(ca.ca_file()).rdbuf();
    setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    plain = std::make_unique<ScriptedSmtpPeer>(StandardScript({"8BITMIME"}), std::nullopt);
    tls =
        std::make_unique<ScriptedSmtpPeer>(StandardScript({"STARTTLS", "8BITMIME"}), ca.Issue("sink", "DNS:localhost"));
  }
  ~Bench() { std::filesystem::remove_all(dir); }

  EmailSettings Settings(const ScriptedSmtpPeer& peer, bool login) const {
    EmailSettings s;
    s.template_dir = dir.string();
    s.smtp = {.SMTPHost = "localhost", .SMTPPort = peer.port(), .FromAddress = "quotes@lumo.test"};
    if (login) {
      s.smtp.Username = "quotes";
      s.smtp.Password = "secret";
    }
    return s;
  }

  std::filesystem::path dir;
  TestCa ca;
  std::string bundle;
  std::unique_ptr<ScriptedSmtpPeer> plain;
  std::unique_ptr<ScriptedSmtpPeer> tls;
  const Value data{Value::Map{{"CustomerName", Value("Ann")},
                              {"QuoteRef", Value("ENQ-2025-0417 Pumps & valves")},
                              {"SubmissionDate", Value("05/03/2025")},
                              {"ExpiryDate", Value("04/04/2025")}}};
};

Bench& Fixture() {
  static Bench* bench = new Bench();
  return *bench;
}

void Send(benchmark::State& state, bool login) {
  Bench& b = Fixture();
  const EmailService service(b.Settings(login ? *b.tls : *b.plain, login));
  for (auto _ : state) {
    auto st = service.SendTemplateEmail("ann@customer.test", "Reminder: Quote ENQ-2025-0417 Expires Soon",
                                        "letter.html", b.data, {}, {});
    if (!st) state.SkipWithError(st.error().message().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LetterPlain(benchmark::State& state) { Send(state, false); }
void BM_LetterStartTlsAuth(benchmark::State& state) { Send(state, true); }

// ReadReply reads one (single-line) reply of the sink.
void ReadReply(platform::net::Conn& conn) {
  char buf[512];
  (void)conn.Read(buf, sizeof buf);
}

void BM_PhaseConnect(benchmark::State& state) {
  Bench& b = Fixture();
  const std::string address = "localhost:" + std::to_string(b.plain->port());
  for (auto _ : state) {
    auto conn = platform::net::Conn::Dial(platform::Context::Background(), address, std::chrono::seconds(5));
    if (!conn) {
      state.SkipWithError(conn.error().message().c_str());
      break;
    }
    ReadReply(**conn);  // the greeting
  }
}

// BM_LoadTrustStore is the one-time cost of reading the system's roots (and the bench's CA), which the
// e-mail service pays once, when it is built.
void BM_LoadTrustStore(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::net::TlsClientConfig::Load());
}

// BM_PhaseTlsHandshake times StartTls alone: the handshake and the certificate checks.
void BM_PhaseTlsHandshake(benchmark::State& state) {
  Bench& b = Fixture();
  const auto tls = platform::net::TlsClientConfig::Load();
  const std::string address = "localhost:" + std::to_string(b.tls->port());
  for (auto _ : state) {
    auto conn = platform::net::Conn::Dial(platform::Context::Background(), address, std::chrono::seconds(5));
    if (!conn) {
      state.SkipWithError(conn.error().message().c_str());
      break;
    }
    (*conn)->SetDeadline(Clock::now() + std::chrono::seconds(5));
    ReadReply(**conn);
    (void)(*conn)->Write("STARTTLS\r\n");
    ReadReply(**conn);
    const auto start = Clock::now();
    auto st = (*conn)->StartTls(*tls, "localhost");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!st) state.SkipWithError(st.error().message().c_str());
  }
}

void BM_PhaseParseTemplate(benchmark::State& state) {
  const std::string path = (Fixture().dir / "letter.html").string();
  for (auto _ : state) {
    platform::html_template::Set set("letter.html");
    auto st = set.ParseFile(path);
    if (!st) state.SkipWithError(st.error().message().c_str());
  }
}

void BM_PhaseRender(benchmark::State& state) {
  Bench& b = Fixture();
  platform::html_template::Set set("letter.html");
  if (auto st = set.ParseFile((b.dir / "letter.html").string()); !st) {
    state.SkipWithError(st.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    platform::StringSink out;
    auto st = set.Execute(out, "letter.html", b.data);
    if (!st) state.SkipWithError(st.error().message().c_str());
  }
}

// Wall-clock time throughout: the client spends most of a letter waiting for the network.
BENCHMARK(BM_LetterPlain)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LetterStartTlsAuth)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseConnect)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadTrustStore)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseTlsHandshake)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseParseTemplate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseRender)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
